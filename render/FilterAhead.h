#pragma once

#include <juce_core/juce_core.h>

#include <vector>

namespace juce
{
class AudioFormatReader;
}

namespace ksm
{
struct PhaseFir;

/** Filtered audio made ahead: the renderer's lanes of phase-filtered output,
    one lane per output channel of a region and its parameters. A filtered
    render makes a whole transform's worth of outputs at once; the blocks
    after it copy from the lane until it runs out, so that small blocks no
    longer filter their own 2048 samples of margin every time.

    The lanes are allocated by `prepare` and only looked up, filled and
    emptied afterwards: no allocation, no lock. */
class FilterAhead
{
public:
    /** Who a lane's audio belongs to: a region's slot, the count of its
        parameter changes, the output channel, and the reader chain it was read
        through (one replaced after a change of the samples never serves). */
    struct Owner
    {
        const void* slot = nullptr;
        juce::uint32 epoch = 0;
        int channel = 0;
        juce::uint32 chain = 0;
    };

    /** Everything a lane's samples depend on besides the source's position. */
    struct Key
    {
        Owner owner;
        const juce::AudioFormatReader* reader = nullptr;
        int sourceChannel = 0;
        double delay = 0.0;
        int polarity = 1;
        const PhaseFir* fir = nullptr;

        bool operator== (const Key& o) const noexcept
        {
            return owner.slot == o.owner.slot && owner.epoch == o.owner.epoch && owner.channel == o.owner.channel
                   && owner.chain == o.owner.chain && reader == o.reader && sourceChannel == o.sourceChannel && delay == o.delay && polarity == o.polarity
                   && fir == o.fir;
        }
    };

    /** One lane: outputs for source positions [start, start + count). */
    struct Lane
    {
        Key key;
        juce::int64 start = 0;
        int count = 0;
        juce::uint64 used = 0;
        std::vector<float> samples;

        /** Copies the outputs from `from` on that the lane holds, at most n; how many. Audio thread. */
        int serve (juce::int64 from, float* out, int n) const noexcept;
    };

    /** `lanes` lanes of `capacity` outputs each. Message thread (allocates). */
    void prepare (int lanes, int capacity);
    /** Empties every lane (readers or slots were replaced). The renderer's threads, never both at once. */
    void forget() noexcept;

    /** The lane of `key`; else the least recently used one, emptied and given
        the key; null without lanes. Audio thread. */
    Lane* laneFor (const Key& key) noexcept;

    /** Outputs a lane holds. Any thread. */
    int capacity() const noexcept { return laneCapacity; }

private:
    std::vector<Lane> lanes;
    int laneCapacity = 0;
    juce::uint64 clock = 0;
};
} // namespace ksm
