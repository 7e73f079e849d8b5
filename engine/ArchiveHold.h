#pragma once

#include "engine/EngineLock.h"

#include <atomic>
#include <chrono>

namespace ksm
{
/** One hold of an engine lock by the document archive's store or restore. With a
    probe installed (benchmarks and tests), it reports on release how long the lock
    was held; without one it is a plain scoped lock and reads no clock. Waits for the
    lock, so message thread only, never the audio thread. */
class ArchiveHold
{
public:
    /** Told the lock and how long it was held, in seconds, just before its release. */
    using Probe = void (*) (LockId lock, double seconds);

    /** Installs the probe of every later hold; nullptr removes it. Any thread. */
    static void setProbe (Probe p) noexcept { probeSlot().store (p, std::memory_order_release); }

    /** Waits for `l` and holds it until destruction. */
    explicit ArchiveHold (const EngineLock& l) noexcept
        : lock (l), probe (probeSlot().load (std::memory_order_acquire))
    {
        lock.enter();
        if (probe != nullptr)
            since = Clock::now();
    }

    ~ArchiveHold()
    {
        if (probe != nullptr)
            probe (lock.id(), std::chrono::duration<double> (Clock::now() - since).count());
        lock.exit();
    }

private:
    using Clock = std::chrono::steady_clock;

    static std::atomic<Probe>& probeSlot() noexcept
    {
        static std::atomic<Probe> slot { nullptr };
        return slot;
    }

    const EngineLock& lock;
    const Probe probe;
    Clock::time_point since {};

    JUCE_DECLARE_NON_COPYABLE (ArchiveHold)
};
} // namespace ksm
