#pragma once

#include <juce_core/juce_core.h>

// The number words of the status strip.

namespace ksm::strip
{
/** The word for `n` things in the language in force, each form through trUi:
    in Russian `one` for 1, 21, 31 … (not 11), `few` for 2–4, 22–24 … (not
    12–14), else `many`; in English `one` for exactly 1, else `many`.
    Message thread (reads the language). */
juce::String countWord (int n, const char* one, const char* few, const char* many);

/** A shown progress 0..1 as whole percent rounded down, with " %"; below 0 gives 0. Any thread. */
juce::String percentText (double shown);

/** How long after a stop the strip says the user stopped the analysis, ms. */
inline constexpr juce::uint32 kStoppedShownMs = 4000;
/** How long a light pass runs before the strip shows it, ms. */
inline constexpr juce::uint32 kBusyShownAfterMs = 600;
/** How long a recalculation watch that never saw the engine busy waits before
    it takes the idle engine as done, ms. */
inline constexpr double kWatchGraceMs = 2000.0;
} // namespace ksm::strip
