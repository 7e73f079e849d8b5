/*
 * Starts, wakes and stops the engine thread and carries its changes to the message thread.
 * triggerUpdate leads to handleAsyncUpdate, which drains the retired handles and then reports the
 * objects' sources through changeCallback. Shutdown is final: later requests for a thread or an
 * update are turned away.
 */
#include "engine/AlignmentEngine.h"

#include "base/Log.h"

namespace ksm
{
AlignmentEngine::AlignmentEngine() : juce::Thread ("kestrane analysis") {}

AlignmentEngine::~AlignmentEngine()
{
    shutdown();
}

//==============================================================================
void AlignmentEngine::shutdown()
{
    // Set first, so that startThreadLocked and triggerUpdate refuse requests arriving during the
    // steps below.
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
    // Testing shutDown first leaves threadStarted untouched by a refused start; the exchange lets
    // only the first caller through.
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
        // Each source once, in address order.
        std::set<ARAAudioSource*> distinct;
        for (const auto& [region, object] : objects)
            if (object.audioSource != nullptr)
                distinct.insert (object.audioSource);
        sources.assign (distinct.begin(), distinct.end());
        // Copied under the lock, called after this scope has released it.
        callback = changeCallback;
    }
    ++changeCounter;

    if (! callback)
        return;
    for (auto* source : sources)
        callback (source);
    // Sent even when no object has a source.
    callback (nullptr);
}
} // namespace ksm
