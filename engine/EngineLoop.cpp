// The engine thread: its turns, the refit sequence, the re-measure list and the
// mask jobs. Every pass a turn runs is guarded on its own, so one failing pass
// never takes the others (or the host) down with it.
#include "engine/AlignmentEngine.h"

#include "platform/sys/HostType.h"
#include "platform/sys/Seams.h"
#include "base/Log.h"

#include <utility>

namespace ksm
{
namespace
{
    constexpr juce::uint32 kSettleMsSamplitude = 1000;
    constexpr juce::uint32 kSettleMsDefault = 5000;

    // A hand trim's refit is due 120 ms after the trim; the short wait keeps it close to that.
    constexpr int kWaitWhileRefitScheduledMs = 30;
    constexpr int kWaitMs = 300;

    // Wrap-safe: the deadline lies at or before now on the wrapping counter.
    bool reached (juce::uint32 now, juce::int32 deadline) noexcept
    {
        return (juce::int32) (now - (juce::uint32) deadline) >= 0;
    }
} // namespace

juce::uint32 AlignmentEngine::settleMsFor (bool samplitude) noexcept
{
    return samplitude ? kSettleMsSamplitude : kSettleMsDefault;
}

juce::uint32 AlignmentEngine::settleMs()
{
    // A function-local static is initialised exactly once, also when threads race to it.
    static const juce::uint32 ms = settleMsFor (kplat::sys::isSamplitude());
    return ms;
}

//==============================================================================
void AlignmentEngine::run()
{
    tlsCancel = &cancelFlag;

    while (! threadShouldExit())
    {
        bool refitScheduled;
        {
            const EngineScopedLock sl (stateLock);
            refitScheduled = refitDeadline != 0;
        }
        wait (refitScheduled ? kWaitWhileRefitScheduledMs : kWaitMs);
        if (threadShouldExit())
            break;

        // The steps outside a guard of their own must not end the thread either.
        guarded ("engine loop", [this] { runTurn(); });
        ++turnCount;
    }

    tlsCancel = nullptr;
}

void AlignmentEngine::runTurn()
{
    // Handles the renderers let go of are freed here, never on the audio thread.
    retiredHandles.drain();
    applyPendingTrims();
    lastRegroupLimited = false;

    bool full = false, regroup = false, refitDue = false;
    {
        const EngineScopedLock sl (stateLock);
        const auto settle = settleMs();
        const auto now = kplat::sys::nowMs32();
        if (analysisRequested && kplat::sys::msSince (now, (juce::uint32) lastChangeTime) > settle)
        {
            full = true;
            analysisRequested = false;
        }
        regroup = std::exchange (regroupRequested, false);
        if (refitDeadline != 0 && ! passRunning.load() && reached (now, refitDeadline))
        {
            refitDeadline = 0;
            refitDue = true;
        }
    }

    if (full)
    {
        analysing.exchange (true);
        fullAnalysisContained();
    }

    if (regroup)
        guarded ("regroup", [this] { passSeam.regroupPass ? passSeam.regroupPass() : regroupPass(); });
    if (threadShouldExit())
        return;

    // The full analysis ends with a refit of its own; a deadline that fell due with it is spent.
    if (! full && (refitDue || (regroup && ! lastRegroupLimited)))
        refitSequence();
    if (full)
        endAnalysisTurn();
    if (threadShouldExit())
        return;

    remeasureListed();
    cancelFlag.exchange (false);
    runMaskJobs();
    cancelFlag.exchange (false);

    if (! full && ! analysing.load())
        guarded ("thumbnails", [this] { passSeam.envPass ? passSeam.envPass() : envPass(); });
    if (analysing.load())
        return;
    guarded ("live hint", [this] { passSeam.liveHintStep ? passSeam.liveHintStep() : liveHintStep(); });
}

//==============================================================================
void AlignmentEngine::fullAnalysisContained()
{
    try
    {
        passSeam.fullAnalysis ? passSeam.fullAnalysis() : fullAnalysis();
        return;
    }
    catch (const std::exception& e)
    {
        log ("ANALYSIS EXCEPTION: " + juce::String::fromUTF8 (e.what()));
    }
    catch (...)
    {
        log ("ANALYSIS EXCEPTION (unknown)");
    }

    // What the pass published so far stays; the renderer now follows the current state.
    const EngineScopedLock sl (stateLock);
    passRunning = false;
    waitingObjects.clear();
    publishLocked();
}

void AlignmentEngine::endAnalysisTurn()
{
    bool newerRequest;
    {
        const EngineScopedLock sl (stateLock);
        newerRequest = analysisRequested;
    }
    // A newer request keeps the bar up: the next pass continues it.
    if (progressShown.load() && ! newerRequest)
        closeAnalysisBar();
    if (! progressShown.load())
        analysing.exchange (false);
}

void AlignmentEngine::refitSequence()
{
    guarded ("spectral pass", [this]
             {
                 // Also on a failure, before it is logged: the window shows no pass any more.
                 struct ShortPassShown
                 {
                     AlignmentEngine& e;
                     ~ShortPassShown()
                     {
                         e.passKind.exchange (0);
                         e.passProgress.exchange (-1.0);
                     }
                 } shown { *this };

                 passProgress.exchange (-1.0);
                 passKind.exchange (3);

                 // A shutdown ends the sequence between its steps, as the passes end within theirs.
                 if (passSeam.lowEndPass ? passSeam.lowEndPass() : lowEndPass())
                 {
                     const EngineScopedLock sl (stateLock);
                     regroupLocked();
                     triggerUpdate();
                 }
                 if (threadShouldExit())
                     return;

                 auto spectral = [this] { passSeam.spectralPass ? passSeam.spectralPass (false, false) : spectralPass (false, false); };
                 spectral();
                 if (threadShouldExit())
                     return;
                 if ((passSeam.specLowPass ? passSeam.specLowPass() : specLowPass()) && ! threadShouldExit())
                     spectral();
             });
}

void AlignmentEngine::remeasureListed()
{
    std::vector<ARARegionSequence*> taken;
    {
        const EngineScopedLock sl (stateLock);
        if (! passRunning.load() && ! analysisRequested && ! cancelFlag.load())
            taken.swap (remeasureList);
    }
    for (auto* track : taken)
    {
        log ("band: the pair record has no band lags (older analysis) -> this track's pairs measured again, nothing else");
        passSeam.recalculateTrack ? passSeam.recalculateTrack (track) : (void) recalculateTrack (track);
    }
}

void AlignmentEngine::runMaskJobs()
{
    while (! threadShouldExit())
    {
        MaskJob job;
        {
            const EngineScopedLock sl (stateLock);
            if (maskJobs.empty() || passRunning.load() || analysisRequested)
                return;
            job = maskJobs.front();
            maskJobs.erase (maskJobs.begin());
            returnedToAra.erase (job.track);
        }
        guarded ("live pass", [&] { passSeam.maskPass ? passSeam.maskPass (job) : maskPass (job); });
    }
}
} // namespace ksm
