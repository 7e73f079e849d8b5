/*
 * Checks how the engine's thread, its posted updates and its locks behave from start to shutdown.
 * The lifecycle tests start the loop under the state lock, drive it with a wake-up or a hand-set
 * clock, and pump the message loop where the change callback is expected or must stay silent. The
 * lock tests take locks in allowed and forbidden orders and read the violation counts, which exist
 * per engine and as a process total. A test that breaks the order on purpose has to announce it
 * first; the last two tests run this program again as a child to show that an unannounced one
 * fails.
 */
#include "engine/AlignmentEngine.h"
#include "platform/sys/Seams.h"
#include "tests/engine/EngineFixture.h"
#include "tests/support/TestSupport.h"

#include <juce_events/juce_events.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <thread>

namespace
{
// startThreadLocked is called with the state lock held. The lock is released on return, before a
// test starts to wait for the thread.
void startEngine (ksm::AlignmentEngine& e)
{
    const ksm::EngineScopedLock sl (e.stateLock);
    e.startThreadLocked();
}

TEST (EngineLifecycle, NeverStartedEngineShutsDownAtOnce)
{
    ksm::AlignmentEngine e;
    // Both callbacks are filled so that finding them empty afterwards proves shutdown cleared
    // them.
    e.changeCallback = [] (ksm::ARAAudioSource*) {};
    e.rendererPredicate = [] (ksm::ARAPlaybackRegion*) { return true; };
    e.shutdown();
    EXPECT_FALSE (e.threadWasStarted()) << "so shutdown had no thread to stop or wait for";
    EXPECT_FALSE (e.isThreadRunning());
    EXPECT_FALSE (e.changeCallback);
    EXPECT_FALSE (e.rendererPredicate);
}

TEST (EngineLifecycle, ShutdownWhileTheLoopWaitsEndsTheThread)
{
    ksm::AlignmentEngine e;
    startEngine (e);
    ASSERT_TRUE (e.threadWasStarted());
    // Without this wait shutdown could come before the thread runs, and the test would not reach a
    // loop that is waiting.
    ASSERT_TRUE (ksmtest::waitUntil ([&] { return e.isThreadRunning(); }));

    // A turn that is waiting is woken; how fast is a benchmark's matter.
    e.shutdown();
    EXPECT_FALSE (e.isThreadRunning());
    EXPECT_TRUE (e.threadShouldExit());

    startEngine (e);
    EXPECT_FALSE (e.isThreadRunning()) << "the thread is never started again";
}

TEST (EngineLifecycle, PendingUpdateIsNotDeliveredAfterShutdown)
{
    // The update travels through JUCE's message loop, so a message manager has to exist before the
    // first trigger.
    juce::ScopedJuceInitialiser_GUI gui;

    int delivered = 0, deliveredNull = 0;
    auto counting = [&] (ksm::ARAAudioSource* s)
    {
        ++delivered;
        deliveredNull += s == nullptr ? 1 : 0;
    };

    {
        // The counterpart to the shutdown case: it proves that an update does arrive here when
        // nothing stops it. Without it, a count of zero later on would mean little.
        ksm::AlignmentEngine live;
        live.changeCallback = counting;
        live.triggerUpdate();
        ASSERT_TRUE (kplat::sys::pumpUntil ([&] { return delivered > 0; }, 2000));
        EXPECT_EQ (delivered, 1) << "no objects: one call with null";
        EXPECT_EQ (deliveredNull, 1);
        // One step comes from the trigger and one from the delivery. The engine below that is shut
        // down before delivery stays at 1.
        EXPECT_EQ (live.changeCounter.load(), 2);
    }

    // Messages arrive in order: once a marker posted afterwards is through,
    // an update that was still pending would have been delivered.
    const auto pumpPastEverythingPosted = []
    {
        bool marker = false;
        juce::MessageManager::callAsync ([&marker] { marker = true; });
        return kplat::sys::pumpUntil ([&] { return marker; }, 10000);
    };

    // The callback holds the counters by reference, so the same lambda serves the second engine
    // once this is reset.
    delivered = 0;
    {
        ksm::AlignmentEngine e;
        e.changeCallback = counting;
        e.triggerUpdate();
        e.shutdown();
        ASSERT_TRUE (pumpPastEverythingPosted());
        EXPECT_EQ (delivered, 0);
        EXPECT_EQ (e.changeCounter.load(), 1);
        e.triggerUpdate();
        ASSERT_TRUE (pumpPastEverythingPosted());
        EXPECT_EQ (delivered, 0) << "nothing is scheduled after shutdown";
    }
}

TEST (EngineLifecycle, UpdateNamesEveryAudioSourceOnceThenNull)
{
    juce::ScopedJuceInitialiser_GUI gui;
    ksm::AlignmentEngine e;
    auto* fileA = ksmtest::key<ksm::ARAAudioSource> (40);
    auto* fileB = ksmtest::key<ksm::ARAAudioSource> (41);
    // Objects 0 and 2 share fileA, object 1 has fileB and object 3 has no source. The expected
    // calls name fileA once and hold a single null, so an object without a source adds no call of
    // its own.
    for (int i = 0; i < 3; ++i)
        e.objects[ksmtest::regionKey (i)].audioSource = i == 1 ? fileB : fileA;
    e.objects[ksmtest::regionKey (3)].audioSource = nullptr;

    std::vector<ksm::ARAAudioSource*> calls;
    e.changeCallback = [&] (ksm::ARAAudioSource* s) { calls.push_back (s); };
    e.triggerUpdate();
    e.triggerUpdate(); // coalesced
    // The null call closes a delivery, so seeing it last means the list is complete.
    ASSERT_TRUE (kplat::sys::pumpUntil ([&] { return ! calls.empty() && calls.back() == nullptr; }, 2000));
    EXPECT_EQ (calls, (std::vector<ksm::ARAAudioSource*> { fileA, fileB, nullptr }));
    // The same value as after a single trigger: the second one found an update pending and did not
    // count.
    EXPECT_EQ (e.changeCounter.load(), 2);
}

TEST (EngineLifecycle, SettleDelayIsReadFromTheClockAcrossItsWrap)
{
    // With this clock in place time moves only through advance, so the delays below are exact and
    // do not depend on how fast the machine is.
    kplat::sys::ScopedManualClock clock;
    clock.clock.setMs32 (0xFFFFF000u); // the counter wraps 4096 ms from now
    ksm::AlignmentEngine e;
    // The loop thread clears the flag, so it is read under the state lock.
    auto requested = [&]
    {
        const ksm::EngineScopedLock sl (e.stateLock);
        return e.analysisRequested;
    };
    {
        const ksm::EngineScopedLock sl (e.stateLock);
        e.analysisRequested = true;
        // Stored as a signed 32-bit value, here -4096. After the wrap the clock reads 905, and 905
        // - (-4096) = 5001 ms: the difference stays right although the counter started over.
        e.lastChangeTime = (juce::int32) kplat::sys::nowMs32();
        e.startThreadLocked();
    }

    // Each turn ends by clearing the stop flag: that shows a turn went by.
    auto oneTurn = [&]
    {
        // The flag is set before the wake-up, so its clearing belongs to a turn that ends
        // afterwards.
        e.cancelFlag = true;
        e.wake();
        return ksmtest::waitUntil ([&] { return ! e.cancelFlag.load(); });
    };

    // Turns of the loop go by, but the document has not settled for 5 s.
    for (int turn = 0; turn < 3; ++turn)
    {
        clock.clock.advance (1000);
        ASSERT_TRUE (oneTurn());
        EXPECT_TRUE (requested()) << "after " << (turn + 1) << " s";
    }

    // 3000 ms have passed in the loop above. 3000 + 2000 is exactly the delay, and the comparison
    // is strict, so the request still stands.
    clock.clock.advance (2000); // exactly 5000 ms: not more than the settle delay yet
    ASSERT_TRUE (oneTurn());
    EXPECT_TRUE (requested());

    // 5001 ms after the start the counter has passed its wrap at 4096 and reads 905, which is
    // below 0x1000.
    clock.clock.advance (1); // past the wrap
    EXPECT_LT (kplat::sys::nowMs32(), 0x1000u);
    ASSERT_TRUE (oneTurn());
    EXPECT_FALSE (requested()) << "the full analysis was taken up";
    e.shutdown();
}

/** Six locks of one bookkeeping, as an engine has them. */
struct LockSet
{
    // Declared before the locks, so it is built before they receive it and destroyed after them.
    ksm::LockOrder order;
    std::array<std::unique_ptr<ksm::EngineLock>, (size_t) ksm::LockId::count> locks;
    LockSet()
    {
        // Each lock sits at the index of its own id; operator[] relies on that.
        for (int i = 0; i < (int) ksm::LockId::count; ++i)
            locks[(size_t) i] = std::make_unique<ksm::EngineLock> (order, (ksm::LockId) i);
    }
    ksm::EngineLock& operator[] (ksm::LockId id) { return *locks[(size_t) id]; }
};

TEST (EngineLocks, OrderIsCheckedOnBlockingAcquisitions)
{
    using ksm::LockId;
    // The locks in held are entered from front to back, then take is entered on top of them.
    struct Case
    {
        const char* what;
        std::vector<LockId> held;
        LockId take;
        bool violates;
    };
    // Taking state again inside cache is allowed because this thread already owns it and cannot
    // block. Holding state does not excuse a wrong inner pair: progress inside cache counts even
    // with state outside.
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
        LockSet set;
        for (auto id : c.held)
            set[id].enter();
        // The process total keeps growing across cases and tests, so only the difference is
        // compared.
        const int before = ksm::LockOrder::processViolations();
        // Announces the violation to the test listener; otherwise the listener would fail this
        // test for it.
        if (c.violates)
            ksmtest::expectLockOrderViolations (1);
        set[c.take].enter();
        EXPECT_EQ (set.order.violations(), c.violates ? 1 : 0) << c.what;
        EXPECT_EQ (ksm::LockOrder::processViolations() - before, c.violates ? 1 : 0) << c.what;

        // A try never waits, so it is never an order fault.
        EXPECT_TRUE (set[c.take].tryEnter());
        set[c.take].exit();
        EXPECT_EQ (set.order.violations(), c.violates ? 1 : 0) << c.what;

        // The try above was already paired with its own exit. This releases the first enter, then
        // the held locks go in reverse order, so that the held mask must come back to 0.
        set[c.take].exit();
        for (auto it = c.held.rbegin(); it != c.held.rend(); ++it)
            set[*it].exit();
        EXPECT_EQ (set.order.heldByCurrentThread(), 0u) << c.what;
    }
}

TEST (EngineLocks, EachEngineKeepsItsOwnBook)
{
    using ksm::LockId;
    ksm::AlignmentEngine a, b;
    // heldByCurrentThread returns one bit per lock, placed at the number of its id.
    const unsigned stateBit = 1u << (unsigned) LockId::state, cacheBit = 1u << (unsigned) LockId::cache;
    {
        const ksm::EngineScopedLock sl (a.stateLock);
        EXPECT_TRUE (a.stateLock.isHeldByCurrentThread());
        EXPECT_FALSE (b.stateLock.isHeldByCurrentThread()) << "another engine's lock of the same kind";
        EXPECT_EQ (a.lockOrder.heldByCurrentThread(), stateBit);
        EXPECT_EQ (b.lockOrder.heldByCurrentThread(), 0u);

        // Held here, not on another thread.
        bool elsewhere = true;
        // The thread is joined in the same statement, so the result is written before it is
        // checked. Starting from true makes a missing write show up as a failure.
        std::thread ([&] { elsewhere = a.stateLock.isHeldByCurrentThread() || a.lockOrder.heldByCurrentThread() != 0; }).join();
        EXPECT_FALSE (elsewhere);
    }
    EXPECT_FALSE (a.stateLock.isHeldByCurrentThread());

    // One engine's cache lock orders nothing against another's state lock.
    {
        // Within one engine this order is a violation, as the last part of the test shows. Across
        // two engines each book sees a single lock.
        const ksm::EngineScopedLock cl (a.cacheLock);
        const ksm::EngineScopedLock sl (b.stateLock);
        EXPECT_EQ (a.lockOrder.heldByCurrentThread(), cacheBit);
        EXPECT_EQ (b.lockOrder.heldByCurrentThread(), stateBit);
    }
    EXPECT_EQ (a.lockOrder.violations() + b.lockOrder.violations(), 0);

    // A violation is counted for its engine and in the process total.
    const int before = ksm::LockOrder::processViolations();
    ksmtest::expectLockOrderViolations (1);
    {
        const ksm::EngineScopedLock cl (b.cacheLock);
        const ksm::EngineScopedLock sl (b.stateLock);
    }
    EXPECT_EQ (a.lockOrder.violations(), 0);
    EXPECT_EQ (b.lockOrder.violations(), 1);
    EXPECT_EQ (ksm::LockOrder::processViolations() - before, 1);
}

// Run only by the test below, in a child process: a test that takes the
// state lock inside the cache lock without announcing it.
TEST (EngineLocks, SeededViolation)
{
    // Only the presence of the variable counts, not its value. In a normal run the test is skipped
    // and does no harm to the total.
    if (std::getenv ("KSM_SEED_LOCK_ORDER_FAULT") == nullptr)
        GTEST_SKIP() << "run by EngineLocks.TheTestListenerFailsATestThatTakesALockAgainstTheOrder";
    ksm::AlignmentEngine e;
    const ksm::EngineScopedLock cl (e.cacheLock);
    const ksm::EngineScopedLock sl (e.stateLock);
}

TEST (EngineLocks, TheTestListenerFailsATestThatTakesALockAgainstTheOrder)
{
    const auto self = juce::File::getSpecialLocation (juce::File::currentExecutableFile).getFullPathName();
    // The second case sets a variable of another name, so the child skips the seeded test and must
    // end without a failure. This shows that the failure comes from the violation and not from
    // running as a child.
    const struct { const char* what; const char* env; bool fails; } cases[] = {
        { "seeded", "KSM_SEED_LOCK_ORDER_FAULT=1", true },
        { "not seeded", "KSM_SEED_LOCK_ORDER_FAULT_UNSET=1", false },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        juce::ChildProcess child;
        // The path is passed after the script and becomes $0, so quoting keeps it whole even with
        // spaces. exec replaces the shell, which makes the exit code that of the test program, and
        // 2>&1 puts both streams into one text.
        ASSERT_TRUE (child.start (juce::StringArray { "/bin/sh", "-c",
                                                      juce::String (c.env) + " exec \"$0\" --gtest_filter=EngineLocks.SeededViolation 2>&1",
                                                      self }));
        // Read before waiting: a child that fills the pipe would block while the parent waits for
        // it to end.
        const auto output = child.readAllProcessOutput();
        ASSERT_TRUE (child.waitForProcessToFinish (60000));
        EXPECT_EQ (child.getExitCode() != 0, c.fails) << output;
        EXPECT_EQ (output.contains ("the lock-order checker counted 1 violation(s) during this test"), c.fails) << output;
        EXPECT_EQ (output.contains ("[  FAILED  ] EngineLocks.SeededViolation"), c.fails) << output;
    }
}
} // namespace
