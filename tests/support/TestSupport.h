#pragma once

#include <juce_core/juce_core.h>

namespace ksmtest
{
/** The temporary HOME (and XDG_CONFIG_HOME) that every test process runs in. */
juce::File testHome();

/** Writes raw bytes to a file, creating its folder. */
void writeBytes (const juce::File& f, const void* data, size_t n);

/** The whole file as bytes. */
juce::MemoryBlock readBytes (const juce::File& f);

/** Tells the test listener that the running test takes `count` engine locks
    against their order on purpose. Any other violation fails the test. */
void expectLockOrderViolations (int count);
} // namespace ksmtest
