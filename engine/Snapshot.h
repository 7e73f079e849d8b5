#pragma once

#include <juce_core/juce_core.h>

namespace ksm
{
/** Natural order of two names, case-insensitive: runs of digits compare as
    numbers, runs of whitespace as one space, other characters by their lower
    case. Negative, 0 or positive. */
int naturalCompare (const juce::String& a, const juce::String& b);
} // namespace ksm
