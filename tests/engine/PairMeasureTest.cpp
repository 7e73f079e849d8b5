/*
 * Measures the lag and polarity between two objects through a simulated host, with a known answer:
 * the second signal is the first one, 10 samples later and inverted. The fixture mirrors the
 * document into an engine, stops the engine's thread and loads both objects, since the pair caches
 * are keyed by the content hashes that loading yields. Each test then works on its own thread and
 * judges the outcome by the caches, the log lines and the number of reads the host has served. An
 * unchanged read count is the proof that an answer came from memory.
 */
#include "engine/AlignmentEngine.h"
#include "platform/host/Fixtures.h"
#include "platform/host/Host.h"
#include "tests/support/LogReader.h"

#include <juce_events/juce_events.h>

#include <gtest/gtest.h>

namespace
{
using Engine = ksm::AlignmentEngine;
namespace fixtures = kplat::host::fixtures;

constexpr double fs = fixtures::kRate;

/** `a` moved later by `delay` samples, with the given polarity. */
juce::AudioBuffer<float> delayed (const juce::AudioBuffer<float>& a, int delay, float polarity)
{
    juce::AudioBuffer<float> b (a.getNumChannels(), a.getNumSamples());
    b.clear();
    // Starts at delay, so the first samples stay silent and the last ones of `a` fall off the end;
    // the length is kept. With delay 10, sample 10 of the copy is sample 0 of `a`. The delay must
    // not be negative.
    for (int c = 0; c < a.getNumChannels(); ++c)
        for (int i = delay; i < a.getNumSamples(); ++i)
            b.setSample (c, i, polarity * a.getSample (c, i - delay));
    return b;
}

/** A document of two tracks with one object each, mirrored into an engine and loaded. */
class TwoTracks : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ksmtest::clearLog();
        ASSERT_TRUE (host.loadPlugIn (fixtures::recordingPlugIn()));
        const auto a = fixtures::signal (seconds, 1, 3);
        srcA = host.addSourceFromBuffer ("src-a", "Close", a, fs);
        srcB = host.addSourceFromBuffer ("src-b", "Room", delayed (a, 10, -1.0f), fs);
        auto* t1 = host.addTrack ("Close");
        auto* t2 = host.addTrack ("Room");
        ra = host.addRegion (t1, srcA, 0.0, 0.0, seconds, juce::String ("close"));
        rb = host.addRegion (t2, srcB, 0.0, 0.0, seconds, juce::String ("room"));
        engine.documentChanged (*host.document(), false, false);
        // The walk starts the engine thread; these tests measure on their own
        // thread and must not race its loop over the cancel flag.
        engine.shutdown();
        ASSERT_EQ (engine.objects.size(), 2u);
        for (auto& [region, o] : engine.objects)
            ASSERT_TRUE (loaded (o));
        // The pointer is static and outlives the fixture, so TearDown has to reset it before the
        // engine that owns the flag is destroyed.
        Engine::tlsCancel = &engine.cancelFlag;
    }

    void TearDown() override
    {
        Engine::tlsCancel = nullptr;
        engine.cancelFlag = false;
    }

    // Keeps only the hash and the loaded mark; the other results of the load are dropped. If the
    // load fails, the object stays as it was.
    bool loaded (Engine::Source& o)
    {
        ksm::RobustResult lr;
        bool stereo = false;
        juce::uint64 hash = 0;
        std::shared_ptr<const ksm::SpecAccum> spectrum;
        if (! engine.loadObject (o.audioSource, o.sourceStart, o.length, o.sampleRate, lr, stereo, hash, spectrum))
            return false;
        o.contentHash = hash;
        o.analysed = true;
        return true;
    }

    const Engine::Source& a() { return engine.objects.at (ra); }
    const Engine::Source& b() { return engine.objects.at (rb); }
    juce::int64 reads() { return host.readCalls (srcA) + host.readCalls (srcB); }

    static constexpr double seconds = 12.0;
    // Members are destroyed from the last to the first: the engine goes before the host whose
    // document it mirrors, and the JUCE initialiser goes after both.
    juce::ScopedJuceInitialiser_GUI gui;
    kplat::host::Host host;
    Engine engine;
    ksm::ARAAudioSource* srcA = nullptr;
    ksm::ARAAudioSource* srcB = nullptr;
    ksm::ARAPlaybackRegion* ra = nullptr;
    ksm::ARAPlaybackRegion* rb = nullptr;
};

TEST_F (TwoTracks, LoadingThroughTheHostReader)
{
    const auto created = ksmtest::logLinesStarting ("   load: reader create");
    ASSERT_EQ (created.size(), 2u);
    // 12 s at 48000 samples per second are 576000 samples.
    EXPECT_EQ (created[0], "   load: reader create (source 576000 smp, 1 ch, access 1)");
    EXPECT_NE (a().contentHash, b().contentHash);

    // Withdrawn access: the reader is not valid.
    ksmtest::clearLog();
    host.withdrawSampleAccess (srcA);
    // a() gives a const object and loaded() needs one it may write to. The copy also keeps the
    // fixture's own object out of the failing load.
    auto copy = a();
    EXPECT_FALSE (loaded (copy));
    EXPECT_EQ (ksmtest::logLinesStarting ("   load: reader INVALID").size(), 1u);
    host.restoreSampleAccess (srcA);
}

TEST_F (TwoTracks, MeasuredOnceAndAnsweredBothWays)
{
    engine.analyseBoth (a(), b());
    // One measurement stores two entries, the pair and its mirror, which is why the log below
    // shows a single pair line.
    ASSERT_EQ (engine.fullPairCache.size(), 2u);
    const auto& direct = engine.fullPairCache.at ({ a().contentHash, b().contentHash, 0, 60 });
    // The lag is positive when the second object of the key is the later one, so the reversed key
    // has about -10.
    EXPECT_NEAR (direct.result.lag, 10.0, 0.5);
    EXPECT_EQ (direct.result.polarity, -1);
    EXPECT_GT (direct.result.similarity, 0.9);
    EXPECT_EQ (direct.windowEntries.size(), 2u) << "12 s: two 5 s windows";

    const auto lines = ksmtest::logLinesStarting ("   pair 'close'@0.000 x 'room'@0.000: overlap 12.00 s, windows 2 read-fail 0");
    EXPECT_EQ (lines.size(), 1u);

    const auto before = reads();
    const auto mirrored = engine.analyseEntry (b(), a());
    EXPECT_EQ (reads(), before) << "the reversed pair reads nothing";
    // The tolerance is this tight because the mirror is derived, not measured: the lag changes its
    // sign, while an inversion looks the same from both sides.
    EXPECT_NEAR (mirrored.result.lag, -direct.result.lag, 1e-12);
    EXPECT_EQ (mirrored.result.polarity, -1);

    engine.analyseBoth (a(), b());
    EXPECT_EQ (reads(), before) << "a measured pair is not measured again";
}

TEST_F (TwoTracks, ReadFailureStoresNothingAndAsksForAnotherAnalysis)
{
    host.failReads (srcB, { 0, {}, 1 });
    engine.analyseBoth (a(), b());
    // One failed window spoils the whole pair. Storing the rest would make the pair count as
    // measured, and it would not be read again.
    EXPECT_TRUE (engine.fullPairCache.empty());
    EXPECT_TRUE (engine.pairReadFailed.load());
    const auto lines = ksmtest::logLinesStarting ("   pair '");
    ASSERT_EQ (lines.size(), 1u);
    EXPECT_NE (lines[0].find ("read-fail 1"), std::string::npos) << lines[0];
    EXPECT_NE (lines[0].find ("[host read failures]"), std::string::npos) << lines[0];
}

TEST_F (TwoTracks, CancelledMeasurementChangesNoCache)
{
    struct Case
    {
        const char* what;
        // Whether the readers on this thread can see the raised flag. If not, they read on, and
        // the cancel takes effect only after some reads were made.
        bool readersSeeTheFlag;
    };
    const Case cases[] = {
        { "stopped while measuring: the windows read so far are dropped", false },
        { "stopped before the first window: nothing is read", true },
    };
    for (const auto& c : cases)
    {
        // Windows kept from an earlier run could answer without the host, and the first case
        // expects the read count to rise.
        engine.windowReadCache.clear();
        // Set beforehand to show that the call clears it: a cancelled measurement is not a failed
        // read and must not ask for another analysis.
        engine.pairReadFailed = true;
        engine.cancelFlag = true;
        Engine::tlsCancel = c.readersSeeTheFlag ? &engine.cancelFlag : nullptr;
        const auto before = reads();

        engine.analyseBoth (a(), b());
        const auto entry = engine.analyseEntry (a(), b());

        EXPECT_TRUE (engine.fullPairCache.empty()) << c.what;
        EXPECT_TRUE (engine.heardPairCache.empty()) << c.what;
        EXPECT_EQ (entry.result.frames, 0) << c.what;
        EXPECT_FALSE (engine.pairReadFailed.load()) << c.what;
        if (c.readersSeeTheFlag)
            EXPECT_EQ (reads(), before) << c.what;
        else
            EXPECT_GT (reads(), before) << c.what;
    }
}

TEST_F (TwoTracks, HeardPassMeasuresOverHeardWindowsIntoTheHeardCache)
{
    engine.maskPassTrack = a().track;
    // The first 7 of the 12 seconds, 7 * 48000 = 336000 samples. With a track set for this pass,
    // analyseBoth stores its results in the heard cache and leaves the full one alone.
    engine.maskPassHeard.add (0, (juce::int64) (7 * fs));

    engine.analyseBoth (a(), b());
    EXPECT_TRUE (engine.fullPairCache.empty());
    ASSERT_EQ (engine.heardPairCache.size(), 2u) << "the pair and its mirror";
    const auto& heard = engine.heardPairCache.at ({ a().contentHash, b().contentHash, 0 });
    EXPECT_NEAR (heard.result.lag, 10.0, 0.5);
    EXPECT_EQ (ksmtest::logLinesStarting ("      (live: ").size(), 1u);

    const auto before = reads();
    engine.analyseBoth (a(), b());
    EXPECT_EQ (reads(), before) << "found in the heard cache";
}
} // namespace
