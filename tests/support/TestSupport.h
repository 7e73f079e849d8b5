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
} // namespace ksmtest
