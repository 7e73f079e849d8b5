// `kestrane-host align` in this process: the analysis' progress on standard
// error, the table on standard output, and a report whose groups, references,
// delays, polarities and similarities are those of the recorded room.
#include "platform/host/AlignCommand.h"
#include "platform/host/AudioFiles.h"
#include "platform/host/MicSession.h"
#include "tests/support/TestSupport.h"

#include <juce_events/juce_events.h>

#include <gtest/gtest.h>

#include <sstream>

namespace
{
using kplat::host::MicSession;

// Builds a simulated room of two sound sources and three microphones that both tests render to WAV
// files and pass to the align command. The first test takes its expected delays and polarities
// from the same session object, so the report is checked against the simulated geometry and not
// against stored numbers. The second adds a silent fourth file and checks that it is left out of
// the grouping. Each test runs the command in this process, then parses the JSON report it wrote.
MicSession threeMics()
{
    MicSession::Options o;
    o.seconds = 10.0;
    o.seed = 4;
    return MicSession (o,
                       { { "Kit", MicSession::Sound::drums, { 0.0, 0.0, 1.0 }, 0.15 },
                         { "Amp", MicSession::Sound::plucks, { 2.5, -1.0, 0.6 }, 0.05 } },
                       { { "Close", { { 0.3, 0.0, 1.0 } }, 1, 0.0, -62.0 },
                         { "Room", { { 3.0, 2.5, 1.6 } }, -1, 0.0, -58.0 },
                         { "Far", { { 5.0, 3.0, 2.0 } }, 1, 19.0, -58.0 } });
}

TEST (AlignCommand, ProgressGoesToStandardErrorAndTheReportCarriesTheResult)
{
    // JUCE's message manager lives as long as this object, so it has to be created before the
    // command runs and outlast it.
    juce::ScopedJuceInitialiser_GUI gui;
    // createTempFile only picks an unused name; the folder exists once createDirectory has
    // succeeded.
    const auto dir = juce::File::createTempFile ("align");
    ASSERT_TRUE (dir.createDirectory());
    const auto session = threeMics();
    kplat::host::CliOptions o;
    o.command = kplat::host::CliOptions::Command::align;
    // Files are added in microphone order, which lets the checks below use one index for both the
    // report's tracks and session.mics().
    for (size_t m = 0; m < session.mics().size(); ++m)
    {
        const auto file = dir.getChildFile (session.mics()[m].name + ".wav");
        juce::String why;
        ASSERT_TRUE (kplat::host::AudioFiles::writeWav (file, session.render (m), MicSession::kSampleRate, true, why)) << why;
        o.files.add (file.getFullPathName());
    }
    o.jsonPath = dir.getChildFile ("report.json").getFullPathName();
    // The stage names and messages compared below are English text, so the language is fixed.
    o.lang = "en";

    std::ostringstream out, err;
    kplat::host::AlignReport report;
    const int rc = kplat::host::AlignCommand::run (o, out, err, &report);
    ASSERT_EQ (rc, 0) << out.str() << err.str();

    const auto progress = juce::String (err.str());
    for (const char* stage : { "reading objects", "coarse all-pairs", "refining track pairs" })
        EXPECT_TRUE (progress.contains (stage)) << progress;
    EXPECT_TRUE (progress.contains ("analysis [########################] 100 %")) << progress;
    EXPECT_FALSE (juce::String (out.str()).contains ("analysis [")) << "the table's stream stays clean";
    EXPECT_TRUE (juce::String (out.str()).contains ("report written to ")) << out.str();

    const auto json = juce::JSON::parse (juce::File (o.jsonPath));
    // A missing or unparsable report yields void values, which read as false here and stop the
    // test before any track is looked up.
    ASSERT_TRUE ((bool) json["complete"]);
    ASSERT_EQ (json["tracks"].size(), 3);
    // Which microphone becomes the reference is left to the analysis; the test finds it in the
    // report and measures the others against it. -1 means that no track was flagged.
    int ref = -1;
    for (int m = 0; m < 3; ++m)
        if ((bool) json["tracks"][m]["reference"])
            ref = m;
    ASSERT_GE (ref, 0);
    for (int m = 0; m < 3; ++m)
    {
        const auto& t = json["tracks"][m];
        SCOPED_TRACE (t["track"].toString().toStdString());
        EXPECT_EQ (t["group"].toString(), "A");
        EXPECT_EQ ((int) t["groupIndex"], 0);
        if (m == ref)
        {
            // The reference has no partner to name, so the field is void, and its similarity is
            // exactly 1. The comparisons after this branch apply only to the other tracks.
            EXPECT_TRUE (t["referenceTrack"].isVoid());
            EXPECT_EQ ((double) t["similarity"], 1.0);
            continue;
        }
        EXPECT_EQ (t["referenceTrack"].toString(), session.mics()[(size_t) ref].name);
        // The true delay is computed against the reference the analysis chose, and the result must
        // lie within half a sample of it.
        EXPECT_NEAR ((double) t["delaySamples"], session.delayAgainst ((size_t) m, (size_t) ref), 0.5);
        EXPECT_EQ ((int) t["polarity"], session.polarityAgainst ((size_t) m, (size_t) ref));
        EXPECT_GT ((double) t["similarity"], 0.3);
        EXPECT_LE ((double) t["similarity"], 1.0);
    }
    dir.deleteRecursively();
}

TEST (AlignCommand, ASilentFileIsReportedAsNotAlignableNeverAsAReference)
{
    // A microphone never armed: its file is digital silence of the session's length.
    juce::ScopedJuceInitialiser_GUI gui;
    const auto dir = juce::File::createTempFile ("silent");
    ASSERT_TRUE (dir.createDirectory());
    const auto session = threeMics();
    kplat::host::CliOptions o;
    o.command = kplat::host::CliOptions::Command::align;
    // Runs one pass past the last microphone. With three microphones, m = 3 renders microphone 2
    // again and then clears it, so the silent file has the length and channel count of a real one.
    for (size_t m = 0; m <= session.mics().size(); ++m)
    {
        auto audio = session.render (std::min (m, session.mics().size() - 1));
        if (m == session.mics().size())
            audio.clear();
        const auto file = dir.getChildFile ((m < session.mics().size() ? session.mics()[m].name : juce::String ("Spare")) + ".wav");
        juce::String why;
        ASSERT_TRUE (kplat::host::AudioFiles::writeWav (file, audio, MicSession::kSampleRate, true, why)) << why;
        o.files.add (file.getFullPathName());
    }
    o.files.move (o.files.size() - 1, 0); // first, where it takes the first group number
    o.jsonPath = dir.getChildFile ("report.json").getFullPathName();
    o.lang = "en";

    std::ostringstream out, err;
    ASSERT_EQ (kplat::host::AlignCommand::run (o, out, err, nullptr), 0) << out.str() << err.str();
    const auto json = juce::JSON::parse (juce::File (o.jsonPath));
    ASSERT_EQ (json["tracks"].size(), 4);
    // After the move the order is Spare, Close, Room, Far: the silent file is track 0 and the
    // microphones are tracks 1 to 3.
    const auto& spare = json["tracks"][0];
    EXPECT_EQ (spare["track"].toString(), "Spare");
    EXPECT_FALSE ((bool) spare["reference"]);
    EXPECT_FALSE ((bool) spare["alignable"]);
    EXPECT_EQ (spare["notAlignableWhy"].toString(), "silent");
    // Void, not 0 or an empty letter: a track that cannot be aligned carries no measurement and
    // belongs to no group.
    EXPECT_TRUE (spare["similarity"].isVoid());
    EXPECT_TRUE (spare["group"].isVoid());
    EXPECT_EQ (spare["status"].toString(), "not alignable: silent");

    // Track 0 was already shown not to be a reference, so counting over tracks 1 to 3 covers the
    // whole report.
    int refs = 0;
    for (int m = 1; m <= 3; ++m)
    {
        EXPECT_TRUE ((bool) json["tracks"][m]["alignable"]);
        EXPECT_EQ (json["tracks"][m]["group"].toString(), "A") << "lettered as if the silent file were not there";
        refs += (bool) json["tracks"][m]["reference"] ? 1 : 0;
    }
    EXPECT_EQ (refs, 1) << "the microphones keep their one reference";

    // The printed table is checked apart from the JSON: a line that names the silent file must not
    // call it a reference.
    juce::StringArray lines;
    lines.addLines (juce::String (out.str()));
    EXPECT_TRUE (juce::String (out.str()).contains ("not alignable: silent")) << out.str();
    for (const auto& l : lines)
        if (l.contains ("Spare"))
        {
            EXPECT_FALSE (l.contains ("reference")) << l;
        }
    dir.deleteRecursively();
}
} // namespace
