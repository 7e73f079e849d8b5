#pragma once

#include <juce_core/juce_core.h>

namespace ksm
{
/** The plug-in's own folder "kestrane" in the user's application-data folder.
    Not created here: the log creates it on its first record. */
juce::File settingsFolder();

/** "lang.txt": the saved UI language, "en" or "ru". */
juce::File langFile();

/** "window.txt": the saved window size. */
juce::File winSizeFile();
} // namespace ksm
