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
} // namespace ksm
