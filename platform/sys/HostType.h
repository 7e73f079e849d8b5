#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include <optional>

namespace kplat::sys
{
/** The running host as the framework names it: setHostTypeOverride, else the
    KESTRANE_HOST_TYPE variable (a host name such as "Reaper" or
    "Magix Samplitude", or a short word: "samplitude", "reaper", "logic",
    "live", "protools", "cubase", "nuendo", "studioone", "bitwig", "sequoia"),
    else juce::PluginHostType's own detection. */
juce::PluginHostType::HostType hostType();

/** The framework's description of hostType() ("Unknown" when unrecognised). */
juce::String hostDescription();

/** The framework's description of any host type. */
juce::String describeHostType (juce::PluginHostType::HostType type);

/** The host type a name stands for (see hostType); nullopt when none does. */
std::optional<juce::PluginHostType::HostType> hostTypeFromName (const juce::String& name);

/** Replaces the detected host; std::nullopt goes back to the default. For tests
    and the stand-in host. */
void setHostTypeOverride (std::optional<juce::PluginHostType::HostType> type);

/** Shortcuts on hostType(). */
bool isReaper();
bool isSamplitude();
bool isLogic();
bool isAbletonLive();
bool isProTools();
bool isCubase();
bool isStudioOne();
} // namespace kplat::sys
