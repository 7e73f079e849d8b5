// Operations of the engine that later work builds in full: the hand-trim
// application, the passes of the engine thread, the last steps of a standing
// analysis and the spectral fill of a row. Each does the least its callers
// here rely on, behind its final signature.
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

void AlignmentEngine::maskPass (const MaskJob&) {}

void AlignmentEngine::regroupPass()
{
    const EngineScopedLock sl (stateLock);
    updateRequested = false;
    lastRegroupLimited = true;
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

void AlignmentEngine::liveHintStep() {}

int AlignmentEngine::prefillPairs (const char*, bool) { return 0; }

void AlignmentEngine::recalculateTrack (ARARegionSequence*) {}

// The project's saved live results need the live results' own operations.
void AlignmentEngine::applySavedLiveLocked() {}

// Waits for the spectral pass: until it draws curves every member would have nothing to draw.
void AlignmentEngine::autoRecalculateOnceLocked() {}

void AlignmentEngine::fillSpecInfo (const Source& object, ObjectInfo& row) const
{
    row.crossFir = object.crossFir;
    row.lrFir = object.lrFir;
    row.specState = object.crossMeasureKey == 1 ? 3 : 0;
}
} // namespace ksm
