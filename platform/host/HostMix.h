#pragma once

#include <juce_audio_basics/juce_audio_basics.h>

#include <functional>
#include <memory>
#include <vector>

namespace kplat::host
{
/** One region as the host plays it: a span of a source buffer placed on the
    timeline, all positions in samples at the project rate. */
struct MixRegion
{
    std::shared_ptr<const juce::AudioBuffer<float>> source;
    juce::int64 start = 0;         // first project sample
    juce::int64 length = 0;        // samples on the timeline
    juce::int64 sourceStart = 0;   // first sample read from the source
};

/** A deliberate fault in what the host hands one instance, to prove that the
    plug-in notices when the host plays something other than the plain mix. */
struct SignalFault
{
    int delaySamples = 0;          // the instance hears the track this much later
    bool swapChannels = false;     // channels 0 and 1 exchanged
    float gain = 1.0f;             // e.g. 0.5012 for -6 dB
    bool silence = false;
    /** Replaces the block outright: (buffer, first project sample of the block). */
    std::function<void (juce::AudioBuffer<float>&, juce::int64)> replaceWith;

    bool isNone() const noexcept
    {
        return delaySamples == 0 && ! swapChannels && gain == 1.0f && ! silence && ! replaceWith;
    }
};

/** The host's mixing rules: a track has as many channels as its widest source,
    a mono source plays on every channel of a wider track, the regions of a
    track are summed, and nothing is resampled. */
class HostMix
{
public:
    /** The channel count of a track that plays `regions` (at least 1). */
    static int trackChannels (const std::vector<MixRegion>& regions);

    /** Writes the sum of `regions` over project samples [start, start + n)
        into `out` channels 0.. at `outOffset`, replacing what was there. */
    static void renderTrack (const std::vector<MixRegion>& regions, juce::int64 start, int n,
                             juce::AudioBuffer<float>& out, int outOffset = 0);

    /** The track's signal as one instance hears it: `renderTrack`, then `fault`. */
    static void renderInstance (const std::vector<MixRegion>& regions, const SignalFault& fault,
                                juce::int64 start, int n, juce::AudioBuffer<float>& out, int outOffset = 0);

    /** The end of the last region, in project samples (0 without regions). */
    static juce::int64 end (const std::vector<MixRegion>& regions);

    /** -6 dB as the linear gain that the faults use. */
    static constexpr float kMinus6dB = 0.50118723f;
};
} // namespace kplat::host
