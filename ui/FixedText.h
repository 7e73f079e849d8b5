#pragma once

#include <juce_core/juce_core.h>

#include <cmath>
#include <cstdio>

namespace ksm
{
/** A number with exactly `decimals` decimals and a decimal point, as the
    window's log lines write them. Any thread. */
inline juce::String fixedText (double value, int decimals)
{
    if (! std::isfinite (value))
        return juce::String (value);
    char buffer[64];
    std::snprintf (buffer, sizeof (buffer), "%.*f", juce::jlimit (0, 9, decimals), value);
    return juce::String (buffer).replaceCharacter (',', '.');
}
} // namespace ksm
