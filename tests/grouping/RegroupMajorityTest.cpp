// The track's accepted delay from its own object delays, and the majority of
// its measured objects with the files that keep their own.

#include "tests/grouping/RegroupFixture.h"

namespace
{
using namespace regrouptest;
using ksm::RegroupRun;

ksm::RobustResult sure (double delay) { return sureResult (delay); }

// The tests start from the scene referenceAndMember builds, where track 1 is the member the log
// calls 'T'. One test feeds delays straight into the majority stage; the others add measured
// objects and let a whole regroup decide.
class RegroupMajority : public RegroupFixture
{
protected:
    void SetUp() override
    {
        RegroupFixture::SetUp();
        referenceAndMember();
    }

    /** The lines of the majority stage. */
    std::vector<std::string> majorityLines()
    {
        std::vector<std::string> out;
        // Calling this runs a regroup, so the engine's state is up to date once it returns. The
        // rfind at position 0 is a starts-with check that drops the per-file delay lines, which
        // can also contain the searched words.
        for (const auto& l : regroup())
            if (l.find ("majority") != std::string::npos || l.find ("no shift") != std::string::npos
                || l.find ("keeps its own delay") != std::string::npos)
                if (l.rfind ("   file delay", 0) != 0 && l.find ("' delay per file: ") == std::string::npos)
                    out.push_back (l);
        return out;
    }
};

// The summary is picked from the delays, not averaged: of n sorted values it is the one at index n
// / 2. So 10, 12, 30, 31 gives 30, and 3, 4 gives 4, which is why exact comparison works here.
TEST_F (RegroupMajority, TheSummaryIsTheUpperMiddleOwnDelay)
{
    struct Case
    {
        std::vector<double> delays;
        std::vector<int> polarities;
        double lo, hi, summary;
        int polarity;
        bool inPhase;
    };
    // One vote each way on polarity settles on 1. In phase holds for delays up to 0.25 but no
    // longer at 0.3, and an inverted polarity rules it out even at 0.2.
    const Case cases[] = {
        { { 10.0, 30.0, 12.0 }, { 1, 1, 1 }, 10.0, 30.0, 12.0, 1, false },
        { { 10.0, 12.0, 30.0, 31.0 }, { 1, 1, 1, 1 }, 10.0, 31.0, 30.0, 1, false },
        { { 3.0, 4.0 }, { 1, -1 }, 3.0, 4.0, 4.0, 1, false },
        { { 3.0, 4.0 }, { -1, -1 }, 3.0, 4.0, 4.0, -1, false },
        { { 0.1, 0.3 }, { 1, 1 }, 0.1, 0.3, 0.3, 1, false },
        { { 0.1, 0.25 }, { 1, 1 }, 0.1, 0.25, 0.25, 1, true },
        { { 0.1, 0.2 }, { -1, -1 }, 0.1, 0.2, 0.2, -1, false },
    };
    for (const auto& k : cases)
    {
        SCOPED_TRACE (k.summary);
        RegroupRun run (engine);
        run.startPass();
        run.buildPairMatrix();
        run.groupByPairs();
        run.buildTrees();
        ASSERT_TRUE (run.beginTurn (1));
        // The lists are filled in after beginTurn has opened the member's turn and before
        // settleMajority reads them, so the outcome depends on the case's numbers and not on
        // measured objects.
        run.turn.ownDelays = k.delays;
        run.turn.ownPolarities = k.polarities;
        run.settleMajority();

        const auto& t = state (1);
        EXPECT_TRUE (t.delayApplied);
        EXPECT_EQ (t.delayMin, k.lo);
        EXPECT_EQ (t.delayMax, k.hi);
        EXPECT_EQ (t.delay, k.summary);
        EXPECT_EQ (t.polarity, k.polarity);
        EXPECT_EQ (t.inPhase, k.inPhase);
    }
}

// Both conditions must be met to refuse a shift. At similarity 0.44 a spread of 105 samples is
// refused, while the same spread at 0.45, or a spread of 100 at 0.44, still gets a delay.
TEST_F (RegroupMajority, WidelySpreadObjectsOnAWeakPairGetNoShift)
{
    struct Case
    {
        double pairSimilarity, low, high;
        std::vector<std::string> lines;
    };
    const Case cases[] = {
        { 0.44, -60.0, 45.0, { "   track 'T' sim 0.440 object delays -60.0..45.0 -> no shift (no agreeing majority)" } },
        { 0.45, -60.0, 45.0, {} },
        { 0.44, 5.0, 105.0, {} },
    };
    for (const auto& k : cases)
    {
        SCOPED_TRACE (k.pairSimilarity);
        // SetUp has already built the scene with its default similarity, so it is thrown away and
        // built again with the case's own.
        reset();
        referenceAndMember (k.pairSimilarity);
        const auto& a = measuredObject ("a", 1, 0.0, sure (k.low));
        const auto& b = measuredObject ("b", 2, 10.0, sure (k.high));

        EXPECT_EQ (majorityLines(), k.lines);
        const bool none = ! k.lines.empty();
        EXPECT_EQ (state (1).delayApplied, ! none);
        EXPECT_EQ (object (a).appliedValid, ! none);
        EXPECT_EQ (object (b).appliedValid, ! none);
        if (none)
        {
            EXPECT_EQ (state (1).ownObjects, 0);
            EXPECT_FALSE (object (a).ownApplied);
        }
    }
}

// All four objects count towards the majority (share 1.00) although 14 is 4 samples from 10, yet
// the second file still plays its own 14.
TEST_F (RegroupMajority, FilesWhoseObjectsAgreeKeepTheirDelayAndTheRestFollowTheMajority)
{
    // File 1 agrees at 10, file 2 at 14: the majority is 10 and file 2 keeps 14.
    const auto& a = measuredObject ("a", 1, 0.0, sure (10.0));
    measuredObject ("b", 1, 10.0, sure (10.0));
    const auto& c = measuredObject ("c", 2, 20.0, sure (14.0));
    measuredObject ("d", 2, 30.0, sure (14.0));

    EXPECT_EQ (majorityLines(), (std::vector<std::string> {
                                    "   track 'T' majority delay 10.00 pol 1 (4 objects, share 1.00)",
                                    "   file 'c' keeps its own delay 14.000 pol 1 (track majority 10.00 not forced)" }));
    const auto& t = state (1);
    // The upper middle of 10, 10, 14, 14 would be 14, so 10 shows that the majority has replaced
    // that summary.
    EXPECT_EQ (t.delay, 10.0);
    EXPECT_EQ (t.delayMin, 10.0);
    EXPECT_EQ (t.delayMax, 14.0);
    EXPECT_TRUE (t.byWholeFile);
    EXPECT_EQ (t.ownObjects, 4);
    EXPECT_EQ (object (a).appliedDelay, 10.0);
    EXPECT_EQ (object (c).appliedDelay, 14.0);
    // The delay was settled for the file as a whole, so the object counts as pooled and not as
    // playing its own measurement.
    EXPECT_TRUE (object (c).pooled);
    EXPECT_FALSE (object (c).ownApplied);
}

// Three of the five objects say 10. File 1 holds 10 and 40, so it has no delay of its own to keep
// and 'b' is moved from 40 to 10.
TEST_F (RegroupMajority, AFileWhoseVotesSplitFollowsTheMajorityAndASingleConsistentObjectKeepsItsOwn)
{
    measuredObject ("a", 1, 0.0, sure (10.0));
    const auto& b = measuredObject ("b", 1, 10.0, sure (40.0));
    measuredObject ("c", 2, 20.0, sure (10.0));
    measuredObject ("d", 2, 30.0, sure (10.0));
    // Ambiguous, but its even and odd windows agree.
    auto single = measured (30.0, 0.4, 6.0);
    single.evenOdd = true;
    const auto& e = measuredObject ("e", 3, 40.0, single);

    const auto lines = majorityLines();
    EXPECT_EQ (containing (lines, "'b'"), std::vector<std::string> { "   object 'b' own 40.00 pol 1 -> majority 10.00 pol 1" });
    EXPECT_EQ (containing (lines, "'e'"),
               std::vector<std::string> { "   file 'e' keeps its own delay 30.000 pol 1 (track majority 10.00 not forced)" });
    EXPECT_EQ (object (b).appliedDelay, 10.0);
    EXPECT_TRUE (object (b).pooled);
    // Alone in its file, 'e' has nothing to be pooled with: it plays its own 30 and is marked
    // ownApplied, unlike the two-object file in the test above.
    EXPECT_EQ (object (e).appliedDelay, 30.0);
    EXPECT_TRUE (object (e).ownApplied);
    EXPECT_FALSE (object (e).pooled);
}
} // namespace
