// The progress model: stages on the overall bar, per-track weights and ticks,
// a bar that never goes back, and the per-track bars of the pair prefill.
#include "engine/AlignmentEngine.h"
#include "tests/engine/EngineFixture.h"

#include <gtest/gtest.h>

#include <atomic>
#include <map>
#include <thread>
#include <vector>

namespace
{
using ksm::AlignmentEngine;
using ksmtest::trackKey;
using Weights = std::map<ksm::ARARegionSequence*, double>;

// The current stage's bounds on the overall bar, as fractions of the whole bar.
struct Span
{
    double lo, hi;
};

// Copies both bounds under one hold of progressLock, so that they belong to the same stage.
Span span (AlignmentEngine& e)
{
    const ksm::EngineScopedLock pl (e.progressLock);
    return { e.stageLo, e.stageHi };
}

// A stage asked for as a..b lands on base + a * (1 - base) .. base + b * (1 - base). With the base
// at 0.5, 0.3..0.6 becomes 0.65..0.8. Beginning a stage also lifts the bar to the stage's lower
// bound, but only upwards: a bar at 0.1 jumps to 0.3, while one already at 0.45 stays there.
TEST (ProgressStages, AStageIsAShareOfWhatIsLeftAboveTheBase)
{
    struct Case
    {
        const char* what;
        // The base and bar before the call, then the stage's bounds as the caller gives them.
        double base, overall, a, b;
        // What the call must leave behind: the scaled bounds and the bar.
        double lo, hi, overallAfter;
    };
    const Case cases[] = {
        { "fresh bar", 0.0, 0.1, 0.3, 0.6, 0.3, 0.6, 0.3 },
        { "pass restarted at half the bar", 0.5, 0.5, 0.3, 0.6, 0.65, 0.8, 0.65 },
        { "a stage below the bar leaves it", 0.0, 0.45, 0.3, 0.6, 0.3, 0.6, 0.45 },
        { "the whole bar", 0.0, 0.0, 0.0, 1.0, 0.0, 1.0, 0.0 },
    };
    for (const auto& c : cases)
    {
        AlignmentEngine e;
        e.stageBase = c.base;
        e.overallProgress = c.overall;
        e.beginStage (c.a, c.b, {});
        const auto s = span (e);
        EXPECT_DOUBLE_EQ (s.lo, c.lo) << c.what;
        EXPECT_DOUBLE_EQ (s.hi, c.hi) << c.what;
        EXPECT_DOUBLE_EQ (e.overallProgress.load(), c.overallAfter) << c.what;
    }
}

// The expected bar is lo + (hi - lo) * done / weight, both summed over the tracks, with each
// track's done capped at its own weight. With two tracks of weight 2 in 0.2..0.6, the first tick
// of 1 gives 0.2 + 0.4 * 1 / 4 = 0.3. A tick of 5 on one track counts as 2, so it stops at 0.4 and
// cannot stand in for the other track's work.
TEST (ProgressStages, TicksFillTheStageByWeight)
{
    auto* a = trackKey (1);
    auto* b = trackKey (2);
    // Never given a weight, so beginStage makes no record for it and its ticks have nowhere to
    // count.
    auto* stranger = trackKey (3);
    struct Tick
    {
        ksm::ARARegionSequence* track;
        double amount;
        // The bar expected right after this tick. In the last case below, the tick of -1.5 would
        // bring the figure down to 0.2 + 0.4 * 0.5 / 4 = 0.25, and the next one up to 0.35; both
        // lie under the 0.4 already reached, so the bar holds.
        double overall;
    };
    struct Case
    {
        const char* what;
        Weights weights;
        std::vector<Tick> ticks;
    };
    // Stage 0.2..0.6 of a fresh bar.
    const Case cases[] = {
        { "two tracks of equal weight",
          { { a, 2.0 }, { b, 2.0 } },
          { { a, 1.0, 0.3 }, { b, 1.0, 0.4 }, { a, 1.0, 0.5 }, { b, 1.0, 0.6 } } },
        { "work past a track's weight counts no further",
          { { a, 2.0 }, { b, 2.0 } },
          { { a, 5.0, 0.4 }, { a, 1.0, 0.4 }, { b, 2.0, 0.6 } } },
        { "a track without a record still raises the bar from the others",
          { { a, 1.0 } },
          { { stranger, 1.0, 0.2 }, { a, 0.5, 0.4 }, { stranger, 3.0, 0.4 } } },
        { "a stage without weights is complete at its first tick", {}, { { a, 0.0, 0.6 } } },
        { "zero and negative weights take no part",
          { { a, 0.0 }, { b, -1.0 } },
          { { stranger, 0.0, 0.6 } } },
        { "the bar never goes back", { { a, 4.0 } }, { { a, 2.0, 0.4 }, { a, -1.5, 0.4 }, { a, 1.0, 0.4 } } },
    };
    for (const auto& c : cases)
    {
        AlignmentEngine e;
        e.beginStage (0.2, 0.6, c.weights);
        EXPECT_DOUBLE_EQ (e.overallProgress.load(), 0.2) << c.what;
        int n = 0;
        for (const auto& t : c.ticks)
        {
            e.stageTick (t.track, t.amount);
            EXPECT_NEAR (e.overallProgress.load(), t.overall, 1e-12) << c.what << ", tick " << ++n;
        }
        const ksm::EngineScopedLock pl (e.progressLock);
        // count() looks without inserting; operator[] would itself create the record whose absence
        // is checked.
        EXPECT_EQ (e.trackProgress.count (stranger), 0u) << c.what << ": ticks make no records";
    }
}

// done and weight belong to one stage and start again with the next; the reading and unit totals,
// the status and the shown peak outlive it.
TEST (ProgressStages, ANewStageResetsOnlyTheStageFigures)
{
    AlignmentEngine e;
    auto* a = trackKey (1);
    auto* b = trackKey (2);
    e.beginStage (0.0, 0.5, { { a, 3.0 } });
    e.stageTick (a, 2.0);
    {
        const ksm::EngineScopedLock pl (e.progressLock);
        // beginStage has already made this record, so the fields are set on the one that carries
        // done = 2 and weight = 3.
        auto& r = e.trackProgress[a];
        r.readTotal = 10.0;
        r.readDone = 4.0;
        r.unitsTotal = 2.0;
        r.unitsDone = 1.0;
        r.stage = 2;
        r.shownMax = 0.3;
    }
    // Track a is passed with weight 0, so its old weight of 3 must go as well as its done figure,
    // while its record stays.
    e.beginStage (0.5, 1.0, { { b, 1.0 }, { a, 0.0 } });
    const ksm::EngineScopedLock pl (e.progressLock);
    const auto& r = e.trackProgress.at (a);
    EXPECT_EQ (r.done, 0.0);
    EXPECT_EQ (r.weight, 0.0);
    EXPECT_EQ (r.readTotal, 10.0);
    EXPECT_EQ (r.readDone, 4.0);
    EXPECT_EQ (r.unitsTotal, 2.0);
    EXPECT_EQ (r.unitsDone, 1.0);
    EXPECT_EQ (r.stage, 2);
    EXPECT_EQ (r.shownMax, 0.3);
    EXPECT_EQ (e.trackProgress.at (b).weight, 1.0);
}

// Eight threads of 500 unit ticks match the eight weights of 500 exactly, so the bar must end at
// the stage's upper bound of 0.6 with no tick lost.
TEST (ProgressStages, ConcurrentTicksNeverLowerTheBar)
{
    AlignmentEngine e;
    Weights weights;
    for (int t = 0; t < 8; ++t)
        weights[trackKey (t)] = 500.0;
    e.beginStage (0.3, 0.6, weights);

    std::atomic<bool> ticking { true };
    std::atomic<int> wentBack { 0 };
    // Samples the bar from before the first worker starts until the last has been joined, counting
    // each reading lower than the one before.
    std::thread watcher ([&]
                         {
                             double last = 0.0;
                             while (ticking.load())
                             {
                                 const double v = e.overallProgress.load();
                                 wentBack += v < last ? 1 : 0;
                                 last = v;
                             }
                         });
    std::vector<std::thread> workers;
    for (int t = 0; t < 8; ++t)
        workers.emplace_back ([&, t]
                              {
                                  for (int i = 0; i < 500; ++i)
                                      e.stageTick (trackKey (t), 1.0);
                              });
    for (auto& w : workers)
        w.join();
    // Cleared only after the workers are joined, so the watcher covers all the ticks; its own join
    // must follow, since its loop ends on this flag.
    ticking = false;
    watcher.join();

    EXPECT_EQ (wentBack.load(), 0);
    EXPECT_DOUBLE_EQ (e.overallProgress.load(), 0.6);
}

// Whether progressShown is already set decides between a fresh bar and a continued one.
TEST (ProgressBars, TheAnalysisBarOpensFreshOrGoesOnAndClosesAtOne)
{
    AlignmentEngine e;
    e.overallProgress = 0.7;
    e.trackProgress[trackKey (1)].shownMax = 0.7;
    e.stageBase = 0.2;

    e.openAnalysisBar();
    EXPECT_TRUE (e.progressShown.load());
    EXPECT_EQ (e.overallProgress.load(), 0.0) << "a bar that was down starts from nothing";
    EXPECT_EQ (e.stageBase, 0.0);
    EXPECT_TRUE (e.trackProgress.empty());

    e.beginStage (0.0, 0.5, { { trackKey (1), 1.0 } });
    // The track's whole weight is done, so the bar stands at the stage's end, 0.5, when the bar is
    // opened again.
    e.stageTick (trackKey (1), 1.0);
    e.openAnalysisBar();
    EXPECT_EQ (e.stageBase, 0.5) << "a restarted pass goes on from the shown value";
    EXPECT_EQ (e.trackProgress.size(), 1u);
    // With the base at 0.5, the stage 0..0.2 covers 0.5 .. 0.5 + 0.2 * 0.5 = 0.6.
    e.beginStage (0.0, 0.2, {});
    EXPECT_DOUBLE_EQ (span (e).lo, 0.5);
    EXPECT_DOUBLE_EQ (span (e).hi, 0.6);

    e.closeAnalysisBar();
    EXPECT_FALSE (e.progressShown.load());
    EXPECT_EQ (e.overallProgress.load(), 1.0);
    EXPECT_TRUE (e.trackProgress.empty());
    EXPECT_EQ (span (e).lo, 0.0);
    EXPECT_EQ (span (e).hi, 0.0);
}

//==============================================================================
// The prefill's per-track bars, as the window's snapshot shows them.

struct Prefill : ::testing::Test
{
    static constexpr int kTracks = 8;

    void SetUp() override
    {
        for (int t = 0; t < kTracks; ++t)
        {
            auto& s = e.tracks[trackKey (t)];
            s.name = "Track " + juce::String (t);
            s.index = t;
        }
    }

    /** Each track's shown bar and status word, by track number. */
    std::vector<std::pair<double, int>> shown()
    {
        AlignmentEngine::Status status;
        std::vector<AlignmentEngine::TrackEntry> rows;
        EXPECT_TRUE (e.snapshot (status, rows));
        // -2 marks a track the snapshot did not list, distinct from the -1 of a listed track
        // without a bar.
        std::vector<std::pair<double, int>> out (kTracks, { -2.0, -2 });
        for (const auto& [track, state] : rows)
            for (int t = 0; t < kTracks; ++t)
                if (trackKey (t) == track)
                    out[(size_t) t] = { state.progress, state.stage };
        return out;
    }

    AlignmentEngine e;
};

// A track's bar is its done over its own weight: 2 / 2 = 1 and 1 / 4 = 0.25. Track 0 is in the
// compared pair too, yet a full bar takes the status for done (4) before the one for being
// compared (3).
TEST_F (Prefill, TracksShowTheirShareAndStatus)
{
    Weights weights { { trackKey (0), 2.0 }, { trackKey (1), 4.0 } };
    ASSERT_TRUE (e.openPrefillBars (weights));
    {
        const ksm::EngineScopedLock pl (e.progressLock);
        e.comparingTracks = { trackKey (0), trackKey (1) };
    }
    e.stageTick (trackKey (0), 2.0);
    e.stageTick (trackKey (1), 1.0);

    auto s = shown();
    EXPECT_EQ (s[0], (std::pair<double, int> { 1.0, 4 })) << "done";
    EXPECT_EQ (s[1], (std::pair<double, int> { 0.25, 3 })) << "being compared";
    EXPECT_EQ (s[2].first, -1.0) << "no record, no bar";

    {
        const ksm::EngineScopedLock pl (e.progressLock);
        // Track 1 leaves the pair with its work unfinished, so its status falls back to waiting.
        e.comparingTracks = { trackKey (0), trackKey (2) };
    }
    EXPECT_EQ (shown()[1].second, 1) << "waiting";

    // While a full analysis runs or is requested, the prefill's bars are not shown.
    e.passRunning = true;
    EXPECT_NE (shown()[1].first, 0.25);
    e.passRunning = false;

    e.closePrefillBars();
    EXPECT_FALSE (e.pairRefineMode);
    EXPECT_EQ (e.comparingTracks.first, nullptr);
    EXPECT_EQ (e.overallProgress.load(), 1.0);
}

// Each case sets just one of the two flags, so either alone must make openPrefillBars refuse. A
// refusal leaves the bar's value and the analysis's records as they were.
TEST_F (Prefill, TheAnalysisKeepsItsBars)
{
    struct Case
    {
        const char* what;
        bool passRunning, barUp;
    };
    const Case cases[] = { { "a pass runs", true, false }, { "its bar is still up", false, true } };
    for (const auto& c : cases)
    {
        e.passRunning = c.passRunning;
        e.progressShown = c.barUp;
        e.overallProgress = 0.5;
        e.trackProgress[trackKey (3)].weight = 1.0;
        EXPECT_FALSE (e.openPrefillBars ({ { trackKey (0), 1.0 } })) << c.what;
        EXPECT_FALSE (e.pairRefineMode) << c.what;
        EXPECT_EQ (e.overallProgress.load(), 0.5) << c.what;
        EXPECT_EQ (e.trackProgress.count (trackKey (3)), 1u) << c.what;
    }
}

// Every track gets 200 ticks from each of two workers, 400 in all, which equals its weight. Track
// 0, for instance, is ticked by workers 0 and 7.
TEST_F (Prefill, AShownBarNeverGoesBack)
{
    Weights weights;
    for (int t = 0; t < kTracks; ++t)
        weights[trackKey (t)] = 400.0;
    ASSERT_TRUE (e.openPrefillBars (weights));

    std::atomic<int> finished { 0 };
    std::vector<std::thread> workers;
    for (int w = 0; w < 8; ++w)
        workers.emplace_back ([&, w]
                              {
                                  // Each thread works on two tracks, so every track is ticked from two threads.
                                  for (int i = 0; i < 200; ++i)
                                  {
                                      e.stageTick (trackKey (w), 1.0);
                                      e.stageTick (trackKey ((w + 1) % kTracks), 1.0);
                                  }
                                  ++finished;
                              });

    // The window looks while the workers tick.
    std::vector<double> last (kTracks, 0.0);
    int wentBack = 0;
    auto look = [&]
    {
        const auto s = shown();
        for (int t = 0; t < kTracks; ++t)
        {
            // Starting from 0, this also counts a track that shows no bar (-1) or is absent from
            // the snapshot (-2).
            wentBack += s[(size_t) t].first < last[(size_t) t] ? 1 : 0;
            last[(size_t) t] = s[(size_t) t].first;
        }
    };
    while (finished.load() < 8)
        look();
    for (auto& w : workers)
        w.join();
    // The loop may end before it has seen the last ticks; this look after the joins sees the
    // finished bars.
    look();
    EXPECT_EQ (wentBack, 0);
    // Ticks of 1.0 add up without rounding, so exact equality with 1.0 holds.
    EXPECT_EQ (last, std::vector<double> (kTracks, 1.0));

    // A later stage that computes less for a track still shows its peak.
    e.beginStage (0.0, 0.5, weights);
    // Only 100 of 400 is done in the new stage, a share of 0.25, but the peak of 1.0 kept across
    // beginStage decides both the bar and the status.
    e.stageTick (trackKey (0), 100.0);
    const auto s = shown();
    EXPECT_EQ (s[0].first, 1.0);
    EXPECT_EQ (s[0].second, 4);
}
} // namespace
