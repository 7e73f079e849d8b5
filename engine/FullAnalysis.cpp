// The frame of the full analysis: the wait for a host that has not delivered
// its objects yet, the opening, the choice of what to read and the two ways
// out of a pass (a stop, an exit). Its close is in AnalysisEnd.cpp.
#include "engine/FullPass.h"

#include "engine/ThreadScopes.h"

#include "platform/sys/Seams.h"
#include "base/BuildInfo.h"
#include "base/Log.h"
#include "base/LogText.h"

namespace ksm
{
namespace
{
    // Counted from recalcStartMs, which waitForObjects leaves alone, so renewing the request does
    // not lengthen the wait.
    constexpr juce::uint32 kEmptyDocumentWaitMs = 15000;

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

// A stage that answers false ends the pass at once and closeStage is skipped, so whatever made it
// stop must already have left the engine's flags in order, as stopCheck and interruptPass do.
void FullPass::run()
{
    const CancelScope readersStop (e.cancelFlag);
    const StageShown shown { e.passStage };
    // Must come before open(): a wait leaves passRunning and the published result untouched, so
    // there is nothing to undo.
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
    // A recalcStartMs of 0 means no recalculation is being timed. With a start at 1000 ms, an
    // empty document still waits at 15999 ms; at 16000 ms the difference is 15000, no longer below
    // the limit, and the pass runs with no objects.
    if (e.objects.empty() && e.recalcStartMs != 0
        && kplat::sys::msSince (now, (juce::uint32) e.recalcStartMs) < kEmptyDocumentWaitMs)
    {
        if (! e.waitNoteLogged)
            log ("analysis: recalculation asked while the document has no objects yet -> waiting for Samplitude (up to 15 s)");
        e.waitNoteLogged = true;
        // The request is put back, so the engine thread can try again later instead of blocking
        // here.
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
        // The analysis tells its story afresh: every regroup line once, then its changes.
        e.regroupLines.clear();
        e.publishedValid.exchange (true);
        e.openAnalysisBar();
        e.passGrowthCount = e.growthCount.load();
        // The state a user stop goes back to, taken before any stage changes results.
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
            // The two lists differ on purpose. An object filled from the cache is read but not
            // re-analysed, one that only moved is re-analysed without a read, and a new one goes
            // into both.
            if (! o.analysed || o.fromCache)
                readList.push_back (region);
            if (! o.analysed || o.movedSinceAnalysis)
                reanalyse.insert (region);
            saved = saved || o.fromCache;
        }
        e.waitingObjects = reanalyse;
        // With nothing to re-analyse, this pass already counts as the first analysis.
        // incrementalPass keeps the value open() gave it.
        if (reanalyse.empty() && ! e.analysedOnce)
            e.analysedOnce = true;

        if (saved)
        {
            // The project's own result plays at once; reading only verifies its audio.
            try
            {
                // The state lock is held here, so pairs come from what is stored and no audio is
                // read.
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
            savedResultApplied = true;
            // Captured again, so a user stop returns to the saved result just applied and not to
            // the state before it.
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
    // Runs on every check, so a hand trim made during a long pass does not wait for its end.
    e.applyPendingTrims();
    if (! e.cancelFlag.load())
        return false;

    {
        const EngineScopedLock sl (e.stateLock);
        // Taking the flag also clears it, so one restart request ends one pass. It counts only
        // while cancelFlag is set, because the check above returns first.
        if (e.restartRequested.exchange (false))
        {
            // The published result keeps playing and the bar stays up for the new pass.
            e.passRunning = false;
            e.waitingObjects.clear();
            // Left set, it would make every unforced spectralPass return without publishing.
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
            // Results, stashes and marks go back before publishLocked below, so what is published
            // is the restored state.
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

// Takes back the publishedValid that open() set and restores the stashed caches, but leaves the
// results as they are and publishes nothing.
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
    // Exit is tested first, so a thread that is shutting down skips the restoring and publishing
    // of a user stop.
    if (exitAsked())
    {
        interruptPass();
        return true;
    }
    return stopCheck();
}

} // namespace ksm
