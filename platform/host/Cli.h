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
    /** Runs with `args` (without the program name); returns the exit code.
        Never throws: what escapes a command is one line on `err` and exit 1. */
    static int run (const juce::StringArray& args, std::ostream& out, std::ostream& err);

    /** The build, settings-folder and language lines. */
    static void printVersion (std::ostream& out);

private:
    static int runCommand (const juce::StringArray& args, std::ostream& out, std::ostream& err);
};
} // namespace kplat::host
