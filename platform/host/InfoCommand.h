#pragma once

#include <juce_core/juce_core.h>

#include <ostream>

namespace kplat::host
{
/** `kestrane-host info FILE…`: one line per file with its channels, sample rate
    and length; a folder stands for its WAV and AIFF files. Needs only the platform. */
class InfoCommand
{
public:
    /** Prints to `out`, reasons for unreadable files to `err`. Returns 0, or 2
        when any file could not be read (the others are still listed). */
    static int run (const juce::StringArray& files, std::ostream& out, std::ostream& err);
};
} // namespace kplat::host
