// The end of a full analysis: the final regroup from the refined pairs, the
// low-end and spectral refits, and then, in one hold of the state lock, the
// settling of the pass: marks, stashes and requests, the publish and the dump,
// whether the result stands or another pass must follow, the live results an
// older project saved, and the one automatic recalculation of a track that has
// nothing to draw.
#include "engine/FullPass.h"
#include "engine/ThreadScopes.h"

#include "platform/sys/Seams.h"
#include "spectral/PhaseFir.h"
#include "base/Language.h"
#include "base/Log.h"
#include "base/LogText.h"

#include <algorithm>

namespace ksm
{
namespace
{
    // Repeats because of unreadable objects, in a row, before a result stands anyway.
    constexpr int kMaxUnreadableRetries = 4;
    // Up to here the bar stays when another pass follows.
    constexpr double kClosedBarAt = 0.97;

    /** The track shows measured rows, none of which has a phase curve or graph to draw. */
    bool nothingToDraw (const TrackState& t)
    {
        const auto drawn = [] (int state, const std::vector<float>& graph) { return state == 1 || state == 2 || ! graph.empty(); };
        bool measured = false;
        for (const auto& row : t.rows)
        {
            if (! row.analysed)
                continue;
            measured = true;
            if (drawn (row.specState, row.phaseGraphDeg) || (row.channels == 2 && drawn (row.lrSpecState, row.lrPhaseGraphDeg)))
                return false;
        }
        return measured;
    }
} // namespace

void FullPass::closeStage()
{
    enter (AlignmentEngine::PassStage::closing);
    {
        const EngineScopedLock sl (e.stateLock);
        e.applyCurrentPairsLocked (false);
    }
    // No weights: the tick finds the stage complete and raises the bar to its end.
    e.beginStage (0.82, 0.84, {});
    e.stageTick (nullptr, 0.0);

    e.dynamicSeconds = 0.0;
    log ("dynamic windows skipped: dynamics is postponed, static delay and spectrum only");

    auto& seam = e.passSeam;
    const auto lowEnd = [&] { return seam.lowEndPass ? seam.lowEndPass() : e.lowEndPass(); };
    const auto spectral = [&] { seam.spectralPass ? seam.spectralPass (true, false) : e.spectralPass (true, false); };
    const auto specLow = [&] { return seam.specLowPass ? seam.specLowPass() : e.specLowPass(); };

    // The regroup rests members on their direct pairs with the reference: those are measured
    // first on the pair threads, not one after the other under the lock. A saved result that is
    // only verified stands on the pairs it was saved with, as it stood when it was saved.
    const bool measure = ! verifyOnly();
    const auto regroup = [&] (const char* what)
    {
        if (measure)
            seam.fillReferencePairs ? seam.fillReferencePairs (what) : e.fillReferencePairs (what);
        if (leaveNow())
            return false;
        // Each member's own lag over its group's cells, from the pairs just measured.
        if (measure)
        {
            e.measureGroupCells (what);
            if (leaveNow())
                return false;
        }
        const EngineScopedLock sl (e.stateLock);
        const CacheOnlyScope cacheOnly (! measure);
        e.regroupLocked();
        // What stands is what the stored pairs give, those it just measured included: a
        // reopened project, which starts from them, shows the same.
        e.applyCurrentPairsLocked (false);
        return true;
    };
    if (! regroup ("closing regroup"))
        return;
    // Between the steps a stop, or the engine thread's exit request, ends the pass.
    const double spectralStart = kplat::sys::nowMsHiRes();
    if (leaveNow())
        return;
    if (lowEnd() && ! regroup ("regroup after the low-end check"))
        return;
    if (leaveNow())
        return;
    spectral();
    if (leaveNow())
        return;
    if (specLow())
    {
        if (leaveNow())
            return;
        spectral();
    }
    if (leaveNow())
        return;
    e.spectralSeconds = (kplat::sys::nowMsHiRes() - spectralStart) / 1000.0;

    // The window and the renderer only try the lock: they keep the previous state until the
    // pass has settled.
    const EngineScopedLock sl (e.stateLock);
    settleLocked();
    e.triggerUpdate();
}

void FullPass::settleLocked()
{
    // The objects are where this pass analysed them, and the pass can no longer be undone.
    for (auto& [region, o] : e.objects)
    {
        o.movedSinceAnalysis = false;
        if (o.analysed)
        {
            o.analysedAtValid = true;
            o.analysedStart = o.start;
            o.analysedSourceStart = o.sourceStart;
            o.analysedSourceEnd = o.sourceEnd;
            o.analysedTrack = o.track;
        }
    }
    {
        const EngineScopedLock cl (e.cacheLock);
        e.stopStash.clear();
    }
    e.rereadMarks.clear();
    e.recalcKinds.clear();
    e.waitingObjects.clear();
    e.fullRecalcPending = false;
    e.recalcStartMs = 0;
    e.refinePairs.clear();
    {
        const EngineScopedLock pl (e.progressLock);
        e.comparingTracks = { nullptr, nullptr };
        for (auto& [track, record] : e.trackProgress)
            record.stage = 4;
    }
    log ("analysis timing: read " + juce::String (e.readSeconds, 1) + " s, pairs " + juce::String (e.pairsSeconds, 1)
         + " s, dynamic windows " + juce::String (e.dynamicSeconds, 1) + " s, spectral " + juce::String (e.spectralSeconds, 1)
         + " s");
    e.publishLocked();

    // Does the result stand? Unreadable objects are tried again after a fresh settle delay, a
    // document that grew meanwhile at once; the growths counted, not the objects, tell.
    const bool unreadable = e.pairReadFailed.exchange (false) || notReadable;
    const bool grown = e.growthCount.load() != e.passGrowthCount;
    const auto now = kplat::sys::nowMs32();
    bool repeatNow = false;
    if (unreadable && e.analysisRetries <= kMaxUnreadableRetries)
    {
        ++e.analysisRetries;
        e.analysisRequested = true;
        repeatNow = grown;
        if (! grown)
        {
            e.lastChangeTime = (juce::int32) now;
            e.raiseOverallProgress (kClosedBarAt);
        }
    }
    else if (grown)
        repeatNow = true;
    else
    {
        e.resultsFrozen = true;
        e.analysisRetries = 0;
        e.analysisStamp = juce::Time (kplat::sys::wallNow()).formatted ("%d.%m.%Y %H:%M");
        e.analysedOnce = true;
        e.audioChangedAfterAnalysis = false;
        if (e.firstAnalysisTime == 0)
            e.firstAnalysisTime = now != 0 ? (juce::int32) now : 1;
        if (! unreadable)
            for (const auto& [key, memo] : e.fileMemos)
                e.keptFileMemos.insert_or_assign (key, memo);
        e.raiseOverallProgress (kClosedBarAt);
    }
    if (repeatNow)
    {
        e.analysisRequested = true;
        e.lastChangeTime = 0;
        e.raiseOverallProgress (kClosedBarAt);
        log (juce::String::fromUTF8 ("analysis: document changed during this pass — queuing another analysis (overall bar stays up)"));
    }

    e.passRunning = false;
    e.logResultsLocked (unreadable ? "analysis (some objects not readable yet)" : "analysis done, results frozen");

    // Also a result frozen by an earlier analysis takes the project's saved results, once every
    // object could be read.
    if (e.resultsFrozen && ! unreadable)
    {
        e.applySavedLiveLocked();
        e.autoRecalculateOnceLocked();
    }
}

//==============================================================================
void AlignmentEngine::applySavedLiveLocked()
{
    jassert (stateLock.isHeldByCurrentThread());

    // Each turn takes the first object in table order whose file has a saved blob; the blobs of
    // every file of its track go with it, so a track takes one blob.
    bool tookOne = true;
    for (int turn = 0; turn < 64 && tookOne && ! savedLive.empty(); ++turn)
    {
        tookOne = false;
        const Source* first = nullptr;
        for (const auto& [region, o] : objects)
            if (o.track != nullptr && tracks.count (o.track) != 0 && savedLive.count (o.sourceId) != 0)
            {
                first = &o;
                break;
            }
        if (first == nullptr)
            break;

        auto* const track = first->track;
        const auto blob = savedLive.at (first->sourceId);
        for (const auto& [region, o] : objects)
            if (o.track == track && savedLive.erase (o.sourceId) != 0)
                tookOne = true;

        if (! blob.carriesResult || ! (blob.flagA || blob.flagB))
            continue;

        auto& slots = holds[track];
        slots[(size_t) ResultKind::ara] = captureHoldLocked (track);
        const auto filter = blob.curve.applied ? buildPhaseFir (blob.curve, 1.0) : nullptr;
        if (blob.insideFile)
        {
            const auto& t = tracks.at (track);
            const int chosen = t.settings.lrReference;
            const int channel = (chosen == 1 || chosen == 2) ? chosen : (t.lrDelay >= 0.0 ? 1 : 2);
            applyLiveLRToTrackLocked (track, blob.result, blob.curve, filter, channel);
        }
        else
            applyLiveToTrackLocked (track, blob.result, blob.curve, filter);

        auto& live = slots[(size_t) ResultKind::live];
        live = captureHoldLocked (track);
        live.label = trUi ("живой анализ (из проекта)");
        auto& s = tracks.at (track).settings;
        s.resultKind = (int) ResultKind::live;
        s.storedResultOn = true;
        s.storedResultFlag = false;
    }
    // Blobs of files no object plays are dropped.
    savedLive.clear();

    queueSavedSnapsLocked();
    publishLocked();
}

void AlignmentEngine::autoRecalculateOnceLocked()
{
    jassert (stateLock.isHeldByCurrentThread());

    // A track alone without a curve points at its own failed measurement. When no
    // track of the document has one (the spectral correction off everywhere, or no
    // spectral pass ran), measuring tracks again one by one cannot draw anything:
    // it would only spend an analysis per member and move their delays.
    const bool anyDrawn = std::any_of (tracks.begin(), tracks.end(), [] (const auto& entry) {
        const auto& a = entry.second.alignment;
        return a.grouped && ! a.isReference && ! entry.second.rows.empty() && ! nothingToDraw (entry.second);
    });
    if (! anyDrawn)
        return;

    for (const auto& [track, t] : tracks)
    {
        const auto& a = t.alignment;
        const auto& s = t.settings;
        // Only an aligned member that shows its ARA result, once while the engine lives. A member
        // left unaligned (no relation to its reference) has nothing to draw for that reason, and
        // measuring it again finds the same: each such pass only repeats the analysis.
        if (! a.grouped || a.isReference || ! t.delayApplied || s.removedFromWindow || s.storedResultOn || s.storedResultFlag
            || autoRecalcTracks.count (track) != 0 || ! nothingToDraw (t))
            continue;

        autoRecalcTracks.insert (track);
        log ("track '" + logName (t.name)
             + "': nothing to draw after the analysis (no spectrum curve) -> recalculated automatically once");
        // The next analysis is asked for at once; a second such track waits for its end.
        recalculateTrack (track);
        return;
    }
}
} // namespace ksm
