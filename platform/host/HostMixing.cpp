// What the host itself plays: each track's regions mixed as a DAW would,
// without the plug-in, and the sum of the instances' outputs.
#include "platform/host/HostDetail.h"

#include <algorithm>

namespace kplat::host
{
using detail::toSamples;

//==============================================================================
std::vector<MixRegion> Host::mixRegions (const ara::RegionSequence* track) const
{
    // Translates a track's regions from seconds to samples for HostMix. A null track gives an
    // empty list, which the callers turn into one silent channel.
    std::vector<MixRegion> out;
    if (track == nullptr)
        return out;
    // Before a project rate is set, positions are still needed, so 48000 stands in.
    const double rate = projectRate > 0.0 ? projectRate : 48000.0;
    for (auto* r : track->getPlaybackRegions())
    {
        auto* src = r->getAudioSource();
        if (src == nullptr)
            continue;
        MixRegion m;
        // May be null for a source without samples; HostMix passes over such regions.
        m.source = audio.samples (src);
        m.start = toSamples (r->getStartInPlaybackTime(), rate);
        // The end is rounded by itself and the length taken from it, so regions that touch in
        // seconds also touch in samples. At a rate of 10, 0.24 s to 0.48 s becomes 2 to 5, length
        // 3; rounding the duration alone would give 2 and leave a gap.
        const juce::int64 end = toSamples (std::max (r->getEndInPlaybackTime(), r->getStartInPlaybackTime()), rate);
        m.length = std::max<juce::int64> (0, end - m.start);
        // No resampling: the source's own samples are played one for one.
        m.sourceStart = toSamples (r->getStartInAudioModificationTime(), src->getSampleRate());
        out.push_back (std::move (m));
    }
    return out;
}

juce::AudioBuffer<float> Host::hostSignal (const ara::RegionSequence* track, juce::int64 start, int n) const
{
    const auto regions = mixRegions (track);
    // A negative `n` gives an empty buffer instead of a negative size.
    juce::AudioBuffer<float> b (HostMix::trackChannels (regions), std::max (0, n));
    b.clear();
    HostMix::renderTrack (regions, start, n, b, 0);
    return b;
}

juce::AudioBuffer<float> Host::instanceInput (int id, juce::int64 start, int n) const
{
    auto* i = find (id);
    const auto regions = mixRegions (i != nullptr ? i->track : nullptr);
    juce::AudioBuffer<float> b (HostMix::trackChannels (regions), std::max (0, n));
    b.clear();
    const auto f = faults.find (id);
    // An id without an entry gets a default SignalFault, which changes nothing. An unknown id has
    // no track and so starts from one silent channel.
    HostMix::renderInstance (regions, f != faults.end() ? f->second : SignalFault(), start, n, b, 0);
    return b;
}

// The sum of all tracks without any instance's fault, in mono or stereo.
juce::AudioBuffer<float> Host::hostMix (juce::int64 start, int n) const
{
    auto* doc = document();
    int channels = 1;
    if (doc != nullptr)
        for (auto* t : doc->getRegionSequences())
            channels = std::max (channels, HostMix::trackChannels (mixRegions (t)));
    // At most two channels: a wider track adds only its first two, and a mono track is added to
    // both.
    channels = std::min (channels, 2);

    juce::AudioBuffer<float> mix (channels, std::max (0, n));
    mix.clear();
    if (doc == nullptr || n <= 0)
        return mix;
    for (auto* t : doc->getRegionSequences())
    {
        const auto track = hostSignal (t, start, n);
        for (int c = 0; c < channels; ++c)
            mix.addFrom (c, 0, track, track.getNumChannels() == 1 ? 0 : std::min (c, track.getNumChannels() - 1), 0, n);
    }
    return mix;
}

// Adds the outputs from their first sample on, with no shift of its own. The sum is as long as the
// longest: outputs of 480 and 512 samples give 512, the last 32 from the second alone. Mono goes
// to both channels of a stereo sum.
juce::AudioBuffer<float> Host::alignedSum (const RenderResult& result)
{
    int channels = 1, length = 0;
    for (auto& [id, b] : result.outputs)
    {
        channels = std::max (channels, std::min (2, b.getNumChannels()));
        length = std::max (length, b.getNumSamples());
    }
    juce::AudioBuffer<float> sum (channels, length);
    sum.clear();
    for (auto& [id, b] : result.outputs)
        for (int c = 0; c < channels; ++c)
            if (b.getNumChannels() > 0)
                sum.addFrom (c, 0, b, b.getNumChannels() == 1 ? 0 : std::min (c, b.getNumChannels() - 1), 0, b.getNumSamples());
    return sum;
}

void Host::setInstanceFault (int id, SignalFault fault)
{
    std::lock_guard<std::shared_mutex> g (roleLock);
    // A neutral fault removes the entry, so setting a default SignalFault is the way to switch a
    // fault off.
    if (fault.isNone())
        faults.erase (id);
    else
        faults[id] = std::move (fault);
}
} // namespace kplat::host
