// kestrane-host: the stand-in host's command line.
#include "platform/host/Cli.h"

#include <iostream>

int main (int argc, char* argv[])
{
    juce::StringArray args;
    for (int i = 1; i < argc; ++i)
        args.add (juce::String::fromUTF8 (argv[i]));
    return kplat::host::Cli::run (args, std::cout, std::cerr);
}
