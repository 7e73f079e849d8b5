// The deferred regroup inside the plug-in, through the stand-in host: up to
// 30,000 ms after the first standing analysis a settings change has its
// missing pairs measured first, from 30,001 ms on it regroups from the known
// pairs only (also across a wrap of the millisecond counter) and the window
// asks to update the analysis when pairs are missing or the groups changed
// after a settings edit; a stop during the prefill ends the pass before the
// regroup, and a failing cache-only regroup is contained.
#include "tests/engine/PassSteps.h"

#include <gtest/gtest.h>

namespace
{
using ksmtest::recordsFrom;
using ksmtest::SessionHarness;

const char* const kSettingsChanged = "=== settings changed ===";
const char* const kKnownPairsDump = "=== settings changed (known pairs) ===";
const char* const kCached = "regroup (settings change): track-to-reference pairs already in the cache, no recompute";
const char* const kKnownPairs = "regroup after the analysis: known pairs only (";
const char* const kAsks = " -> the window asks to update the analysis";

const ksmtest::RenderedKit& kit()
{
    static const ksmtest::RenderedKit k (3, 6.0, 17);
    return k;
}

/** Three microphones of a kit, analysed once (the clock starting at `startMs`), with every pair
    the regroup consults measured; the refit's spectral pass is counted. */
struct Analysed
{
    explicit Analysed (juce::uint32 startMs = 50'000'000, bool analyse = true)
    {
        h.clock.clock.setMs32 (startMs);
        ksmtest::openMics (h, kit(), 3);
        ksmtest::noAutoRecalculation (h);
        auto& e = h.engine();
        e.passSeam.spectralPass = [this] (bool, bool) { ++spectralPasses; };
        e.regroupSeam = [this, &e]
        {
            cacheOnlySeen.push_back (ksm::AlignmentEngine::tlsCacheOnly);
            if (regroupFails)
                regroupFails();
            e.regroupLocked();
        };
        if (! analyse)
            return;
        analysed = h.settleAndAnalyse();
        first = (juce::uint32) e.firstAnalysisTime;
        // The refinement leaves out pairs whose estimates are sure; one regroup measures them.
        analysed = analysed && regroupAt (first + 1000, [&e] { e.regroupRequested = true; });
        cacheOnlySeen.clear();
        spectralPasses = 0;
    }

    ~Analysed()
    {
        h.engine().passSeam.spectralPass = nullptr;
        h.engine().regroupSeam = nullptr;
    }

    /** At `ms` on the clock, `ask` runs under the state lock (it asks for the regroup), then the
        engine thread runs its turn until `line` is logged. */
    bool regroupAt (juce::uint32 ms, const std::function<void()>& ask, const std::string& line = "=== settings changed")
    {
        from = (int) ksmtest::logRecords().size();
        {
            // The clock moves under the lock, so that the engine thread sees the time and the
            // request together.
            auto& e = h.engine();
            const ksm::EngineScopedLock sl (e.stateLock);
            h.clock.clock.setMs32 (ms);
            ask();
        }
        return ksmtest::waitForCount (h, line, from);
    }

    /** A settings edit of `track` as the window makes it: the alignment band, which regroups. */
    void editBand (kplat::ara::RegionSequence* track)
    {
        auto& e = h.engine();
        auto s = e.tracks.at (track).settings;
        s.alignBand = (s.alignBand + 1) % 3;
        e.setSettings (track, s);
    }

    /** Makes the groups the regroup starts from differ from what it derives: Mic 3 shown alone. */
    void staleGroupOfMic3()
    {
        auto& a = h.engine().tracks.at (h.tracks[2]).alignment;
        ASSERT_TRUE (a.grouped);
        a.grouped = false;
        a.group = -1;
    }

    std::vector<std::string> knownPairsLines() const { return recordsFrom (from, kKnownPairs); }

    SessionHarness h { 8 };
    bool analysed = false;
    juce::uint32 first = 0;
    int from = 0;
    int spectralPasses = 0;
    std::vector<bool> cacheOnlySeen;
    std::function<void()> regroupFails;
};
} // namespace

TEST (DeferredRegroupThroughTheHost, ThirtyThousandMillisecondsAfterTheFirstAnalysisTheRegroupStillMeasures)
{
    struct Case
    {
        const char* what;
        juce::uint32 start;
        juce::uint32 after;
        bool knownPairs;
    };
    const Case cases[] = {
        { "30,000 ms", 50'000'000, 30000, false },
        { "30,001 ms", 50'000'000, 30001, true },
        { "30,000 ms across a wrap", 0xFFFFFFFFu - 20000, 30000, false },
        { "30,001 ms across a wrap", 0xFFFFFFFFu - 20000, 30001, true },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        Analysed a (c.start);
        ASSERT_TRUE (a.analysed) << SessionHarness::joined (ksmtest::logRecords());
        auto& e = a.h.engine();
        ASSERT_TRUE (a.regroupAt (a.first + c.after, [&] { a.editBand (a.h.tracks[1]); }))
            << SessionHarness::joined (ksmtest::logRecords());
        if (c.start > 0xFFFF0000u)
        {
            EXPECT_LT (kplat::sys::nowMs32(), a.first) << "the counter wrapped";
        }

        if (c.knownPairs)
        {
            EXPECT_EQ (recordsFrom (a.from, kCached).size(), 0u);
            EXPECT_EQ (a.knownPairsLines(), std::vector<std::string> { "regroup after the analysis: known pairs only (0 pair(s) not measured yet)" });
            EXPECT_EQ (recordsFrom (a.from, kKnownPairsDump).size(), 1u);
            EXPECT_EQ (a.spectralPasses, 0) << "no refit after a regroup from known pairs";
            // The instant regroup of the edit, then the deferred one: both from the cache.
            EXPECT_EQ (a.cacheOnlySeen, (std::vector<bool> { true, true }));
        }
        else
        {
            EXPECT_EQ (recordsFrom (a.from, kCached).size(), 1u);
            EXPECT_TRUE (a.knownPairsLines().empty());
            EXPECT_EQ (recordsFrom (a.from, kSettingsChanged).size(), 1u);
            EXPECT_EQ (a.spectralPasses, 1) << "the refit follows and publishes";
            EXPECT_EQ (a.cacheOnlySeen, (std::vector<bool> { true, false }));
        }
        const ksm::EngineScopedLock sl (e.stateLock);
        EXPECT_FALSE (e.documentGrown);
        EXPECT_FALSE (e.regroupRequested);
        EXPECT_EQ (e.passKind.load(), 0);
        EXPECT_EQ (e.passProgress.load(), -1.0);
    }
}

TEST (DeferredRegroupThroughTheHost, BeforeAStandingAnalysisEveryRegroupMeasuresFirst)
{
    // Nothing analysed yet: no pair of tracks to fill, however late.
    {
        Analysed a (50'000'000, false);
        auto& e = a.h.engine();
        ASSERT_TRUE (a.regroupAt (90'000'000, [&]
                                  {
                                      // The session's own first analysis is not to start here.
                                      e.analysisRequested = false;
                                      e.regroupRequested = true;
                                  }));
        EXPECT_EQ (recordsFrom (a.from, "regroup (settings change): no track-to-reference pairs to fill, no all-pairs recompute").size(), 1u);
        EXPECT_TRUE (a.knownPairsLines().empty());
    }
    // Analysed, but with no time of a first standing analysis.
    Analysed a;
    ASSERT_TRUE (a.analysed);
    auto& e = a.h.engine();
    ASSERT_TRUE (a.regroupAt (a.first + 1'000'000, [&]
                              {
                                  e.firstAnalysisTime = 0;
                                  e.regroupRequested = true;
                              }));
    EXPECT_EQ (recordsFrom (a.from, kCached).size(), 1u);
    EXPECT_TRUE (a.knownPairsLines().empty());
}

TEST (DeferredRegroupThroughTheHost, FromKnownPairsTheWindowAsksOnlyWhenPairsAreMissing)
{
    struct Case
    {
        const char* what;
        bool askedBefore, forgetMic2;
    };
    const Case cases[] = {
        { "nothing missing", false, false },
        { "nothing missing, asked before", true, false },
        { "Mic 2's pairs missing", false, true },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        Analysed a;
        ASSERT_TRUE (a.analysed);
        auto& e = a.h.engine();
        int missing = 0;
        if (c.forgetMic2)
        {
            ksmtest::forgetPairsOf (a.h, a.h.tracks[1]);
            missing = e.prefillPairs ("settings change", false);
            ASSERT_GT (missing, 0);
        }
        ASSERT_TRUE (a.regroupAt (a.first + 40000, [&]
                                  {
                                      e.documentGrown = c.askedBefore;
                                      e.regroupRequested = true;
                                  }));
        const bool asks = c.askedBefore || missing > 0;
        EXPECT_EQ (a.knownPairsLines(), std::vector<std::string> { kKnownPairs + std::to_string (missing) + " pair(s) not measured yet)"
                                                                   + (asks ? kAsks : "") });
        EXPECT_EQ (e.prefillPairs ("settings change", false), missing) << "nothing was measured";
        const ksm::EngineScopedLock sl (e.stateLock);
        EXPECT_EQ (e.documentGrown, asks);
    }
}

TEST (DeferredRegroupThroughTheHost, ChangedGroupsAskForAnUpdateAfterASettingsEditNotAfterARemoval)
{
    for (const bool removal : { true, false })
    {
        SCOPED_TRACE (removal ? "a region removed" : "a settings edit");
        Analysed a;
        ASSERT_TRUE (a.analysed);
        auto& e = a.h.engine();
        ASSERT_TRUE (a.regroupAt (a.first + 40000, [&]
                                  {
                                      if (removal)
                                      {
                                          // The walk of the edit runs on this thread, inside the lock.
                                          a.h.host.removeRegion (a.h.tracks[0]->getPlaybackRegions().front());
                                          ASSERT_TRUE (ksmtest::pumpUntil (a.h, [&] { return e.walkRegroup; }));
                                      }
                                      else
                                          a.editBand (a.h.tracks[1]);
                                      a.staleGroupOfMic3();
                                  }))
            << SessionHarness::joined (ksmtest::logRecords());
        // The host's edit may walk the document more than once; the first regroup met the change.
        const auto lines = a.knownPairsLines();
        ASSERT_FALSE (lines.empty());
        EXPECT_EQ (lines.front(), std::string (kKnownPairs) + "0 pair(s) not measured yet, groups changed)" + (removal ? "" : kAsks));
        for (const auto& l : lines)
            EXPECT_EQ (l.find (kAsks) == std::string::npos, removal) << l;
        ASSERT_TRUE (a.h.turns (2));
        const ksm::EngineScopedLock sl (e.stateLock);
        EXPECT_EQ (e.documentGrown, ! removal);
        EXPECT_FALSE (e.walkRegroup);
    }
}

TEST (DeferredRegroupThroughTheHost, ARemovalRegroupedEarlyLeavesALaterEditFreeToAsk)
{
    Analysed a;
    ASSERT_TRUE (a.analysed);
    auto& e = a.h.engine();

    // A removal 10 s after the analysis: its regroup measures first, and is done with it.
    ASSERT_TRUE (a.regroupAt (a.first + 10000, [&]
                              {
                                  a.h.host.removeRegion (a.h.tracks[0]->getPlaybackRegions().front());
                                  ASSERT_TRUE (ksmtest::pumpUntil (a.h, [&] { return e.walkRegroup; }));
                              }));
    EXPECT_GE (recordsFrom (a.from, kSettingsChanged).size(), 1u);
    EXPECT_TRUE (a.knownPairsLines().empty());
    ASSERT_TRUE (a.h.turns (2));
    {
        const ksm::EngineScopedLock sl (e.stateLock);
        EXPECT_FALSE (e.walkRegroup);
    }

    // A settings edit later that changes the groups asks for the update.
    ASSERT_TRUE (a.regroupAt (a.first + 40000, [&]
                              {
                                  a.editBand (a.h.tracks[1]);
                                  a.staleGroupOfMic3();
                              }));
    EXPECT_EQ (a.knownPairsLines(), std::vector<std::string> { std::string (kKnownPairs) + "0 pair(s) not measured yet, groups changed)" + kAsks });
}

TEST (DeferredRegroupThroughTheHost, AStopDuringThePrefillEndsThePassBeforeTheRegroup)
{
    Analysed a;
    ASSERT_TRUE (a.analysed);
    auto& e = a.h.engine();
    ksmtest::forgetPairsOf (a.h, a.h.tracks[1]);
    kplat::host::ReadPause pause;
    a.h.host.setReadHook (ksmtest::sourceOf (a.h.tracks[1]), pause.hook());

    a.h.clock.clock.setMs32 (a.first + 10000);
    const int from = (int) ksmtest::logRecords().size();
    a.editBand (a.h.tracks[1]);
    ASSERT_TRUE (ksmtest::pumpUntil (a.h, [&] { return pause.waiting() > 0; }));
    EXPECT_EQ (e.passKind.load(), 2) << "the window shows the deferred regroup";

    e.cancelAnalysis();
    a.h.clock.clock.advance (2500);
    pause.release();
    const std::string stopped = "analysis: stop request honoured during the regroup (asked 2.5 s ago) - the grouping stays as "
                                "applied at once from the known pairs, nothing more is measured";
    ASSERT_TRUE (ksmtest::waitForCount (a.h, stopped, from)) << SessionHarness::joined (ksmtest::logRecords());
    EXPECT_EQ (recordsFrom (from, "=== settings changed").size(), 0u) << "no regroup";
    EXPECT_EQ (recordsFrom (from, "pairs filled outside the lock").size(), 0u);
    EXPECT_EQ (a.cacheOnlySeen, std::vector<bool> { true }) << "only the instant regroup of the edit";
    const ksm::EngineScopedLock sl (e.stateLock);
    EXPECT_EQ ((juce::uint32) e.stopHonouredTime, kplat::sys::nowMs32());
    EXPECT_FALSE (e.regroupRequested);
    EXPECT_EQ (e.passKind.load(), 0);
}

TEST (DeferredRegroupThroughTheHost, AFailingRegroupFromKnownPairsIsLoggedAndThePassGoesOn)
{
    struct Case
    {
        const char* what;
        std::function<void()> fail;
        const char* line;
    };
    const Case cases[] = {
        { "a standard exception", [] { throw std::runtime_error ("regroup broke"); },
          "EXCEPTION in deferred regroup: regroup broke (caught, host kept alive)" },
        { "anything else", [] { throw 42; }, "EXCEPTION in deferred regroup (unknown, caught, host kept alive)" },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        Analysed a;
        ASSERT_TRUE (a.analysed);
        auto& e = a.h.engine();
        a.regroupFails = c.fail;
        ASSERT_TRUE (a.regroupAt (a.first + 40000, [&] { e.regroupRequested = true; }, kKnownPairsDump))
            << SessionHarness::joined (ksmtest::logRecords());
        const auto records = ksmtest::logRecords();
        const int failed = SessionHarness::indexOf (records, c.line, a.from);
        ASSERT_GE (failed, 0) << SessionHarness::joined (records);
        EXPECT_GT (SessionHarness::indexOf (records, "regroup after the analysis: known pairs only (0 pair(s) not measured yet)", a.from), failed);
        {
            const ksm::EngineScopedLock sl (e.stateLock);
            EXPECT_FALSE (e.regroupRequested);
        }

        // The engine thread's look-ups measure again in the next regroup that may.
        a.regroupFails = nullptr;
        ASSERT_TRUE (a.regroupAt (a.first + 50000, [&]
                                  {
                                      e.firstAnalysisTime = 0;
                                      e.regroupRequested = true;
                                  }));
        EXPECT_EQ (a.cacheOnlySeen, (std::vector<bool> { true, false }));
    }
}
