// The end of a track's turn: one delay per file (and the file memo of a file
// only cut since the analysis), one left/right shift per file, the seams of
// left/right curves, the low-end memo and the held results.

#include "tests/grouping/RegroupFixture.h"

#include "grouping/RegroupMemo.h"
#include "grouping/UnifyByFile.h"

namespace
{
using namespace regrouptest;
using ksm::RegroupRun;

// Fixture with a reference track at index 0 and the member track T at index 1. Most tests run a
// full pass; those that need a state a pass would not leave build a run by hand and call
// unifyFiles() alone.
class RegroupUnify : public RegroupFixture
{
protected:
    void SetUp() override
    {
        RegroupFixture::SetUp();
        referenceAndMember();
    }

    ksm::FileMemoKey keyOf (const juce::String& sourceId)
    {
        ksm::FileMemoKey k;
        k.track = trackKey (1);
        k.sourceId = sourceId;
        // The address of the reference track is part of the key, because a file's delay holds only
        // against the reference it was measured with.
        k.value = (juce::uint64) reinterpret_cast<std::uintptr_t> (trackKey (0));
        return k;
    }
};

// 3.0 and 3.04 are close enough to count as one value for the track, but the objects keep their
// own delays. The difference of 0.04 shows up as the track's spread.
TEST_F (RegroupUnify, CloseFileDelaysAreOneValueYetEachFileKeepsItsOwn)
{
    const auto& a = measuredObject ("a", 1, 0.0, sureResult (3.0));
    const auto& b = measuredObject ("b", 2, 10.0, sureResult (3.04));
    const auto lines = containing (regroup(), "delay per file");
    ASSERT_EQ (lines.size(), 1u);
    EXPECT_EQ (lines[0], "   track 'T' delay per file: 2 file(s), 1 different value(s) -> ONE delay 3.000 pol 1 (files ranged 0.040 smp; "
                         "each file keeps its own delay)");
    EXPECT_NEAR (object (a).appliedDelay, 3.0, 1e-9);
    EXPECT_NEAR (object (b).appliedDelay, 3.04, 1e-9);
    EXPECT_EQ (state (1).delay, 3.0);
    EXPECT_NEAR (state (1).spread, 0.04, 1e-9);
}

TEST_F (RegroupUnify, AFileWhosePiecesAgreeIsSilent)
{
    measuredObject ("a", 1, 0.0, sureResult (3.0));
    measuredObject ("b", 1, 10.0, sureResult (3.0));
    const auto all = regroup();
    EXPECT_TRUE (containing (all, "delay per file").empty());
    EXPECT_TRUE (containing (all, "its file's").empty());
    // The memo is written even though nothing is logged, and it counts both pieces.
    ASSERT_EQ (engine.fileMemos.count (keyOf ("file-1")), 1u);
    EXPECT_EQ (engine.fileMemos.at (keyOf ("file-1")).observations, 2);
}

// The pieces alone vote for 2.7, the memo kept from the analysis says 2.5. The memo wins if its
// range covers all that the pieces now use and either the range or the number of pieces differs.
TEST_F (RegroupUnify, AFileOnlyCutSinceTheAnalysisKeepsItsDelay)
{
    std::vector<const Source*> pieces;
    for (int k = 0; k < 4; ++k)
        pieces.push_back (&measuredObject (("p" + std::to_string (k)).c_str(), 7, 10.0 * k, sureResult (2.7)));
    const auto first = pieces.front()->sourceStart, last = pieces.back()->sourceEnd;

    struct Case
    {
        juce::int64 keptStart, keptEnd;
        int keptCount;
        bool cut;
    };
    const Case cases[] = {
        { first, last + 100000, 4, true },  // shortened: the analysis saw more of the file
        { first, last, 4, false },          // unchanged: voted afresh
        { first, last, 3, true },           // the same range over other pieces
        { first + 1, last, 4, false },      // reaches out of what the analysis saw
    };
    for (const auto& k : cases)
    {
        SCOPED_TRACE (k.keptCount);
        engine.keptFileMemos.clear();
        // Holds the delay, the polarity, the range in the file and the number of pieces, as the
        // analysis would have kept them.
        engine.keptFileMemos[keyOf ("file-7")] = { 2.5, 1, k.keptStart, k.keptEnd, k.keptCount };
        const auto lines = containing (regroup(), "cut / shortened");
        for (const auto* p : pieces)
            EXPECT_NEAR (object (*p).appliedDelay, k.cut ? 2.5 : 2.7, 1e-9);
        if (k.cut)
        {
            ASSERT_EQ (lines.size(), 1u);
            EXPECT_EQ (lines[0], "   file 'file-7' on 'T': cut / shortened -> keeps its file's delay 2.500 (pieces alone would give 2.700)");
        }
        else
            EXPECT_TRUE (lines.empty());
        // The new memo stores the delay that was used together with the present range and count,
        // so after a cut it carries 2.5 and not the vote of the pieces.
        const auto& memo = engine.fileMemos.at (keyOf ("file-7"));
        EXPECT_NEAR (memo.delay, k.cut ? 2.5 : 2.7, 1e-9);
        EXPECT_EQ (memo.observations, 4);
        EXPECT_EQ (memo.sourceStart, first);
        EXPECT_EQ (memo.sourceEnd, last);
    }
}

// The new object lies in the same file as 'a', which has a delay of 3.0, and would take that delay
// if it were not displaced.
TEST_F (RegroupUnify, ADisplacedPieceStaysUnshifted)
{
    const auto& a = measuredObject ("a", 1, 0.0, sureResult (3.0));
    RegroupRun run (engine);
    run.startPass();
    run.buildPairMatrix();
    run.groupByPairs();
    run.buildTrees();
    ASSERT_TRUE (run.beginTurn (1));
    run.turn.trackObjects = engine.objectsOf (trackKey (1));
    // Sets by hand what the skipped stages of the turn would have decided, so that the file has a
    // result to pass on.
    auto& x = engine.objects.at (a.region);
    x.appliedValid = true;
    x.appliedDelay = 3.0;
    x.ownApplied = true;
    x.applied = sureResult (3.0);
    auto& d = addObject (1, "d", 1, 10.0, 10.0);
    d.displaced = true;
    // Fetches the list again, because 'd' was added after the first one was taken.
    run.turn.trackObjects = engine.objectsOf (trackKey (1));
    ksmtest::clearLog();
    run.unifyFiles();
    EXPECT_FALSE (object (d).appliedValid);
    EXPECT_TRUE (ksmtest::logLinesStarting ("   object").empty());
}

// File 2 has no result of its own, so its piece takes the 3.0 of the track.
TEST_F (RegroupUnify, UnshiftedPiecesOfAFileWithoutResultTakeTheTrackDelay)
{
    const auto& a = measuredObject ("a", 1, 0.0, sureResult (3.0));
    RegroupRun run (engine);
    run.startPass();
    run.buildPairMatrix();
    run.groupByPairs();
    run.buildTrees();
    ASSERT_TRUE (run.beginTurn (1));
    auto& x = engine.objects.at (a.region);
    x.appliedValid = true;
    x.appliedDelay = 3.0;
    const auto& loose = addObject (1, "loose", 2, 10.0, 10.0);
    run.turn.trackObjects = engine.objectsOf (trackKey (1));
    ksmtest::clearLog();
    run.unifyFiles();
    EXPECT_TRUE (object (loose).appliedValid);
    EXPECT_EQ (object (loose).appliedDelay, 3.0);
    EXPECT_TRUE (containing (ksmtest::logLinesStarting ("   "), "'loose'").empty());
    // A borrowed delay must not be remembered as the file's own, or a later pass could take it for
    // a measured one.
    EXPECT_EQ (engine.fileMemos.count (keyOf ("file-2")), 0u);

    // With nothing shifted there is no plan and nothing changes.
    engine.fileMemos.clear();
    // The memos were cleared just before, so the last check shows that a pass without a plan
    // writes none.
    x.appliedValid = false;
    engine.objects.at (loose.region).appliedValid = false;
    run.unifyFiles();
    EXPECT_FALSE (object (loose).appliedValid);
    EXPECT_TRUE (engine.fileMemos.empty());
}

// Each observation is a file index, a delay, a polarity and a weight. The weight of zero leaves
// file 1 without a result, and index 7 lies outside the four files and is ignored.
TEST (UnifyByFile, RanksFilesWithAResultAndCountsDistinctValues)
{
    const std::vector<ksm::unify::FileObs> obs = { { 0, 1.0, 1, 1.0 }, { 2, 1.04, 1, 3.0 }, { 2, 9.0, 1, 0.5 }, { 3, 2.0, -1, 1.0 },
                                                   { 1, 5.0, 1, 0.0 }, { 7, 1.0, 1, 1.0 } };
    const auto plan = ksm::unify::byFile (obs, 4);
    ASSERT_TRUE (plan.ok);
    // Ranks number only the files with a result, in file order, and -1 marks a file without one.
    EXPECT_EQ (plan.ranks, (std::vector<int> { 0, -1, 1, 2 }));
    EXPECT_EQ (plan.found, 3);
    EXPECT_EQ (plan.delays[1], 0.0);
    EXPECT_EQ (plan.polarities[3], -1);
    // File 2 settles on 1.04, since its 9.0 has a weight of only 0.5 against 3. The file delays
    // are then 1.0, 1.04 and 2.0, which range over 1.0.
    EXPECT_DOUBLE_EQ (plan.range, 1.0);
    // 1.0 and 1.04 count as one value, and 2.0 with the opposite polarity is the second.
    EXPECT_EQ (ksm::unify::distinctValues (plan), 2);
    EXPECT_EQ (plan.track.polarity, 1);
    // File 2 has more weight than the other two files together, so its delay becomes that of the
    // track.
    EXPECT_DOUBLE_EQ (plan.track.delay, 1.04) << "weighted by the file's weight";
    // A single observation without weight gives no plan at all.
    EXPECT_FALSE (ksm::unify::byFile ({ { 0, 1.0, 1, 0.0 } }, 1).ok);
}

//==============================================================================
class RegroupLeftRightFiles : public RegroupFixture
{
protected:
    // Track S is the first track, so the helpers and tests below reach it as index 0.
    void SetUp() override
    {
        RegroupFixture::SetUp();
        addTrack ("S");
    }

    Source& stereo (const char* name, int file, double start, double seconds, ksm::RobustResult lr)
    {
        auto& o = addObject (0, name, file, start, seconds);
        o.channels = 2;
        o.lrStereoByte = 1;
        o.loadLr = lr;
        return o;
    }

    /** A run positioned in track S's turn. */
    std::unique_ptr<RegroupRun> turnOfS()
    {
        auto run = std::make_unique<RegroupRun> (engine);
        run->startPass();
        run->buildPairMatrix();
        run->groupByPairs();
        run->buildTrees();
        EXPECT_TRUE (run->beginTurn (0));
        // No stage after beginTurn() runs here, so the list that the seam stage works on is filled
        // by hand. The objects must therefore exist before this helper is called.
        run->turn.trackObjects = engine.objectsOf (trackKey (0));
        return run;
    }

    static ksm::DelayCurvePtr curve (std::vector<double> times, std::vector<double> delays)
    {
        ksm::DelayCurve c;
        c.times = std::move (times);
        c.delays = std::move (delays);
        return std::make_shared<const ksm::DelayCurve> (std::move (c));
    }
};

// Sorted, the shifts are 0.5, 1.0, 2.0 and 3.0. With an even count the upper of the two middle
// values is taken, so the result is 2.0, a shift that one of the files really has, and not the
// mean of 1.5.
TEST_F (RegroupLeftRightFiles, TheTrackTakesTheUpperMedianOfItsFilesShifts)
{
    const double lags[] = { 3.0, 0.5, 2.0, 1.0 };
    for (int k = 0; k < 4; ++k)
        stereo (("f" + std::to_string (k)).c_str(), k + 1, 10.0 * k, 10.0, sureResult (lags[k]));
    regroup();
    EXPECT_DOUBLE_EQ (state (0).lrDelay, 2.0);
    EXPECT_FALSE (state (0).lrDynamic);
}

TEST_F (RegroupLeftRightFiles, PiecesOfOneFileShareTheWeightedMedian)
{
    // The 10 s piece has ten times the length of the other, so the weighted median is its 2.0 and
    // not a value between the two.
    const auto& a = stereo ("a", 1, 0.0, 10.0, sureResult (2.0));
    const auto& b = stereo ("b", 1, 10.0, 1.0, sureResult (2.6));
    // The file vote would give both one value; an object copied by the user keeps its
    // own through the vote and meets its file's value only at the end.
    engine.objects.at (b.region).copiedByUser = true;
    const auto all = regroup();
    EXPECT_EQ (containing (all, "   file 'file-1' on 'S': ONE L/R shift for its stereo pieces: 2.000 pol 1 (pieces ranged 0.600 smp; "
                                "weighted median)")
                   .size(),
               1u);
    EXPECT_EQ (containing (all, "   object 'b' L/R own 2.600 -> its file's 2.000").size(), 1u);
    EXPECT_EQ (object (a).lr.lag, 2.0);
    EXPECT_EQ (object (b).lr.lag, 2.0);
    EXPECT_EQ (object (b).lrShiftMode, 3);
    // One constant shift needs no curve.
    EXPECT_EQ (object (b).lrCurve, nullptr);
}

// The curves meet at 480000 with 1.0 and 1.4. Being flat, each moves as a whole by 0.2 towards the
// other, so every knot ends at 1.2 and not only those at the seam.
TEST_F (RegroupLeftRightFiles, FlatPiecesMeetAtTheirMean)
{
    auto& a = stereo ("a", 1, 0.0, 10.0, sureResult (1.0));
    auto& b = stereo ("b", 1, 10.0, 10.0, sureResult (1.4));
    a.lrCurve = curve ({ 0.0, 480000.0 }, { 1.0, 1.0 });
    b.lrCurve = curve ({ 480000.0, 960000.0 }, { 1.4, 1.4 });
    auto run = turnOfS();
    ksmtest::clearLog();
    run->joinLeftRightSeams();
    const auto lines = containing (ksmtest::logLinesStarting ("   "), "L/R seam");
    ASSERT_EQ (lines.size(), 1u);
    EXPECT_EQ (lines[0], "   L/R seam 'a' jump 0.40 -> 0.00 (kept inside the curve's own scatter)");
    for (const auto* o : { &a, &b })
        for (double d : object (*o).lrCurve->delays)
            EXPECT_NEAR (d, 1.2, 1e-9);
}

TEST_F (RegroupLeftRightFiles, AJumpWithinAVaryingCurvesScatterStays)
{
    auto& a = stereo ("a", 1, 0.0, 10.0, sureResult (1.0));
    auto& b = stereo ("b", 1, 10.0, 10.0, sureResult (1.4));
    a.lrCurve = curve ({ 0.0, 120000.0, 240000.0, 360000.0, 480000.0 }, { 0.0, 0.3, 0.6, 0.9, 1.2 });
    b.lrCurve = curve ({ 480000.0, 960000.0 }, { 1.4, 1.4 });
    auto run = turnOfS();
    ksmtest::clearLog();
    run->joinLeftRightSeams();
    EXPECT_TRUE (containing (ksmtest::logLinesStarting ("   "), "L/R seam").empty());
}

// 'b' follows 'a' directly but comes from another file, while 'c' is from the same file but starts
// 20 s after 'a' ends. A seam needs both the same file and adjoining pieces.
TEST_F (RegroupLeftRightFiles, PiecesOfDifferentFilesOrApartDoNotMeet)
{
    auto& a = stereo ("a", 1, 0.0, 10.0, sureResult (1.0));
    auto& b = stereo ("b", 2, 10.0, 10.0, sureResult (1.4));
    auto& c = stereo ("c", 1, 30.0, 10.0, sureResult (1.4));
    a.lrCurve = curve ({ 0.0, 480000.0 }, { 1.0, 1.0 });
    b.lrCurve = curve ({ 480000.0, 960000.0 }, { 1.4, 1.4 });
    c.lrCurve = curve ({ 1440000.0, 1920000.0 }, { 1.4, 1.4 });
    auto run = turnOfS();
    ksmtest::clearLog();
    run->joinLeftRightSeams();
    EXPECT_TRUE (containing (ksmtest::logLinesStarting ("   "), "L/R seam").empty());
}

//==============================================================================
class RegroupLowEnd : public RegroupFixture
{
protected:
    void SetUp() override
    {
        RegroupFixture::SetUp();
        addTrack ("R");
        addTrack ("T");
        refObject = &addObject (0, "r", 100, 0.0, 60.0);
        settings (0).manualReference = true;
        // The negative polarity makes the pass flip T, which gives the low-end memo something to
        // undo.
        setPair (0, 1, measured (12.0, 0.8, 20.0, -1));
        member = &measuredObject ("t", 1, 0.0, measured (12.0, 0.8, 20.0, -1));
    }

    /** The track's memo entry, keyed by the state as it stands. */
    void undoFlip()
    {
        auto& m = engine.lowGuards[trackKey (1)];
        // The hash contains the delay of the track, so a regroup must have run before this is
        // called, otherwise the entry would not match the next pass.
        m.configHash = ksm::lowEndMemoKey (engine, trackKey (1), trackKey (0), state (1).delay);
        m.undoFlip = true;
        m.lowDb = 3.214;
        m.highDb = -0.5;
    }

    const Source* member = nullptr;
};

// The verdict applies on each pass while its key matches, to the track and to its object alike;
// only the log line is limited to once.
TEST_F (RegroupLowEnd, AnUndoneFlipStaysUndoneAndIsLoggedOnce)
{
    regroup();
    ASSERT_EQ (state (1).polarity, -1);
    undoFlip();
    const std::string line = "   track 'T': polarity flip undone by the low-end check (sum with its group, +1 vs -1: 40-400 Hz 3.21 dB, "
                             "400 Hz-16 kHz -0.50 dB)";
    EXPECT_EQ (containing (regroup(), line).size(), 1u);
    EXPECT_EQ (state (1).polarity, 1);
    EXPECT_EQ (object (*member).appliedPolarity, 1);
    EXPECT_TRUE (containing (regroup(), "polarity flip undone").empty());
    EXPECT_EQ (state (1).polarity, 1);
}

// A delay of 0.2 is small enough to count as in phase, and only the flipped polarity stands
// against it. Undoing the flip must therefore update that flag too.
TEST_F (RegroupLowEnd, ASmallDelayWithTheFlipUndoneIsInPhase)
{
    // Drops what SetUp() built around the delay of 12.0, so both object pointers have to be set
    // again.
    reset();
    addTrack ("R");
    addTrack ("T");
    refObject = &addObject (0, "r", 100, 0.0, 60.0);
    settings (0).manualReference = true;
    setPair (0, 1, measured (0.2, 0.8, 20.0, -1));
    member = &measuredObject ("t", 1, 0.0, measured (0.2, 0.8, 20.0, -1));
    regroup();
    ASSERT_EQ (state (1).polarity, -1);
    ASSERT_FALSE (state (1).inPhase);
    undoFlip();
    regroup();
    EXPECT_EQ (state (1).polarity, 1);
    EXPECT_TRUE (state (1).inPhase);
}

// Moving the reference object by a single sample is enough to make the stored verdict void, and
// the flip comes back.
TEST_F (RegroupLowEnd, AnyChangeOfWhatTheVerdictRestsOnSetsItAside)
{
    regroup();
    undoFlip();
    engine.objects.at (refObject->region).start += 1;
    EXPECT_TRUE (containing (regroup(), "polarity flip undone").empty());
    EXPECT_EQ (state (1).polarity, -1);

    // Takes the move back, so that the polarity set by hand is the only difference left.
    engine.objects.at (refObject->region).start -= 1;
    settings (1).handPolarity = -1;
    EXPECT_TRUE (containing (regroup(), "polarity flip undone").empty());
    EXPECT_EQ (state (1).polarity, -1);
}

TEST_F (RegroupLowEnd, TheKeyRoundsTheDelayToThousandthsHalvesAway)
{
    const auto key = [&] (double d) { return ksm::lowEndMemoKey (engine, trackKey (1), trackKey (0), d); };
    // In thousandths 1.2345 is 1234.5 and rounds to 1235, as does 1.2346, while 1.2344 gives 1234.
    // Below zero, -1.2345 rounds away to -1235 and differs from -1.2344 at -1234.
    EXPECT_EQ (key (1.2345), key (1.2346));
    EXPECT_NE (key (1.2344), key (1.2345));
    EXPECT_NE (key (-1.2345), key (-1.2344));
    // Neither 1e300 nor nan fits an integer of thousandths, and converting them directly would be
    // undefined behaviour. The key must still come out nonzero.
    EXPECT_NE (key (1e300), 0u);
    EXPECT_NE (key (std::nan ("")), 0u);
}

TEST_F (RegroupLowEnd, AShownHeldResultIsRestoredOrCleared)
{
    regroup();
    auto hold = engine.captureHoldLocked (trackKey (1));
    // A delay that the pass cannot arrive at by itself, since the pair says 12.0, so finding it in
    // the state proves that the held result was restored.
    hold.state.delay = 99.0;
    hold.valid = true;
    engine.holds[trackKey (1)][1] = std::move (hold);

    struct Case
    {
        int kind;
        bool valid;
        bool restored;
    };
    // Only slot 1 was filled. A slot marked invalid, the unfilled slot 2 and the kinds 7 and -3,
    // for which nothing is held, all have to end in the cleared state.
    const Case cases[] = { { 1, true, true }, { 1, false, false }, { 2, true, false }, { 7, true, false }, { -3, true, false } };
    for (const auto& k : cases)
    {
        SCOPED_TRACE (k.kind);
        engine.holds[trackKey (1)][1].valid = k.valid;
        settings (1).resultKind = k.kind;
        settings (1).storedResultOn = true;
        regroup();
        // After the first case the state still holds 99.0, so the later ones also show that a pass
        // overwrites a restored value.
        EXPECT_EQ (state (1).delay == 99.0, k.restored);
        EXPECT_EQ (settings (1).resultKind, k.restored ? k.kind : 0);
        if (! k.restored)
        {
            EXPECT_FALSE (settings (1).storedResultOn);
        }
    }
}

// A new session counts as listening, one whose state is 2 does not, and an empty pointer must be
// skipped without being read. That leaves a count of 1.
TEST_F (RegroupLowEnd, OnlyListeningSessionsCount)
{
    auto listening = std::make_shared<ksm::AlignmentEngine::LiveSess>();
    auto computing = std::make_shared<ksm::AlignmentEngine::LiveSess>();
    computing->listenState.store (2);
    engine.liveSessions[trackKey (0)] = listening;
    engine.liveSessions[trackKey (1)] = computing;
    engine.liveSessions[trackKey (2)] = nullptr;
    regroup();
    EXPECT_EQ (engine.liveCount.load(), 1);
    engine.liveSessions.clear();
}
} // namespace
