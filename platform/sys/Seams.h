#pragma once

#include <juce_core/juce_core.h>

#include <atomic>
#include <functional>

// The host-type seam (hostType, hostDescription, isReaper) is in
// platform/sys/HostType.h, since it needs the audio-processor module.

namespace kplat::sys
{
//==============================================================================
/** Where every time-based rule of the system reads the time. The default reads
    juce::Time; tests install a ManualClock and step it. Thread waits and
    juce::Timer stay real. */
class Clock
{
public:
    virtual ~Clock() = default;
    /** Millisecond counter that wraps (juce::Time::getMillisecondCounter). */
    virtual juce::uint32 nowMs32() = 0;
    /** High-resolution milliseconds (juce::Time::getMillisecondCounterHiRes). */
    virtual double nowMsHiRes() = 0;
    /** Wall-clock milliseconds since 1970 (juce::Time::currentTimeMillis). */
    virtual juce::int64 wallNow() = 0;
};

/** A clock that only moves when told to; safe to read from any thread. */
class ManualClock : public Clock
{
public:
    explicit ManualClock (juce::uint32 startMs = 1000, juce::int64 wallStartMs = 1'800'000'000'000)
        : ms (startMs), wall (wallStartMs) {}

    juce::uint32 nowMs32() override { return ms.load(); }
    double nowMsHiRes() override { return static_cast<double> (hiResMs.load()); }
    juce::int64 wallNow() override { return wall.load(); }

    /** Moves every counter forward by `deltaMs`. */
    void advance (juce::uint32 deltaMs)
    {
        ms += deltaMs;
        hiResMs += deltaMs;
        wall += deltaMs;
    }

    /** Sets the wrapping counter, e.g. just below its wrap. */
    void setMs32 (juce::uint32 v) { ms = v; }

private:
    std::atomic<juce::uint32> ms;
    std::atomic<juce::int64> hiResMs { 1000 };
    std::atomic<juce::int64> wall;
};

/** Installs a clock for the whole process; nullptr restores the real one. */
void setClock (Clock* clock);

/** Installs a ManualClock for a scope. */
struct ScopedManualClock
{
    ScopedManualClock() { setClock (&clock); }
    ~ScopedManualClock() { setClock (nullptr); }
    ManualClock clock;
};

juce::uint32 nowMs32();
double nowMsHiRes();
juce::int64 wallNow();

/** Milliseconds from `since` to `now` on the wrapping counter. */
inline juce::uint32 msSince (juce::uint32 now, juce::uint32 since) noexcept { return now - since; }

/** True once at least `ms` milliseconds lie between `since` and `now`, across a wrap. */
inline bool msElapsed (juce::uint32 now, juce::uint32 since, juce::uint32 ms) noexcept
{
    return msSince (now, since) >= ms;
}

//==============================================================================
/** The hardware's thread count: setHardwareThreads, else KESTRANE_THREADS,
    else std::thread::hardware_concurrency (at least 1). */
int hardwareThreads();

/** Overrides hardwareThreads; 0 goes back to the default. */
void setHardwareThreads (int n);

//==============================================================================
/** The user's application-data folder: an absolute $XDG_CONFIG_HOME when set,
    otherwise JUCE's userApplicationDataDirectory (~/.config on Linux, which
    JUCE 7 takes from HOME and does not derive from XDG_CONFIG_HOME). */
juce::File userAppData();

//==============================================================================
/** Runs the message loop for `ms` milliseconds (message thread only). */
void pump (int ms);

/** Runs the message loop until `done` answers true or `ms` milliseconds pass;
    returns what `done` answered last. */
bool pumpUntil (const std::function<bool()>& done, int ms);
} // namespace kplat::sys
