#pragma once

#include "platform/host/AlignReport.h"
#include "platform/host/CommandLine.h"

#include <ostream>

namespace kplat::host
{
/** `kestrane-host align`: loads one track per file, binds the plug-in on every
    track, follows the analysis and reports it. Steps whose subsystem this
    build lacks say so and make the exit code 3; the others still run. */
class AlignCommand
{
public:
    /** Runs the command; the report is also handed to `report` when given. */
    static int run (const CliOptions& options, std::ostream& out, std::ostream& err, AlignReport* report = nullptr);

    /** The line printed for a step this build cannot do. */
    static juce::String notAvailable (const juce::String& feature);
};
} // namespace kplat::host
