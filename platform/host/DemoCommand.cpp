#include "platform/host/DemoCommand.h"

#include "platform/host/AlignCommand.h"

#include <cmath>

namespace kplat::host
{
int DemoCommand::run (const CliOptions& o, std::ostream& out, std::ostream& err)
{
    DemoSession::Options so;
    so.mics = o.mics;
    so.seconds = o.seconds;
    so.seed = o.seed;
    const DemoSession session (so);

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
        out << "demo session (" << session.mics().size() << " microphones, " << juce::String (session.options().seconds, 1)
            << " s, seed " << (juce::int64) session.options().seed << ") written to " << folder.getFullPathName() << ":\n";
        for (const auto& f : written)
            out << "  " << juce::File (f).getFileName() << "\n";
    }

    CliOptions a = o;
    a.command = CliOptions::Command::align;
    a.files.clear();
    for (const auto& m : session.mics())
        a.files.add (folder.getChildFile (m.fileName()).getFullPathName());
    a.jsonPath = folder.getChildFile ("kestrane-report.json").getFullPathName();
    a.renderDir = o.demoRender ? folder.getChildFile ("aligned").getFullPathName() : juce::String();

    AlignReport report;
    const int rc = AlignCommand::run (a, out, err, &report);
    if (rc != exitOk)
        return rc;
    return compare (session, report, out) ? exitOk : exitMismatch;
}

bool DemoCommand::compare (const DemoSession& session, const AlignReport& report, std::ostream& out, double tolerance)
{
    const auto& mics = session.mics();
    // The reference the plug-in chose; the truth is made relative to it.
    int ref = -1;
    for (size_t i = 0; i < report.rows.size() && i < mics.size(); ++i)
        if (report.rows[i].reference)
        {
            ref = (int) i;
            break;
        }
    if (ref < 0)
    {
        out << "no reference track was chosen\n";
        return false;
    }

    bool ok = true;
    out << "expected against measured, relative to '" << mics[(size_t) ref].name << "':\n";
    for (size_t i = 0; i < mics.size() && i < report.rows.size(); ++i)
    {
        const auto& row = report.rows[i];
        const double expected = mics[i].delaySamples() - mics[(size_t) ref].delaySamples();
        const int expectedPol = mics[i].polarity * mics[(size_t) ref].polarity;
        const bool hasDelay = row.delaySamples.has_value();
        const double measured = hasDelay ? *row.delaySamples : std::nan ("");
        const bool delayOk = hasDelay && std::abs (measured - expected) <= tolerance;
        const bool polOk = row.polarity.has_value() && *row.polarity == expectedPol;
        ok = ok && delayOk && polOk;
        out << "  " << mics[i].name.paddedRight (' ', 10) << " delay " << juce::String (expected, 2) << " -> "
            << (hasDelay ? juce::String (measured, 2) : juce::String ("-")) << " smp, polarity "
            << (expectedPol < 0 ? "-1" : "+1") << " -> "
            << (row.polarity ? (*row.polarity < 0 ? "-1" : "+1") : "-") << ((delayOk && polOk) ? "  ok" : "  OFF") << "\n";
    }
    return ok;
}
} // namespace kplat::host
