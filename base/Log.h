#pragma once

#include <juce_core/juce_core.h>

namespace ksm
{
/** Largest "log.txt" that is still appended to; a bigger one is rotated first. */
inline constexpr juce::int64 kLogRotateBytes = 2097152;

/** Room for one line of logAsync, its terminating zero included; a longer
    line is cut at a character boundary. */
inline constexpr size_t kAsyncLogLineBytes = 1024;
/** Lines logAsync can hold before the message thread writes them. */
inline constexpr size_t kAsyncLogLines = 256;

/** Appends one time-stamped record to "log.txt" in the settings folder.
    Any thread but the audio thread; records never interleave. Failures lose
    the record silently. */
void log (const juce::String& text);

/** Hands a copy of the line to the message thread, which writes it with log,
    in the order the lines were handed over. The copy goes into a preallocated
    lock-free queue of kAsyncLogLines lines: the call takes no lock, allocates
    and frees nothing and never waits, so it is the form for the audio thread.
    A full queue drops the line and counts it (droppedAsyncLogLines); without
    a running message manager, or once it is shutting down, the line is
    dropped. Any thread. */
void logAsync (const juce::String& text) noexcept;

/** logAsync for a UTF-8 text the caller formatted into its own buffer. Any thread. */
void logAsync (const char* utf8) noexcept;

/** Writes the lines logAsync holds now, in order. Message thread; a writer on
    the message thread does this every 20 ms once log or logAsync has been
    called there, and once more when the message manager shuts down. */
void writeAsyncLogLines();

/** Lines logAsync dropped because its queue was full. Any thread. */
int droppedAsyncLogLines() noexcept;
} // namespace ksm
