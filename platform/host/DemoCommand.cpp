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
        out << "demo session (" << session.mics().size() << " microphones of a drum kit, " << juce::String (session.options().seconds, 1)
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
    const auto group = report.rows[(size_t) ref].groupIndex;
    out << "expected against measured, relative to '" << mics[(size_t) ref].name
        << "' (a close microphone by its own drum, within " << juce::String (tolerance, 2) << " smp):\n";
    for (size_t i = 0; i < mics.size() && i < report.rows.size(); ++i)
    {
        const auto& row = report.rows[i];
        const auto& drum = session.drums()[session.loudestDrum (i)];
        const double expected = session.expectedDelay (i, (size_t) ref);
        const int expectedPol = mics[i].polarity * mics[(size_t) ref].polarity;
        const bool hasDelay = row.delaySamples.has_value() || (int) i == ref;
        const double measured = (int) i == ref ? 0.0 : (row.delaySamples ? *row.delaySamples : std::nan (""));
        const int measuredPol = (int) i == ref ? 1 : (row.polarity ? *row.polarity : 0);
        // The overhead and the room hear every drum at its own distance: their delay is shown, not judged.
        const bool judged = mics[i].isClose();
        const bool delayOk = ! judged || (hasDelay && std::abs (measured - expected) <= tolerance);
        const bool polOk = measuredPol == expectedPol;
        const bool grouped = row.groupIndex == group;
        ok = ok && delayOk && polOk && grouped;
        out << "  " << mics[i].name.paddedRight (' ', 10) << " delay " << juce::String (expected, 2).paddedLeft (' ', 7) << " -> "
            << (hasDelay ? juce::String (measured, 2) : juce::String ("-")).paddedLeft (' ', 7) << " smp ("
            << (judged ? "its " : "loudest ") << drum.name.toLowerCase() << "), polarity " << (expectedPol < 0 ? "-1" : "+1")
            << " -> " << (measuredPol == 0 ? "-" : (measuredPol < 0 ? "-1" : "+1")) << (grouped ? "" : ", another group")
            << ((delayOk && polOk && grouped) ? "  ok" : "  OFF") << (judged ? "" : " (delay not judged)") << "\n";
    }
    return ok;
}
} // namespace kplat::host
