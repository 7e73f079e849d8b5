/*
 * Checks how single delay measurements are voted into one delay and polarity, and how the records
 * behind such votes are sorted. majorityDelayCluster folds mirrored lags together and picks a
 * cluster, a sign and a delay, while unify::common takes the weighted median within the heavier
 * polarity. The sort tests use input with ties, because a fixed order keeps later results
 * independent of the order in which records arrive.
 */
#include "grouping/DelayCluster.h"
#include "grouping/UnifyCommon.h"
#include "grouping/VoteRecords.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

namespace
{
TEST (DelayCluster, Votes)
{
    struct Case
    {
        const char* what;
        std::vector<ksm::DelayObs> votes;
        bool ok;
        double delay, share;
        int polarity, members;
        bool tie;
        std::string reason;
    };
    // The votes are clustered by the size of the lag, so -24 joins 25 and 26, and the sign is
    // decided afterwards: by count, then by confidence, then positive. Confidence settles the sign
    // but not the delay: -22 with confidence 2 and 21 with 1 give the plain mean 21.5, not 21.67.
    // With multiplicity 10 a single vote wins the cluster, yet its share is still one vote of
    // three.
    const Case cases[] = {
        { "one vote", { { 10.0, 1.0, 1.0, 1 } }, false, 0.0, 0.0, 1, 0, false, "" },
        { "no positive confidence", { { 10.0, 0.0, 1.0, 1 }, { 11.0, -1.0, 1.0, 1 } }, false, 0.0, 0.0, 1, 0, false, "" },
        { "a mirrored lag joins", { { 25.0, 1.0, 1.0, 1 }, { -24.0, 1.0, 1.0, 1 }, { 26.0, 1.0, 1.0, 1 } },
          true, 25.0, 1.0, 1, 3, false, "count majority" },
        { "tie, the negative side heavier", { { -22.0, 2.0, 1.0, 1 }, { 21.0, 1.0, 1.0, 1 } },
          true, -21.5, 1.0, 1, 2, false, "tie on count, negative confidence higher" },
        { "tie, the positive side heavier", { { -22.0, 1.0, 1.0, 1 }, { 21.0, 2.0, 1.0, 1 } },
          true, 21.5, 1.0, 1, 2, false, "tie on count, positive confidence higher" },
        { "tie, equal confidence", { { -22.0, 1.0, 1.0, 1 }, { 21.0, 1.0, 1.0, 1 } },
          true, 21.5, 1.0, 1, 2, true, "tie, equal confidence, kept the positive sign" },
        { "far apart: the first of equal clusters", { { 10.0, 1.0, 1.0, 1 }, { 35.0, 1.0, 1.0, 1 } },
          false, 10.0, 0.5, 1, 1, false, "count majority" },
        { "multiplicity weighs the cluster, not the share", { { 10.0, 1.0, 10.0, -1 }, { 40.0, 1.0, 1.0, 1 }, { 41.0, 1.0, 1.0, 1 } },
          false, 10.0, 1.0 / 3.0, -1, 1, false, "count majority" },
        { "only a negative weight in every cluster", { { 0.0, -10.0, 1.0, 1 }, { 1.0, 1.0, 1.0, 1 } },
          false, 0.0, 0.0, 1, 0, false, "tie on count, positive confidence higher" },
    };
    for (const auto& c : cases)
    {
        const auto r = ksm::majorityDelayCluster (c.votes);
        EXPECT_EQ (r.ok, c.ok) << c.what;
        EXPECT_NEAR (r.delay, c.delay, 1e-12) << c.what;
        EXPECT_NEAR (r.share, c.share, 1e-12) << c.what;
        EXPECT_EQ (r.polarity, c.polarity) << c.what;
        EXPECT_EQ (r.members, c.members) << c.what;
        EXPECT_EQ (r.tieKeptPositive, c.tie) << c.what;
        EXPECT_EQ (std::string (r.reason), c.reason) << c.what;
    }
}

TEST (DelayCluster, DelayNearTheWeightedMedian)
{
    // Folded delays 8, 9, 10, 13 weighted 1, 1, 4, 1: median 10; 13 lies beyond 2 samples.
    const auto r = ksm::majorityDelayCluster ({ { 8.0, 1.0, 1.0, 1 }, { 9.0, 1.0, 1.0, 1 }, { 10.0, 1.0, 4.0, 1 }, { 13.0, 1.0, 1.0, 1 } });
    EXPECT_TRUE (r.ok);
    // The outlier at 13 still counts as a member of the cluster; it is only kept out of the mean,
    // which is 57 / 6 = 9.5.
    EXPECT_EQ (r.members, 4);
    EXPECT_NEAR (r.delay, (8.0 + 9.0 + 4.0 * 10.0) / 6.0, 1e-12);
}

TEST (UnifyCommon, WeightedMedianOfTheMajorityPolarity)
{
    const double nan = std::numeric_limits<double>::quiet_NaN(), inf = std::numeric_limits<double>::infinity();
    // The negative side wins by weight, 5 against 2, although it has fewer entries, and the delay
    // is then the median of that side alone. The range covers both sides: 12 - (-3) = 15. Entries
    // that are not finite or have no positive weight must change nothing, not even the range or
    // the count.
    const std::vector<ksm::unify::Obs> base { { 10.0, 1, 1.0 }, { 12.0, 1, 1.0 }, { -3.0, -1, 5.0 } };
    for (const auto& extra : { std::vector<ksm::unify::Obs> {}, std::vector<ksm::unify::Obs> { { 100.0, 1, 0.0 } },
                               std::vector<ksm::unify::Obs> { { nan, -1, 9.0 }, { inf, 1, 9.0 }, { 50.0, 1, -2.0 } } })
    {
        auto obs = base;
        obs.insert (obs.end(), extra.begin(), extra.end());
        const auto r = ksm::unify::common (obs);
        EXPECT_TRUE (r.ok);
        EXPECT_EQ (r.polarity, -1);
        EXPECT_EQ (r.delay, -3.0);
        EXPECT_EQ (r.range, 15.0);
        EXPECT_EQ (r.count, 3);
    }

    const auto halves = ksm::unify::common ({ { 6.0, 1, 1.0 }, { 4.0, 1, 1.0 } });
    EXPECT_EQ (halves.delay, 4.0) << "the lower of two equal halves";
    EXPECT_EQ (halves.polarity, 1);

    // The winning side is positive, so the delay comes from the entry with polarity 0, not from
    // the one at 6.
    const auto tie = ksm::unify::common ({ { 6.0, -1, 1.0 }, { 4.0, 0, 1.0 } });
    EXPECT_EQ (tie.polarity, 1) << "a tie and a polarity of 0 count as positive";
    EXPECT_EQ (tie.delay, 4.0);

    const auto none = ksm::unify::common ({ { 6.0, 1, 0.0 } });
    EXPECT_FALSE (none.ok);
    EXPECT_EQ (none.count, 0);
    EXPECT_EQ (none.polarity, 1);
}

TEST (VoteRecords, SortOrders)
{
    // Each piece has its own sharpness, which also serves below as its name when the order is read
    // back.
    std::vector<ksm::FilePiece> pieces { { 2.0, 1.0, 0.5, 3.0, 1 }, { 1.0 + 1e-13, 1.0, 0.5, 9.0, 1 }, { 1.0, 4.0, 0.5, 1.0, 1 },
                                         { 1.0, 1.0 + 1e-13, 0.5, 5.0, 1 } };
    ksm::sortFilePieces (pieces);
    std::vector<double> sharp;
    for (const auto& p : pieces)
        sharp.push_back (p.sharpness);
    // Lag first (1 + 1e-13 ties with 1), then longest, then sharpest; the
    // duration 1 + 1e-13 ties with 1.
    EXPECT_EQ (sharp, (std::vector<double> { 1.0, 9.0, 5.0, 3.0 }));

    std::vector<ksm::BipartiteFileEdge> edges { { 1, 0, 0.0, 1, 2.0 }, { 0, 1, 0.0, 1, 3.0 }, { 0, 2, 0.0, 1, 2.0 }, { 0, 1, 0.0, 1, 2.0 } };
    ksm::sortBipartiteEdges (edges);
    std::vector<std::pair<int, int>> order;
    for (const auto& e : edges)
        order.emplace_back (e.fileA, e.fileB);
    // Of the two edges between 0 and 1 the heavier comes first; edges of equal weight follow by
    // fileA, then by fileB.
    EXPECT_EQ (order, (std::vector<std::pair<int, int>> { { 0, 1 }, { 0, 1 }, { 0, 2 }, { 1, 0 } }));
    EXPECT_EQ (edges[0].weight, 3.0);

    std::vector<ksm::DelayBallot> ballots { { 3.0, 1.0, 1.0, false }, { -1.0, 1.0, 1.0, true }, { 2.0, 1.0, 1.0, false } };
    ksm::sortDelayBallots (ballots);
    EXPECT_EQ (ballots[0].delay, -1.0);
    EXPECT_EQ (ballots[2].delay, 3.0);

    // Positive polarity goes before negative, and the delay orders each group. File 3 has the
    // smallest delay of all but still comes after both positive ones.
    std::vector<ksm::unify::FileObs> files { { 0, 5.0, -1, 1.0 }, { 1, 7.0, 1, 1.0 }, { 2, 2.0, 1, 1.0 }, { 3, 1.0, -1, 1.0 } };
    ksm::unify::sortFileResults (files);
    std::vector<int> fileOrder;
    for (const auto& f : files)
        fileOrder.push_back (f.file);
    EXPECT_EQ (fileOrder, (std::vector<int> { 2, 1, 3, 0 }));
}
} // namespace
