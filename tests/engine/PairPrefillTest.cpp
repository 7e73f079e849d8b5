// The pair prefill on an engine laid out by hand with the stand-in host's
// audio: two microphones of a kit, each cut into takes, analysed once; then
// some of their object pairs are forgotten and the prefill measures (or
// counts) what is missing, on its worker threads or one by one, with the bars
// and passProgress the window reads, and with stops, failing reads and a
// measurement that throws.
#include "platform/host/MicSession.h"
#include "tests/engine/PassFixture.h"

#include <gtest/gtest.h>

#include <thread>

namespace
{
using ksmtest::EnginePass;
using ksmtest::regionKey;
using ksmtest::trackKey;

constexpr int kTakes = 10;
constexpr double kTakeSeconds = 1.2;
constexpr int kCapMs = 60000;

/** The kit's two microphones, rendered once. */
const std::vector<juce::AudioBuffer<float>>& kitAudio()
{
    static const auto audio = kplat::host::MicSession::kit (2, kTakes * kTakeSeconds, 5).renderAll();
    return audio;
}

/** Waits (up to the cap) until `done` answers true. */
bool waitUntil (const std::function<bool()>& done)
{
    const auto cap = juce::Time::getMillisecondCounter() + kCapMs;
    while (! done())
    {
        if (juce::Time::getMillisecondCounter() > cap)
            return false;
        std::this_thread::yield();
    }
    return true;
}

/** Track 0 ("Close") and track 1 ("Room") with ten consecutive takes each, analysed. */
struct Takes
{
    explicit Takes (int hardwareThreads) : p (hardwareThreads)
    {
        p.track (0, "Close");
        p.track (1, "Room");
        const auto n = (int) std::lround (kTakeSeconds * 48000.0);
        for (int m = 0; m < 2; ++m)
            for (int k = 0; k < kTakes; ++k)
            {
                juce::AudioBuffer<float> take (1, n);
                take.copyFrom (0, 0, kitAudio()[(size_t) m], 0, k * n, n);
                p.object (object (m, k), m, take, kTakeSeconds * k, 48000.0, (m == 0 ? "close " : "room ") + juce::String (k + 1));
            }
        // The room has no curve to draw without the spectral pass: not recalculated here.
        p.e.autoRecalcTracks = { trackKey (0), trackKey (1) };
        p.run();
        // The bar closes as the engine loop closes it after the pass.
        p.e.endAnalysisTurn();
        // The refinement measures the pairs whose estimates ask for it; a first prefill the rest.
        p.e.prefillPairs ("settings change", true);
        {
            const ksm::EngineScopedLock pl (p.e.progressLock);
            p.e.trackProgress.clear();
        }
        ksmtest::clearLog();
    }

    static int object (int mic, int take) { return 1 + mic * kTakes + take; }
    ksm::EngineSource& source (int mic, int take) { return p.at (object (mic, take)); }

    /** Drops the full results of the first `n` object pairs in the prefill's walk order (close
        take i against room take j, i then j), both directions, and the window reads, so that
        measuring them reads audio again. */
    void forget (int n)
    {
        const ksm::EngineScopedLock sl (p.e.stateLock);
        {
            const ksm::EngineScopedLock cl (p.e.cacheLock);
            for (int k = 0; k < n; ++k)
            {
                const auto& a = source (0, k / kTakes);
                const auto& b = source (1, k % kTakes);
                for (auto it = p.e.fullPairCache.begin(); it != p.e.fullPairCache.end();)
                {
                    const auto& [h1, h2, d, w] = it->first;
                    const bool ab = h1 == a.contentHash && h2 == b.contentHash && d == b.start - a.start;
                    const bool ba = h1 == b.contentHash && h2 == a.contentHash && d == a.start - b.start;
                    it = (ab || ba) ? p.e.fullPairCache.erase (it) : std::next (it);
                }
            }
            p.e.pairStash.clear();
        }
        const ksm::EngineScopedLock wl (p.e.windowCacheLock);
        p.e.windowReadCache.clear();
    }

    /** Forgets the pairs of take k against take k (the ones that overlap), for k < n. */
    void forgetOverlapping (int n)
    {
        const ksm::EngineScopedLock sl (p.e.stateLock);
        {
            const ksm::EngineScopedLock cl (p.e.cacheLock);
            for (int k = 0; k < n; ++k)
            {
                const auto ha = source (0, k).contentHash, hb = source (1, k).contentHash;
                for (auto it = p.e.fullPairCache.begin(); it != p.e.fullPairCache.end();)
                {
                    const auto& [h1, h2, d, w] = it->first;
                    it = ((h1 == ha && h2 == hb) || (h1 == hb && h2 == ha)) ? p.e.fullPairCache.erase (it) : std::next (it);
                }
            }
            p.e.pairStash.clear();
        }
        const ksm::EngineScopedLock wl (p.e.windowCacheLock);
        p.e.windowReadCache.clear();
    }

    int missing() { return p.e.prefillPairs ("settings change", false); }

    size_t cached()
    {
        const ksm::EngineScopedLock cl (p.e.cacheLock);
        return p.e.fullPairCache.size();
    }

    EnginePass p;
};

/** The lines of the prefill, in order. */
std::vector<std::string> prefillLines()
{
    std::vector<std::string> out;
    for (const auto& r : ksmtest::logRecords())
        if (r.rfind ("regroup", 0) == 0 || r.rfind ("pairs filled outside the lock", 0) == 0)
            out.push_back (r);
    return out;
}

std::string filledLine (int n)
{
    return "pairs filled outside the lock before the regroup (settings change): " + std::to_string (n)
         + " object pair(s), 0.0 s; the previous result played meanwhile";
}
} // namespace

TEST (PairPrefill, MeasuresTheMissingPairsOnAsManyWorkersAsTheMachineAndTheJobsAllow)
{
    struct Case
    {
        int hardware, missing;
        const char* parallel; // the line of the parallel stage; null: measured one by one
    };
    const Case cases[] = {
        { 16, 100, "regroup (settings change): 100 pair(s) measured in parallel on 8 core(s)" },
        { 3, 5, "regroup (settings change): 5 pair(s) measured in parallel on 2 core(s)" },
        { 2, 3, nullptr },
        { 16, 1, nullptr },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (std::to_string (c.hardware) + " threads, " + std::to_string (c.missing) + " pairs");
        Takes t (c.hardware);
        const auto full = t.cached();
        t.forget (c.missing);
        ASSERT_EQ (t.missing(), c.missing);

        EXPECT_EQ (t.p.e.prefillPairs ("settings change", true), c.missing);

        std::vector<std::string> expected;
        if (c.parallel != nullptr)
            expected.push_back (c.parallel);
        expected.push_back (filledLine (c.missing));
        EXPECT_EQ (prefillLines(), expected);
        EXPECT_EQ (t.missing(), 0);
        EXPECT_EQ (t.cached(), full) << "every pair stored again, in both directions";

        // No pass ran and no bar was up: the prefill drove the bars and gave them back.
        const ksm::EngineScopedLock pl (t.p.e.progressLock);
        EXPECT_FALSE (t.p.e.pairRefineMode);
        EXPECT_EQ (t.p.e.comparingTracks.first, nullptr);
        EXPECT_EQ (t.p.e.overallProgress.load(), 1.0);
        EXPECT_EQ (t.p.e.trackProgress.size(), 2u);
    }
}

TEST (PairPrefill, NothingToFillWritesItsLineAndTouchesNoBar)
{
    // One track: no pair of tracks to fill.
    {
        EnginePass p;
        p.track (0, "Close");
        auto& o = p.object (1, 0, kitAudio()[0]);
        o.analysed = o.audioValid = true;
        o.contentHash = 7;
        EXPECT_EQ (p.e.prefillPairs ("settings change", false), 0);
        EXPECT_TRUE (ksmtest::logRecords().empty()) << "counting says nothing";
        EXPECT_EQ (p.e.prefillPairs ("settings change", true), 0);
        EXPECT_EQ (prefillLines(),
                   std::vector<std::string> { "regroup (settings change): no track-to-reference pairs to fill, no all-pairs recompute" });
    }

    // Everything cached: the line says so, with the caller's reason.
    Takes t (16);
    t.p.e.overallProgress = 0.25;
    EXPECT_EQ (t.p.e.prefillPairs ("live pass", true), 0);
    EXPECT_EQ (prefillLines(), std::vector<std::string> { "regroup (live pass): track-to-reference pairs already in the cache, no recompute" });
    EXPECT_EQ (t.p.e.overallProgress.load(), 0.25) << "no bar taken over";
    EXPECT_TRUE (t.p.e.trackProgress.empty());
}

TEST (PairPrefill, CountingMeasuresNothing)
{
    Takes t (16);
    t.forget (3);
    const auto before = t.cached();
    EXPECT_EQ (t.missing(), 3);
    EXPECT_EQ (t.cached(), before);
    EXPECT_TRUE (prefillLines().empty());
    EXPECT_TRUE (t.p.e.trackProgress.empty()) << "and drives no bar";
}

TEST (PairPrefill, APairWhoseMeasurementStoredNothingIsCountedOnce)
{
    // Take 2 of the close microphone cannot be read: its worker stores nothing, and the
    // engine thread tries it once more; it is still one pair.
    for (const int hardware : { 16, 2 })
    {
        SCOPED_TRACE (hardware);
        Takes t (hardware);
        t.forgetOverlapping (3);
        t.p.doc.host.failReads (t.source (0, 1).audioSource, { 0, {}, -1 });
        const auto before = t.p.doc.host.readCalls (t.source (0, 1).audioSource);

        EXPECT_EQ (t.p.e.prefillPairs ("settings change", true), 3);
        const auto lines = prefillLines();
        ASSERT_FALSE (lines.empty());
        EXPECT_EQ (lines.back(), filledLine (3));
        EXPECT_EQ (t.missing(), 1) << "the unreadable pair stays missing";
        EXPECT_TRUE (t.p.e.pairReadFailed.load());
        if (hardware == 16)
        {
            EXPECT_GT (t.p.doc.host.readCalls (t.source (0, 1).audioSource), before + 1) << "tried twice";
        }
    }
}

namespace
{
/** The prefill on its own thread, as the engine thread runs it, with a pause at the reads of
    chosen takes of the close microphone. */
struct Paused
{
    Paused (Takes& takes, std::initializer_list<int> pausedTakes) : t (takes)
    {
        for (const int k : pausedTakes)
            t.p.doc.host.setReadHook (t.source (0, k).audioSource, pause.hook());
    }

    ~Paused()
    {
        pause.release();
        if (runner.joinable())
            runner.join();
    }

    void start()
    {
        runner = std::thread ([this]
                              {
                                  try
                                  {
                                      result = t.p.e.prefillPairs ("settings change", true);
                                  }
                                  catch (const std::exception& e)
                                  {
                                      thrown = e.what();
                                  }
                              });
    }

    bool waitForReaders (int n) { return waitUntil ([&] { return pause.waiting() >= n; }); }

    int finish()
    {
        pause.release();
        runner.join();
        return result;
    }

    Takes& t;
    kplat::host::ReadPause pause;
    std::thread runner;
    int result = -1;
    std::string thrown;
};
} // namespace

TEST (PairPrefill, ProgressFollowsTheJobsOrTheOwnedBars)
{
    struct Case
    {
        const char* what;
        int hardware;
        bool barUp;        // a full analysis's bar is still up
        double whilePaused; // passProgress while the second missing pair waits at its read
        bool owner;
    };
    // Three missing pairs of 100; the second waits at a read.
    const Case cases[] = {
        { "bar up, one by one: the count over the total", 2, true, 1.0 / 100.0, false },
        { "bar up, in parallel: the jobs done", 16, true, 2.0 / 3.0, false },
        { "bars owned, one by one: the overall bar", 2, false, 2.0 / 6.0, true },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        Takes t (c.hardware);
        t.forgetOverlapping (3);
        auto& e = t.p.e;
        e.progressShown = c.barUp;
        e.overallProgress = c.barUp ? 0.5 : 1.0;

        Paused run (t, { 1 });
        run.start();
        ASSERT_TRUE (run.waitForReaders (1));
        ASSERT_TRUE (waitUntil ([&] { return std::abs (e.passProgress.load() - c.whilePaused) < 1e-9; }))
            << e.passProgress.load();
        {
            const ksm::EngineScopedLock pl (e.progressLock);
            EXPECT_EQ (e.pairRefineMode, c.owner);
            if (c.owner && c.hardware == 2)
            {
                EXPECT_EQ (e.comparingTracks.first, trackKey (0));
                EXPECT_EQ (e.comparingTracks.second, trackKey (1));
                EXPECT_EQ (e.trackProgress.size(), 2u);
            }
        }
        EXPECT_EQ (run.finish(), 3);

        const ksm::EngineScopedLock pl (e.progressLock);
        EXPECT_FALSE (e.pairRefineMode);
        EXPECT_EQ (e.comparingTracks.first, nullptr);
        EXPECT_EQ (e.overallProgress.load(), c.barUp ? 0.5 : 1.0) << "a bar not owned is left where it stands";
    }
}

TEST (PairPrefill, AStopDrainsTheJobsAndEndsWithoutItsLine)
{
    // Three hardware threads: two workers, both held at a read, then the user stops.
    Takes t (3);
    t.forgetOverlapping (5);
    auto& e = t.p.e;
    Paused run (t, { 0, 1 });
    run.start();
    ASSERT_TRUE (run.waitForReaders (2));
    e.cancelFlag = true;
    EXPECT_EQ (run.finish(), 2) << "the two pairs the workers had begun";

    EXPECT_EQ (prefillLines(), std::vector<std::string> { "regroup (settings change): 5 pair(s) measured in parallel on 2 core(s)" });
    e.cancelFlag = false;
    EXPECT_EQ (t.missing(), 5) << "nothing stored after the stop";
    EXPECT_FALSE (e.pairReadFailed.load()) << "a stopped read is no failure";
    const ksm::EngineScopedLock pl (e.progressLock);
    EXPECT_FALSE (e.pairRefineMode);
    EXPECT_EQ (e.overallProgress.load(), 1.0);
}

TEST (PairPrefill, AMeasurementThatThrowsStillGivesTheBarsBack)
{
    Takes t (2);
    t.forgetOverlapping (3);
    auto& e = t.p.e;
    t.p.doc.host.setReadHook (t.source (0, 1).audioSource, [] (juce::int64, int) { throw std::runtime_error ("host reader broke"); });

    EXPECT_THROW (e.prefillPairs ("settings change", true), std::runtime_error);
    const ksm::EngineScopedLock pl (e.progressLock);
    EXPECT_FALSE (e.pairRefineMode);
    EXPECT_EQ (e.comparingTracks.first, nullptr);
    EXPECT_EQ (e.comparingTracks.second, nullptr);
    EXPECT_EQ (e.overallProgress.load(), 1.0);
}
