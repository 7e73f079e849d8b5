// Operations of the engine that later work builds in full: the hand-trim
// application, the passes of the engine thread and the spectral fill of a
// row. Each does the least its callers here rely on, behind its final signature.
#include "engine/AlignmentEngine.h"

#include "platform/ara/Controller.h"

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

void AlignmentEngine::fullAnalysis() {}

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

void AlignmentEngine::refitSequence() {}

void AlignmentEngine::recalculateTrack (ARARegionSequence*) {}

void AlignmentEngine::fillSpecInfo (const Source& object, ObjectInfo& row) const
{
    row.crossFir = object.crossFir;
    row.lrFir = object.lrFir;
    row.specState = object.crossMeasureKey == 1 ? 3 : 0;
}
} // namespace ksm
