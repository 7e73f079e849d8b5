// The frame of the full analysis: the wait for a host that has not delivered
// its objects yet, the opening, the choice of what to read, the two ways out
// of a pass (a stop, an exit) and the closing steps that settle the result.
#include "engine/FullPass.h"

#include "platform/sys/Seams.h"
#include "base/BuildInfo.h"
#include "base/Log.h"
#include "base/LogText.h"

namespace ksm
{
namespace
{
    constexpr juce::uint32 kEmptyDocumentWaitMs = 15000;
    constexpr int kMaxUnreadableRetries = 4;

    /** Sets the thread's cache-only flag for a scope, cleared on every way out. */
    struct CacheOnlyScope
    {
        CacheOnlyScope() : before (AlignmentEngine::tlsCacheOnly) { AlignmentEngine::tlsCacheOnly = true; }
        ~CacheOnlyScope() { AlignmentEngine::tlsCacheOnly = before; }
        const bool before;
    };

    /** Points the thread's readers at the engine's stop flag for a scope. */
    struct CancelScope
    {
        explicit CancelScope (std::atomic<bool>& flag) : before (AlignmentEngine::tlsCancel) { AlignmentEngine::tlsCancel = &flag; }
        ~CancelScope() { AlignmentEngine::tlsCancel = before; }
        std::atomic<bool>* const before;
    };

    /** Shows no stage once the pass has ended, however it ended. */
    struct StageShown
    {
        std::atomic<int>& stage;
        ~StageShown() { stage.store ((int) AlignmentEngine::PassStage::none); }
    };
} // namespace

void AlignmentEngine::fullAnalysis()
{
    FullPass (*this).run();
}

void FullPass::run()
{
    const CancelScope readersStop (e.cancelFlag);
    const StageShown shown { e.passStage };
    if (waitForObjects())
        return;
    open();
    chooseObjects();
    if (! readStage() || ! coarseStage() || ! refineStage())
        return;
    closeStage();
}

void FullPass::enter (AlignmentEngine::PassStage stage)
{
    e.passStage.store ((int) stage);
    if (e.onPassStage)
        e.onPassStage (stage);
}

//==============================================================================
bool FullPass::waitForObjects()
{
    const EngineScopedLock sl (e.stateLock);
    const auto now = kplat::sys::nowMs32();
    if (e.objects.empty() && e.recalcStartMs != 0
        && kplat::sys::msSince (now, (juce::uint32) e.recalcStartMs) < kEmptyDocumentWaitMs)
    {
        if (! e.waitNoteLogged)
            log ("analysis: recalculation asked while the document has no objects yet -> waiting for Samplitude (up to 15 s)");
        e.waitNoteLogged = true;
        e.analysisRequested = true;
        e.lastChangeTime = (juce::int32) now;
        return true;
    }
    e.waitNoteLogged = false;
    return false;
}

void FullPass::open()
{
    {
        const EngineScopedLock sl (e.stateLock);
        e.incrementalPass = e.analysedOnce;
        e.passRunning = true;
        e.publishedValid.exchange (true);
        e.openAnalysisBar();
        for (const auto& [region, o] : e.objects)
            openingObjects.insert (region);
        pre = e.capturePreLocked();
        e.cancelFlag.exchange (false);
        e.restartRequested.exchange (false);
        if (e.incrementalPass)
            log (juce::String::fromUTF8 ("analysis: incremental — only new/changed objects, other tracks stay live"));
    }
    readStart = kplat::sys::nowMsHiRes();
    e.triggerUpdate();
}

void FullPass::chooseObjects()
{
    {
        const EngineScopedLock sl (e.stateLock);
        bool saved = false;
        for (const auto& [region, o] : e.objects)
        {
            if (! o.analysed || o.fromCache)
                readList.push_back (region);
            if (! o.analysed || o.movedSinceAnalysis)
                reanalyse.insert (region);
            saved = saved || o.fromCache;
        }
        e.waitingObjects = reanalyse;
        if (reanalyse.empty() && ! e.analysedOnce)
            e.analysedOnce = true;

        if (saved)
        {
            // The project's own result plays at once; reading only verifies its audio.
            try
            {
                const CacheOnlyScope cacheOnly;
                e.applyCurrentPairsLocked (false);
            }
            catch (const std::exception& x)
            {
                log ("EXCEPTION in saved result: " + juce::String::fromUTF8 (x.what()) + " (caught, host kept alive)");
            }
            catch (...)
            {
                log ("EXCEPTION in saved result (unknown, caught, host kept alive)");
            }
            e.analysedOnce = true;
            pre = e.capturePreLocked();
            log ("analysis: saved project result applied at once; its audio is verified by reading (no re-analysis unless it changed)");
        }
    }
    log ("analysis build " + juce::String (kBuildTag) + ": " + juce::String ((int) readList.size()) + " object(s) to read, "
         + juce::String ((int) reanalyse.size()) + " object(s) to re-analyse (others from cache)");
}

//==============================================================================
bool FullPass::stopCheck()
{
    e.applyPendingTrims();
    if (! e.cancelFlag.load())
        return false;

    {
        const EngineScopedLock sl (e.stateLock);
        if (e.restartRequested.exchange (false))
        {
            // The published result keeps playing and the bar stays up for the new pass.
            e.passRunning = false;
            e.waitingObjects.clear();
            e.cancelFlag.exchange (false);
            e.analysisRequested = true;
            e.lastChangeTime = 0;
            log ("analysis: stopped for the newer request; the new analysis starts now (what was published so far keeps playing)");
        }
        else
        {
            const auto now = kplat::sys::nowMs32();
            log ("analysis: stop request honoured (asked "
                 + juce::String ((double) kplat::sys::msSince (now, (juce::uint32) e.stopRequestMs.load()) / 1000.0, 1)
                 + " s ago)");
            e.stopHonouredTime = (juce::int32) now;
            e.restorePreLocked (pre, "analysis stopped by the user");
            e.restoreCacheStash();
            e.restoreRereadMarksLocked();
            e.restoreRecalcKindsLocked();
            e.passRunning = false;
            e.waitingObjects.clear();
            e.analysisRequested = false;
            e.resultsFrozen = true;
            e.cancelled = true;
            e.closeAnalysisBar();
            e.fullRecalcPending = false;
            e.recalcStartMs = 0;
            e.refinePairs.clear();
            e.cancelFlag.exchange (false);
            e.publishLocked();
        }
        e.triggerUpdate();
    }
    return true;
}

void FullPass::interruptPass()
{
    const EngineScopedLock sl (e.stateLock);
    e.passRunning = false;
    e.publishedValid.exchange (false);
    e.waitingObjects.clear();
    e.restoreCacheStash();
    log ("analysis interrupted before the end; waiting flags cleared");
}

bool FullPass::leaveNow()
{
    if (exitAsked())
    {
        interruptPass();
        return true;
    }
    return stopCheck();
}

//==============================================================================
void FullPass::closeStage()
{
    enter (AlignmentEngine::PassStage::closing);
    {
        const EngineScopedLock sl (e.stateLock);
        e.applyCurrentPairsLocked (false);
    }
    // No weights: the stage is complete at once.
    e.beginStage (0.82, 0.84, {});
    e.stageTick (nullptr, 0.0);

    e.dynamicSeconds = 0.0;
    log ("dynamic windows skipped: dynamics is postponed, static delay and spectrum only");

    auto& seam = e.passSeam;
    const auto lowEnd = [&] { return seam.lowEndPass ? seam.lowEndPass() : e.lowEndPass(); };
    const auto spectral = [&] { seam.spectralPass ? seam.spectralPass (true, false) : e.spectralPass (true, false); };
    const auto specLow = [&] { return seam.specLowPass ? seam.specLowPass() : e.specLowPass(); };

    {
        const EngineScopedLock sl (e.stateLock);
        e.regroupLocked();
    }
    const double spectralStart = kplat::sys::nowMsHiRes();
    if (stopCheck())
        return;
    if (lowEnd())
    {
        const EngineScopedLock sl (e.stateLock);
        e.regroupLocked();
    }
    if (stopCheck())
        return;
    spectral();
    if (stopCheck())
        return;
    if (specLow())
        spectral();
    if (stopCheck())
        return;
    e.spectralSeconds = (kplat::sys::nowMsHiRes() - spectralStart) / 1000.0;

    const EngineScopedLock sl (e.stateLock);
    settleLocked();
    e.triggerUpdate();
}

void FullPass::settleLocked()
{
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

    // Does the result stand? Unreadable objects are tried again after the settle delay, a
    // document that grew meanwhile at once.
    const bool unreadable = e.pairReadFailed.exchange (false) || notReadable;
    bool grown = false;
    for (const auto& [region, o] : e.objects)
        grown = grown || openingObjects.count (region) == 0;
    const auto now = kplat::sys::nowMs32();
    bool repeatNow = false;
    if (unreadable && e.analysisRetries <= kMaxUnreadableRetries)
    {
        ++e.analysisRetries;
        e.analysisRequested = true;
        if (grown)
            repeatNow = true;
        else
        {
            e.lastChangeTime = (juce::int32) now;
            e.raiseOverallProgress (0.97);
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
        e.documentGrown = false;
        if (e.firstAnalysisTime == 0)
            e.firstAnalysisTime = now != 0 ? (juce::int32) now : 1;
        if (! unreadable)
            for (const auto& [key, memo] : e.fileMemos)
                e.keptFileMemos.insert_or_assign (key, memo);
        e.raiseOverallProgress (0.97);
    }
    if (repeatNow)
    {
        e.analysisRequested = true;
        e.lastChangeTime = 0;
        e.raiseOverallProgress (0.97);
        log (juce::String::fromUTF8 ("analysis: document changed during this pass — queuing another analysis (overall bar stays up)"));
    }

    e.passRunning = false;
    e.logResultsLocked (unreadable ? "analysis (some objects not readable yet)" : "analysis done, results frozen");

    if (e.resultsFrozen && ! unreadable)
    {
        e.applySavedLiveLocked();
        e.autoRecalculateOnceLocked();
    }
}
} // namespace ksm
