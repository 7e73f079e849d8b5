#pragma once

#include <juce_core/juce_core.h>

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

/** A recursive lock with priority inheritance (a juce::CriticalSection) that
    also keeps, per thread, which engine locks are held, so that an acquisition
    against the engine's lock order is caught: the state lock is never taken
    inside the pending-trim, cache, progress, window-cache or snapshot-cache
    lock; the snapshot-cache lock never inside the state lock; the cache and
    progress locks never together; nothing inside the window-cache lock.
    Works with juce::ScopedLock, juce::ScopedTryLock and juce::ScopedUnlock. */
class EngineLock
{
public:
    explicit EngineLock (LockId id) noexcept : lockId (id) {}

    /** Waits for the lock. */
    void enter() const noexcept;
    /** Takes the lock when it is free; never waits. */
    bool tryEnter() const noexcept;
    /** Releases one level of the lock. */
    void exit() const noexcept;

    /** True when the calling thread holds this lock. */
    bool isHeldByCurrentThread() const noexcept;
    /** Which lock this is. */
    LockId id() const noexcept { return lockId; }

    /** Acquisitions against the lock order seen so far in this process. */
    static int orderViolations() noexcept;
    /** Locks of the engine the calling thread holds, one bit per LockId. */
    static unsigned heldMask() noexcept;

private:
    void checkOrder() const noexcept;
    void noteEntered() const noexcept;

    juce::CriticalSection cs;
    const LockId lockId;

    JUCE_DECLARE_NON_COPYABLE (EngineLock)
};

using EngineScopedLock = juce::GenericScopedLock<EngineLock>;
using EngineScopedTryLock = juce::GenericScopedTryLock<EngineLock>;
using EngineScopedUnlock = juce::GenericScopedUnlock<EngineLock>;
} // namespace ksm
