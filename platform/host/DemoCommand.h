#pragma once

#include "platform/host/AlignReport.h"
#include "platform/host/CommandLine.h"
#include "platform/host/DemoSession.h"
#include "platform/host/SessionScore.h"

#include <ostream>

namespace kplat::host
{
/** `kestrane-host demo` and `kestrane-host kit`: write a session with a known truth
    (the synthetic demo kit, or the hard kit of real drum samples), align it through
    the plug-in and compare what it found with the truth. */
class DemoCommand
{
public:
    static int run (const CliOptions& options, std::ostream& out, std::ostream& err);

    /** Writes `session` into the options' folder, aligns it and scores it (the score also
        into `score` when given, and as JSON into the folder's name + "-score.json"): exit 0
        when it meets `tolerance`, 5 when it does not. */
    static int runSession (const DemoSession& session, const CliOptions& options, SessionScore::Tolerance tolerance,
                           std::ostream& out, std::ostream& err, SessionScore* score = nullptr);

    /** The demo: every close microphone within a quarter sample. */
    static constexpr SessionScore::Tolerance kDemoTolerance { 0.25, 0.25 };
    /** The hard kit: every close microphone within half a sample, their median within a quarter. */
    static constexpr SessionScore::Tolerance kKitTolerance { 0.5, 0.25 };
};
} // namespace kplat::host
