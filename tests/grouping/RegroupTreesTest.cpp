// Reference trees, and the measured basis on which each track's delay rests.

#include "tests/grouping/RegroupFixture.h"

namespace
{
using namespace regrouptest;
using ksm::RegroupRun;

// Fixture for delays that reach a track through another one. The tests write pair results straight
// into the matrix, so each tree path is a sum of known lags.
class RegroupTrees : public RegroupFixture
{
protected:
    /** Reference R, A hanging on it, B hanging on A; the direct pair R-B as given. */
    void chain (const char* r, const char* a, const char* b, ksm::RobustResult ab, ksm::RobustResult rb)
    {
        // The track count serves as file number, so each object lies in a file of its own.
        for (const char* name : { r, a, b })
            addObject (addTrack (name), name, (int) engine.trackOrder.size());
        // Fixes the first track as reference, so that the choice of a reference cannot change the
        // tree under test.
        settings (0).manualReference = true;
        // The path to the third track is this 10.0 plus the lag of ab.
        setPair (0, 1, measured (10.0, 0.8, 20.0));
        setPair (1, 2, ab);
        setPair (0, 2, rb);
    }
};

// The path to Tree B is 10 + 5 = 15, the direct pair says 85 and has five confident windows. With
// no lag near 15 to support it, the path is dropped.
TEST_F (RegroupTrees, ATreePathThatNoDirectLagSupportsHangsOnTheReferenceLoggedOnce)
{
    auto direct = measured (85.0, 0.2, 7.0);
    direct.confidentWindows = 5;
    chain ("Tree R", "Tree A", "Tree B", measured (5.0, 0.8, 20.0), direct);

    const std::string line = "   tree: 'Tree B' path via 'Tree A' = 15.0 smp contradicts every lag of its direct pair with the "
                             "reference (chosen 85.0 smp, 5 confident windows) -> hangs on the reference directly";
    EXPECT_EQ (containing (regroup(), "   tree: "), std::vector<std::string> { line });
    // Nothing has changed since the last pass, so the same finding is not logged again.
    EXPECT_TRUE (containing (regroup(), "   tree: ").empty());

    // A lag alternative near the tree path keeps it; so does a direct pair of two confident windows.
    withBand (direct, 1, 20.0, 0.3, 9.0);
    setPair (0, 2, direct);
    auto lines = regroup();
    // Silence alone could also come from logging once, so the check on the secondary reference
    // that follows is what proves that the path was kept.
    EXPECT_TRUE (containing (lines, "   tree: ").empty());
    EXPECT_EQ (containing (lines, "secondary reference"),
               std::vector<std::string> { "   track 'Tree B' delay 15.0 smp via secondary reference 'Tree A' (tree path to "
                                          "the group reference, confirmed by other tracks)" });

    // Builds the direct result anew, which drops the alternative at 20. It differs from the first
    // case only in its window count, 2 instead of 5, and that is too few to overrule the path.
    direct = measured (85.0, 0.2, 7.0);
    direct.confidentWindows = 2;
    setPair (0, 2, direct);
    lines = regroup();
    EXPECT_TRUE (containing (lines, "   tree: ").empty());
    EXPECT_EQ (containing (lines, "secondary reference").size(), 1u);
    EXPECT_TRUE (state (2).viaValid);
    EXPECT_EQ (state (2).viaName, "Tree A");
    EXPECT_EQ (state (2).delay, 15.0);
}

// B has no direct pair with R, so its delay can come only from the path, 10 + 40 = 50. Whether it
// is applied depends on the strength of the link between A and B.
TEST_F (RegroupTrees, AStrongChainAppliesTheTreeDelayWhereTheBasisAloneIsNotSure)
{
    struct Case
    {
        ksm::RobustResult ab;
        bool applied;
    };
    // A tree link of the first tier carries the chain; one of the second does not.
    Case cases[] = {
        { measured (40.0, 0.2, 7.0, 1, 40, 10.0), true },
        { measured (40.0, 0.26, 4.5, 1, 40, 10.0), false },
    };
    for (auto& k : cases)
    {
        // Both cases get the same window count, so only similarity and sharpness decide the tier.
        // The failing link is the more similar one (0.26 against 0.2) but less sharp (4.5 against
        // 7.0).
        k.ab.confidentWindows = 3;
        SCOPED_TRACE (k.ab.sharpness);
        reset();
        chain ("R", "A", "B", k.ab, ksm::RobustResult {});
        RegroupRun run (engine);
        run.startPass();
        run.buildPairMatrix();
        run.groupByPairs();
        run.promoteReferenceHolders();
        run.buildTrees();
        ASSERT_EQ (run.treeParent[2], 1);
        // Goes straight to B's turn: the path needs only the matrix and the trees, not the
        // finished turns of R and A.
        ASSERT_TRUE (run.beginTurn (2));
        run.chooseBasis();
        EXPECT_TRUE (run.turn.treeUsed);
        EXPECT_FALSE (run.turn.confirmed);
        run.settleTurnFields();

        const auto& t = state (2);
        EXPECT_EQ (t.delayApplied, k.applied);
        EXPECT_TRUE (t.viaValid);
        // The path delay is recorded in both cases. The applied delay, the class and the cleared
        // weak mark follow only when the chain is strong enough.
        EXPECT_EQ (t.alignment.delay, 50.0);
        if (k.applied)
        {
            EXPECT_EQ (t.delay, 50.0);
            EXPECT_EQ (t.pair.pairClass, ksm::pairClasses::kSameSource);
            EXPECT_FALSE (t.pair.weakPeak);
        }
    }
}

// The two cases differ only in the spread of the direct lag: 10 is accepted, 25 is not.
TEST_F (RegroupTrees, AWeakDirectPairCountsAgainstADistantReferenceByTheAdaptiveThreshold)
{
    struct Case
    {
        double spread;
        bool accepted;
    };
    for (const auto& k : { Case { 10.0, true }, Case { 25.0, false } })
    {
        SCOPED_TRACE (k.spread);
        reset();
        for (const char* name : { "R", "T", "X" })
            addObject (addTrack (name), name, (int) engine.trackOrder.size());
        settings (0).manualReference = true;
        auto weak = measured (5.0, 0.2, 7.0, 1, 40, k.spread);
        weak.confidentWindows = 3;
        setPair (0, 1, weak);
        // T and X get no pair, so nothing can confirm T's lag or carry it by another path.
        setPair (0, 2, measured (30.0, 0.4, 10.0));

        const auto lines = containing (regroup(), "adaptive threshold");
        // T belongs to the group in both cases, so the class checked next shows acceptance and not
        // membership.
        ASSERT_TRUE (state (1).alignment.grouped);
        EXPECT_EQ (state (1).pair.pairClass == ksm::pairClasses::kSameSource, k.accepted);
        if (k.accepted)
            EXPECT_EQ (lines, std::vector<std::string> { "   track 'T' delay 5.0 smp accepted against a distant / room "
                                                         "reference (adaptive threshold)" });
        else
            EXPECT_TRUE (lines.empty());
    }
}

// The lags close a triangle: R to T is 2, T to X is 18, and R to X is 20. That confirms T in all
// three cases, but a similarity of 0.12 is still too low to apply the delay, while 0.16 suffices.
TEST_F (RegroupTrees, APairThatAThirdTrackConfirmsIsAcceptedFromAWeakPeak)
{
    // Written as raw UTF-8 bytes, so the expected text does not depend on the encoding assumed for
    // this source.
    const std::string dash = "\xe2\x80\x94";
    struct Case
    {
        double sim, sharp;
        std::string line;
    };
    const Case cases[] = {
        { 0.16, 3.0, "   track 'T' delay 2.0 smp applied " + dash + " confirmed by other tracks" },
        { 0.5, 10.0, "   track 'T' delay 2.0 smp applied " + dash + " confirmed by other tracks" },
        { 0.12, 3.0, "   track 'T' delay 2.0 smp (still weak) " + dash + " confirmed by other tracks" },
    };
    for (const auto& k : cases)
    {
        SCOPED_TRACE (k.line);
        reset();
        for (const char* name : { "R", "T", "X" })
            addObject (addTrack (name), name, (int) engine.trackOrder.size());
        settings (0).manualReference = true;
        setPair (0, 1, measured (2.0, k.sim, k.sharp));
        setPair (0, 2, measured (20.0, 0.8, 20.0));
        // T hears X clearly but too smeared for the tree: T hangs on nobody.
        setPair (1, 2, measured (18.0, 0.5, 10.0, 1, 40, 30.0));

        const auto lines = regroup();
        ASSERT_TRUE (state (1).alignment.grouped);
        EXPECT_EQ (containing (lines, "track 'T' delay"), std::vector<std::string> { k.line });
        EXPECT_TRUE (state (1).confirmedByPeers);
    }
}

TEST_F (RegroupTrees, ATrackOutsideAnyGroupNamesItsMostSimilarTrackWithItsTakes)
{
    const int a = addTrack ("A"), b = addTrack ("B"), c = addTrack ("C");
    addObject (a, "a", 1);
    const auto& b1 = addObject (b, "b1", 2, 0.0);
    const auto& b2 = addObject (b, "b2", 3, 20.0);
    const auto& c1 = addObject (c, "c1", 4, 0.0);
    const auto& c2 = addObject (c, "c2", 5, 20.0);
    setPair (a, c, measured (9.0, 0.1, 2.0));
    setPair (b, c, measured (4.0, 0.15, 2.0));
    ksm::CacheEntry e;
    e.result = measured (3.0, 0.15, 2.0);
    // Each take of C is paired with the object of B at the same position. Their lags, 3 and 7,
    // give the range of takes, while the lag of 4 comes from the matrix.
    cachePair (c1, b1, e);
    e.result = measured (7.0, 0.15, 2.0);
    cachePair (c2, b2, e);

    regroup();
    const auto& t = state (c);
    EXPECT_FALSE (t.alignment.grouped);
    EXPECT_EQ (t.hintPartner, b);
    EXPECT_EQ (t.hintName, "B");
    EXPECT_EQ (t.peerPair.lag, 4.0);
    EXPECT_EQ (t.takeCount, 2);
    EXPECT_EQ (t.takeDelayMin, 3.0);
    EXPECT_EQ (t.takeDelayMax, 7.0);

    // Without a measured pair there is no nearest track.
    EXPECT_EQ (state (a).hintName, "C");
    // Empties the 3 by 3 matrix. The cached takes are not touched here, yet without a partner they
    // must count for nothing.
    engine.pairMatrix.assign (9, ksm::RobustResult {});
    regroup();
    EXPECT_TRUE (state (c).hintName.isEmpty());
    EXPECT_EQ (state (c).peerPair.frames, 0);
    EXPECT_EQ (state (c).takeCount, 0);
}
} // namespace
