#include "engine/AlignmentEngine.h"

#include "platform/sys/HostType.h"
#include "platform/sys/Seams.h"
#include "base/Log.h"

namespace ksm
{
namespace
{
    // How long a document change settles before the full analysis starts; fixed once per process.
    juce::uint32 settleMs()
    {
        static const juce::uint32 ms = kplat::sys::isSamplitude() ? 1000u : 5000u;
        return ms;
    }

    // Wrap-safe: the deadline lies at or before now on the wrapping counter.
    bool reached (juce::uint32 now, juce::int32 deadline) noexcept
    {
        return (juce::int32) (now - (juce::uint32) deadline) >= 0;
    }
} // namespace

AlignmentEngine::AlignmentEngine() : juce::Thread ("kestrane analysis") {}

AlignmentEngine::~AlignmentEngine()
{
    shutdown();
}

//==============================================================================
void AlignmentEngine::shutdown()
{
    shutDown = true;
    signalThreadShouldExit();
    notify();
    cancelPendingUpdate();

    if (threadStarted.load())
        stopThread (10000);
    retiredHandles.drain();

    rendererPredicate = nullptr;
    changeCallback = nullptr;
}

void AlignmentEngine::startThreadLocked()
{
    jassert (stateLock.isHeldByCurrentThread());
    if (shutDown.load() || threadStarted.exchange (true))
        return;
    startThread (juce::Thread::Priority::low);
}

void AlignmentEngine::wake() { notify(); }

void AlignmentEngine::triggerUpdate()
{
    if (! shutDown.load())
        triggerAsyncUpdate();
}

//==============================================================================
void AlignmentEngine::guarded (const char* place, const std::function<void()>& fn)
{
    try
    {
        fn();
    }
    catch (const std::exception& e)
    {
        log ("EXCEPTION in " + juce::String (place) + ": " + juce::String::fromUTF8 (e.what()) + " (caught, host kept alive)");
    }
    catch (...)
    {
        log ("EXCEPTION in " + juce::String (place) + " (unknown, caught, host kept alive)");
    }
}

void AlignmentEngine::handleAsyncUpdate()
{
    retiredHandles.drain();
    std::function<void (ARAAudioSource*)> callback;
    std::vector<ARAAudioSource*> sources;
    {
        const EngineScopedLock sl (stateLock);
        std::set<ARAAudioSource*> distinct;
        for (const auto& [region, object] : objects)
            if (object.audioSource != nullptr && distinct.insert (object.audioSource).second)
                sources.push_back (object.audioSource);
        ++changeCounter;
        callback = changeCallback;
    }

    if (! callback)
        return;
    for (auto* source : sources)
        callback (source);
    callback (nullptr);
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
        wait (refitScheduled ? 30 : 300);
        if (threadShouldExit())
            break;
        retiredHandles.drain();

        applyPendingTrims();
        if (threadShouldExit())
            break;

        bool full = false;
        {
            const EngineScopedLock sl (stateLock);
            if (analysisRequested
                && kplat::sys::msSince (kplat::sys::nowMs32(), (juce::uint32) lastChangeTime) > settleMs())
            {
                full = true;
                analysisRequested = false;
            }
        }
        if (full)
        {
            try
            {
                fullAnalysis();
            }
            catch (const std::exception& e)
            {
                log ("ANALYSIS EXCEPTION: " + juce::String::fromUTF8 (e.what()));
            }
            catch (...)
            {
                log ("ANALYSIS EXCEPTION (unknown)");
            }
        }
        if (threadShouldExit())
            break;

        bool regroup;
        {
            const EngineScopedLock sl (stateLock);
            regroup = regroupRequested;
            regroupRequested = false;
        }
        if (regroup)
            guarded ("regroup", [this] { regroupPass(); });
        if (threadShouldExit())
            break;

        bool refitDue = false;
        {
            const EngineScopedLock sl (stateLock);
            if (refitDeadline != 0 && ! passRunning.load() && reached (kplat::sys::nowMs32(), refitDeadline))
            {
                refitDeadline = 0;
                refitDue = true;
            }
        }
        if (! full && (refitDue || (regroup && ! lastRegroupLimited)))
            guarded ("spectral pass", [this] { refitSequence(); });
        if (threadShouldExit())
            break;

        std::vector<ARARegionSequence*> remeasure;
        {
            const EngineScopedLock sl (stateLock);
            remeasure.swap (remeasureList);
        }
        for (auto* track : remeasure)
        {
            if (threadShouldExit())
                break;
            log ("band: the pair record has no band lags (older analysis) -> this track's pairs measured again, nothing else");
            recalculateTrack (track);
        }

        cancelFlag = false;
    }

    tlsCancel = nullptr;
}
} // namespace ksm
