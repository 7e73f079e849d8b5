// Recalculations at their three depths and the stop: which objects are marked
// for reading, which pair results are set aside, what is requested of the
// engine loop, and what a stop puts back.
#include "spectral/PhaseMeasure.h"
#include "tests/engine/OperationsFixture.h"

#include <functional>

namespace
{
using ksm::FullPairKey;
using ksmtest::regionKey;
using ksmtest::clearLog;
using ksmtest::trackKey;
using Lines = std::vector<std::string>;

// Two tracks with objects 1 and 2 on Kick and object 3 on Room, which is the least that gives
// pairs across tracks and a second object on one of them. In pair keys the tests write 1000 + n
// for the content hash of object n.
struct Recalc : ksmtest::Operations
{
    Recalc()
    {
        track (1, "Kick");
        track (2, "Room");
        object (1, 1);
        object (2, 1);
        object (3, 2);
    }

    /** A fully measured pair of two content hashes, told apart by its lag. */
    FullPairKey pair (juce::uint64 a, juce::uint64 b, double lag)
    {
        // Only the two hashes vary, and their order matters: (1003, 1002) and (1002, 1003) are
        // different keys. The key is returned so that a test can look for it in the cache and in
        // the stash.
        const FullPairKey key { a, b, 0, ksm::kFullWindowKey };
        ksm::CacheEntry entry;
        entry.result.lag = lag;
        e.fullPairCache[key] = entry;
        return key;
    }

    /** The object cache's entry for object n. */
    void cacheObject (int n)
    {
        // The key is the source and its range, without the content hash. An empty entry will do,
        // since the tests only ask whether it is there.
        const auto& o = e.objects.at (regionKey (n));
        e.objectCache[{ o.sourceId.toStdString(), o.sourceStart, o.sourceEnd }] = ksm::CacheObj {};
    }

    bool cached (int n)
    {
        // The key must be built exactly as in cacheObject, or every lookup would miss.
        const auto& o = e.objects.at (regionKey (n));
        return e.objectCache.count ({ o.sourceId.toStdString(), o.sourceStart, o.sourceEnd }) != 0;
    }

    // Looks up an object that exists already, whereas object (n, track) adds one.
    ksm::AlignmentEngine::Source& obj (int n) { return e.objects.at (regionKey (n)); }

    /** Every effect of the common request step. */
    void expectRequested()
    {
        // Several of these values are also what an idle engine holds, so the check proves most
        // after dirtyTheRequestFlags.
        EXPECT_TRUE (e.analysisRequested);
        EXPECT_EQ (e.lastChangeTime, 0) << "the settle delay has passed already";
        EXPECT_FALSE (e.cancelled || e.audioChangedAfterAnalysis || e.documentGrown);
        EXPECT_EQ (e.overallProgress.load(), 0.0);
        EXPECT_EQ (e.analysisRetries, 0);
        EXPECT_EQ (e.recalcStartMs, (juce::int32) kStart);
        EXPECT_TRUE (woke());
    }

    void dirtyTheRequestFlags()
    {
        // Each value is the opposite of, or differs from, what expectRequested asks for, so a
        // reset that is forgotten shows up.
        e.cancelled = e.audioChangedAfterAnalysis = e.documentGrown = true;
        e.lastChangeTime = 5;
        e.overallProgress = 0.7;
        e.analysisRetries = 3;
    }
};

TEST_F (Recalc, WhileAPassRunsItIsStoppedForTheNewRequestFirst)
{
    struct Case
    {
        // One row for each depth: everything, the full one from the menu, and a single track.
        std::function<void (ksm::AlignmentEngine&)> call;
        std::string preemption, line;
    };
    const Case cases[] = {
        { [] (ksm::AlignmentEngine& x) { x.recalculate(); }, "user: recalculate ALL while", "user: recalculate ALL (" },
        { [] (ksm::AlignmentEngine& x) { x.recalculateFull(); }, "user: full recalculate while",
          "user: recalculate FULL (menu)" },
        { [] (ksm::AlignmentEngine& x) { x.recalculateTrack (trackKey (1)); }, "user: recalculate track while",
          "user: recalculate TRACK 'Kick'" },
    };
    for (const auto& c : cases)
    {
        // The flags are lowered again in each round because the call before has raised them.
        e.passRunning = true;
        e.restartRequested = false;
        e.cancelFlag = false;
        clearLog();

        c.call (e);
        const auto all = lines ("user: ");
        // Asserted, since the lines are indexed next. The order counts too: the running pass is
        // stopped before the new request is logged.
        ASSERT_EQ (all.size(), 2u) << c.line;
        // rfind from position 0 can only match at the start, so this tests a prefix and leaves the
        // counts that follow open.
        EXPECT_EQ (all[0].rfind (c.preemption, 0), 0u) << all[0];
        EXPECT_NE (all[0].find ("while an analysis runs -> that pass stops now and the new one starts at once"),
                   std::string::npos);
        EXPECT_EQ (all[1].rfind (c.line, 0), 0u) << all[1];
        EXPECT_TRUE (e.restartRequested.load());
        EXPECT_TRUE (e.cancelFlag.load());
    }

    // Nothing runs: no preemption, nothing stopped.
    e.passRunning = false;
    // The loop left both flags raised; they must be down for the last check to mean anything.
    e.restartRequested = false;
    e.cancelFlag = false;
    clearLog();
    e.recalculate();
    EXPECT_EQ (lines ("user: ").size(), 1u);
    EXPECT_FALSE (e.restartRequested.load() || e.cancelFlag.load());
}

TEST_F (Recalc, RecalculateWithNothingCached)
{
    dirtyTheRequestFlags();
    // The return value is the number of objects to be read again. Zero does not mean that nothing
    // happens: the request is made all the same, because the tracks are compared anew.
    EXPECT_EQ (e.recalculate(), 0);
    EXPECT_EQ (lines ("user: "), (Lines { "user: recalculate ALL (0 object(s) re-read (changed or suspicious), 0 cached "
                                          "pair(s) dropped of which 0 stale; track comparison redone)" }));
    expectRequested();
    EXPECT_EQ (e.recalcRereadCount.load(), 0);
}

TEST_F (Recalc, RecalculateMarksChangedAndSuspiciousObjects)
{
    track (3, "Pair");
    object (4, 3).analysed = false;           // changed: not read
    object (5, 3).contentHash = 0;            // changed: read without a hash
    object (6, 3).peakEnvelope.clear();       // suspicious: no waveform
    auto& stereo = object (7, 3);             // suspicious: two channels read as one
    stereo.channels = 2;
    stereo.lrStereoByte = 0;
    // The missing analysis alone would mark this object as changed. Without access to its samples
    // it could not be read again, so it is passed over and keeps its cache entry.
    auto& offline = object (8, 3);            // not accessible: kept
    offline.samplesAccessible = false;
    offline.analysed = false;
    object (9, 3).channels = 2;               // a stereo object read as such: kept
    e.objects.at (regionKey (9)).lrStereoByte = 1;
    for (int n = 1; n <= 9; ++n)
        cacheObject (n);

    // All three pairs are dropped from the cache, but only the one with 4242 counts as stale,
    // since no object has that hash.
    const auto a = pair (1001, 1003, 1.0);
    const auto b = pair (1002, 1007, 2.0);
    const auto gone = pair (1001, 4242, 3.0); // a file the document no longer plays
    for (int n = 1; n <= 9; ++n)
    {
        // Filled in for all nine objects, including those that are not read again, because the
        // reset further down must reach every one.
        obj (n).crossMeasureKey = obj (n).lrMeasureKey = 77;
        obj (n).cutAliasHash = 5;
        obj (n).firOffset = 2.5;
        obj (n).crossMeasure = std::make_shared<ksm::PhaseMeasure>();
        obj (n).copiedByUser = true;
    }

    EXPECT_EQ (e.recalculate(), 4);
    EXPECT_EQ (e.recalcRereadCount.load(), 4);
    EXPECT_EQ (lines ("user: "), (Lines { "user: recalculate ALL (4 object(s) re-read (changed or suspicious), 3 cached "
                                          "pair(s) dropped of which 1 stale; track comparison redone)" }));
    // Both have to go, the flag and the cache entry; an entry left behind would still offer the
    // old reading.
    for (int n : { 4, 5, 6, 7 })
    {
        EXPECT_FALSE (obj (n).analysed) << n;
        EXPECT_FALSE (cached (n)) << n;
    }
    for (int n : { 1, 2, 3, 8, 9 })
        EXPECT_TRUE (cached (n)) << n;
    EXPECT_TRUE (obj (9).analysed);
    // Objects 4 and 5 are missing here: one was never read and the other has no hash, so a stop
    // would have no earlier reading to return to.
    EXPECT_EQ (e.rereadMarks, (std::set<ksm::ARAPlaybackRegion*> { regionKey (6), regionKey (7) }))
        << "only objects read before are marked";

    EXPECT_TRUE (e.fullPairCache.empty());
    EXPECT_EQ (e.stopStash.size(), 3u);
    // Each count is 0 or 1, so the sum is 3 only if every key is in the stash.
    EXPECT_EQ (e.stopStash.count (a) + e.stopStash.count (b) + e.stopStash.count (gone), 3u);

    // Every object is measured again by the spectral pass, shares filters and curves again and
    // is no cut piece any more.
    for (int n = 1; n <= 9; ++n)
    {
        EXPECT_FALSE (obj (n).copiedByUser);
        EXPECT_EQ (obj (n).crossMeasureKey, 0u);
        EXPECT_EQ (obj (n).lrMeasureKey, 0u);
        EXPECT_EQ (obj (n).cutAliasHash, 0u);
        EXPECT_EQ (obj (n).firOffset, 0.0);
        EXPECT_EQ (obj (n).crossMeasure, nullptr);
    }
}

TEST_F (Recalc, ATrackIsRecalculatedAloneFromItsOwnPairs)
{
    obj (2).peakEnvelope.clear(); // suspicious
    obj (3).peakEnvelope.clear(); // suspicious, but on the other track
    // Must survive, since the reset of such fields is limited to the objects of the chosen track.
    obj (3).cutAliasHash = 9;
    // A pair belongs to the track if either side does: object 1 comes first here, object 2 second
    // in the next one. The third pair touches only Room and an unknown file and stays in the
    // cache.
    const auto own = pair (1001, 1003, 1.0);
    const auto reversed = pair (1003, 1002, 2.0);
    const auto others = pair (1003, 4242, 3.0);
    ksm::FileMemoKey kickMemo, roomMemo;
    kickMemo.track = trackKey (1);
    roomMemo.track = trackKey (2);
    e.keptFileMemos[kickMemo] = {};
    e.keptFileMemos[roomMemo] = {};
    dirtyTheRequestFlags();

    EXPECT_TRUE (e.recalculateTrack (trackKey (1)));
    EXPECT_EQ (lines ("user: "), (Lines { "user: recalculate TRACK 'Kick' (1 track(s), 1 object(s) re-read (changed or "
                                          "suspicious), its pairs compared again; other tracks from cache)" }));
    // The request itself is the same as for all tracks; only what is marked and set aside is
    // narrower.
    expectRequested();
    EXPECT_EQ (e.recalcRereadCount.load(), 1);
    EXPECT_FALSE (obj (2).analysed);
    EXPECT_TRUE (obj (3).analysed) << "another track";
    EXPECT_EQ (obj (3).cutAliasHash, 9u);
    EXPECT_EQ (e.stopStash.size(), 2u);
    EXPECT_EQ (e.stopStash.count (own) + e.stopStash.count (reversed), 2u);
    EXPECT_EQ (e.fullPairCache.count (others), 1u);
    EXPECT_EQ (e.keptFileMemos.size(), 1u);
    EXPECT_EQ (e.keptFileMemos.begin()->first.track, trackKey (2));

    // An unknown track: false, and nothing requested.
    e.analysisRequested = false;
    // The first call raised the request flag and wrote to the log, so both are cleared before the
    // call that must leave them alone.
    clearLog();
    EXPECT_FALSE (e.recalculateTrack (trackKey (9)));
    EXPECT_FALSE (e.analysisRequested);
    EXPECT_TRUE (lines().empty());
}

TEST_F (Recalc, AStopDuringTheSettlePutsBackWhatTheRecalculationSetAside)
{
    // This object has been read and has a hash, so the recalculation marks it and the stop can
    // take the mark back.
    obj (1).peakEnvelope.clear(); // suspicious: marked, then kept as read
    pair (1001, 1003, 1.0);
    const auto measuredAgain = pair (1002, 1003, 2.0);
    settings (2).resultKind = 1; // listening result shown
    settings (2).storedResultOn = true;
    // The switch back at the end is to a stored result, so a valid one is put in place.
    e.holds[trackKey (2)][(size_t) ksm::ResultKind::live].valid = true;
    auto session = std::make_shared<ksm::LiveSess>();
    e.liveSessions[trackKey (2)] = session;
    e.liveCount = 1;

    // Sets both pairs aside, marks object 1, switches Room to the ARA result while remembering the
    // live one, and ends the live session. The stop has to undo all but the last.
    e.recalculate();
    EXPECT_EQ (settings (2).resultKind, 0) << "the recalculation shows the ARA result";
    EXPECT_EQ (e.recalcKinds.at (trackKey (2)), ksm::ResultKind::live);
    EXPECT_TRUE (e.liveSessions.empty());

    // Meanwhile one pair was measured again.
    e.fullPairCache[measuredAgain].result.lag = 9.0;
    // Cleared so that the published entries and signals checked below can only come from the stop.
    e.publishedValid = false;
    e.published.clear();
    forgetSignals();

    e.cancelAnalysis();
    EXPECT_FALSE (e.analysisRequested);
    EXPECT_TRUE (e.cancelled);
    // One pair came back from the stash and one is new. Restoring fills only the keys that are
    // missing, so lag 9.0 is not overwritten by the older 2.0.
    EXPECT_EQ (e.fullPairCache.size(), 2u);
    EXPECT_EQ (e.fullPairCache.at (measuredAgain).result.lag, 9.0) << "the new measurement stays";
    EXPECT_TRUE (e.stopStash.empty());
    EXPECT_TRUE (obj (1).analysed);
    EXPECT_TRUE (e.rereadMarks.empty());
    EXPECT_EQ (settings (2).resultKind, 1);
    EXPECT_TRUE (settings (2).storedResultOn);
    EXPECT_TRUE (e.recalcKinds.empty());
    EXPECT_EQ (e.published.size(), 3u) << "published for the renderer";
    // The comparison is exact in order as well: first what was put back, then the two lines about
    // the stop itself.
    EXPECT_EQ (lines(), (Lines { "pairs: 1 cached pair result(s) restored after the stop",
                                 "objects: 1 object(s) a stopped recalc had marked are kept as read (not read again)",
                                 "results: 'Room' switched to the stored live result: 0/0 object filter(s), 0 object row(s), 0 with a graph (held 0), shift 0.000 smp",
                                 "user: queued analysis cancelled", "user: stop analysis requested" }));
    EXPECT_TRUE (e.cancelFlag.load());
    EXPECT_EQ (e.stopRequestMs.load(), (juce::int32) kStart);
    EXPECT_TRUE (woke());
    EXPECT_TRUE (updated());
}

TEST_F (Recalc, AStopWithNothingQueuedOnlyStops)
{
    ksm::MaskJob job;
    job.track = trackKey (1);
    e.maskJobs.push_back (job);
    e.liveSessions[trackKey (1)] = std::make_shared<ksm::LiveSess>();
    // Sessions and their count are kept apart, so the test sets the count by hand and expects the
    // stop to bring both to zero.
    e.liveSessions[trackKey (2)] = std::make_shared<ksm::LiveSess>();
    e.liveCount = 2;
    e.heardMasks[trackKey (1)].all = true;

    e.cancelAnalysis();
    EXPECT_EQ (lines(), (Lines { "user: stop analysis requested" }));
    // This flag reports a queued analysis that was dropped. None was queued, so it stays down even
    // though the stop signal is raised.
    EXPECT_FALSE (e.cancelled);
    EXPECT_TRUE (e.maskJobs.empty());
    EXPECT_TRUE (e.liveSessions.empty());
    EXPECT_EQ (e.liveCount.load(), 0);
    EXPECT_TRUE (e.heardMasks.at (trackKey (1)).all) << "the heard coverage stays";
    EXPECT_TRUE (e.cancelFlag.load());
    EXPECT_TRUE (woke());
    EXPECT_TRUE (updated());

    // A running pass is only asked to stop; the loop restores when it sees the flag.
    e.passRunning = true;
    // The same request would be withdrawn if no pass were running, as in the settle test above.
    e.analysisRequested = true;
    e.cancelFlag = false;
    clearLog();
    e.cancelAnalysis();
    EXPECT_TRUE (e.analysisRequested);
    EXPECT_EQ (lines(), (Lines { "user: stop analysis requested" }));
    EXPECT_TRUE (e.cancelFlag.load());
}

TEST_F (Recalc, AStopAfterAFullRecalculationPutsEveryPairBack)
{
    obj (3).samplesAccessible = false;
    obj (2).contentHash = 0; // read again, but not marked: there is nothing to keep
    for (int n = 1; n <= 3; ++n)
        cacheObject (n);
    pair (1001, 1002, 1.0);
    pair (1001, 1003, 2.0);
    // No object has these hashes. The pair is put back nevertheless, because restoring does not
    // ask whether a pair is still in use.
    pair (7, 8, 3.0);
    dirtyTheRequestFlags();

    EXPECT_EQ (e.recalculateFull(), 2);
    EXPECT_EQ (lines ("user: "), (Lines { "user: recalculate FULL (menu): cache dropped, 2 object(s) re-read" }));
    expectRequested();
    EXPECT_TRUE (e.fullRecalcPending);
    // The whole object cache goes, including the entry of object 3, which is not read again.
    // Recalculating all tracks would have kept that one.
    EXPECT_TRUE (e.objectCache.empty());
    EXPECT_TRUE (e.fullPairCache.empty());
    EXPECT_EQ (e.rereadMarks, (std::set<ksm::ARAPlaybackRegion*> { regionKey (1) }));
    EXPECT_FALSE (obj (1).analysed || obj (2).analysed);
    EXPECT_TRUE (obj (3).analysed) << "not accessible: kept";

    clearLog();
    e.cancelAnalysis();
    EXPECT_EQ (e.fullPairCache.size(), 3u);
    EXPECT_TRUE (e.objectCache.empty()) << "the next analysis reads the objects again";
    EXPECT_TRUE (obj (1).analysed);
    // Without a mark it stays unread after the stop, while object 1 returns to its earlier
    // reading.
    EXPECT_FALSE (obj (2).analysed);
    EXPECT_EQ (lines ("pairs: "), (Lines { "pairs: 3 cached pair result(s) restored after the stop" }));
}

TEST_F (Recalc, OnlyObjectsStillThereAndReadableAreKeptAsRead)
{
    track (3, "Other");
    for (int n = 4; n <= 7; ++n)
    {
        object (n, 3).analysed = false;
        // The marks are set by hand, so each object can carry one reason for being left out:
        // missing audio, no track, or already analysed. Only object 4 has none.
        e.rereadMarks.insert (regionKey (n));
    }
    obj (5).audioMissing = true;
    obj (6).track = nullptr;
    obj (7).analysed = true;
    e.rereadMarks.insert (regionKey (20)); // removed since

    {
        // The caller must hold the state lock for methods ending in Locked. The block releases it
        // before the checks.
        const ksm::EngineScopedLock sl (e.stateLock);
        e.restoreRereadMarksLocked();
    }
    EXPECT_TRUE (obj (4).analysed);
    EXPECT_FALSE (obj (5).analysed);
    EXPECT_FALSE (obj (6).analysed);
    // Marks are used up by one restore, also those that had no effect.
    EXPECT_TRUE (e.rereadMarks.empty());
    EXPECT_EQ (lines(), (Lines { "objects: 1 object(s) a stopped recalc had marked are kept as read (not read again)" }));
}

TEST_F (Recalc, OnlyKindsThatDifferAreShownAgain)
{
    // Kick shows kind 2 while live is remembered, so it has to change to 1. Room also shows 2, but
    // ARA is remembered for it and it is left as it is.
    settings (1).resultKind = 2;
    e.holds[trackKey (1)][(size_t) ksm::ResultKind::live].valid = true;
    e.recalcKinds[trackKey (1)] = ksm::ResultKind::live;       // differs: shown again
    e.recalcKinds[trackKey (2)] = ksm::ResultKind::ara;        // ARA: nothing to switch
    e.recalcKinds[trackKey (9)] = ksm::ResultKind::araAttacks; // gone
    settings (2).resultKind = 2;
    {
        const ksm::EngineScopedLock sl (e.stateLock);
        e.restoreRecalcKindsLocked();
    }
    EXPECT_EQ (settings (1).resultKind, 1);
    EXPECT_EQ (settings (2).resultKind, 2);
    // Entries that were skipped are forgotten too, so a later stop cannot act on them.
    EXPECT_TRUE (e.recalcKinds.empty());
    EXPECT_EQ (lines(), (Lines { "results: 'Kick' switched to the stored live result: 0/0 object filter(s), 0 object row(s), 0 with a graph (held 0), shift 0.000 smp" }))
        << "the one switch back";
    clearLog();

    // With nothing stashed a restore logs nothing.
    e.restoreCacheStash();
    EXPECT_TRUE (lines().empty());
}
} // namespace
