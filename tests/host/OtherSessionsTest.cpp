// Sessions that are not drum kits, aligned through the stand-in host as `kestrane-host align`
// runs them: a guitar cabinet, a bass, a piano and a singer, each set up as engineers record
// them, every microphone judged on the room's truth against the reference the plug-in chose.
#include "platform/host/AlignCommand.h"
#include "platform/host/AudioFiles.h"
#include "platform/host/MicSession.h"

#include <juce_events/juce_events.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <limits>
#include <sstream>

namespace
{
using kplat::host::MicSession;
using Sound = MicSession::Sound;

MicSession::Options take (double seconds, juce::uint32 seed)
{
    MicSession::Options o;
    o.seconds = seconds;
    o.seed = seed;
    return o;
}

MicSession::Mic mic (const char* name, MicSession::Point at, int polarity = 1, double latency = 0.0, double noiseDb = -76.0)
{
    return { name, { at }, polarity, latency, noiseDb };
}

MicSession::Mic lineInput (const char* name, int source)
{
    MicSession::Mic m { name, {}, 1, 0.0, -84.0 };
    m.lineOf = source;
    return m;
}

/** A guitar amp's speaker 40 cm off the floor: a DI before the amp, one microphone close on the
    cone, one 35 cm back, and a room microphone 3.5 m away wired inverted. */
MicSession guitarCabinet (juce::uint32 seed)
{
    MicSession::Source cab { "Cab", Sound::plucks, { 0.0, 0.0, 0.4 }, 0.05 };
    cab.amp = { 2.5, 80.0, 5000.0 };
    return MicSession (take (16.0, seed), { cab },
                       { lineInput ("Gtr DI", 0), mic ("Gtr Close", { 0.03, 0.06, 0.42 }, 1, 0.0, -74.0),
                         mic ("Gtr Far", { -0.05, 0.35, 0.45 }, 1, 0.0, -72.0), mic ("Gtr Room", { 1.8, 2.8, 1.6 }, -1, 0.0, -80.0) });
}

/** A bass amp: the DI and one microphone 8 cm from the speaker, through an amp that inverts. */
MicSession bassAmp (juce::uint32 seed)
{
    MicSession::Source cab { "Bass Cab", Sound::bass, { 0.0, 0.0, 0.35 }, 0.05 };
    cab.amp = { 1.5, 35.0, 3500.0 };
    return MicSession (take (14.0, seed), { cab }, { lineInput ("Bass DI", 0), mic ("Bass Amp", { 0.0, 0.08, 0.37 }, -1, 0.0, -74.0) });
}

/** A grand piano whose bass and treble strings lie 80 cm apart: a spaced pair of omnis 70 cm apart,
    1.6 m out and above the lid, and a spot microphone 30 cm over each end of the strings, the
    treble one through a second converter 16 samples late. The pair is two mono tracks or, with
    `stereoPair`, one stereo file. */
MicSession piano (juce::uint32 seed, bool stereoPair)
{
    const MicSession::Point left { -0.35, 1.6, 1.9 }, right { 0.35, 1.6, 1.9 };
    std::vector<MicSession::Mic> mics;
    if (stereoPair)
        mics.push_back ({ "Piano Pair", { left, right }, 1, 0.0, -80.0 });
    else
        mics.insert (mics.end(), { mic ("Piano L", left, 1, 0.0, -80.0), mic ("Piano R", right, 1, 0.0, -80.0) });
    mics.push_back (mic ("Piano Low", { -0.45, 0.15, 1.25 }));
    mics.push_back (mic ("Piano High", { 0.35, 0.45, 1.25 }, 1, 16.0));
    return MicSession (take (18.0, seed),
                       { { "Left hand", Sound::pianoLeft, { -0.45, 0.0, 0.95 }, 0.05 },
                         { "Right hand", Sound::pianoRight, { 0.35, 0.3, 0.95 }, 0.04 } },
                       std::move (mics));
}

/** A singer: one microphone 12 cm from the mouth, one 2.3 m away in the room. */
MicSession vocal (juce::uint32 seed)
{
    return MicSession (take (15.0, seed), { { "Singer", Sound::voice, { 0.0, 0.0, 1.65 }, 0.04 } },
                       { mic ("Vocal Close", { 0.0, 0.12, 1.66 }, 1, 0.0, -74.0), mic ("Vocal Far", { 0.5, 2.2, 1.8 }, 1, 0.0, -80.0) });
}

/** A microphone that hears several sources alike (the piano's pair) may align on any one of them. */
constexpr int kAnySource = -1;

/** What a row asks of one microphone. */
struct Judge
{
    /** The source it is there for, or kAnySource. */
    int source;
    /** How far each of its channels' delays may lie from the truth, samples. */
    double tolerance;
};

struct Row
{
    const char* what;
    /** Made when the row runs: synthesising a session takes a moment. */
    std::function<MicSession()> session;
    /** Tracks named "Audio 1", "Audio 2" ... in place of the microphones' names. */
    bool neutralNames;
    std::vector<Judge> judges;
    /** A track the names rule out as the reference (a room microphone); empty: none. */
    juce::String neverReference;
};

/** Rows are named by what they record, in test names too. */
void PrintTo (const Row& row, std::ostream* out)
{
    *out << row.what;
}

/** How one member's delay compares with the truth. */
struct Verdict
{
    double error = std::numeric_limits<double>::infinity();
    int source = -1;
    std::vector<double> truth, measured; // per channel of the member's file
};

/** Member m's channels as the row reports them (a stereo file's delay is one channel's, the
    other lies the left/right shift from it; either may be the one reported), against the truth
    relative to channel `refChannel` of the reference, on the member's source or the one of the
    sources it fits best. */
Verdict judge (const MicSession& s, const kplat::host::AlignRow& row, size_t m, size_t ref, int refChannel, int source)
{
    const size_t channels = std::max<size_t> (1, s.mics()[m].capsules.size());
    const double d = row.delaySamples.value_or (std::numeric_limits<double>::quiet_NaN());
    const double lr = row.lrShiftSamples.value_or (0.0);
    std::vector<std::vector<double>> readings { { d } };
    if (channels == 2)
        readings = { { d, d + lr }, { d - lr, d } };

    Verdict best;
    for (size_t k = 0; k < s.sources().size(); ++k)
    {
        if (source != kAnySource && (size_t) source != k)
            continue;
        std::vector<double> truth;
        for (size_t c = 0; c < channels; ++c)
            truth.push_back (s.arrival (m, k, c) - s.arrival (ref, k, (size_t) refChannel));
        for (const auto& measured : readings)
        {
            double error = 0.0;
            for (size_t c = 0; c < channels; ++c)
                error = std::max (error, std::isfinite (measured[c]) ? std::abs (measured[c] - truth[c]) : error + 1.0e9);
            if (error < best.error)
                best = { error, (int) k, truth, measured };
        }
    }
    return best;
}

juce::String numbers (const std::vector<double>& v)
{
    juce::StringArray parts;
    for (const double x : v)
        parts.add (juce::String (x, 3));
    return parts.joinIntoString (" / ");
}

class OtherSessions : public ::testing::TestWithParam<Row>
{
};

// Every track in one group, every member on its own source's arrival difference to the reference
// (a stereo file with both channels), within its tolerance, with the polarity the wiring gives.
TEST_P (OtherSessions, EveryMicrophoneAlignsOnItsSourceInOneGroup)
{
    juce::ScopedJuceInitialiser_GUI gui;
    const auto& row = GetParam();
    const auto session = row.session();
    ASSERT_EQ (row.judges.size(), session.mics().size());

    const auto dir = juce::File::createTempFile ("other-session");
    ASSERT_TRUE (dir.createDirectory());
    kplat::host::CliOptions o;
    o.command = kplat::host::CliOptions::Command::align;
    o.quiet = true;
    o.lang = "en";
    o.jsonPath = dir.getChildFile ("report.json").getFullPathName();
    const auto audio = session.renderAll();
    for (size_t m = 0; m < audio.size(); ++m)
    {
        // Each input's gain as an engineer sets it: its peak at -6 dBFS.
        auto b = audio[m];
        b.applyGain (0.5f / std::max (1.0e-9f, b.getMagnitude (0, b.getNumSamples())));
        const auto name = row.neutralNames ? "Audio " + juce::String ((int) m + 1) : session.mics()[m].name;
        const auto file = dir.getChildFile (name + ".wav");
        juce::String why;
        ASSERT_TRUE (kplat::host::AudioFiles::writeWav (file, b, MicSession::kSampleRate, false, why)) << why;
        o.files.add (file.getFullPathName());
    }
    std::ostringstream out, err;
    kplat::host::AlignReport report;
    const int rc = kplat::host::AlignCommand::run (o, out, err, &report);
    dir.deleteRecursively();
    ASSERT_EQ (rc, kplat::host::exitOk) << out.str() << err.str();
    ASSERT_EQ (report.rows.size(), session.mics().size());

    int ref = -1;
    for (size_t m = 0; m < report.rows.size(); ++m)
        if (report.rows[m].reference)
            ref = (int) m;
    ASSERT_GE (ref, 0) << report.toTable();
    const auto r = (size_t) ref;
    if (row.neverReference.isNotEmpty())
    {
        EXPECT_NE (report.rows[r].track, row.neverReference) << report.toTable();
    }

    // A stereo reference: the delays are against one of its channels, the same for every member.
    std::vector<Verdict> verdicts;
    int refChannel = 0;
    double worst = std::numeric_limits<double>::infinity();
    for (int c = 0; c < (int) std::max<size_t> (1, session.mics()[r].capsules.size()); ++c)
    {
        std::vector<Verdict> v;
        double w = 0.0;
        for (size_t m = 0; m < session.mics().size(); ++m)
        {
            v.push_back (m == r ? Verdict { 0.0, -1, {}, {} } : judge (session, report.rows[m], m, r, c, row.judges[m].source));
            w = std::max (w, v.back().error);
        }
        if (w < worst)
        {
            worst = w;
            verdicts = v;
            refChannel = c;
        }
    }

    std::ostringstream table;
    table << "against '" << report.rows[r].track << "'" << (refChannel > 0 ? " (its right channel)" : "") << ":\n";
    for (size_t m = 0; m < session.mics().size(); ++m)
    {
        const auto& v = verdicts[m];
        table << "  " << report.rows[m].track << (m == r ? " is the reference" : "");
        if (m != r)
            table << ": on " << (v.source >= 0 ? session.sources()[(size_t) v.source].name : juce::String ("no source")) << ", truth "
                  << numbers (v.truth) << ", measured " << numbers (v.measured) << ", error " << juce::String (v.error, 3)
                  << ", polarity " << report.rows[m].polarity.value_or (0);
        table << "\n";
    }
    SCOPED_TRACE (table.str());

    const auto group = report.rows[r].groupIndex;
    for (size_t m = 0; m < session.mics().size(); ++m)
    {
        const auto& t = report.rows[m];
        SCOPED_TRACE (t.track.toStdString());
        EXPECT_EQ (t.groupIndex, group);
        if (m == r)
            continue;
        EXPECT_FALSE (t.notAligned);
        EXPECT_LE (verdicts[m].error, row.judges[m].tolerance);
        EXPECT_EQ (t.polarity.value_or (0), session.polarityAgainst (m, r));
    }
}

// Tolerances: a quarter sample where a microphone's pair with the reference peaks on its own
// source; half a sample for the bass-string spot, whose pair with the treble spot peaks on the
// treble's path, so that its delay is read off its own loudest cells.
const Judge kClean { 0, 0.25 }, kAnyClean { kAnySource, 0.25 }, kOwnCells { 0, 0.5 }, kTrebleSpot { 1, 0.25 };

INSTANTIATE_TEST_SUITE_P (
    NotDrumKits, OtherSessions,
    ::testing::Values (
        Row { "guitar cabinet", [] { return guitarCabinet (3); }, false, { kClean, kClean, kClean, kClean }, "Gtr Room" },
        Row { "guitar cabinet neutral names", [] { return guitarCabinet (4); }, true, { kClean, kClean, kClean, kClean }, "" },
        Row { "bass", [] { return bassAmp (5); }, false, { kClean, kClean }, "" },
        Row { "piano pair of mono tracks", [] { return piano (7, false); }, false, { kAnyClean, kAnyClean, kOwnCells, kTrebleSpot }, "" },
        Row { "piano stereo pair", [] { return piano (8, true); }, false, { kAnyClean, kOwnCells, kTrebleSpot }, "" },
        Row { "vocal", [] { return vocal (9); }, false, { kClean, kClean }, "" }),
    [] (const auto& info)
    {
        std::string name;
        for (const char c : std::string (info.param.what))
            if (std::isalnum ((unsigned char) c))
                name += c;
        return name;
    });
} // namespace
