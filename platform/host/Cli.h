#pragma once

#include <juce_core/juce_core.h>

#include <ostream>

namespace kplat::host
{
/** The `kestrane-host` program: parses its arguments, sets up the process the
    way the options say and runs the command. */
class Cli
{
public:
    /** Runs with `args` (without the program name); returns the exit code. */
    static int run (const juce::StringArray& args, std::ostream& out, std::ostream& err);

    /** The build, settings-folder and language lines. */
    static void printVersion (std::ostream& out);
};
} // namespace kplat::host
