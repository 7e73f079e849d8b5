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
        every delay is within `toleranceSamples` and every polarity is right. */
    static bool compare (const DemoSession& session, const AlignReport& report, std::ostream& out,
                         double toleranceSamples = 1.0);
};
} // namespace kplat::host
