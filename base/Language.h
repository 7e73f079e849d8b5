#pragma once

#include <juce_core/juce_core.h>

#include <atomic>

namespace ksm
{
/** True when the UI speaks English; false (Russian) until initLanguage runs.
    Written on the message thread, read by every text builder. */
extern std::atomic<bool> gEnglish;

/** Decides gEnglish from "lang.txt", else from the system language. Only the
    first call in the process has an effect. Message thread. */
void initLanguage();

/** The UI text for a Russian literal in the chosen language; null gives "". */
juce::String trUi (const char* ru);

/** The English row for the exact bytes of `ru`, or `ru` itself when the table
    has none. */
const char* enFor (const char* ru);
} // namespace ksm
