// What the pairs of a two-channel object hear: one of its channels, so that a partner's
// delay is the delay to that capsule. A mix of two spaced capsules holds every source
// twice, one capsule spacing apart, and its peaks fall between the two arrivals.
#include "engine/AlignmentEngine.h"


namespace ksm
{
int AlignmentEngine::pairChannelFor (const Source& o, int lrReference) noexcept
{
    if (o.channels != 2)
        return 0;
    if (lrReference == 1 || lrReference == 2)
        return lrReference;
    const auto& lr = o.loadLr;
    return lr.frames > 0 && ! lr.midSidePair && lr.pairClass == pairClasses::kSameSource && ! lr.weakPeak && lr.lag < 0.0 ? 2 : 1;
}

bool AlignmentEngine::refreshPairChannelsLocked()
{
    jassert (stateLock.isHeldByCurrentThread());
    bool changed = false;
    for (auto& [region, o] : objects)
    {
        const auto t = o.track != nullptr ? tracks.find (o.track) : tracks.end();
        const int c = pairChannelFor (o, t != tracks.end() ? t->second.settings.lrReference : 0);
        changed = changed || c != o.pairChannel;
        o.pairChannel = c;
    }
    return changed;
}
} // namespace ksm
