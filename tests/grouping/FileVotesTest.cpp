#include "grouping/FileVotes.h"

#include <gtest/gtest.h>

namespace
{
using ksm::BipartiteFileEdge;
using ksm::DelayBallot;

TEST (FileVotes, TheMajorityIsTheWeightedMedianOfTheConfidentBallots)
{
    struct Case
    {
        const char* what;
        std::vector<DelayBallot> ballots;
        bool ok;
        double delay, share;
        int confident;
    };
    const Case cases[] = {
        { "8 apart", { { 20.0, 1.0, 9.0, true }, { 12.0, 1.0, 9.0, true } }, true, 12.0, 1.0, 2 },
        { "9 apart", { { 12.0, 1.0, 9.0, true }, { 21.0, 1.0, 9.0, true } }, false, 12.0, 0.5, 2 },
        { "heavier wins", { { 12.0, 1.0, 9.0, true }, { 40.0, 3.0, 9.0, true }, { 41.0, 1.0, 9.0, true } }, true, 40.0, 0.8, 3 },
        // Unsure, blunt and weightless ballots do not count.
        { "one confident", { { 12.0, 1.0, 9.0, true }, { 12.0, 1.0, 9.0, false }, { 12.0, 1.0, 7.9, true }, { 12.0, 0.0, 9.0, true } },
          false, 0.0, 0.0, 1 },
    };
    for (const auto& k : cases)
    {
        SCOPED_TRACE (k.what);
        const auto m = ksm::fileMajorityDelay (k.ballots);
        EXPECT_EQ (m.ok, k.ok);
        EXPECT_DOUBLE_EQ (m.share, k.share);
        EXPECT_EQ (m.confident, k.confident);
        if (k.share > 0.0)
        {
            EXPECT_EQ (m.delay, k.delay);
        }
    }
}

TEST (FileVotes, FilesMatchOneToOneHeaviestFirst)
{
    // Both track files hear reference file 0 best; the heavier takes it and
    // the other falls back to its next free file, or to none.
    const std::vector<BipartiteFileEdge> edges { { 0, 0, 1.0, 1, 5.0 }, { 1, 0, 2.0, 1, 9.0 }, { 0, 1, 3.0, 1, 2.0 } };
    EXPECT_EQ (ksm::matchFilesBipartite (2, 2, edges), (std::vector<int> { 1, 0 }));
    EXPECT_EQ (ksm::matchFilesBipartite (2, 1, { edges[0], edges[1] }), (std::vector<int> { -1, 0 }));
    // Equal weights go to the lower track file, then the lower reference file; no weight never matches.
    EXPECT_EQ (ksm::matchFilesBipartite (2, 2, { { 1, 0, 0.0, 1, 4.0 }, { 0, 1, 0.0, 1, 4.0 }, { 0, 0, 0.0, 1, 4.0 } }),
               (std::vector<int> { 0, -1 }));
    EXPECT_EQ (ksm::matchFilesBipartite (1, 1, { { 0, 0, 0.0, 1, 0.0 } }), (std::vector<int> { -1 }));
}
} // namespace
