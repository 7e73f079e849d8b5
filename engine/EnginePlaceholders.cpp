// Operations of the engine that later work builds in full: the hand-trim
// application, the passes of the engine thread and the spectral fill of a
// row. Each does the least its callers here rely on, behind its final signature.
#include "engine/AlignmentEngine.h"

#include "platform/ara/Controller.h"
#include "base/Log.h"

namespace ksm
{
void AlignmentEngine::applyPendingTrims()
{
    // Keeps the user's trims: they go into the settings as they are.
    const EngineScopedLock sl (stateLock);
    std::map<ARARegionSequence*, float> trackTrims;
    std::map<std::pair<ARARegionSequence*, ARAPlaybackRegion*>, float> objectTrims;
    {
        const EngineScopedLock pl (pendingTrimLock);
        trackTrims.swap (pendingTrackTrims);
        objectTrims.swap (pendingObjectTrims);
    }
    for (const auto& [track, trim] : trackTrims)
        if (auto it = tracks.find (track); it != tracks.end())
            it->second.settings.handTrim = trim;
    for (const auto& [key, trim] : objectTrims)
        if (auto it = objects.find (key.second); it != objects.end())
        {
            it->second.objectTrimSet = true;
            it->second.objectTrim = trim;
        }
    if (! trackTrims.empty() || ! objectTrims.empty())
        publishLocked();
}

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
    std::vector<TrackEntry> order (tracks.begin(), tracks.end());
    std::stable_sort (order.begin(), order.end(), trackLess);
    trackOrder.clear();
    for (const auto& entry : order)
        trackOrder.push_back (entry.first);
    pairMatrix.assign (trackOrder.size() * trackOrder.size(), RobustResult {});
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

void AlignmentEngine::recalculateTrack (ARARegionSequence*) {}

void AlignmentEngine::fillSpecInfo (const Source& object, ObjectInfo& row) const
{
    row.crossFir = object.crossFir;
    row.lrFir = object.lrFir;
    row.specState = object.crossMeasureKey == 1 ? 3 : 0;
}
} // namespace ksm
