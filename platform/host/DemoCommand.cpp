/*
 * Makes a drum session whose true delays are known, aligns its files and scores the result against
 * that truth. run() picks the hard kit or the synthetic demo, and both go through runSession(),
 * which writes the session, hands the WAVs to AlignCommand and gives its AlignReport to
 * SessionScore. Each step reads what the one before it produced, so the order is fixed, and the
 * first failure ends the run with its exit code.
 */
#include "platform/host/DemoCommand.h"

#include "platform/host/AlignCommand.h"
#include "platform/host/HardKit.h"

namespace kplat::host
{
int DemoCommand::run (const CliOptions& o, std::ostream& out, std::ostream& err)
{
    if (o.command == CliOptions::Command::kit)
    {
        HardKit::Options ko;
        ko.seed = o.seed;
        ko.seconds = o.seconds;
        ko.naming = o.neutralNames ? HardKit::Naming::neutral : HardKit::Naming::generated;
        ko.room = ! o.noRoom;
        ko.wide = o.wide;
        DemoSession::Options so;
        juce::String why;
        if (! HardKit::make (ko, so, why))
        {
            err << "kestrane-host: " << why << "\n";
            return exitInput;
        }
        return runSession (DemoSession (so), o, kKitTolerance, out, err);
    }

    // The DemoSession constructor limits these values, mics to 1..7 and seconds to 1..600, so
    // runSession() reports session.options() rather than `o`.
    DemoSession::Options so;
    so.mics = o.mics;
    so.seconds = o.seconds;
    so.seed = o.seed;
    return runSession (DemoSession (so), o, kDemoTolerance, out, err);
}

int DemoCommand::runSession (const DemoSession& session, const CliOptions& o, SessionScore::Tolerance tolerance,
                             std::ostream& out, std::ostream& err, SessionScore* score)
{
    const juce::File folder = juce::File::getCurrentWorkingDirectory().getChildFile (o.outDir);
    juce::StringArray written;
    juce::String why;
    if (! session.write (folder, written, why))
    {
        err << "kestrane-host: " << why << "\n";
        return exitInput;
    }
    if (! o.quiet)
    {
        out << session.options().name << " session (" << session.mics().size() << " microphones of a drum kit, "
            << juce::String (session.options().seconds, 1) << " s, seed " << (juce::int64) session.options().seed << ") written to "
            << folder.getFullPathName() << ":\n";
        for (const auto& f : written)
            out << "  " << juce::File (f).getFileName() << "\n";
    }

    // The copy carries over the options the user gave for threads, timeout and the like; the
    // files, the report path and the render folder are replaced so that they belong to this
    // session's folder.
    CliOptions a = o;
    a.command = CliOptions::Command::align;
    a.files.clear();
    for (const auto& m : session.mics())
        a.files.add (folder.getChildFile (m.fileName()).getFullPathName());
    a.jsonPath = folder.getChildFile ("kestrane-report.json").getFullPathName();
    a.renderDir = o.demoRender ? folder.getChildFile ("aligned").getFullPathName() : juce::String();

    AlignReport report;
    // A failed alignment returns its own exit code here, so no score file is written and `score`
    // stays untouched.
    const int rc = AlignCommand::run (a, out, err, &report);
    if (rc != exitOk)
        return rc;
    const auto s = SessionScore::of (session, report, tolerance);
    const juce::File scoreFile = folder.getChildFile (session.options().name + "-score.json");
    if (! scoreFile.replaceWithText (juce::JSON::toString (s.toJson()) + "\n"))
    {
        err << "kestrane-host: cannot write '" << scoreFile.getFullPathName() << "'\n";
        return exitInput;
    }
    s.print (out);
    out << session.options().name << " seed " << (juce::int64) session.options().seed
        << (o.wide ? " (wide)" : "") << (o.neutralNames ? " (neutral names)" : "") << (o.noRoom ? " (no room)" : "") << ": "
        << s.summary() << "\n";
    // Filled on a mismatch too, so a caller can see by how much the session missed.
    if (score != nullptr)
        *score = s;
    return s.ok ? exitOk : exitMismatch;
}
} // namespace kplat::host
