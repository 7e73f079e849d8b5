#pragma once

#include <juce_core/juce_core.h>

namespace ksm
{
/** A host-supplied name as it goes into a log line. Every line break (CR, LF)
    is written as the two characters \r or \n, so that a name cannot start a
    record of its own; every other character stays as it is. */
juce::String logName (const juce::String& name);

/** The same for a UTF-8 name from the ARA model; null gives "". */
juce::String logName (const char* utf8Name);

/** A name or ID read from a file, which may be any bytes at all, as it goes into a log
    line: line breaks as in logName, and every other character that does not print (the
    C0 and C1 controls, DEL, surrogates, non-characters) as \xNN or \u{NNNN}. Any thread. */
juce::String logText (const juce::String& text);
} // namespace ksm
