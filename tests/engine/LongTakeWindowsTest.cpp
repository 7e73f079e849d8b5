// Long takes are measured on a spread of their windows: which windows are
// taken, that a take of no more windows is measured exactly as before, that
// the content hash and the thumbnail still read every window, and that a whole
// analysis gives the delays, polarities and groups of every window.
#include "engine/AlignmentEngine.h"
#include "measure/WindowChoice.h"
#include "platform/host/Fixtures.h"
#include "platform/host/Host.h"
#include "tests/engine/HostDocument.h"
#include "tests/engine/SessionHarness.h"
#include "tests/support/LogReader.h"

#include <juce_events/juce_events.h>

#include <gtest/gtest.h>

#include <cmath>

namespace
{
using Engine = ksm::AlignmentEngine;
namespace fixtures = kplat::host::fixtures;
constexpr double fs = fixtures::kRate;

// Windows of 1000 samples laid end to end, so that startsOf() can turn a start back into its
// index.
ksm::WindowList grid (int count)
{
    ksm::WindowList w;
    for (int i = 0; i < count; ++i)
        w.push_back ({ (juce::int64) i * 1000, 1000 });
    return w;
}

// Works only on windows from grid(): a start of 19000 gives 19.
std::vector<juce::int64> startsOf (const ksm::WindowList& w)
{
    std::vector<juce::int64> s;
    for (const auto& [start, length] : w)
        s.push_back (start / 1000);
    return s;
}

TEST (LongTakeWindows, AreSpreadOverTheWindowsThatHoldSound)
{
    const std::vector<double> full (36, 1.0);
    std::vector<double> firstHalfEmpty (36, 0.5);
    // Faint rather than zero, so the case shows that nearly silent windows are passed over too.
    std::fill (firstHalfEmpty.begin(), firstHalfEmpty.begin() + 18, 1e-4);
    std::vector<double> fewFull (36, 0.0);
    for (const int i : { 3, 9, 20 })
        fewFull[(size_t) i] = 0.8;
    fewFull[30] = 5e-4; // below the empty share, the fullest of the rest
    fewFull[31] = 2e-4;

    struct Case
    {
        const char* what;
        // A cap of 0 stands for no limit.
        int count, cap;
        std::vector<double> fullness;
        std::vector<juce::int64> expected;
    };
    // Pick k of 12 lies at 35 * k / 11, rounded: k = 3 gives 9.5 and so window 10. With the first
    // 18 windows empty the same spacing runs over the other 18, where k = 1 gives 18 + 17 / 11 =
    // 19.5 and so window 20.
    const std::vector<Case> cases {
        { "no more windows than the cap: every one", 12, 12, std::vector<double> (12, 0.0), startsOf (grid (12)) },
        { "no cap: every one", 36, 0, full, startsOf (grid (36)) },
        { "a full take: evenly from the first to the last", 36, 12, full, { 0, 3, 6, 10, 13, 16, 19, 22, 25, 29, 32, 35 } },
        { "empty windows are passed over", 36, 12, firstHalfEmpty, { 18, 20, 21, 23, 24, 26, 27, 29, 30, 32, 33, 35 } },
        { "fewer full windows than the cap: then the fullest of the rest, in order", 36, 5, fewFull, { 3, 9, 20, 30, 31 } },
        { "one window", 36, 1, full, { 0 } },
    };
    for (const auto& c : cases)
        EXPECT_EQ (startsOf (ksm::spreadWindows (grid (c.count), c.fullness, c.cap)), c.expected) << c.what;
}

TEST (LongTakeWindows, FullnessIsTheLessFullOfTheTwoSignals)
{
    // Each list is scaled by its own maximum and the smaller value is kept: { 1, 0.5, 0.25 } and {
    // 0.1, 1, 1 } give { 0.1, 0.5, 0.25 }.
    EXPECT_EQ (ksm::sharedFullness ({ 4.0, 2.0, 1.0 }, { 1.0, 10.0, 10.0 }), (std::vector<double> { 0.1, 0.5, 0.25 }));
    // A maximum of 0 must give zeros, not the result of 0 / 0.
    EXPECT_EQ (ksm::sharedFullness ({ 0.0, 0.0 }, { 1.0, 2.0 }), (std::vector<double> { 0.0, 0.0 })) << "one side silent throughout";
    const std::vector<float> x { 1.0f, -3.0f };
    EXPECT_EQ (ksm::meanSquare (x.data(), x.size()), 5.0);
    // No samples count as silence, without a division by zero.
    EXPECT_EQ (ksm::meanSquare (x.data(), 0), 0.0);
}

//==============================================================================
/** `a` moved later by `delay` samples, with the given polarity. */
juce::AudioBuffer<float> delayed (const juce::AudioBuffer<float>& a, int delay, float polarity)
{
    juce::AudioBuffer<float> b (a.getNumChannels(), a.getNumSamples());
    // The loop below starts at `delay`, so the silence in front comes from here. A negative delay
    // would make it write before the buffer.
    b.clear();
    for (int c = 0; c < a.getNumChannels(); ++c)
        for (int i = delay; i < a.getNumSamples(); ++i)
            b.setSample (c, i, polarity * a.getSample (c, i - delay));
    return b;
}

/** Two tracks of one take each, the second 10 samples later and inverted; `silentFor` seconds
    of silence open both. */
struct TwoTakes
{
    // The order counts: the session is built in full, the engine takes it over, its thread is
    // stopped, and only then are the objects loaded by hand.
    TwoTakes (double seconds, double silentFor)
    {
        ksmtest::clearLog();
        host.loadPlugIn (fixtures::recordingPlugIn());
        auto a = fixtures::signal (seconds, 1, 3);
        // Cleared before the second track is derived from it, so both open silent and the sound in
        // B starts 10 samples after that in A.
        a.clear (0, (int) (silentFor * fs));
        srcA = host.addSourceFromBuffer ("src-a", "Close", a, fs);
        srcB = host.addSourceFromBuffer ("src-b", "Room", delayed (a, 10, -1.0f), fs);
        ra = host.addRegion (host.addTrack ("Close"), srcA, 0.0, 0.0, seconds, juce::String ("close"));
        rb = host.addRegion (host.addTrack ("Room"), srcB, 0.0, 0.0, seconds, juce::String ("room"));
        engine.documentChanged (*host.document(), false, false);
        // Measured on the test's thread, not racing the engine loop over the cancel flag.
        engine.shutdown();
        for (auto& [region, o] : engine.objects)
        {
            ksm::RobustResult lr;
            bool stereo = false;
            std::shared_ptr<const ksm::SpecAccum> spectrum;
            // The pair test needs only the content hash, which keys the cache, and the analysed
            // flag. The channel results go into locals and are dropped.
            if (engine.loadObject (o.audioSource, o.sourceStart, o.length, o.sampleRate, lr, stereo, o.contentHash, spectrum))
                o.analysed = true;
        }
        // A static pointer into this fixture's engine. The destructor has to reset it, or it would
        // outlive the flag it points at.
        Engine::tlsCancel = &engine.cancelFlag;
    }

    ~TwoTakes() { Engine::tlsCancel = nullptr; }

    /** The pair measured afresh with `cap` windows at most. */
    Engine::CacheEntry measured (int cap)
    {
        {
            // Without this the second call could be answered with the windows of the first. The
            // lock is held for the clearing only.
            const ksm::EngineScopedLock cl (engine.cacheLock);
            engine.fullPairCache.clear();
        }
        engine.longTakeWindows = cap;
        engine.analyseBoth (engine.objects.at (ra), engine.objects.at (rb));
        const auto& a = engine.objects.at (ra);
        const auto& b = engine.objects.at (rb);
        // The 0 is the distance between the two starts, as both regions begin at 0 s. The entry is
        // returned as a copy, so it survives the clearing in the next call, and at() throws if the
        // pair was not stored.
        return engine.fullPairCache.at ({ a.contentHash, b.contentHash, 0, ksm::kFullWindowKey });
    }

    // Members are destroyed in reverse order, so being declared first keeps this alive until the
    // engine and the host are gone.
    juce::ScopedJuceInitialiser_GUI gui;
    kplat::host::Host host;
    Engine engine;
    ksm::ARAAudioSource* srcA = nullptr;
    ksm::ARAAudioSource* srcB = nullptr;
    ksm::ARAPlaybackRegion* ra = nullptr;
    ksm::ARAPlaybackRegion* rb = nullptr;
};

TEST (LongTakeWindows, ATakeOfNoMoreWindowsIsMeasuredAsBefore)
{
    // A minute: twelve 5 s windows, the cap's number.
    TwoTakes t (60.0, 0.0);
    const auto capped = t.measured (12);
    const auto every = t.measured (0);
    ASSERT_EQ (capped.windowEntries.size(), 12u);
    ASSERT_EQ (every.windowEntries.size(), 12u);
    const auto& x = capped.result;
    const auto& y = every.result;
    // Compared exactly: twelve windows reach the cap without passing it, so both calls must
    // measure the same windows in the same way.
    EXPECT_EQ (x.lag, y.lag);
    EXPECT_EQ (x.polarity, y.polarity);
    EXPECT_EQ (x.similarity, y.similarity);
    EXPECT_EQ (x.sharpness, y.sharpness);
    EXPECT_EQ (x.frames, y.frames);
    EXPECT_EQ (x.pairClass, y.pairClass);
    EXPECT_EQ (x.attackTime.attackMedian, y.attackTime.attackMedian);
    for (size_t i = 0; i < 12; ++i)
        EXPECT_EQ (capped.windowEntries[i].first, every.windowEntries[i].first);
}

TEST (LongTakeWindows, ALongTakeIsMeasuredOnTwelveOfItsWindowsThatHoldSound)
{
    // Ninety seconds, the first twenty silent: 18 windows 5 s apart, the first four empty.
    TwoTakes t (90.0, 20.0);
    const auto capped = t.measured (12);
    ASSERT_EQ (capped.windowEntries.size(), 12u);
    for (const auto& [centre, window] : capped.windowEntries)
    {
        // The centre less half a window is the window's start. Fourteen of the eighteen windows
        // hold sound, more than the cap, so no empty one is needed to make up twelve.
        EXPECT_GE (centre - 2.5 * fs, 20.0 * fs) << "a window that holds sound";
        EXPECT_GT (window.frames, 0);
    }
    EXPECT_NEAR (capped.result.lag, 10.0, 0.05);
    EXPECT_EQ (capped.result.polarity, -1);
    // The cap lowers the number of windows, not the overlap, which is still the whole 90 s.
    EXPECT_EQ (ksmtest::logLinesStarting ("   pair 'close'@0.000 x 'room'@0.000: overlap 90.00 s, windows 12 read-fail 0").size(), 1u);

    const auto every = t.measured (0);
    EXPECT_EQ (every.windowEntries.size(), 18u);
    EXPECT_NEAR (every.result.lag, capped.result.lag, 0.01);
    EXPECT_EQ (every.result.polarity, capped.result.polarity);
}

//==============================================================================
TEST (LongTakeWindows, AStereoTakeKeepsItsHashAndThumbnailAndItsChannelRelation)
{
    // 75 s: fifteen windows, of which the left/right analysis takes twelve.
    const auto left = fixtures::signal (75.0, 1, 5);
    juce::AudioBuffer<float> audio (2, left.getNumSamples());
    audio.clear();
    audio.copyFrom (0, 0, left, 0, 0, left.getNumSamples());
    audio.copyFrom (1, 5, left, 0, 0, left.getNumSamples() - 5);
    ksmtest::HostDocument doc;
    auto* source = doc.source (audio);

    struct Load
    {
        ksm::RobustResult lr;
        bool stereo = false;
        juce::uint64 hash = 0;
        std::shared_ptr<const ksm::SpecAccum> spectrum;
        std::vector<std::pair<double, double>> points;
        std::vector<float> peak, rms;
    };
    std::vector<Load> loads;
    for (const int cap : { 12, 0 })
    {
        // Cleared in each pass, so that the count below concerns this cap alone.
        ksmtest::clearLog();
        Engine e;
        e.longTakeWindows = cap;
        Load l;
        ASSERT_TRUE (e.loadObject (source, 0, audio.getNumSamples(), fs, l.lr, l.stereo, l.hash, l.spectrum, &l.points,
                                   &l.peak, &l.rms));
        EXPECT_EQ (ksmtest::logLinesStarting ("   load: L/R analysis on 12 of 15 windows").size(), cap == 12 ? 1u : 0u);
        loads.push_back (std::move (l));
    }
    const auto& capped = loads[0];
    const auto& every = loads[1];
    // The hash and the thumbnail read every window whatever the cap, so they are compared exactly.
    // The lag comes from twelve windows against fifteen and may differ by up to 0.01.
    EXPECT_EQ (capped.hash, every.hash) << "stored archives key on it";
    EXPECT_EQ (capped.peak, every.peak);
    EXPECT_EQ (capped.rms, every.rms);
    EXPECT_NEAR (capped.lr.lag, 5.0, 0.25);
    EXPECT_NEAR (capped.lr.lag, every.lr.lag, 0.01);
    EXPECT_EQ (capped.lr.polarity, every.lr.polarity);
    EXPECT_EQ (capped.lr.pairClass, every.lr.pairClass);
    EXPECT_EQ (capped.points.size(), 12u) << "one point per confident window analysed";
    EXPECT_EQ (every.points.size(), 15u);
}

//==============================================================================
/** A kit of six microphones in a room, 75 s: every pair offers 15 windows. */
const kplat::host::MicSession& longKit()
{
    // Built on the first call and then kept, so the capped and the uncapped pass run on the same
    // audio.
    static const auto s = kplat::host::MicSession::kit (6, 75.0, 2);
    return s;
}

TEST (LongTakeWindows, AWholeAnalysisGivesTheDelaysPolaritiesAndGroupsOfEveryWindow)
{
    // Keyed by track name, because each pass has a harness of its own and its track keys end with
    // it.
    std::map<std::string, ksm::TrackState> capped, every;
    for (const int cap : { 12, 0 })
    {
        ksmtest::SessionHarness h (8);
        // Set before the session is opened, ahead of its analysis.
        h.engine().longTakeWindows = cap;
        h.open (longKit());
        ASSERT_TRUE (h.settleAndAnalyse()) << ksmtest::SessionHarness::joined (ksmtest::logRecords());
        const auto pairs = ksmtest::logLinesStarting ("   pair '");
        ASSERT_FALSE (pairs.empty());
        for (const auto& line : pairs)
            EXPECT_NE (line.find (cap == 12 ? ", windows 12 read-fail" : ", windows 15 read-fail"), std::string::npos) << line;

        const int ref = h.referenceMic();
        ASSERT_GE (ref, 0);
        const auto states = h.states();
        for (size_t m = 0; m < h.tracks.size(); ++m)
        {
            const auto& t = states.at (h.tracks[m]);
            (cap == 12 ? capped : every)[t.name.toStdString()] = t;
            // The reference is left out because the other delays are counted from it.
            if ((int) m != ref)
            {
                // Held against the delay the session was built with, so an error common to both
                // passes would show here and not in the comparison below.
                EXPECT_NEAR (t.delay, longKit().delayAgainst (m, (size_t) ref), 0.25) << t.name;
            }
        }
    }

    ASSERT_EQ (capped.size(), every.size());
    for (const auto& [name, a] : every)
    {
        SCOPED_TRACE (name);
        // at() throws for an unknown name. Together with the equal sizes this proves that both
        // passes hold the same tracks.
        const auto& c = capped.at (name);
        EXPECT_EQ (c.alignment.group, a.alignment.group);
        EXPECT_EQ (c.alignment.grouped, a.alignment.grouped);
        EXPECT_EQ (c.alignment.isReference, a.alignment.isReference);
        EXPECT_EQ (c.polarity, a.polarity);
        EXPECT_EQ (c.delayApplied, a.delayApplied);
        EXPECT_NEAR (c.delay, a.delay, 0.01);
    }
}
} // namespace
