#pragma once

#include <juce_core/juce_core.h>

#include <array>
#include <atomic>

namespace ksm
{
/** The engine's six locks, in declaration order. */
enum class LockId : int
{
    pendingTrim = 0,
    snapshotCache,
    state,
    cache,
    windowCache,
    progress,
    count
};

class EngineLock;

/** The lock-order bookkeeping of one engine: its locks register here, and a
    blocking acquisition against the order is counted. Which thread holds a
    lock is kept in the lock itself, so the bookkeeping needs no per-thread
    storage: a try-lock on a new thread costs no allocation, and one engine's
    locks never answer for another's. */
class LockOrder
{
public:
    LockOrder() noexcept = default;

    /** Acquisitions against the lock order seen by this engine's locks. Any thread. */
    int violations() const noexcept { return count.load (std::memory_order_relaxed); }
    /** This engine's locks that the calling thread holds, one bit per LockId. Any thread. */
    unsigned heldByCurrentThread() const noexcept;
    /** Acquisitions against the lock order in this process, every engine together. Any thread. */
    static int processViolations() noexcept;

private:
    friend class EngineLock;
    void attach (const EngineLock& lock) noexcept;
    void check (LockId want) noexcept;

    std::array<const EngineLock*, (size_t) LockId::count> locks {};
    std::atomic<int> count { 0 };

    JUCE_DECLARE_NON_COPYABLE (LockOrder)
};

/** A recursive lock with priority inheritance (a juce::CriticalSection) that
    knows which thread holds it, so that its engine's LockOrder catches an
    acquisition against the engine's lock order: the state lock is never taken
    inside the pending-trim, cache, progress, window-cache or snapshot-cache
    lock; the snapshot-cache lock never inside the state lock; the cache and
    progress locks never together; nothing inside the window-cache lock.
    Works with juce::ScopedLock, juce::ScopedTryLock and juce::ScopedUnlock. */
class EngineLock
{
public:
    /** A lock of the engine whose bookkeeping is `order`; one lock per LockId. */
    EngineLock (LockOrder& order, LockId id) noexcept;

    /** Waits for the lock. Not the audio thread. */
    void enter() const noexcept;
    /** Takes the lock when it is free; never waits, locks nothing else and allocates nothing. Any thread. */
    bool tryEnter() const noexcept;
    /** Releases one level of the lock. Any thread that holds it. */
    void exit() const noexcept;

    /** True when the calling thread holds this lock. Any thread. */
    bool isHeldByCurrentThread() const noexcept;
    /** Which lock this is. */
    LockId id() const noexcept { return lockId; }

private:
    void noteEntered() const noexcept;

    juce::CriticalSection cs;
    LockOrder& order;
    const LockId lockId;
    // Written only by the thread that holds the lock, so a thread that reads
    // its own id here holds it; depth likewise belongs to the holder.
    mutable std::atomic<juce::Thread::ThreadID> owner { nullptr };
    mutable int depth = 0;

    JUCE_DECLARE_NON_COPYABLE (EngineLock)
};

using EngineScopedLock = juce::GenericScopedLock<EngineLock>;
using EngineScopedTryLock = juce::GenericScopedTryLock<EngineLock>;
using EngineScopedUnlock = juce::GenericScopedUnlock<EngineLock>;
} // namespace ksm
