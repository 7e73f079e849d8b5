// Operations of the engine that later work builds in full: passes of the
// engine thread, the pairs a recalculation refines, the switch between stored
// results, the end of listening, the last steps of a standing analysis and the
// spectral fill of a row. Each does the least its callers here rely on, behind
// its final signature.
#include "engine/AlignmentEngine.h"

#include "platform/ara/Controller.h"
#include "base/Log.h"

namespace ksm
{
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
            switchResultLocked (track, (int) ResultKind::ara, true);
    }
    publishLocked();
}

void AlignmentEngine::stopLiveLocked (ARARegionSequence* track)
{
    // The session ends; its heard coverage stays in heardMasks.
    if (liveSessions.erase (track) != 0 && liveCount.load() > 0)
        liveCount.fetch_sub (1);
}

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
