// The hard kit: real drum samples in a room, eight microphones set up as an
// engineer would, every seed its own session, and the truth each is scored on.
#include "grouping/NameHints.h"
#include "platform/host/DemoCommand.h"
#include "platform/host/HardKit.h"
#include "platform/host/SincDelay.h"

#include <juce_events/juce_events.h>

#include <gtest/gtest.h>

#include <cmath>
#include <iostream>
#include <set>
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
                                 bool room = true, bool wide = false)
{
    HardKit::Options o;
    o.seed = seed;
    o.naming = naming;
    o.seconds = seconds;
    o.room = room;
    o.wide = wide;
    DemoSession::Options out;
    juce::String why;
    EXPECT_TRUE (HardKit::make (o, out, why)) << why << " (scripts/setup.sh installs hydrogen-drumkits)";
    return out;
}

DemoSession::Options wideOptions (juce::uint32 seed, double seconds = 2.0, HardKit::Naming naming = HardKit::Naming::generated)
{
    return kitOptions (seed, naming, seconds, true, true);
}

/** The role (index into HardKit::wideNames()) a widened kit's microphone is named for, -1 for none. */
int roleOf (const juce::String& name)
{
    const auto variants = HardKit::wideNames();
    for (size_t r = 0; r < variants.size(); ++r)
        if (variants[r].contains (name))
            return (int) r;
    return -1;
}

/** Energy of a channel above `highHz` against below `lowHz`, dB (fourth-order filters). */
double bandRatioDb (const juce::AudioBuffer<float>& audio, int channel, double lowHz, double highHz)
{
    const auto energy = [&] (juce::IIRCoefficients c) {
        juce::IIRFilter a, b;
        a.setCoefficients (c);
        b.setCoefficients (c);
        std::vector<float> x (audio.getReadPointer (channel), audio.getReadPointer (channel) + audio.getNumSamples());
        a.processSamples (x.data(), (int) x.size());
        b.processSamples (x.data(), (int) x.size());
        double e = 0.0;
        for (const float v : x)
            e += (double) v * v;
        return e;
    };
    const double low = energy (juce::IIRCoefficients::makeLowPass (DemoSession::kSampleRate, lowHz));
    const double high = energy (juce::IIRCoefficients::makeHighPass (DemoSession::kSampleRate, highHz));
    return 10.0 * std::log10 (high / low);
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
                {
                    EXPECT_GT (own.gain, 2.0 * m.capsules[0].arrivals[d].front().gain) << s.drums()[d].name;
                }
            }
        }
        // The overheads hang nearest the hats; the two kick microphones about 30 cm apart.
        const auto& oh = micNamed (s, "Overheads").capsules[0].arrivals;
        for (size_t d = 0; d < s.drums().size(); ++d)
            if (d != 2)
            {
                EXPECT_GT (oh[2].front().gain, oh[d].front().gain) << s.drums()[d].name;
            }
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
    for (const bool wide : { false, true })
    {
        SCOPED_TRACE (wide ? "widened kit" : "classic kit");
        const DemoSession named (kitOptions (5, HardKit::Naming::generated, 2.0, true, wide)),
            neutral (kitOptions (5, HardKit::Naming::neutral, 2.0, true, wide));
        ASSERT_EQ (named.mics().size(), neutral.mics().size());
        for (size_t m = 0; m < named.mics().size(); ++m)
        {
            EXPECT_EQ (neutral.mics()[m].name, "Audio " + juce::String ((int) m + 1));
            EXPECT_EQ (neutral.mics()[m].fileName(), "Audio " + juce::String ((int) m + 1) + ".wav");
            EXPECT_EQ (neutral.mics()[m].ownDrum, named.mics()[m].ownDrum);
            EXPECT_EQ (neutral.mics()[m].arrival (2), named.mics()[m].arrival (2));
            EXPECT_EQ (neutral.mics()[m].latencySamples, named.mics()[m].latencySamples);
        }
        EXPECT_TRUE (same (neutral.render (3), named.render (3)));
    }
}

// The classic kit's draws did not move when the widened kit got its own: a seed's line-up,
// tempo, noise and latencies are what they were (its files are bit-identical too).
TEST (HardKit, TheClassicKitIsAsItWas)
{
    struct Case
    {
        juce::uint32 seed;
        double tempo, noiseDb;
        const char* order;
        double latencies[8];
    };
    const Case cases[] = {
        { 3, 126.8, -67.0, "Snare Bottom,Overheads,Kick Out,Kick In,Tom,Snare Top,Hi-Hat,Room", { 0, 0, 0, 0, 20, 0, 0, 18 } },
        { 12, 97.5, -61.0, "Hi-Hat,Kick In,Kick Out,Snare Top,Snare Bottom,Overheads,Tom,Room", { 0, 0, 0, 0, 0, 0, 32, 0 } },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.seed);
        const DemoSession s (kitOptions (c.seed, HardKit::Naming::generated, 0.0));
        EXPECT_EQ (s.options().tempoBpm, c.tempo);
        EXPECT_EQ (s.options().noiseDb, c.noiseDb);
        juce::StringArray names;
        for (size_t m = 0; m < s.mics().size(); ++m)
        {
            names.add (s.mics()[m].name);
            EXPECT_EQ (s.mics()[m].latencySamples, c.latencies[m]) << s.mics()[m].name;
        }
        EXPECT_EQ (names.joinIntoString (","), c.order);
    }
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

// Every name the widened kit writes reads to the plug-in's name rules as the classic kit's
// name for that microphone does (class, overhead or room rank, stereo side, also as a file
// name): the names vary, what they tell the system does not.
TEST (WideKit, EveryNameReadsAsTheClassicNameDoes)
{
    const auto classic = HardKit::generatedNames();
    const auto variants = HardKit::wideNames();
    ASSERT_EQ (variants.size(), (size_t) classic.size());
    // What the classic names tell: drums all but the room; the overheads rank as overheads, the room as a room.
    const int classes[] = { 1, 1, 1, 1, 1, 1, 1, 0 }, ranks[] = { 0, 0, 0, 0, 0, 0, 2, -1 };
    juce::StringArray all;
    for (size_t r = 0; r < variants.size(); ++r)
    {
        EXPECT_EQ (variants[r][0], classic[(int) r]);
        for (const auto& name : variants[r])
        {
            SCOPED_TRACE (name);
            EXPECT_FALSE (all.contains (name)) << "each name belongs to one microphone";
            all.add (name);
            const auto n = name.toStdString();
            EXPECT_EQ (ksm::instrumentClassOfName (n), classes[r]);
            EXPECT_EQ (ksm::overheadNameRank (n), ranks[r]);
            EXPECT_EQ (ksm::groups::stereoNameSide (n), 0);
            EXPECT_EQ (ksm::groups::stereoNameSide (n + ".wav"), 0);
        }
    }
}

// Over all its seeds the widened kit stays within the ranges it promises, and each half of the
// seeds (the one the rules are tuned on and the one that only checks them) reaches them all.
TEST (WideKit, EachHalfOfTheSeedsSpansTheRanges)
{
    const int roleDrums[] = { 0, 0, 1, 1, 2, 3 };
    for (int half = 0; half < 2; ++half)
    {
        SCOPED_TRACE (half == 0 ? "tuning half" : "check half");
        int spaced = 0, lateOverheads = 0, lateClose = 0, severalLate = 0, varied = 0;
        std::set<juce::String> kits;
        std::set<std::string> pickUps;
        double widestHat = 0.0;
        for (int seed = 1 + half * HardKit::kWideTuning; seed <= (half + 1) * HardKit::kWideTuning; ++seed)
        {
            SCOPED_TRACE (seed);
            const DemoSession s (wideOptions ((juce::uint32) seed));
            ASSERT_EQ (s.mics().size(), 8u);
            EXPECT_EQ (HardKit::kWideSeconds, 12.0);
            std::set<int> roles;
            int late = 0;
            for (const auto& m : s.mics())
            {
                SCOPED_TRACE (m.name);
                const int role = roleOf (m.name);
                ASSERT_GE (role, 0);
                roles.insert (role);
                varied += m.name != HardKit::generatedNames()[role];
                EXPECT_GE (m.latencySamples, 0.0);
                EXPECT_LE (m.latencySamples, 64.0);
                EXPECT_EQ (m.latencySamples, std::round (m.latencySamples));
                late += m.latencySamples > 0.0;
                if (role < 6)
                {
                    ASSERT_TRUE (m.isClose());
                    EXPECT_EQ (m.ownDrum, roleDrums[role]);
                    EXPECT_EQ (m.polarity, role == 3 ? -1 : 1);
                    const auto& own = m.capsules[0].arrivals[(size_t) m.ownDrum].front();
                    EXPECT_GE (own.metres, 0.05);
                    EXPECT_LE (own.metres, 0.4501);
                    lateClose += m.latencySamples >= 38.0 && m.latencySamples <= 61.0;
                    if (role == 2)
                    {
                        const double rear = m.capsules[0].rear;
                        pickUps.insert (rear < 0.15 ? "tight" : (rear < 0.45 ? "cardioid" : (rear < 0.9 ? "wide" : "omni")));
                    }
                }
                else if (role == 6)
                {
                    ASSERT_EQ (m.capsules.size(), 2u);
                    lateOverheads += m.latencySamples > 0.0;
                    const auto& l = m.capsules[0];
                    const auto& r = m.capsules[1];
                    const double apart = std::hypot (l.at.x - r.at.x, l.at.y - r.at.y, l.at.z - r.at.z);
                    if (apart == 0.0)
                        continue;
                    ++spaced;
                    EXPECT_GE (apart, 0.5);
                    EXPECT_LE (apart, 0.8);
                    // The kick about halfway between the capsules, the hats furthest from halfway.
                    std::vector<double> lr;
                    for (int d = 0; d < 4; ++d)
                        lr.push_back (std::abs (r.arrivals[(size_t) d].front().delaySamples - l.arrivals[(size_t) d].front().delaySamples));
                    EXPECT_LT (lr[0], 8.0);
                    EXPECT_EQ (std::max_element (lr.begin(), lr.end()) - lr.begin(), 2);
                    EXPECT_LT (lr[2], 60.0);
                    widestHat = std::max (widestHat, lr[2]);
                }
                else
                    EXPECT_FALSE (m.isClose());
            }
            EXPECT_EQ (roles.size(), 8u);
            severalLate += late >= 2;
            kits.insert (s.options().description.fromFirstOccurrenceOf ("'", false, false).upToFirstOccurrenceOf ("'", false, false));
        }
        EXPECT_GE (spaced, 12);
        EXPECT_LE (spaced, 20);
        EXPECT_GT (widestHat, 50.0) << "the widest pairs hear the hats some 55 samples apart";
        EXPECT_GE (lateOverheads, 1);
        EXPECT_GE (lateClose, 1) << "a close microphone some 40 to 60 samples late";
        EXPECT_GE (severalLate, 4);
        EXPECT_GT (varied, 40) << "names as engineers write them";
        EXPECT_EQ (kits, (std::set<juce::String> { "Audiophob", "BJA_Pacific", "ForzeeStereo", "The Black Pearl 1.0" }));
        EXPECT_EQ (pickUps.size(), 4u) << "tight cardioids, cardioids, wide cardioids and omnis";
    }
}

// A longer take of a seed is the same session going on: the same microphones at the same
// places and latencies, the same names, the groove of the short take first.
TEST (WideKit, ALongerTakeOfASeedGoesOnWithTheSameGroove)
{
    const DemoSession::Options shortTake = wideOptions (7, 0.0), longTake = wideOptions (7, 40.0);
    EXPECT_EQ (shortTake.seconds, 12.0);
    EXPECT_EQ (longTake.seconds, 40.0);
    ASSERT_EQ (shortTake.lineUp.size(), longTake.lineUp.size());
    for (size_t m = 0; m < shortTake.lineUp.size(); ++m)
    {
        EXPECT_EQ (shortTake.lineUp[m].name, longTake.lineUp[m].name);
        EXPECT_EQ (shortTake.lineUp[m].latencySamples, longTake.lineUp[m].latencySamples);
        EXPECT_EQ (shortTake.lineUp[m].capsules[0].arrivals[2].front().delaySamples,
                   longTake.lineUp[m].capsules[0].arrivals[2].front().delaySamples);
    }
    EXPECT_EQ (shortTake.tempoBpm, longTake.tempoBpm);
    ASSERT_EQ (shortTake.sounds.size(), longTake.sounds.size());
    const auto upTo = (size_t) (11.0 * DemoSession::kSampleRate); // the short take's last hits are cut at its end
    for (size_t d = 0; d < shortTake.sounds.size(); ++d)
    {
        SCOPED_TRACE (d);
        ASSERT_GE (longTake.sounds[d].size(), upTo);
        EXPECT_TRUE (std::equal (shortTake.sounds[d].begin(), shortTake.sounds[d].begin() + (long) upTo, longTake.sounds[d].begin()));
        // And it goes on playing.
        double after = 0.0;
        for (size_t i = (size_t) (13.0 * DemoSession::kSampleRate); i < longTake.sounds[d].size(); ++i)
            after += std::abs (longTake.sounds[d][i]);
        EXPECT_GT (after, 0.0);
    }
}

// What a Kick Out hears of the hats and the snare above 4 kHz against its kick below 200 Hz:
// with omnis in an open room only 12 to 16.5 dB less, with tight cardioids more than that; and
// its kick is the loudest drum it hears, whatever its pattern.
TEST (WideKit, OmniKickOutsHearTheBleedAFewDecibelsBelowTheKick)
{
    double lowest = 0.0, highest = -100.0;
    int omnis = 0, tight = 0;
    for (juce::uint32 seed = 1; seed <= (juce::uint32) HardKit::kWideSeeds; ++seed)
    {
        const auto o = wideOptions (seed, 0.0);
        const bool omni = o.description.contains ("omnis"), cardioid = o.description.contains ("tight cardioids");
        if (! omni && ! (cardioid && tight < 3))
            continue;
        SCOPED_TRACE (seed);
        const DemoSession s (o);
        for (size_t m = 0; m < s.mics().size(); ++m)
            if (roleOf (s.mics()[m].name) == 1)
            {
                const double db = bandRatioDb (s.render (m), 0, 200.0, 4000.0);
                if (omni)
                {
                    ++omnis;
                    lowest = std::min (lowest, db);
                    highest = std::max (highest, db);
                    EXPECT_GE (db, -16.5);
                    EXPECT_LE (db, -12.0);
                }
                else
                {
                    ++tight;
                    EXPECT_LT (db, -16.5);
                }
                const auto& capsule = s.mics()[m].capsules.front();
                const auto heard = [&] (size_t d) { return capsule.arrivals[d].front().gain * s.drums()[d].level; };
                for (size_t d = 1; d < s.drums().size(); ++d)
                    EXPECT_GT (heard (0), heard (d)) << s.drums()[d].name;
            }
    }
    EXPECT_GE (omnis, 6);
    std::cout << "omni Kick Out, above 4 kHz against below 200 Hz: " << lowest << " to " << highest << " dB over " << omnis
              << " seeds\n";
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
        {
            EXPECT_EQ (score.mics[(size_t) score.reference].name, "Overheads");
        }
    }
    dir.deleteRecursively();
}

// The widened kit end to end through the stand-in host, as `kestrane-host kit --wide` runs it,
// on tuning seeds whose close microphones locked onto another drum's path or made themselves
// the reference: a spaced pair whose kick microphone has a converter's latency of 63 samples
// (seed 19, named "Audio 1" ... "Audio 8"), a spaced pair with latencies on the overheads and the
// hi-hat and no room (seed 5), omnis in an open room around a spaced pair (seed 14) and a
// coincident one (seed 11), a three-minute take of a spaced pair with three latencies
// (seed 2), and a three-minute take with four latencies, the overheads' among them, named
// "Audio 1" ... "Audio 7", whose refined pairs close most triangles on the loudest drums
// (seed 26, of the check half: there the overheads lost the reference to a close microphone),
// and a tom whose one fill ends between the two windows a 12 s pair reads, its own cells
// holding the kick it sits over (seed 3, neutral names, no room; 1.3 samples off the tom's
// path): the whole truth, against the overheads' reference channel.
TEST (WideKit, AlignedThroughTheHostOnEveryMicrophonesOwnDrum)
{
    juce::ScopedJuceInitialiser_GUI gui;
    const auto dir = juce::File::createTempFile ("wide-kit-align");
    struct Case
    {
        juce::uint32 seed;
        HardKit::Naming naming;
        bool room;
        double seconds;
    };
    const auto generated = HardKit::Naming::generated, neutral = HardKit::Naming::neutral;
    const Case cases[] = { { 19, neutral, true, 0.0 }, { 5, neutral, false, 0.0 }, { 14, generated, true, 0.0 },
                           { 11, neutral, true, 0.0 }, { 2, generated, true, 180.0 }, { 26, neutral, false, 180.0 },
                           { 3, neutral, false, 0.0 } };
    for (const auto& c : cases)
    {
        const bool isNeutral = c.naming == neutral;
        const auto what = "seed " + std::to_string (c.seed) + (isNeutral ? ", neutral names" : "") + (c.room ? "" : ", no room")
                          + (c.seconds > 0.0 ? ", " + std::to_string ((int) c.seconds) + " s" : "");
        SCOPED_TRACE (what);
        const DemoSession s (kitOptions (c.seed, c.naming, c.seconds, c.room, true));
        CliOptions o;
        o.command = CliOptions::Command::kit;
        o.quiet = true;
        o.neutralNames = isNeutral;
        o.noRoom = ! c.room;
        o.wide = true;
        o.seconds = c.seconds;
        o.outDir = dir.getChildFile (juce::String (c.seed) + (isNeutral ? "n" : "g") + (c.room ? "" : "r")).getFullPathName();
        std::ostringstream out, err;
        SessionScore score;
        DemoCommand::runSession (s, o, DemoCommand::kKitTolerance, out, err, &score);
        ASSERT_GE (score.reference, 0) << out.str() << err.str();
        EXPECT_TRUE (score.ok) << score.summary() << "\n" << out.str();
        EXPECT_EQ (s.mics()[(size_t) score.reference].capsules.size(), 2u) << "the overheads are the reference";
    }
    dir.deleteRecursively();
}
