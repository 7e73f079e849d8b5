// Operations of the engine that later work builds in full: passes of the
// engine thread, the return of listening tracks to ARA, the end of listening,
// the live results an older project saved.
// Each does the least its callers here rely on, behind its final signature.
#include "engine/AlignmentEngine.h"

#include "platform/ara/Controller.h"
#include "base/Log.h"
#include "base/LogText.h"

namespace ksm
{
void AlignmentEngine::maskPass (const MaskJob&) {}

void AlignmentEngine::liveHintStep() {}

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

// An older project's live result: only its line, until the live results' own operations
// give the track its delay, curve and filter.
void AlignmentEngine::applyLiveToTrackLocked (ARARegionSequence* track, const RobustResult& result, const PhaseCurve&,
                                              std::shared_ptr<const PhaseFir>)
{
    if (const auto t = tracks.find (track); t != tracks.end())
        log ("live-in-ara: old saved live result on '" + logName (t->second.name) + "' delay " + juce::String (result.lag, 3)
             + " smp pol " + juce::String (result.polarity));
}

void AlignmentEngine::applyLiveLRToTrackLocked (ARARegionSequence* track, const RobustResult& result, const PhaseCurve&,
                                                std::shared_ptr<const PhaseFir>, int)
{
    if (const auto t = tracks.find (track); t != tracks.end())
        log ("live-in-ara: old saved L/R live result on '" + logName (t->second.name) + "' delay "
             + juce::String (result.lag, 3) + " smp");
}

// The saved heard time comes back with the live passes; the records wait in savedSnaps.
void AlignmentEngine::queueSavedSnapsLocked() {}
} // namespace ksm
