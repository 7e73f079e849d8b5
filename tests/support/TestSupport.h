#pragma once

#include <juce_core/juce_core.h>

#include <functional>

namespace ksmtest
{
/** The temporary HOME (and XDG_CONFIG_HOME) that every test process runs in. */
juce::File testHome();

/** Writes raw bytes to a file, creating its folder. */
void writeBytes (const juce::File& f, const void* data, size_t n);

/** The whole file as bytes. */
juce::MemoryBlock readBytes (const juce::File& f);

/** Yields until `done` answers true or `capMs` milliseconds of real time
    have passed; returns what `done` answered last. For waiting on a real
    thread, with a cap far above what it needs: never a timing check. */
bool waitUntil (const std::function<bool()>& done, int capMs = 10000);

/** Tells the test listener that the running test takes `count` engine locks
    against their order on purpose. Any other violation fails the test. */
void expectLockOrderViolations (int count);
} // namespace ksmtest
