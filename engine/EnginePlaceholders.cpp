// Operations of the engine that later work builds in full: the passes of the
// engine thread, the pairs a recalculation refines, the switch between stored
// results, the end of listening and the spectral fill of a row. Each does the
// least its callers here rely on, behind its final signature.
#include "engine/AlignmentEngine.h"

#include "platform/ara/Controller.h"
#include "base/Log.h"
#include "grouping/CombineResults.h"

namespace ksm
{
void AlignmentEngine::fullAnalysis()
{
    // Opens and closes the pass as the analysis does and regroups from the stored
    // pairs; reading and measuring come with the analysis itself.
    int toRead = 0, toAnalyse = 0;
    {
        const EngineScopedLock sl (stateLock);
        passRunning = true;
        publishedValid.exchange (true);
        openAnalysisBar();
        for (const auto& [region, o] : objects)
        {
            toRead += (! o.analysed || o.fromCache) ? 1 : 0;
            toAnalyse += (! o.analysed || o.movedSinceAnalysis) ? 1 : 0;
        }
    }
    triggerUpdate();
    log ("analysis build 2026-12-14-r3-kit10y: " + juce::String (toRead) + " object(s) to read, " + juce::String (toAnalyse)
         + " object(s) to re-analyse (others from cache)");

    const EngineScopedLock sl (stateLock);
    struct CacheOnly
    {
        CacheOnly() { tlsCacheOnly = true; }
        ~CacheOnly() { tlsCacheOnly = false; }
    };
    {
        const CacheOnly cacheOnly;
        applyCurrentPairsLocked();
    }
    passRunning = false;
    waitingObjects.clear();
    triggerUpdate();
}

void AlignmentEngine::maskPass (const MaskJob&) {}

void AlignmentEngine::regroupPass()
{
    const EngineScopedLock sl (stateLock);
    updateRequested = false;
    lastRegroupLimited = true;
}

void AlignmentEngine::applyCurrentPairsLocked()
{
    jassert (stateLock.isHeldByCurrentThread());

    std::vector<TrackEntry> order (tracks.begin(), tracks.end());
    std::stable_sort (order.begin(), order.end(), trackLess);
    trackOrder.clear();
    for (const auto& entry : order)
        trackOrder.push_back (entry.first);

    // Entry (i, j) above the diagonal: track j against track i, from every
    // cached object pair, a full measurement where there is one, else the
    // coarse estimate.
    const size_t n = trackOrder.size();
    pairMatrix.assign (n * n, RobustResult {});
    std::vector<std::vector<const Source*>> objectsByTrack;
    for (auto* track : trackOrder)
        objectsByTrack.push_back (objectsOf (track));
    for (size_t i = 0; i < n; ++i)
        for (size_t j = i + 1; j < n; ++j)
        {
            std::vector<RobustResult> list;
            for (const auto* a : objectsByTrack[i])
                for (const auto* b : objectsByTrack[j])
                {
                    CacheEntry e;
                    if (cachedEntry (*a, *b, e) && e.result.frames > 0)
                    {
                        list.push_back (e.result);
                        continue;
                    }
                    const EngineScopedLock cl (cacheLock);
                    const auto it = coarsePairCache.find ({ a->contentHash, b->contentHash, b->start - a->start });
                    if (it != coarsePairCache.end() && it->second.result.frames > 0)
                        list.push_back (it->second.result);
                }
            pairMatrix[i * n + j] = combineResults (list);
        }

    struct CacheOnly
    {
        const bool was = tlsCacheOnly;
        CacheOnly() { tlsCacheOnly = true; }
        ~CacheOnly() { tlsCacheOnly = was; }
    } const cacheOnly;
    regroupLocked();
    publishLocked();
}

bool AlignmentEngine::lowEndPass() { return false; }

void AlignmentEngine::spectralPass (bool force, bool)
{
    // Publishes as the pass does when it ends, so a refit reaches the renderer.
    const EngineScopedLock sl (stateLock);
    if (! force && (cancelFlag.load() || passRunning.load()))
        return;
    publishLocked();
    triggerUpdate();
}

bool AlignmentEngine::specLowPass() { return false; }

void AlignmentEngine::envPass() {}

void AlignmentEngine::liveHintStep() {}

int AlignmentEngine::prefillPairs (const char*, bool) { return 0; }

std::set<std::pair<ARARegionSequence*, ARARegionSequence*>> AlignmentEngine::refineTrackPairsLocked() const
{
    // No reference trees yet: the tracks' own pairs are all a recalculation measures.
    return {};
}

void AlignmentEngine::returnLiveToAraForRecalc (const std::set<ARARegionSequence*>& list)
{
    const EngineScopedLock sl (stateLock);
    for (auto* track : list)
    {
        const auto t = tracks.find (track);
        if (t == tracks.end())
            continue;
        // The first kind a stop is to bring back stays when recalculations follow each other.
        recalcKinds.try_emplace (track, (ResultKind) t->second.settings.resultKind);
        if (liveSessions.count (track) != 0)
            stopLiveLocked (track);
        if (t->second.settings.resultKind != (int) ResultKind::ara)
            switchResultLocked (track, (juce::int32) ResultKind::ara, false);
    }
    publishLocked();
}

void AlignmentEngine::switchResultLocked (ARARegionSequence* track, juce::int32 kind, bool)
{
    // The kind is recorded as the stored results do; the results themselves come with them.
    if (const auto t = tracks.find (track); t != tracks.end())
    {
        auto& s = t->second.settings;
        s.resultKind = kind;
        s.storedResultOn = kind != 0;
        s.storedResultFlag = false;
    }
}

void AlignmentEngine::stopLiveLocked (ARARegionSequence* track)
{
    // The session ends; its heard coverage stays in heardMasks.
    if (liveSessions.erase (track) != 0 && liveCount.load() > 0)
        liveCount.fetch_sub (1);
}

void AlignmentEngine::fillSpecInfo (const Source& object, ObjectInfo& row) const
{
    row.crossFir = object.crossFir;
    row.lrFir = object.lrFir;
    row.specState = object.crossMeasureKey == 1 ? 3 : 0;
}
} // namespace ksm
