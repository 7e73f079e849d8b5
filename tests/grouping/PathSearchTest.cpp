/*
 * Tests the search for a time shift between two tracks, taken from their own pair or summed along
 * accepted pairs through other tracks. Graph supplies hand-made edges to shiftThroughAcceptedImpl
 * and choosePathCandidate, while the later tests go through shiftThroughAccepted with matrices of
 * measured or band results. The stages run in order: direct pair, one track between, two between,
 * then longer chains from five members up. Two strong candidates whose lags differ too much yield
 * no result instead of a guess, and the tests pin down which stage may still follow.
 */
#include "grouping/PathSearch.h"
#include "tests/grouping/Matrices.h"

#include <gtest/gtest.h>

#include <map>

namespace
{
using groupingtest::measured;
using groupingtest::RobustMatrix;

/** Relations by hand: set (a, b) gives a to b and its mirror; unknown pairs
    have no similarity and lag 0 and are not accepted. */
struct Graph
{
    Graph& set (int a, int b, double lag, double sim = 1.0, double sharp = 30.0, int pol = 1, bool accepted = true)
    {
        edges[{ a, b }] = { lag, pol, sim, sharp, accepted };
        // The mirror negates only the lag, so a path can be walked in either direction with the
        // right sign; polarity, similarity and sharpness are the same both ways.
        edges[{ b, a }] = { -lag, pol, sim, sharp, accepted };
        return *this;
    }

    ksm::PathEdgeRule rule() const
    {
        // The rule captures this graph by pointer and looks edges up when called, so the graph
        // must outlive it, and edges set later are seen too.
        return [this] (int a, int b) {
            const auto it = edges.find ({ a, b });
            return it == edges.end() ? ksm::PathEdge {} : it->second;
        };
    }

    ksm::PathShift search (int s, int t, const std::vector<int>& members, ksm::PathPreference prefer = {}) const
    {
        return ksm::shiftThroughAcceptedImpl (s, t, members, rule(), prefer);
    }

    std::map<std::pair<int, int>, ksm::PathEdge> edges;
};

TEST (PathSearch, SameTrackAndDirectPair)
{
    Graph g;
    g.set (0, 1, 7.5, 0.8, 20.0, 0);
    // No edge (1, 1) was set: a track reaches itself with lag 0 and polarity +1 without consulting
    // the rule's accepted pairs.
    const auto same = g.search (1, 1, { 0, 1 });
    EXPECT_TRUE (same.found && same.direct);
    EXPECT_EQ (same.delay, 0.0);
    EXPECT_EQ (same.pol, 1);

    const auto d = g.search (0, 1, { 0, 1 });
    EXPECT_TRUE (d.found && d.direct);
    EXPECT_EQ (d.delay, 7.5);
    EXPECT_EQ (d.pol, 1) << "a polarity of 0 counts as +1";
    EXPECT_EQ (d.via, -1);
}

// Two-hop paths scoring 1.0 and 0.75: 20 samples apart they are ambiguous and
// the search goes on to three hops; 10 apart the stronger one wins.
TEST (PathSearch, AmbiguousTwoHopPaths)
{
    struct Case { double second; bool thirdPath; bool found; double delay; int hops; };
    const Case cases[] = {
        { 10.0, false, true, 0.0, 1 },
        { 20.0, false, false, 0.0, 0 },
        { 20.0, true, true, 33.0, 2 },
    };
    for (const auto& c : cases)
    {
        // s 0, t 1, two-hop vias 2 and 3, three-hop 0 -> 4 -> 2 -> 1.
        Graph g;
        g.set (0, 2, 0.0).set (2, 1, 0.0);
        g.set (0, 3, c.second, 0.75).set (3, 1, 0.0);
        // The direct pair is present but not accepted, so its lag of 100 must not appear in any
        // result.
        g.set (0, 1, 100.0, 0.05, 2.0, 1, false);
        std::vector<int> members { 0, 1, 2, 3 };
        if (c.thirdPath)
        {
            // Gives 30 + 3 + 0 = 33 samples over 0 -> 4 -> 2 -> 1. Track 4 has no edge to the
            // target, so it adds no two-hop path and the ambiguity between vias 2 and 3 remains.
            g.set (0, 4, 30.0, 0.9).set (4, 2, 3.0, 0.9);
            members.push_back (4);
        }
        const auto r = g.search (0, 1, members);
        EXPECT_EQ (r.found, c.found) << c.second << c.thirdPath;
        if (! c.found)
            continue;
        EXPECT_FALSE (r.direct);
        EXPECT_EQ (r.delay, c.delay);
        EXPECT_EQ (r.hops, c.hops);
        EXPECT_EQ (r.via, 2);
        // The path lists the tracks between, from the target back to the start, so its first entry
        // equals via and its length equals hops.
        EXPECT_EQ (r.path, (c.hops == 1 ? std::vector<int> { 2 } : std::vector<int> { 2, 4 }));
    }
}

TEST (PathSearch, CandidateChoice)
{
    // Target 0; the via tracks sit at the given lags from it.
    Graph g;
    // Tracks 1, 3 and 4 lie within 3 samples of the target and count as near; track 2 at 12
    // samples counts as far. The penalty on near vias applies only when a far one competes.
    g.set (0, 1, 1.0).set (0, 2, 12.0).set (0, 3, 2.0).set (0, 4, 3.0);
    const auto cand = [] (int via, double score, double delay) {
        ksm::PathCand c;
        c.via = via;
        c.score = score;
        c.delay = delay;
        c.hops = 1;
        c.path = { via };
        return c;
    };
    // Two candidates are ambiguous when the weaker has at least 0.7 of the best score and their
    // delays differ by more than 16 samples: 22 - 5 = 17 is refused, 21 - 5 = 16 is not. The
    // penalty scales a score instead of dropping the candidate, which is why a near via with 4.0
    // can still block a far one with 0.5.
    struct Case { const char* what; std::vector<ksm::PathCand> cands; bool found; int via; };
    const Case cases[] = {
        { "none", {}, false, -1 },
        { "a via next to the target loses against a far one", { cand (1, 1.0, 5.0), cand (2, 0.5, 40.0) }, true, 2 },
        { "no far via, no penalty", { cand (1, 1.0, 5.0), cand (3, 0.5, 40.0) }, true, 1 },
        { "a penalised rival can still make it ambiguous", { cand (1, 4.0, 40.0), cand (2, 0.5, 5.0) }, false, -1 },
        { "equal scores: the lower via", { cand (4, 0.5, 5.0), cand (3, 0.5, 6.0) }, true, 3 },
        { "0.7 of the best and 17 samples away", { cand (3, 1.0, 5.0), cand (4, 0.7, 22.0) }, false, -1 },
        { "below 0.7 of the best", { cand (3, 1.0, 5.0), cand (4, 0.69, 22.0) }, true, 3 },
        { "within 16 samples", { cand (3, 1.0, 5.0), cand (4, 0.9, 21.0) }, true, 3 },
    };
    for (const auto& c : cases)
    {
        const auto r = ksm::choosePathCandidate (c.cands, 0, g.rule());
        EXPECT_EQ (r.found, c.found) << c.what;
        EXPECT_FALSE (r.direct) << c.what;
        EXPECT_EQ (r.via, c.via) << c.what;
    }
}

// A chain start -> 2 -> 3 -> 4 -> target: no two- or three-hop path exists.
TEST (PathSearch, LongerPathsFromFiveMembers)
{
    Graph g;
    // The lags sum to 1 + 2 + 3 + 4 = 10. The polarities multiply to -1, with the 0 on the last
    // step counting as +1.
    g.set (0, 2, 1.0, 0.9).set (2, 3, 2.0, 0.8).set (3, 4, 3.0, 0.7, 30.0, -1).set (4, 1, 4.0, 0.6, 30.0, 0);
    g.set (5, 1, 0.0, 0.9); // a member of the group that no chain reaches

    struct Case { std::vector<int> members; bool found; };
    const Case cases[] = {
        { { 0, 1, 2, 3, 4 }, true },
        { { 0, 1, 2, 3, 4, 5 }, true },
        { { 1, 2, 3, 4 }, false },   // four members: the start is not among them
        { { 0, 1, 2, 4, 5 }, false }, // five members, but the chain is broken
    };
    for (const auto& c : cases)
    {
        const auto r = g.search (0, 1, c.members);
        EXPECT_EQ (r.found, c.found) << c.members.size();
        if (! c.found)
            continue;
        EXPECT_EQ (r.delay, 10.0);
        EXPECT_EQ (r.pol, -1);
        EXPECT_EQ (r.via, 4);
        EXPECT_EQ (r.hops, 3);
        EXPECT_EQ (r.path, (std::vector<int> { 4, 3, 2 }));
    }
}

TEST (PathSearch, AmbiguousThreeHopsEndTheSearch)
{
    Graph g;
    // The chain that the longer stage would find.
    g.set (0, 2, 1.0, 0.9).set (2, 3, 2.0, 0.9).set (3, 4, 3.0, 0.9).set (4, 1, 4.0, 0.9);
    // Two three-hop rivals 0 -> 6 -> 5 -> 1 and 0 -> 8 -> 7 -> 1, 40 samples apart.
    g.set (0, 6, 0.0, 0.8).set (6, 5, 0.0, 0.8).set (5, 1, 0.0, 0.8);
    g.set (0, 8, 40.0, 0.8).set (8, 7, 0.0, 0.8).set (7, 1, 0.0, 0.8);
    // Unlike an ambiguity at two hops, one at three hops is final: the rivals at 0 and 40 samples
    // score the same, and the longer chain is not tried.
    EXPECT_FALSE (g.search (0, 1, { 0, 1, 2, 3, 4, 5, 6, 7, 8 }).found);

    // Without tracks 7 and 8 only one three-hop path is left, and it wins before the longer chain
    // is looked at.
    const auto one = g.search (0, 1, { 0, 1, 2, 3, 4, 5, 6 });
    EXPECT_TRUE (one.found);
    EXPECT_EQ (one.hops, 2);
    EXPECT_EQ (one.path, (std::vector<int> { 5, 6 }));
}

// A sure direct pair with a weak peak prefers the paths near its lag.
TEST (PathSearch, MeasuredPairsPreferPathsNearASureDirectLag)
{
    struct Case { bool sureDirect; bool found; double delay; };
    for (const auto c : { Case { true, true, 12.0 }, Case { false, false, 0.0 } })
    {
        RobustMatrix m (4);
        auto direct = measured (10.0, c.sureDirect ? 0.5 : 0.2, c.sureDirect ? 12.0 : 3.0);
        // The weak peak keeps the direct pair from being returned itself, even when it is sure;
        // its lag of 10 then only steers the choice between paths.
        direct.weakPeak = true;
        m.set (0, 1, direct);
        m.set (0, 2, measured (2.0, 0.8, 20.0)).set (2, 1, measured (10.0, 0.8, 20.0));
        // Via 2 gives 2 + 10 = 12 samples and via 3 gives 60 + 10 = 70, with equal similarities.
        // Only closeness to the direct lag can separate them; without a sure direct pair they stay
        // ambiguous.
        m.set (0, 3, measured (60.0, 0.8, 20.0)).set (3, 1, measured (10.0, 0.8, 20.0));
        // Too weak to be a link, so no three-hop path can settle the ambiguity.
        m.set (2, 3, measured (58.0, 0.05, 1.0));
        const auto r = ksm::shiftThroughAccepted (0, 1, 4, { 0, 1, 2, 3 }, m.cells);
        EXPECT_EQ (r.found, c.found) << c.sureDirect;
        if (c.found)
        {
            EXPECT_EQ (r.delay, c.delay);
            EXPECT_EQ (r.via, 2);
        }
    }
}

TEST (PathSearch, BandResultsAndPolarityOfSteps)
{
    groupingtest::BandMatrix m (3);
    m.set (0, 1, groupingtest::band (3.0, 0.5, 10.0, 0)).set (1, 2, groupingtest::band (4.0, 0.4, 7.0, -1));
    m.set (0, 2, groupingtest::band (0.0, 0.29, 30.0));
    // The direct pair's similarity of 0.29 misses the limit of 0.3, so the result is the path 3 +
    // 4 = 7. Polarity 0 counts as +1, and times -1 gives -1.
    const auto r = ksm::shiftThroughAccepted (0, 2, 3, { 0, 1, 2 }, m.cells, ksm::GroupingSettings { 0.3, 6.0 });
    EXPECT_TRUE (r.found);
    EXPECT_FALSE (r.direct);
    EXPECT_EQ (r.delay, 7.0);
    EXPECT_EQ (r.pol, -1);

    // The sharpness of 7 on pair 1-2 is now below the limit of 8, which breaks the only path.
    const auto strict = ksm::shiftThroughAccepted (0, 2, 3, { 0, 1, 2 }, m.cells, ksm::GroupingSettings { 0.3, 8.0 });
    EXPECT_FALSE (strict.found);

    // With the similarity limit at 0.2 the direct pair passes and is taken ahead of the path.
    const auto loose = ksm::shiftThroughAccepted (0, 2, 3, { 0, 1, 2 }, m.cells, ksm::GroupingSettings { 0.2, 6.0 });
    EXPECT_TRUE (loose.found && loose.direct);
}

TEST (PathSearch, ModerateLink)
{
    // A sure pair passes with similarity 0.1, lower than the 0.17 that is refused for an unsure
    // one. Zero frames refuse a pair however similar and sharp it is.
    struct Case { double sim, sharp, spread; int frames; bool sure; bool ok; };
    const Case cases[] = {
        { 0.2, 4.0, 40.0, 10, false, true },   // the moderate direct pair
        { 0.2, 4.0, 49.0, 10, false, false },
        { 0.17, 9.0, 10.0, 10, false, false },
        { 0.18, 6.0, 24.0, 10, false, true },
        { 0.1, 1.0, 10.0, 10, true, true },     // sure with a clear peak
        { 0.5, 20.0, 1.0, 0, false, false },
    };
    for (const auto& c : cases)
    {
        auto r = measured (0.0, c.sim, c.sharp, 1, c.frames, c.spread);
        r.pairClass = c.sure ? 2 : 1;
        r.weakPeak = ! c.sure;
        EXPECT_EQ (ksm::moderatePathLink (r), c.ok) << c.sim << " " << c.sharp << " " << c.spread;
    }
}
} // namespace
