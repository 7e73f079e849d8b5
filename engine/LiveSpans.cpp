// The spans over which a live session listens: where a stereo file's channels
// are compared, or where the track's objects overlap its partner's.
#include "engine/AlignmentEngine.h"

namespace ksm
{
std::vector<std::pair<juce::int64, juce::int64>> AlignmentEngine::liveSpansLocked (ARARegionSequence* track,
                                                                                   ARARegionSequence* partner,
                                                                                   bool insideFile) const
{
    std::set<std::pair<juce::int64, juce::int64>> spans;
    const auto own = objectsOf (track);
    if (insideFile)
    {
        for (const auto* o : own)
            if (o->channels == 2)
                spans.emplace (o->start, o->start + o->length);
    }
    else if (partner != nullptr)
    {
        const auto other = objectsOf (partner);
        for (const auto* a : own)
            for (const auto* b : other)
            {
                const auto lo = juce::jmax (a->start, b->start);
                const auto hi = juce::jmin (a->start + a->length, b->start + b->length);
                if (lo < hi)
                    spans.emplace (lo, hi);
            }
    }
    return { spans.begin(), spans.end() };
}
} // namespace ksm
