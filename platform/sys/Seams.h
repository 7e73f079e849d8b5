#pragma once

#include <juce_core/juce_core.h>

namespace kplat::sys
{
/** The user's application-data folder: an absolute $XDG_CONFIG_HOME when set,
    otherwise JUCE's userApplicationDataDirectory (~/.config on Linux, which
    JUCE 7 takes from HOME and does not derive from XDG_CONFIG_HOME). */
juce::File userAppData();
} // namespace kplat::sys
