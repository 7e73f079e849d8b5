// The engine's track order and pair matrix, rebuilt from the cached object
// pairs before every regroup that turns measurements into groups, and the
// window's link of two tracks.
#include "engine/AlignmentEngine.h"
#include "engine/ThreadScopes.h"

#include "grouping/CombineResults.h"
#include "base/Log.h"

#include <algorithm>

namespace ksm
{
// Must be entered with stateLock held. Both refreshes come before the regroup, so that it sees the
// channels and the matrix of this call.
void AlignmentEngine::applyCurrentPairsLocked (bool coarseOnly)
{
    jassert (stateLock.isHeldByCurrentThread());
    refreshPairChannelsLocked();
    rebuildPairMatrixLocked (coarseOnly);

    // The regroup reads what is measured and measures nothing here, whatever the caller's flag.
    const CacheOnlyScope cacheOnly;
    regroupLocked();
    publishLocked();
}

void AlignmentEngine::rebuildPairMatrixLocked (bool coarseOnly)
{
    jassert (stateLock.isHeldByCurrentThread());
    pairMatrixStale = false;

    std::vector<TrackEntry> order (tracks.begin(), tracks.end());
    // Tracks that trackLess ranks as equal keep their order in `tracks`; a track's place in
    // trackOrder is its row and column in the matrix.
    std::stable_sort (order.begin(), order.end(), trackLess);
    trackOrder.clear();
    for (const auto& entry : order)
        trackOrder.push_back (entry.first);

    const size_t n = trackOrder.size();
    // Only entries above the diagonal are filled below, the rest stay default: with three tracks,
    // the pairs land at indices 1, 2 and 5.
    pairMatrix.assign (n * n, RobustResult {});

    for (size_t i = 0; i < n; ++i)
    {
        const auto A = objectsOf (trackOrder[i]);
        for (size_t j = i + 1; j < n; ++j)
        {
            const auto B = objectsOf (trackOrder[j]);
            std::vector<RobustResult> list;
            for (const auto* a : A)
                for (const auto* b : B)
                    if (RobustResult r; storedResult (*a, *b, r, ! coarseOnly))
                        list.push_back (r);
            pairMatrix[i * n + j] = combineResults (list);
        }
    }
}

bool AlignmentEngine::storedResult (const Source& a, const Source& b, RobustResult& out, bool full)
{
    // A full measurement with frames wins; without one, the coarse result is the fallback. The
    // coarse key holds the start offset between the objects, so moving both by the same amount
    // still finds it, while moving one alone does not.
    if (full && cachedResult (a, b, out) && out.frames > 0)
        return true;
    const EngineScopedLock cl (cacheLock);
    const auto it = coarsePairCache.find ({ pairHashOf (a), pairHashOf (b), b.start - a.start });
    if (it == coarsePairCache.end() || it->second.result.frames <= 0)
        return false;
    out = it->second.result;
    return true;
}

void AlignmentEngine::ensurePairAndRegroup (ARARegionSequence* a, ARARegionSequence* b)
{
    {
        const EngineScopedLock sl (stateLock);
        if (a == b || tracks.count (a) == 0 || tracks.count (b) == 0)
            return;
        // Ordering the two pointers makes (a, b) and (b, a) the same request; std::less is used
        // because plain < gives no guaranteed order for unrelated pointers.
        refinePairs.insert (std::less<ARARegionSequence*>() (a, b) ? std::make_pair (a, b) : std::make_pair (b, a));
        regroupRequested = true;
    }
    log ("link: pair measured if not cached, groups re-derived at once");
    wake();
}
} // namespace ksm
