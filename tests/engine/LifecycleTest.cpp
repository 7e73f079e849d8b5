#include "engine/AlignmentEngine.h"
#include "platform/sys/Seams.h"
#include "tests/engine/EngineFixture.h"

#include <juce_events/juce_events.h>

#include <gtest/gtest.h>

#include <thread>

namespace
{
double nowMs() { return juce::Time::getMillisecondCounterHiRes(); }

void startEngine (ksm::AlignmentEngine& e)
{
    const ksm::EngineScopedLock sl (e.stateLock);
    e.startThreadLocked();
}

TEST (EngineLifecycle, NeverStartedEngineShutsDownAtOnce)
{
    const double t0 = nowMs();
    {
        ksm::AlignmentEngine e;
        e.changeCallback = [] (ksm::ARAAudioSource*) {};
        e.rendererPredicate = [] (ksm::ARAPlaybackRegion*) { return true; };
        e.shutdown();
        EXPECT_FALSE (e.threadWasStarted());
        EXPECT_FALSE (e.isThreadRunning());
        EXPECT_FALSE (e.changeCallback);
        EXPECT_FALSE (e.rendererPredicate);
    }
    EXPECT_LT (nowMs() - t0, 100.0);
}

TEST (EngineLifecycle, ShutdownWhileTheLoopWaitsIsPrompt)
{
    ksm::AlignmentEngine e;
    startEngine (e);
    ASSERT_TRUE (e.threadWasStarted());
    for (int i = 0; i < 100000 && ! e.isThreadRunning(); ++i)
        std::this_thread::yield();
    ASSERT_TRUE (e.isThreadRunning());

    // Without the wake the loop would sit out its 300 ms wait.
    const double t0 = nowMs();
    e.shutdown();
    EXPECT_LT (nowMs() - t0, 250.0);
    EXPECT_FALSE (e.isThreadRunning());

    startEngine (e);
    EXPECT_FALSE (e.isThreadRunning()) << "the thread is never started again";
}

TEST (EngineLifecycle, PendingUpdateIsNotDeliveredAfterShutdown)
{
    juce::ScopedJuceInitialiser_GUI gui;

    int delivered = 0, deliveredNull = 0;
    auto counting = [&] (ksm::ARAAudioSource* s)
    {
        ++delivered;
        deliveredNull += s == nullptr ? 1 : 0;
    };

    {
        ksm::AlignmentEngine live;
        live.changeCallback = counting;
        live.triggerUpdate();
        ASSERT_TRUE (kplat::sys::pumpUntil ([&] { return delivered > 0; }, 2000));
        EXPECT_EQ (delivered, 1) << "no objects: one call with null";
        EXPECT_EQ (deliveredNull, 1);
        EXPECT_EQ (live.changeCounter.load(), 2);
    }

    delivered = 0;
    {
        ksm::AlignmentEngine e;
        e.changeCallback = counting;
        e.triggerUpdate();
        e.shutdown();
        kplat::sys::pump (50);
        EXPECT_EQ (delivered, 0);
        EXPECT_EQ (e.changeCounter.load(), 1);
        e.triggerUpdate();
        kplat::sys::pump (20);
        EXPECT_EQ (delivered, 0) << "nothing is scheduled after shutdown";
    }
}

TEST (EngineLifecycle, UpdateNamesEveryAudioSourceOnceThenNull)
{
    juce::ScopedJuceInitialiser_GUI gui;
    ksm::AlignmentEngine e;
    auto* fileA = ksmtest::key<ksm::ARAAudioSource> (40);
    auto* fileB = ksmtest::key<ksm::ARAAudioSource> (41);
    for (int i = 0; i < 3; ++i)
        e.objects[ksmtest::regionKey (i)].audioSource = i == 1 ? fileB : fileA;
    e.objects[ksmtest::regionKey (3)].audioSource = nullptr;

    std::vector<ksm::ARAAudioSource*> calls;
    e.changeCallback = [&] (ksm::ARAAudioSource* s) { calls.push_back (s); };
    e.triggerUpdate();
    e.triggerUpdate(); // coalesced
    ASSERT_TRUE (kplat::sys::pumpUntil ([&] { return ! calls.empty() && calls.back() == nullptr; }, 2000));
    EXPECT_EQ (calls, (std::vector<ksm::ARAAudioSource*> { fileA, fileB, nullptr }));
    EXPECT_EQ (e.changeCounter.load(), 2);
}

TEST (EngineLifecycle, SettleDelayIsReadFromTheClockAcrossItsWrap)
{
    kplat::sys::ScopedManualClock clock;
    clock.clock.setMs32 (0xFFFFF000u); // the counter wraps 4096 ms from now
    ksm::AlignmentEngine e;
    auto requested = [&]
    {
        const ksm::EngineScopedLock sl (e.stateLock);
        return e.analysisRequested;
    };
    {
        const ksm::EngineScopedLock sl (e.stateLock);
        e.analysisRequested = true;
        e.lastChangeTime = (juce::int32) kplat::sys::nowMs32();
        e.startThreadLocked();
    }

    // Each turn ends by clearing the stop flag: that shows a turn went by.
    auto oneTurn = [&]
    {
        e.cancelFlag = true;
        e.wake();
        const double t0 = juce::Time::getMillisecondCounterHiRes();
        while (e.cancelFlag.load() && juce::Time::getMillisecondCounterHiRes() - t0 < 5000.0)
            std::this_thread::yield();
        return ! e.cancelFlag.load();
    };

    // Turns of the loop go by, but the document has not settled for 5 s.
    for (int turn = 0; turn < 3; ++turn)
    {
        clock.clock.advance (1000);
        ASSERT_TRUE (oneTurn());
        EXPECT_TRUE (requested()) << "after " << (turn + 1) << " s";
    }

    clock.clock.advance (2000); // exactly 5000 ms: not more than the settle delay yet
    ASSERT_TRUE (oneTurn());
    EXPECT_TRUE (requested());

    clock.clock.advance (1); // past the wrap
    EXPECT_LT (kplat::sys::nowMs32(), 0x1000u);
    ASSERT_TRUE (oneTurn());
    EXPECT_FALSE (requested()) << "the full analysis was taken up";
    e.shutdown();
}

TEST (EngineLocks, OrderIsCheckedOnBlockingAcquisitions)
{
    using ksm::LockId;
    struct Case
    {
        const char* what;
        std::vector<LockId> held;
        LockId take;
        bool violates;
    };
    const Case cases[] = {
        { "cache inside state", { LockId::state }, LockId::cache, false },
        { "progress inside state", { LockId::state }, LockId::progress, false },
        { "pending trims inside state", { LockId::state }, LockId::pendingTrim, false },
        { "pending trims inside snapshot cache", { LockId::snapshotCache }, LockId::pendingTrim, false },
        { "state again inside cache", { LockId::state, LockId::cache }, LockId::state, false },
        { "state inside cache", { LockId::cache }, LockId::state, true },
        { "state inside progress", { LockId::progress }, LockId::state, true },
        { "state inside pending trims", { LockId::pendingTrim }, LockId::state, true },
        { "state inside snapshot cache", { LockId::snapshotCache }, LockId::state, true },
        { "snapshot cache inside state", { LockId::state }, LockId::snapshotCache, true },
        { "progress inside cache", { LockId::state, LockId::cache }, LockId::progress, true },
        { "anything inside the window cache", { LockId::windowCache }, LockId::cache, true },
    };

    for (const auto& c : cases)
    {
        std::array<std::unique_ptr<ksm::EngineLock>, (size_t) LockId::count> locks;
        for (int i = 0; i < (int) LockId::count; ++i)
            locks[(size_t) i] = std::make_unique<ksm::EngineLock> ((LockId) i);

        for (auto id : c.held)
            locks[(size_t) id]->enter();
        const int before = ksm::EngineLock::orderViolations();
        locks[(size_t) c.take]->enter();
        EXPECT_EQ (ksm::EngineLock::orderViolations() - before, c.violates ? 1 : 0) << c.what;

        // A try never waits, so it is never an order fault.
        const int beforeTry = ksm::EngineLock::orderViolations();
        EXPECT_TRUE (locks[(size_t) c.take]->tryEnter());
        locks[(size_t) c.take]->exit();
        EXPECT_EQ (ksm::EngineLock::orderViolations(), beforeTry) << c.what;

        locks[(size_t) c.take]->exit();
        for (auto it = c.held.rbegin(); it != c.held.rend(); ++it)
            locks[(size_t) *it]->exit();
        EXPECT_EQ (ksm::EngineLock::heldMask(), 0u) << c.what;
    }
}
} // namespace
