#pragma once

#include "platform/host/AlignReport.h"
#include "platform/host/CommandLine.h"
#include "platform/host/DemoSession.h"

#include <ostream>

namespace kplat::host
{
/** `kestrane-host demo`: writes the synthetic session and its truth, aligns
    it and compares what the plug-in found with the truth. */
class DemoCommand
{
public:
    static int run (const CliOptions& options, std::ostream& out, std::ostream& err);

    /** Compares a finished report with the truth of `session`, relative to the
        reference the plug-in chose; prints one line per microphone. True when
        every close microphone's delay is within `toleranceSamples` of its own
        drum's arrival difference, every polarity is right and every track lies
        in the reference's group. */
    static bool compare (const DemoSession& session, const AlignReport& report, std::ostream& out,
                         double toleranceSamples = 0.25);
};
} // namespace kplat::host
