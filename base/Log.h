#pragma once

#include <juce_core/juce_core.h>

namespace ksm
{
/** Largest "log.txt" that is still appended to; a bigger one is rotated first. */
inline constexpr juce::int64 kLogRotateBytes = 2097152;

/** Appends one time-stamped record to "log.txt" in the settings folder.
    Any thread; records never interleave. Failures lose the record silently. */
void log (const juce::String& text);

/** Hands the line to the message thread, which logs it. Takes no lock, so it is
    the form for the audio thread. Without a running message manager the line
    is dropped. */
void logAsync (const juce::String& text);
} // namespace ksm
