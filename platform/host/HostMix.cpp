/*
 * Mixes regions into a block of audio by integer sample positions, without state or locks of its
 * own. renderTrack clears its part of the output, clips each region to the block and to its
 * source, and adds what is left; renderInstance runs it on a shifted start and then applies the
 * fault to the result. The caller sizes the output, usually by trackChannels, and a block that
 * does not fit is cut to the room after `outOffset`.
 */
#include "platform/host/HostMix.h"

#include <algorithm>

namespace kplat::host
{
int HostMix::trackChannels (const std::vector<MixRegion>& regions)
{
    int channels = 1;
    for (const auto& r : regions)
        if (r.source != nullptr)
            channels = std::max (channels, r.source->getNumChannels());
    return channels;
}

// A negative length counts as none, and regions that end before sample 0 still give 0.
juce::int64 HostMix::end (const std::vector<MixRegion>& regions)
{
    juce::int64 e = 0;
    for (const auto& r : regions)
        e = std::max (e, r.start + std::max<juce::int64> (r.length, 0));
    return e;
}

void HostMix::renderTrack (const std::vector<MixRegion>& regions, juce::int64 start, int n,
                           juce::AudioBuffer<float>& out, int outOffset)
{
    const int channels = out.getNumChannels();
    n = std::min (n, out.getNumSamples() - outOffset);
    if (n <= 0 || outOffset < 0)
        return;
    for (int c = 0; c < channels; ++c)
        out.clear (c, outOffset, n);

    for (const auto& r : regions)
    {
        if (r.source == nullptr || r.length <= 0)
            continue;
        // Overlap of the region with the block, then clipped to the source.
        juce::int64 a = std::max (r.start, start);
        // With a region at 100, length 50, sourceStart 10, a source of 40 samples and a block of
        // 64 from 96: firstValid is 90, a is 100 and b is 130. So 30 samples go from source
        // position 10 to block position 4, and the rest stays silent.
        juce::int64 b = std::min (r.start + r.length, start + n);
        const juce::int64 srcLen = r.source->getNumSamples();
        const juce::int64 firstValid = r.start - r.sourceStart;       // project sample of source sample 0
        // Matters for a negative sourceStart, where the region begins before its source does.
        a = std::max (a, firstValid);
        b = std::min (b, firstValid + srcLen);
        if (a >= b)
            continue;

        const int count = (int) (b - a);
        const int srcPos = (int) (a - firstValid);
        const int dstPos = outOffset + (int) (a - start);
        const int srcChannels = r.source->getNumChannels();
        for (int c = 0; c < channels; ++c)
        {
            // A mono source feeds all channels; a wider one maps channel to channel, and output
            // channels beyond it get nothing from it.
            const int sc = srcChannels == 1 ? 0 : c;
            if (sc >= srcChannels)
                continue;
            out.addFrom (c, dstPos, *r.source, sc, srcPos, count);
        }
    }
}

void HostMix::renderInstance (const std::vector<MixRegion>& regions, const SignalFault& fault,
                              juce::int64 start, int n, juce::AudioBuffer<float>& out, int outOffset)
{
    // With a delay of 100, the block at 0 takes project samples from -100, so what lies at 0 is
    // heard at 100.
    renderTrack (regions, start - fault.delaySamples, n, out, outOffset);
    n = std::min (n, out.getNumSamples() - outOffset);
    if (n <= 0 || outOffset < 0)
        return;

    const int channels = out.getNumChannels();
    if (fault.swapChannels && channels >= 2)
        for (int i = 0; i < n; ++i)
            std::swap (out.getWritePointer (0)[outOffset + i], out.getWritePointer (1)[outOffset + i]);
    if (fault.gain != 1.0f)
        for (int c = 0; c < channels; ++c)
            out.applyGain (c, outOffset, n, fault.gain);
    if (fault.silence)
        for (int c = 0; c < channels; ++c)
            out.clear (c, outOffset, n);
    // Comes last and so has the final word over the other faults. The view shares the memory of
    // `out`, so writes land there directly; `start` is passed without the delay.
    if (fault.replaceWith)
    {
        juce::AudioBuffer<float> view (out.getArrayOfWritePointers(), channels, outOffset, n);
        fault.replaceWith (view, start);
    }
}
} // namespace kplat::host
