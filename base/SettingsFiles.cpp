/*
 * Derives both file paths from settingsFolder, so a change of folder there moves them together.
 */
#include "base/SettingsFiles.h"

#include "platform/sys/Seams.h"

namespace ksm
{
juce::File settingsFolder() { return kplat::sys::userAppData().getChildFile ("kestrane"); }
juce::File langFile()       { return settingsFolder().getChildFile ("lang.txt"); }
juce::File winSizeFile()    { return settingsFolder().getChildFile ("window.txt"); }
} // namespace ksm
