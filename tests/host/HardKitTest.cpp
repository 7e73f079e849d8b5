// The hard kit: real drum samples in a room, eight microphones set up as an
// engineer would, every seed its own session, and the truth each is scored on.
#include "platform/host/DemoCommand.h"
#include "platform/host/HardKit.h"
#include "platform/host/SincDelay.h"

#include <juce_events/juce_events.h>

#include <gtest/gtest.h>

#include <cmath>
#include <sstream>

using namespace kplat::host;

namespace
{
bool same (const juce::AudioBuffer<float>& a, const juce::AudioBuffer<float>& b)
{
    if (a.getNumChannels() != b.getNumChannels() || a.getNumSamples() != b.getNumSamples())
        return false;
    for (int c = 0; c < a.getNumChannels(); ++c)
        if (! std::equal (a.getReadPointer (c), a.getReadPointer (c) + a.getNumSamples(), b.getReadPointer (c)))
            return false;
    return true;
}

DemoSession::Options kitOptions (juce::uint32 seed, HardKit::Naming naming = HardKit::Naming::generated, double seconds = 2.0,
                                 bool room = true)
{
    HardKit::Options o;
    o.seed = seed;
    o.naming = naming;
    o.seconds = seconds;
    o.room = room;
    DemoSession::Options out;
    juce::String why;
    EXPECT_TRUE (HardKit::make (o, out, why)) << why << " (scripts/setup.sh installs hydrogen-drumkits)";
    return out;
}

const DemoSession::Mic& micNamed (const DemoSession& s, const juce::String& name)
{
    for (const auto& m : s.mics())
        if (m.name == name)
            return m;
    throw std::runtime_error ("no microphone " + name.toStdString());
}
} // namespace

TEST (SincDelay, ResamplesASineToAnotherRate)
{
    // 44.1 kHz to 48 kHz and back down: the same tone at the same times.
    struct Case
    {
        double from, to, hz;
    };
    for (const auto& c : { Case { 44100.0, 48000.0, 3000.0 }, Case { 48000.0, 44100.0, 1500.0 } })
    {
        SCOPED_TRACE (c.from);
        std::vector<float> in (8192);
        for (size_t i = 0; i < in.size(); ++i)
            in[i] = (float) std::sin (juce::MathConstants<double>::twoPi * c.hz * (double) i / c.from);
        const auto out = SincDelay::resample (in.data(), (int) in.size(), c.from, c.to);
        EXPECT_NEAR ((double) out.size(), in.size() * c.to / c.from, 1.0);
        double worst = 0.0;
        for (size_t k = 200; k + 200 < out.size(); ++k)
            worst = std::max (worst, std::abs (out[k] - std::sin (juce::MathConstants<double>::twoPi * c.hz * (double) k / c.to)));
        EXPECT_LT (worst, 1.0e-3);
    }
    EXPECT_TRUE (SincDelay::resample (nullptr, 10, 44100.0, 48000.0).empty());
}

TEST (HardKit, EightMicrophonesAsAnEngineerSetsThemUp)
{
    for (juce::uint32 seed = 1; seed <= (juce::uint32) HardKit::kSeeds; ++seed)
    {
        SCOPED_TRACE (seed);
        const DemoSession s (kitOptions (seed));
        ASSERT_EQ (s.mics().size(), 8u);
        auto names = HardKit::generatedNames();
        for (const auto& m : s.mics())
            EXPECT_TRUE (names.contains (m.name)) << m.name;
        EXPECT_EQ (micNamed (s, "Overheads").capsules.size(), 2u);
        EXPECT_EQ (micNamed (s, "Snare Bottom").polarity, -1);
        for (const auto& m : s.mics())
        {
            SCOPED_TRACE (m.name);
            if (! m.isClose())
                continue;
            // 5 to 45 cm from its own drum, and louder from it than from any other.
            const auto& own = m.capsules[0].arrivals[(size_t) m.ownDrum].front();
            EXPECT_GE (own.metres, 0.05);
            EXPECT_LE (own.metres, 0.4501);
            for (size_t d = 0; d < s.drums().size(); ++d)
            {
                if ((int) d != m.ownDrum)
                    EXPECT_GT (own.gain, 2.0 * m.capsules[0].arrivals[d].front().gain) << s.drums()[d].name;
            }
        }
        // The overheads hang nearest the hats; the two kick microphones about 30 cm apart.
        const auto& oh = micNamed (s, "Overheads").capsules[0].arrivals;
        for (size_t d = 0; d < s.drums().size(); ++d)
            if (d != 2)
                EXPECT_GT (oh[2].front().gain, oh[d].front().gain) << s.drums()[d].name;
        const double in = micNamed (s, "Kick In").capsules[0].arrivals[0].front().metres;
        const double out = micNamed (s, "Kick Out").capsules[0].arrivals[0].front().metres;
        EXPECT_NEAR (out - in, 0.29, 0.04);
    }
}

TEST (HardKit, EachSeedItsOwnSessionTheSameEveryTime)
{
    const DemoSession a (kitOptions (3)), again (kitOptions (3)), other (kitOptions (4));
    EXPECT_TRUE (same (a.render (0), again.render (0)));
    EXPECT_NE (a.options().tempoBpm, other.options().tempoBpm);
    EXPECT_NE (a.options().room.width, other.options().room.width);
    EXPECT_NE (a.mics()[0].arrival (0), other.mics()[0].arrival (0));
    // Lengths vary from seed to seed unless one is asked for.
    HardKit::Options o;
    DemoSession::Options x, y;
    juce::String why;
    o.seed = 1;
    ASSERT_TRUE (HardKit::make (o, x, why)) << why;
    o.seed = 2;
    ASSERT_TRUE (HardKit::make (o, y, why)) << why;
    EXPECT_EQ (x.seconds, 12.0);
    EXPECT_EQ (y.seconds, 20.0);
}

TEST (HardKit, NeutralNamesChangeNothingButTheNames)
{
    const DemoSession named (kitOptions (5)), neutral (kitOptions (5, HardKit::Naming::neutral));
    ASSERT_EQ (named.mics().size(), neutral.mics().size());
    for (size_t m = 0; m < named.mics().size(); ++m)
    {
        EXPECT_EQ (neutral.mics()[m].name, "Audio " + juce::String ((int) m + 1));
        EXPECT_EQ (neutral.mics()[m].fileName(), "Audio " + juce::String ((int) m + 1) + ".wav");
        EXPECT_EQ (neutral.mics()[m].ownDrum, named.mics()[m].ownDrum);
        EXPECT_EQ (neutral.mics()[m].arrival (2), named.mics()[m].arrival (2));
    }
    EXPECT_TRUE (same (neutral.render (3), named.render (3)));
}

TEST (HardKit, TheTruthHoldsEveryArrivalAtEveryCapsule)
{
    const DemoSession s (kitOptions (2));
    const auto dir = juce::File::createTempFile ("kit");
    juce::StringArray written;
    juce::String why;
    ASSERT_TRUE (s.write (dir, written, why)) << why;
    const auto truth = juce::JSON::parse (dir.getChildFile ("kit-truth.json"));
    EXPECT_EQ (truth["tool"].toString(), "kestrane-host kit");
    EXPECT_TRUE (truth["description"].toString().contains ("BJA_Pacific"));
    ASSERT_EQ (truth["mics"].size(), 8);
    ASSERT_EQ (truth["drums"].size(), 5);
    for (int m = 0; m < 8; ++m)
        for (int d = 0; d < 5; ++d)
        {
            const auto& a = truth["mics"][m]["arrivals"][d];
            EXPECT_EQ (a["drum"].toString(), s.drums()[(size_t) d].name);
            EXPECT_NEAR ((double) a["delaySamples"], s.mics()[(size_t) m].arrival ((size_t) d), 1.0e-3);
            EXPECT_EQ (a["capsules"].size(), (int) s.mics()[(size_t) m].capsules.size());
        }
    dir.deleteRecursively();
}

TEST (HardKit, MissingSamplesAreNamed)
{
    HardKit::Options o;
    o.samples = juce::File ("/nonexistent/drumkits");
    DemoSession::Options out;
    juce::String why;
    EXPECT_FALSE (HardKit::make (o, out, why));
    EXPECT_TRUE (why.contains ("hydrogen-drumkits")) << why;
}

// The kit end to end through the stand-in host, as `kestrane-host kit` runs it, on seeds
// whose pairs lock onto bleed (seed 5's Kick Out peaks on the hats' path against the
// overheads, seed 11's Room on an inverted floor reflection in the low band), whose kick
// cells are few (seed 1's Kick Out), whose Room correlates better than the overheads (seed
// 16) or whose Kick Out hears the hats so late that the overheads seem nearer to it (seed 22
// without the room), whatever the tracks are named and without the room: the whole truth. The reference stands back from
// every drum, every close microphone sits on its own drum's arrival difference, every
// polarity is right, one group.
TEST (HardKit, AlignedThroughTheHostOnEveryMicrophonesOwnDrum)
{
    juce::ScopedJuceInitialiser_GUI gui;
    const auto dir = juce::File::createTempFile ("kit-align");
    struct Case
    {
        juce::uint32 seed;
        HardKit::Naming naming;
        bool room;
    };
    const auto generated = HardKit::Naming::generated, neutral = HardKit::Naming::neutral;
    const Case cases[] = { { 5, generated, true }, { 5, neutral, true }, { 11, generated, true }, { 11, neutral, true },
                           { 2, neutral, false }, { 8, neutral, false }, { 1, generated, true }, { 16, neutral, true },
                           { 22, neutral, false } };
    for (const auto& c : cases)
    {
        const bool isNeutral = c.naming == neutral;
        const auto what = "seed " + std::to_string (c.seed) + (isNeutral ? ", neutral names" : "") + (c.room ? "" : ", no room");
        SCOPED_TRACE (what);
        const DemoSession s (kitOptions (c.seed, c.naming, 0.0, c.room));
        CliOptions o;
        o.command = CliOptions::Command::kit;
        o.quiet = true;
        o.neutralNames = isNeutral;
        o.noRoom = ! c.room;
        o.outDir = dir.getChildFile (juce::String (c.seed) + (isNeutral ? "n" : "g") + (c.room ? "" : "r")).getFullPathName();
        o.settingsDir = dir.getChildFile ("settings").getFullPathName();
        std::ostringstream out, err;
        SessionScore score;
        DemoCommand::runSession (s, o, DemoCommand::kKitTolerance, out, err, &score);
        ASSERT_GE (score.reference, 0) << out.str() << err.str();
        EXPECT_TRUE (score.ok) << score.summary() << "\n" << out.str();
        if (! isNeutral)
            EXPECT_EQ (score.mics[(size_t) score.reference].name, "Overheads");
    }
    dir.deleteRecursively();
}
