/*
 * Gives the program its time, thread count, configuration folder and message-loop pumping through
 * free functions that can be redirected. The time functions forward to whichever Clock an atomic
 * pointer names, the real one at first. That pointer only borrows: an installed clock must stay
 * alive until setClock replaces it.
 */
#include "platform/sys/Seams.h"

#include <juce_events/juce_events.h>

#include <cstdlib>
#include <thread>

namespace kplat::sys
{
namespace
{
    class RealClock : public Clock
    {
    public:
        juce::uint32 nowMs32() override { return juce::Time::getMillisecondCounter(); }
        double nowMsHiRes() override { return juce::Time::getMillisecondCounterHiRes(); }
        juce::int64 wallNow() override { return juce::Time::currentTimeMillis(); }
    };

    RealClock realClock;
    std::atomic<Clock*> current { &realClock };
    std::atomic<int> threadOverride { 0 };
} // namespace

void setClock (Clock* clock) { current = clock != nullptr ? clock : &realClock; }

juce::uint32 nowMs32()  { return current.load()->nowMs32(); }
double nowMsHiRes()     { return current.load()->nowMsHiRes(); }
juce::int64 wallNow()   { return current.load()->wallNow(); }

int hardwareThreads()
{
    if (const int n = threadOverride.load(); n > 0)
        return n;
    // atoi gives 0 for text without a leading number, so such a value falls through to the
    // hardware's count.
    if (const char* env = std::getenv ("KESTRANE_THREADS"))
        if (const int n = std::atoi (env); n > 0)
            return n;
    return std::max (1, static_cast<int> (std::thread::hardware_concurrency()));
}

void setHardwareThreads (int n) { threadOverride = std::max (0, n); }

juce::File userAppData()
{
    if (const char* xdg = std::getenv ("XDG_CONFIG_HOME"); xdg != nullptr && xdg[0] == '/')
        return juce::File (juce::String::fromUTF8 (xdg));

    return juce::File::getSpecialLocation (juce::File::userApplicationDataDirectory);
}

void pump (int ms)
{
    if (auto* mm = juce::MessageManager::getInstanceWithoutCreating())
        mm->runDispatchLoopUntil (ms);
}

bool pumpUntil (const std::function<bool()>& done, int ms)
{
    // The deadline runs on the real counter even under a ManualClock, so a clock that stands still
    // cannot make the wait endless.
    const auto end = juce::Time::getMillisecondCounterHiRes() + ms;
    while (! done())
    {
        if (juce::Time::getMillisecondCounterHiRes() >= end)
            return done();
        pump (5);
    }
    return true;
}
} // namespace kplat::sys
