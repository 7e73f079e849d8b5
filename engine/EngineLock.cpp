/*
 * Tracks which thread holds each engine lock and counts blocking acquisitions that break the lock
 * order. A lock registers with its LockOrder on construction, so that object must outlive it.
 * Entering first checks the wanted lock against a bit mask of those the thread holds, then waits,
 * then records the owner; leaving undoes this. A violation is counted and asserted, but the lock
 * is still taken.
 */
#include "engine/EngineLock.h"

#include "base/LockOrderCount.h"

namespace ksm
{
namespace
{
    constexpr unsigned bit (LockId id) { return 1u << (unsigned) id; }

    // For example, wanting state (2) while holding cache (3) gives held = 8, which meets the
    // barred mask 43, so the answer is false.
    bool allowed (LockId want, unsigned held)
    {
        if ((held & bit (want)) != 0)
            return true; // re-entry of a recursive lock orders nothing

        // Must follow the re-entry test, or taking the window-cache lock twice would count as a
        // violation.
        if ((held & bit (LockId::windowCache)) != 0)
            return false;

        switch (want)
        {
            case LockId::state:
                return (held & (bit (LockId::pendingTrim) | bit (LockId::cache) | bit (LockId::progress)
                                | bit (LockId::snapshotCache))) == 0;
            case LockId::snapshotCache:
                return (held & (bit (LockId::state) | bit (LockId::pendingTrim))) == 0;
            case LockId::cache:
                return (held & bit (LockId::progress)) == 0;
            case LockId::progress:
                return (held & bit (LockId::cache)) == 0;
            case LockId::pendingTrim:
            case LockId::windowCache:
            case LockId::count:
                break;
        }
        return true;
    }
} // namespace

//==============================================================================
unsigned LockOrder::heldByCurrentThread() const noexcept
{
    unsigned m = 0;
    for (const auto* lock : locks)
        if (lock != nullptr && lock->isHeldByCurrentThread())
            m |= bit (lock->id());
    return m;
}

int LockOrder::processViolations() noexcept { return lockOrderViolations(); }

void LockOrder::attach (const EngineLock& lock) noexcept
{
    jassert (locks[(size_t) lock.id()] == nullptr); // one lock per kind
    locks[(size_t) lock.id()] = &lock;
}

// Runs before the wait, so an acquisition that then deadlocks has already been counted.
void LockOrder::check (LockId want) noexcept
{
    if (allowed (want, heldByCurrentThread()))
        return;
    count.fetch_add (1, std::memory_order_relaxed);
    countLockOrderViolation();
    jassertfalse; // an engine lock taken against the lock order
}

//==============================================================================
EngineLock::EngineLock (LockOrder& o, LockId id) noexcept : order (o), lockId (id) { order.attach (*this); }

void EngineLock::noteEntered() const noexcept
{
    // Only the outermost level stores the owner. The plain depth counter needs the lock to be held
    // already.
    if (depth++ == 0)
        owner.store (juce::Thread::getCurrentThreadId(), std::memory_order_relaxed);
}

void EngineLock::enter() const noexcept
{
    order.check (lockId);
    cs.enter();
    noteEntered();
}

bool EngineLock::tryEnter() const noexcept
{
    // A try never waits, so it cannot close a cycle; only the blocking form is checked.
    if (! cs.tryEnter())
        return false;
    noteEntered();
    return true;
}

void EngineLock::exit() const noexcept
{
    // The owner is cleared before the release; afterwards, the store could wipe out the next
    // holder's ID.
    if (--depth == 0)
        owner.store (nullptr, std::memory_order_relaxed);
    cs.exit();
}

bool EngineLock::isHeldByCurrentThread() const noexcept
{
    return owner.load (std::memory_order_relaxed) == juce::Thread::getCurrentThreadId();
}
} // namespace ksm
