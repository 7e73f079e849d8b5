#pragma once

#include <juce_audio_formats/juce_audio_formats.h>

#include <atomic>
#include <memory>
#include <vector>

namespace ksm
{
/** A reader that serves a source's samples from memory, filled ahead of the
    last position asked for by a time-slice thread: blocks of 32768 samples,
    1 + samplesToBuffer / 32768 of them, a read that finds no block waiting
    up to the read timeout (0: not at all) and then delivering zeros.

    It does what the framework's buffering reader does, but the audio thread
    takes no lock: the blocks are allocated once, here, and published by their
    start position; the thread refills a block only after unpublishing it and
    seeing no read inside. Reads run on one thread at a time (the renderer's
    audio thread); the fill runs on the time-slice thread. */
class ReadAheadReader : public juce::AudioFormatReader,
                        private juce::TimeSliceClient
{
public:
    static constexpr int kBlockSamples = 32768;

    /** Takes ownership of `source` and registers with `thread`. Message thread. */
    ReadAheadReader (juce::AudioFormatReader* source, juce::TimeSliceThread& thread, int samplesToBuffer);
    /** Leaves the thread (waiting for a fill in progress), then frees the blocks. Message thread. */
    ~ReadAheadReader() override;

    /** How long a read may wait for a missing block; negative waits for good. Any thread. */
    void setReadTimeout (int timeoutMilliseconds) noexcept { timeoutMs.store (timeoutMilliseconds); }
    int getReadTimeout() const noexcept { return timeoutMs.load(); }

    /** Copies from the blocks; false when a block was missing after the timeout
        (those samples are zeros) or its own read from the source failed. Samples
        outside the source read as zeros. The reading thread; never locks or allocates. */
    bool readSamples (int* const* destSamples, int numDestChannels, int startOffsetInDestBuffer,
                      juce::int64 startSampleInFile, int numSamples) override;

    /** Number of blocks held. */
    int blockCount() const noexcept { return (int) blocks.size(); }
    /** The wrapped reader. */
    juce::AudioFormatReader& sourceReader() noexcept { return *source; }

    /** One fill step, as the thread runs it: true when a block was read. Time-slice thread (tests may call it). */
    bool fillNext();

private:
    struct Block
    {
        juce::AudioBuffer<float> buffer;
        std::atomic<juce::int64> start { -1 };
        std::atomic<bool> complete { false };
    };

    int useTimeSlice() override;
    /** The published block holding `position`, with the start it was seen at. */
    const Block* blockContaining (juce::int64 position, juce::int64& from) const noexcept;

    std::unique_ptr<juce::AudioFormatReader> source;
    juce::TimeSliceThread& thread;
    std::vector<std::unique_ptr<Block>> blocks;
    std::atomic<juce::int64> nextReadPosition { 0 };
    std::atomic<int> timeoutMs { 0 };
    std::atomic<int> readersInside { 0 };

    JUCE_DECLARE_NON_COPYABLE (ReadAheadReader)
};
} // namespace ksm
