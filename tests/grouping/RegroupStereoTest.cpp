// Left and right inside stereo files: the track's consensus, one value per file
// voted over its pieces, the object decisions, status, spread and the track's
// summary; and the dynamic delay stage for objects that take part in it.

#include "tests/grouping/RegroupFixture.h"

namespace
{
using namespace regrouptest;
using ksm::RegroupRun;

// Fixture with a single track, S, at index 0. The tests give it stereo objects whose left/right
// result is already filled in, run a whole regroup pass, and read back the log lines, the fields
// of each object and the state of the track.
class RegroupStereo : public RegroupFixture
{
protected:
    void SetUp() override
    {
        RegroupFixture::SetUp();
        addTrack ("S");
    }

    /** A stereo object of track S with its load-time left/right result. */
    Source& stereo (const char* name, int file, double start, double seconds, ksm::RobustResult lr)
    {
        auto& o = addObject (0, name, file, start, seconds);
        o.channels = 2;
        // Marks the left/right result as measured. With 0 here a two-channel object counts as not
        // measured, which ATrackWithoutSureLagsSaysWhy uses.
        o.lrStereoByte = 1;
        o.loadLr = lr;
        return o;
    }

    // Similarity 0.2 with sharpness 5.0 classes as ambiguous, 0.05 with 2.0 as unrelated. The
    // tests need the two to stay in different classes.
    static ksm::RobustResult weak (double lag) { return measured (lag, 0.2, 5.0); }
    static ksm::RobustResult unrelated (double lag) { return measured (lag, 0.05, 2.0); }

    // Each call runs a full regroup, so two calls in one test are two passes, and a line that is
    // logged only once would be absent from the second.
    std::vector<std::string> lines (const std::string& text) { return containing (regroup(), text); }
};

// The 10 s object outweighs the 1 s one, so the track value is 2.000 and not 9.0. The ambiguous
// lag of 2.5 lies 0.5 from it, which is near enough to be accepted.
TEST_F (RegroupStereo, AnAmbiguousObjectNearTheTrackValueIsAccepted)
{
    stereo ("long", 1, 0.0, 10.0, sureResult (2.0));
    stereo ("short", 2, 10.0, 1.0, sureResult (9.0));
    auto amb = measured (2.5, 0.2, 5.0);
    // If the class limits move, the test stops here instead of failing further down for an unclear
    // reason.
    ASSERT_EQ (amb.pairClass, ksm::pairClasses::kAmbiguous);
    const auto& c = stereo ("amb", 3, 12.0, 10.0, amb);

    const auto accepted = lines ("agrees with track");
    ASSERT_EQ (accepted.size(), 1u);
    EXPECT_EQ (accepted[0], "   object 'amb' L/R own 2.500 (weak) agrees with track 2.000 -> accepted");
    EXPECT_EQ (object (c).lrAppliedMode, 2);
    EXPECT_EQ (object (c).lrShiftMode, 3);
}

// The two 3 s pieces count as long and say 0.0 and 15.0, so they cannot settle the file's value.
// Once all pieces vote, 0.0 wins by number (4 of 5) as well as by duration (6 s of 9 s).
TEST_F (RegroupStereo, TheFileVoteFallsBackToAllPiecesWhenLongOnesDisagree)
{
    stereo ("p1", 7, 0.0, 3.0, sureResult (0.0));
    stereo ("p2", 7, 3.0, 3.0, sureResult (15.0));
    stereo ("p3", 7, 6.0, 1.0, sureResult (0.0));
    stereo ("p4", 7, 7.0, 1.0, sureResult (0.0));
    stereo ("p5", 7, 8.0, 1.0, sureResult (0.0));

    const auto vote = lines ("   L/R file '");
    ASSERT_EQ (vote.size(), 1u);
    // rfind() with position 0 matches only at the start of the line, so this is a prefix test that
    // leaves the printed share open.
    EXPECT_EQ (vote[0].rfind ("   L/R file 'p1': 5 piece(s) here, 5 confident in the project (2 long) -> ONE delay 0.00 pol 1 share ", 0), 0u)
        << vote[0];
    EXPECT_NE (vote[0].find ("(long pieces disagree, all pieces vote)"), std::string::npos) << vote[0];
    EXPECT_EQ (containing (lines ("'p2' L/R 15.00 -> file 0.00"), "").size(), 1u);
}

// Only 'a' is confident, so its 2.0 stands for the whole file. The other four pieces show who
// takes that value in the vote (b, d), who takes it only at the end (c) and who is left out of the
// vote (e).
TEST_F (RegroupStereo, OneConfidentPieceGivesItsFileItsValue)
{
    const auto& sure = stereo ("a", 4, 0.0, 10.0, sureResult (2.0));
    const auto& weakOne = stereo ("b", 4, 10.0, 3.0, weak (5.0));
    // This piece and the next have the same uncorrelated result and differ only in length: at 6 s
    // the class is believed, at 3 s the piece is too short for that and follows its file.
    const auto& quietLong = stereo ("c", 4, 13.0, 6.0, unrelated (0.0));
    const auto& quietShort = stereo ("d", 4, 19.0, 3.0, unrelated (0.0));
    auto& copied = stereo ("e", 4, 22.0, 3.0, weak (7.0));
    copied.copiedByUser = true;

    const auto all = regroup();
    const auto vote = containing (all, "   L/R file '");
    ASSERT_EQ (vote.size(), 1u);
    EXPECT_EQ (vote[0], "   L/R file 'a': 5 piece(s) here, 1 confident in the project (1 long) -> ONE delay 2.00 pol 1 share 1.00 "
                        "(one confident piece)");
    EXPECT_EQ (containing (all, "object 'a' L/R").size(), 0u) << "an agreeing piece is silent";
    EXPECT_EQ (containing (all, "   object 'b' L/R 5.00 (weak) -> file 2.00").size(), 1u);
    EXPECT_EQ (containing (all, "   object 'd' L/R 0.00 (weak) -> file 2.00").size(), 1u);
    EXPECT_EQ (containing (all, "object 'c' L/R 0.00").size(), 0u) << "a long object of no correlation keeps its class";
    // ... and takes its file's one shift at the end, marked.
    EXPECT_EQ (containing (all, "   object 'c' L/R own 0.000 -> its file's 2.000 (marked: its own L/R was not usable)").size(), 1u);

    // Mode 3 marks a value given by the file, for the confident piece too, although its number did
    // not change.
    EXPECT_EQ (object (sure).lrAppliedMode, 3);
    EXPECT_EQ (object (weakOne).lrAppliedMode, 3);
    EXPECT_TRUE (object (weakOne).pooled);
    // lr is the result the pass works with and rewrites, loadLr the input from loading. The short
    // piece's lr now counts as the same source, while the long piece's loadLr must keep the class
    // it came with.
    EXPECT_EQ (object (quietShort).lr.pairClass, ksm::pairClasses::kSameSource);
    EXPECT_EQ (object (quietLong).loadLr.pairClass, ksm::pairClasses::kUnrelated);
    EXPECT_EQ (object (copied).lrAppliedMode, 0) << "the user's copy keeps its own";
}

// Files 1 and 2 set the track value of 2.000. The third object's lag of 10.0 must not be used,
// however sure it looks, because it belongs to a mid/side pair.
TEST_F (RegroupStereo, AShortMidSideObjectWithoutBackupInheritsTheTrackValue)
{
    stereo ("a", 1, 0.0, 10.0, sureResult (2.0));
    stereo ("b", 2, 10.0, 10.0, sureResult (2.2));
    auto ms = sureResult (10.0);
    ms.midSidePair = true;
    // Without frames the plain result is empty, so there is no left/right measurement to fall back
    // on.
    ms.plain.frames = 0;
    const auto& o = stereo ("ms", 3, 20.0, 3.0, ms);
    settings (0).midSideDetection = true;

    const auto inherited = lines ("inherited");
    ASSERT_EQ (inherited.size(), 1u);
    EXPECT_EQ (inherited[0], "   object 'ms' (short, 3.00 s) L/R not determined -> track L/R 2.000 inherited");
    EXPECT_EQ (object (o).lrAppliedMode, 1);
    // The inherited value is a left/right shift, so the mid/side mark must not survive on the
    // working result.
    EXPECT_FALSE (object (o).lr.midSidePair);
}

// Covers three kinds of object on one track: 'a' with a usable shift (mode 3), a mono object (mode
// 0) and a two-channel object that was never measured (mode 1).
TEST_F (RegroupStereo, StatusSpreadAndTheTrackSummary)
{
    auto& a = stereo ("a", 1, 0.0, 10.0, sureResult (-0.4));
    for (int k = 0; k < 10; ++k)
        a.lrPoints.emplace_back (k * 48000.0, -0.4 + 0.1 * (k % 5) - (k == 3 ? 2.0 : 0.0));
    const auto& mono = addObject (0, "m", 2, 10.0, 10.0);
    const auto& none = [&]() -> Source& { auto& o = addObject (0, "n", 3, 20.0, 10.0); o.channels = 2; return o; }();

    regroup();
    const auto& x = object (a);
    EXPECT_EQ (x.lrShiftMode, 3);
    EXPECT_EQ (object (mono).lrShiftMode, 0);
    EXPECT_EQ (object (none).lrShiftMode, 1);
    ASSERT_TRUE (x.lrSpreadValid);
    // With ten points the ends of the spread are the smallest and largest value. The outlier at k
    // = 3 gives -0.4 + 0.3 - 2.0 = -2.1, and k = 4 and 9 give 0.0.
    EXPECT_DOUBLE_EQ (x.lrSpreadLo, -0.4 + 0.3 - 2.0) << "index 0 of 10";
    EXPECT_DOUBLE_EQ (x.lrSpreadHi, -0.4 + 0.4) << "index 9 of 10";

    const auto& t = state (0);
    EXPECT_DOUBLE_EQ (t.lrDelay, -0.4);
    EXPECT_EQ (t.lrState, 3);
    EXPECT_EQ (t.lrReferenceChannel, 2);
    EXPECT_FALSE (t.lrReferenceManual);

    // The setting is read on each pass: it replaces the channel 2 chosen automatically for the lag
    // of -0.4 and marks the choice as manual.
    settings (0).lrReference = 1;
    regroup();
    EXPECT_EQ (state (0).lrReferenceChannel, 1);
    EXPECT_TRUE (state (0).lrReferenceManual);
}

// The track state tells apart a stereo object that was not measured (1), one without correlation
// (4), one with only a weak peak (5) and a track without stereo objects (0).
TEST_F (RegroupStereo, ATrackWithoutSureLagsSaysWhy)
{
    struct Case
    {
        bool measuredOne;
        ksm::RobustResult lr;
        int state;
    };
    const Case cases[] = { { false, {}, 1 }, { true, unrelated (0.0), 4 }, { true, weak (3.0), 5 } };
    for (const auto& k : cases)
    {
        SCOPED_TRACE (k.state);
        // The state sums up the whole track, so each case must leave it with exactly one object.
        engine.objects.clear();
        auto& o = stereo ("o", 1, 0.0, 10.0, k.lr);
        o.lrStereoByte = k.measuredOne ? 1 : 0;
        regroup();
        EXPECT_EQ (state (0).lrState, k.state);
    }
    engine.objects.clear();
    addObject (0, "mono", 1);
    regroup();
    EXPECT_EQ (state (0).lrState, 0);
}

TEST_F (RegroupStereo, ARateOfZeroGivesNoBrokenNumbers)
{
    auto& a = stereo ("a", 1, 0.0, 10.0, sureResult (2.0));
    auto& b = stereo ("b", 1, 10.0, 10.0, sureResult (2.0));
    // A division by this rate would turn the start of 'a' into 0/0, which is nan, and any other
    // length or position into inf.
    a.sampleRate = b.sampleRate = 0.0;
    const auto all = regroup();
    for (const auto& l : all)
    {
        // The search is for bare substrings, so a log line with a word such as "info" would fail
        // this test as well.
        EXPECT_EQ (l.find ("nan"), std::string::npos) << l;
        EXPECT_EQ (l.find ("inf"), std::string::npos) << l;
    }
    // Both 10 s pieces must still count as long, although their duration cannot be worked out from
    // the rate.
    EXPECT_EQ (containing (all, "   L/R file 'a': 2 piece(s) here, 2 confident in the project (2 long)").size(), 1u);
}

//==============================================================================
class RegroupDynamic : public RegroupFixture
{
protected:
    void SetUp() override
    {
        RegroupFixture::SetUp();
        addTrack ("D");
    }

    /** Runs the dynamic stage alone on track D's objects as the earlier stages left them. */
    std::vector<std::string> runStage()
    {
        // Clears the log first, so that the result holds only what this run writes.
        ksmtest::clearLog();
        RegroupRun run (engine);
        run.startPass();
        run.buildPairMatrix();
        run.groupByPairs();
        run.buildTrees();
        EXPECT_TRUE (run.beginTurn (0));
        // The object list is set by hand, because the turn's stages between beginTurn() and the
        // dynamic one are not run here.
        run.turn.trackObjects = engine.objectsOf (trackKey (0));
        run.followDynamicDelay();
        return ksmtest::logLinesStarting ("   ");
    }

    Source& piece (const char* name, double start, double seconds, bool flag = true)
    {
        auto& o = addObject (0, name, 5, start, seconds);
        o.dynamicFlag = flag;
        o.appliedValid = true;
        o.appliedDelay = 4.0;
        // Windows are centred half a second into the piece and then one second apart at 48 kHz, so
        // 10 s give ten of them and a piece of zero length gives none.
        for (double p = o.start + 24000.0; p < o.start + o.length; p += 48000.0)
            o.windowDelays.emplace_back (p, 4.0);
        return o;
    }
};

// Three adjoining pieces of 10 s hold 30 windows, plus one added twice. The log must say 30, not
// 31, and name the file after its first piece.
TEST_F (RegroupDynamic, AFileOfThreePiecesLogsOneLineAndGivesEachItsSlice)
{
    const auto& a = piece ("a", 0.0, 10.0);
    const auto& b = piece ("b", 10.0, 10.0);
    const auto& c = piece ("c", 20.0, 10.0);
    // A window measured against two reference objects appears twice.
    engine.objects.at (b.region).windowDelays.push_back (engine.objects.at (b.region).windowDelays.front());

    const auto logged = containing (runStage(), "dynamic motion file");
    ASSERT_EQ (logged.size(), 1u);
    EXPECT_EQ (logged[0].rfind ("   dynamic motion file 'a' pieces 3 ", 0), 0u) << logged[0];
    EXPECT_NE (logged[0].find (" file in 30 spread 0.00 -> "), std::string::npos) << "the duplicate is thinned: " << logged[0];
    EXPECT_NE (logged[0].find (" static 4.00"), std::string::npos);

    for (const auto* o : { &a, &b, &c })
    {
        const auto& x = object (*o);
        ASSERT_NE (x.delayCurve, nullptr);
        EXPECT_EQ (x.curveNote, object (a).curveNote);
        // The windows begin and end half a second inside the piece, yet its curve must reach
        // exactly from edge to edge.
        EXPECT_DOUBLE_EQ (x.delayCurve->times.front(), (double) x.start);
        EXPECT_DOUBLE_EQ (x.delayCurve->times.back(), (double) (x.start + x.length));
    }
}

TEST_F (RegroupDynamic, AZeroLengthPieceGetsKnotsAtItsStartAndOneAfter)
{
    auto& z = piece ("z", 5.0, 0.0);
    // The helper makes no windows for a length of zero, so two are given by hand. Both lie before
    // the piece, which starts at 5 s.
    z.windowDelays = { { 100.0, 4.0 }, { 200.0, 4.0 } };
    runStage();
    const auto& x = object (z);
    ASSERT_NE (x.delayCurve, nullptr);
    ASSERT_EQ (x.delayCurve->times.size(), 2u);
    EXPECT_DOUBLE_EQ (x.delayCurve->times[0], (double) x.start);
    // The second knot is one sample later, so that the times still increase and no interpolation
    // divides by zero.
    EXPECT_DOUBLE_EQ (x.delayCurve->times[1], (double) x.start + 1.0);
    EXPECT_DOUBLE_EQ (x.delayCurve->delays[1], 4.0);
}

TEST_F (RegroupDynamic, WithoutTheFlagNoCurveAndNoLine)
{
    auto& a = piece ("a", 0.0, 10.0, false);
    // Plants a curve as an earlier pass would leave it: the stage must remove it, not merely skip
    // the object.
    a.delayCurve = std::make_shared<const ksm::DelayCurve> (ksm::flatDelayCurve (0.0, 10.0, 1.0));
    EXPECT_TRUE (containing (runStage(), "dynamic motion").empty());
    EXPECT_EQ (object (a).delayCurve, nullptr);
}
} // namespace
