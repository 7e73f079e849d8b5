// The document's analysis back to that of a freshly inserted plug-in: what the
// user set by hand, what the project brought along and every stored
// measurement go; only the heard-window pair results stay, since they took the
// user's listening time. The groups disappear at once; every object is read
// again by the analysis the engine thread starts on its next turn.
#include "engine/AlignmentEngine.h"

#include "base/Log.h"
#include "platform/sys/Seams.h"

namespace ksm
{
int AlignmentEngine::resetAsFreshInsert()
{
    removedTracks.clear();
    keptSoloGroups.clear();
    keptSoloTracks.clear();

    int count = 0;
    std::set<ARARegionSequence*> all;
    {
        const EngineScopedLock sl (stateLock);
        preemptLocked ("start from scratch");

        // Listening ends, and a track that showed a stored result shows its ARA result
        // before its settings forget which kind it showed.
        std::vector<ARARegionSequence*> listening;
        for (const auto& [track, session] : liveSessions)
            listening.push_back (track);
        for (auto* track : listening)
            stopLiveLocked (track);
        for (auto& [track, t] : tracks)
            if (t.settings.storedResultOn || t.settings.storedResultFlag || t.settings.resultKind != 0)
                switchResultLocked (track, 0, true);
        recalcKinds.clear();

        for (auto& [track, t] : tracks)
            t.settings = TrackSettings {};

        remeasureList.clear();
        remeasureQueued.clear();
        savedSettings.clear();
        savedLive.clear();
        savedSnaps.clear();
        archivedObjectTrims.clear();
        refinePairs.clear();
        objectCache.clear();
        keptFileMemos.clear();
        {
            // A trim still on its way would bring a hand trim back.
            const EngineScopedLock pl (pendingTrimLock);
            pendingTrackTrims.clear();
            pendingObjectTrims.clear();
        }

        for (auto* store : { &objects, &objectsSeen })
            for (auto& [region, o] : *store)
            {
                o.objectTrimSet = false;
                o.objectTrim = 0.0f;
            }
        for (const auto& [track, t] : tracks)
            refreshRowTrimsLocked (track);

        // Every included object is read and analysed again from its audio.
        for (auto& [region, o] : objects)
        {
            o.analysed = false;
            o.fromCache = false;
            o.crossMeasureKey = 0;
            o.lrMeasureKey = 0;
            o.cutAliasHash = 0;
            o.firOffset = 0.0;
            o.crossMeasure.reset();
            ++count;
        }
        rereadMarks.clear();

        {
            const EngineScopedLock cl (cacheLock);
            fullPairCache.clear();
            coarsePairCache.clear();
            stopStash.clear();
            pairStash.clear();
            measureCache.clear();
            measureNudge.clear();
        }

        analysedOnce = false;
        incrementalPass = false;
        firstAnalysisTime = 0;
        audioChangedAfterAnalysis = false;
        documentGrown = false;
        cancelled = false;
        analysisRequested = true;
        lastChangeTime = 0;
        overallProgress.exchange (0.0);
        analysisRetries = 0;
        fullRecalcPending = true;
        recalcStartMs = (juce::int32) kplat::sys::nowMs32();

        instantRegroupLocked();
        triggerUpdate();
        for (const auto& [track, t] : tracks)
            all.insert (track);
    }
    returnLiveToAraForRecalc (all);

    recalcRereadCount.exchange (count);
    log (juce::String::fromUTF8 ("user: «Начать с нуля» - all hand settings cleared, every stored measurement dropped, ")
         + juce::String (count) + " object(s) read again, first analysis as on a fresh insert");
    wake();
    return count;
}
} // namespace ksm
