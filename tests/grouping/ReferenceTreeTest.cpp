/*
 * Tests the steps that tie tracks to a reference track. maxSimTreeParent picks a parent for each
 * member from the strongest pairs, and treeDelayToRoot then follows those parents through the same
 * matrix, adding up lags and multiplying polarities. The remaining tests cover the list of
 * possible lags of one pair, the confirmation of a pair by a third track, and the judgement that a
 * reference is reverberant. Bad indices and mismatched sizes are expected to give a neutral
 * result.
 */
#include "grouping/LagCandidates.h"
#include "grouping/PeerChecks.h"
#include "grouping/ReferenceTree.h"
#include "tests/grouping/Matrices.h"

#include <gtest/gtest.h>

namespace
{
using groupingtest::band;
using groupingtest::measured;
using groupingtest::RobustMatrix;

TEST (ReferenceTree, StrongestChainsToTheRoot)
{
    // 0-1 and 1-2 are stronger than 0-2, so track 2 hangs from 1; track 3 has no usable pair.
    RobustMatrix m (4);
    m.set (0, 1, measured (10.0, 0.9, 30.0, -1)).set (1, 2, measured (5.0, 0.8, 30.0)).set (0, 2, measured (16.0, 0.4, 30.0));
    m.set (0, 3, measured (0.0, 0.05, 2.0));
    const auto parents = ksm::maxSimTreeParent (4, { 0, 1, 2, 3 }, 0, m.cells);
    // The list has one entry per track; -1 marks both the root and a track that could not be
    // attached, so a caller has to tell them apart by the root's index.
    EXPECT_EQ (parents, (std::vector<int> { -1, 0, 1, -1 }));

    double delay = 0.0;
    int pol = 0;
    std::vector<int> path;
    ASSERT_TRUE (ksm::treeDelayToRoot (2, 0, 4, parents, m.cells, delay, pol, path));
    // The delay follows the tree, 10 + 5 = 15, and not the weaker direct pair 0-2, which says 16.
    // Polarity is -1 times +1.
    EXPECT_EQ (delay, 15.0);
    EXPECT_EQ (pol, -1);
    EXPECT_EQ (path, (std::vector<int> { 2, 1, 0 }));

    // The outputs still hold the values of the previous call, so this also shows that they are
    // overwritten: the root's path is itself alone, with delay 0.
    ASSERT_TRUE (ksm::treeDelayToRoot (0, 0, 4, parents, m.cells, delay, pol, path));
    EXPECT_EQ (path, (std::vector<int> { 0 }));
    EXPECT_EQ (delay, 0.0);

    // Filled beforehand so that the empty path below proves that a failed call clears it.
    path = { 9 };
    EXPECT_FALSE (ksm::treeDelayToRoot (3, 0, 4, parents, m.cells, delay, pol, path));
    EXPECT_TRUE (path.empty());

    // The same tree from band results.
    groupingtest::BandMatrix b (4);
    b.set (0, 1, band (10.0, 0.9, 30.0)).set (1, 2, band (5.0, 0.8, 30.0)).set (0, 2, band (16.0, 0.4, 30.0));
    EXPECT_EQ (ksm::maxSimTreeParent (4, { 0, 1, 2, 3 }, 0, b.cells), parents);
}

// Three weak pairs close one triangle: when their lags agree each gains 2,
// when they miss by more than 48 samples each loses 4 and drops out at 0.
TEST (ReferenceTree, TierTwoPairsAndTriangles)
{
    struct Case { double sim, sharp, miss; bool joined; };
    const Case cases[] = {
        { 0.25, 2.0, 0.0, true },
        { 0.25, 2.0, 60.0, false },
        { 0.25, 2.0, 30.0, true },  // between 12 and 48 samples: weight unchanged
        { 0.45, 4.0, 60.0, true },  // 4.54 - 4 stays above 0
        { 0.2, 4.0, 0.0, false },   // below 0.25: no tier at all
    };
    for (const auto& c : cases)
    {
        RobustMatrix m (3);
        m.set (0, 1, measured (10.0, c.sim, c.sharp)).set (1, 2, measured (5.0, c.sim, c.sharp));
        // The other two lags add up to 10 + 5 = 15, so miss is exactly the amount by which the
        // triangle fails to close.
        m.set (0, 2, measured (15.0 + c.miss, c.sim, c.sharp));
        // A case expected to join must consist of tier two pairs, or it would pass for another
        // reason than the triangle weights.
        ASSERT_TRUE (ksm::isTierTwoEdge (m.at (0, 1)) || ! c.joined);
        const auto parents = ksm::maxSimTreeParent (3, { 0, 1, 2 }, 0, m.cells);
        // All three pairs share the one triangle and gain or lose together, so when it misses
        // badly with low weights both tracks are left without a parent.
        EXPECT_EQ (parents[1] >= 0 && parents[2] >= 0, c.joined) << c.sim << " " << c.miss;
    }

    // Two members whose only pair is tier two.
    RobustMatrix two (2);
    two.set (0, 1, measured (3.0, 0.26, 3.0));
    // With no third track there is no triangle to change the weight, and the pair is used as it
    // is. The root is track 1 here, so track 0 hangs from it.
    EXPECT_EQ (ksm::maxSimTreeParent (2, { 0, 1 }, 1, two.cells), (std::vector<int> { 1, -1 }));
}

TEST (ReferenceTree, RefusedInputs)
{
    RobustMatrix m (3);
    m.set (0, 1, measured (1.0, 0.9, 30.0)).set (1, 2, measured (1.0, 0.9, 30.0));
    // A single member has nothing to attach. Each refusal still returns a list of n entries, all
    // -1, so it can be indexed by track.
    EXPECT_EQ (ksm::maxSimTreeParent (3, { 0 }, 0, m.cells), (std::vector<int> (3, -1)));
    EXPECT_EQ (ksm::maxSimTreeParent (4, { 0, 1, 2 }, 0, m.cells), (std::vector<int> (4, -1))) << "matrix of another size";
    EXPECT_EQ (ksm::maxSimTreeParent (3, { 0, 1, 2 }, 3, m.cells), (std::vector<int> (3, -1)));

    struct Case { const char* what; int track, root; std::vector<int> parents; };
    // In the loop case track 1 leads to 2 and 2 back to 1, so the walk has to stop by itself. In
    // the last case track 2 has no entry in a list of two.
    const Case cases[] = {
        { "a loop that never reaches the root", 1, 0, { -1, 2, 1 } },
        { "track past n", 3, 0, { -1, 0, 0, 0 } },
        { "negative track", -1, 0, { -1, 0, 0 } },
        { "root past n", 1, 3, { -1, 3, 0 } },
        { "parent past n", 1, 0, { -1, 7, 0 } },
        { "parent list too short", 2, 0, { -1, 0 } },
    };
    for (const auto& c : cases)
    {
        // Delay, polarity and path start away from their neutral values, so the checks below show
        // that failure resets them to 0, +1 and empty.
        double delay = 5.0;
        int pol = -1;
        std::vector<int> path { 4 };
        EXPECT_FALSE (ksm::treeDelayToRoot (c.track, c.root, 3, c.parents, m.cells, delay, pol, path)) << c.what;
        EXPECT_TRUE (path.empty()) << c.what;
        EXPECT_EQ (delay, 0.0) << c.what;
        EXPECT_EQ (pol, 1) << c.what;
    }
}

TEST (LagCandidates, ChosenLagThenAlternatives)
{
    auto r = measured (12.0, 0.6, 20.0, 0);
    // The last argument is the frame count: with 0 frames even a similar, sharp pair offers no
    // lag.
    EXPECT_TRUE (ksm::lagCandidates (measured (1.0, 0.9, 30.0, 1, 0)).empty());

    const auto one = ksm::lagCandidates (r);
    ASSERT_EQ (one.size(), 1u);
    EXPECT_EQ (one[0].delay, 12.0);
    EXPECT_EQ (one[0].sim, 0.6);
    // The measured polarity was 0 and comes out as +1. The chosen lag comes first, with band 0 and
    // no upper frequency.
    EXPECT_EQ (one[0].pol, 1);
    EXPECT_EQ (one[0].band, 0);
    EXPECT_EQ (one[0].tag, -1);
    EXPECT_EQ (one[0].hiHz, 0.0);

    for (int i = 0; i < 3; ++i)
        r.lagAlternatives[(size_t) i] = { 20.0f + (float) i, 0.4f, 9.0f, 40.0f, 300.0f, i == 0 ? -1 : 0, i + 1 };
    struct Case { int count; size_t size; };
    // The size is the chosen lag plus the alternatives, with the count held within 0 to 3: a count
    // of 7 gives 1 + 3 = 4, and -1 leaves the chosen lag alone.
    for (const auto c : { Case { 3, 4 }, Case { 2, 3 }, Case { 7, 4 }, Case { -1, 1 } })
    {
        r.lagAlternativeCount = c.count;
        const auto all = ksm::lagCandidates (r);
        ASSERT_EQ (all.size(), c.size) << c.count;
        for (size_t i = 1; i < all.size(); ++i)
        {
            // Index 0 is the chosen lag, so all[i] comes from alternative i - 1: at i = 1 the
            // delay is 20 and the band 1.
            EXPECT_EQ (all[i].delay, 19.0 + (double) i);
            EXPECT_EQ (all[i].band, (int) i);
            EXPECT_EQ (all[i].loHz, 40.0);
            EXPECT_EQ (all[i].hiHz, 300.0);
            EXPECT_EQ (all[i].pol, i == 1 ? -1 : 1);
            EXPECT_EQ (all[i].tag, -1);
        }
    }
}

TEST (PeerChecks, ConfirmByPeers)
{
    struct Link { double sim, sharp; };
    // Track 0 is the reference, 1 the track under test and 2 the third. The direct lag is 20, so a
    // third at 25 is close enough without a pair of its own. With one, 20 + 30 = 50 closes the
    // triangle, while 20 + 15 = 35 misses 50 by 15.
    struct Case { const char* what; double refToThird; double trackToThird; bool trackThirdPair; Link direct, third; bool confirms; };
    const Link clear { 0.6, 20.0 }, fair { 0.4, 10.0 }, weak { 0.05, 3.0 }, chance { 0.02, 8.0 };
    const Case cases[] = {
        { "third track at the same delay, no pair with the track", 25.0, 0.0, false, clear, fair, true },
        { "the triangle closes", 50.0, 30.0, true, clear, fair, true },
        { "the triangle misses by 15", 50.0, 15.0, true, clear, fair, false },
        { "no third pair and far", 50.0, 0.0, false, clear, fair, false },
        { "direct pair too weak", 25.0, 0.0, false, weak, fair, false },
        // Two tracks of another recording: a chance peak against what they share comes back
        // in both pairs at their own relative lag. Sharp, but no similarity: no substance.
        { "a sharp chance peak closes the triangle", 50.0, 30.0, true, chance, chance, false },
        { "a sharp chance peak at the same delay", 25.0, 0.0, false, chance, chance, false },
        { "a third pair by chance", 25.0, 0.0, false, clear, chance, false },
    };
    for (const auto& c : cases)
    {
        RobustMatrix m (3);
        m.set (0, 1, measured (20.0, c.direct.sim, c.direct.sharp));
        m.set (0, 2, measured (c.refToThird, c.third.sim, c.third.sharp));
        if (c.trackThirdPair)
            m.set (1, 2, measured (c.trackToThird, 0.6, 20.0));
        EXPECT_EQ (ksm::confirmByPeers (1, 0, 3, m.cells), c.confirms) << c.what;
    }

    RobustMatrix m (3);
    // These pairs would confirm track 1 against reference 0, so the refusals below come from the
    // indices alone: a track cannot confirm itself, and -1 is no track.
    m.set (0, 1, measured (20.0, 0.6, 20.0)).set (0, 2, measured (20.0, 0.6, 20.0));
    EXPECT_FALSE (ksm::confirmByPeers (1, 1, 3, m.cells));
    EXPECT_FALSE (ksm::confirmByPeers (-1, 0, 3, m.cells));
    RobustMatrix pair (2);
    pair.set (0, 1, measured (20.0, 0.6, 20.0));
    // The pair is good, but two tracks leave no third one to confirm it.
    EXPECT_FALSE (ksm::confirmByPeers (1, 0, 2, pair.cells));
}

TEST (PeerChecks, ReverberantReference)
{
    // The reference is judged by the middle of its usable similarities: 0.4 counts as reverberant,
    // 0.5 does not. A lone 0.2 or 0.3 would be low enough, so those cases are refused only because
    // fewer than two usable values remain.
    struct Case { std::vector<double> sims; bool reverberant; };
    const Case cases[] = {
        { { 0.2, 0.5 }, false }, // the upper of the two middle values
        { { 0.2, 0.4, 0.9 }, true },
        { { 0.2 }, false },      // one usable value is not enough
        { { 0.17, 0.3 }, false }, // 0.17 is not usable: one value left
        { { 0.5, 0.6 }, false },
    };
    for (const auto& c : cases)
    {
        // Track 0 is the reference and each similarity belongs to one further track, hence one
        // more track than values.
        const int n = (int) c.sims.size() + 1;
        RobustMatrix m (n);
        for (int k = 1; k < n; ++k)
            m.set (k, 0, measured (5.0, c.sims[(size_t) k - 1], 6.0));
        EXPECT_EQ (ksm::reverberantReference (0, n, m.cells), c.reverberant) << c.sims.size() << " " << c.sims.back();
    }
    RobustMatrix m (3);
    EXPECT_FALSE (ksm::reverberantReference (3, 3, m.cells));
    EXPECT_FALSE (ksm::reverberantReference (-1, 3, m.cells));
}
} // namespace
