#include "engine/EngineLock.h"

namespace ksm
{
namespace
{
    constexpr int kLocks = (int) LockId::count;

    // Per thread: how deeply each engine lock is held. Plain ints, so the
    // audio thread's try-lock costs no allocation.
    thread_local int tlsDepth[kLocks] = {};

    std::atomic<int> violations { 0 };

    constexpr unsigned bit (LockId id) { return 1u << (unsigned) id; }

    bool allowed (LockId want, unsigned held)
    {
        if ((held & bit (want)) != 0)
            return true; // re-entry of a recursive lock orders nothing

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

unsigned EngineLock::heldMask() noexcept
{
    unsigned m = 0;
    for (int i = 0; i < kLocks; ++i)
        if (tlsDepth[i] > 0)
            m |= 1u << (unsigned) i;
    return m;
}

int EngineLock::orderViolations() noexcept { return violations.load(); }

void EngineLock::checkOrder() const noexcept
{
    if (! allowed (lockId, heldMask()))
    {
        violations.fetch_add (1);
        jassertfalse; // an engine lock taken against the lock order
    }
}

void EngineLock::noteEntered() const noexcept { ++tlsDepth[(int) lockId]; }

void EngineLock::enter() const noexcept
{
    checkOrder();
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
    --tlsDepth[(int) lockId];
    cs.exit();
}

bool EngineLock::isHeldByCurrentThread() const noexcept { return tlsDepth[(int) lockId] > 0; }
} // namespace ksm
