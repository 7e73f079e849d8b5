#include "platform/sys/Seams.h"

#include <cstdlib>

namespace kplat::sys
{
juce::File userAppData()
{
    if (const char* xdg = std::getenv ("XDG_CONFIG_HOME"); xdg != nullptr && xdg[0] == '/')
        return juce::File (juce::String::fromUTF8 (xdg));

    return juce::File::getSpecialLocation (juce::File::userApplicationDataDirectory);
}
} // namespace kplat::sys
