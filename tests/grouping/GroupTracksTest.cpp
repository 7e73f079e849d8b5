#include "grouping/GroupTracks.h"
#include "grouping/NameHints.h"
#include "tests/grouping/Matrices.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>

namespace
{
using groupingtest::band;
using groupingtest::BandMatrix;

const ksm::GroupingSettings regroupSettings { 0.3, 6.0 };

std::vector<ksm::TrackAlignment> group (const BandMatrix& p, const BandMatrix& m, const std::vector<int>& forced = {},
                                        const std::vector<bool>& pinned = {}, const std::vector<int>& priorities = {})
{
    return ksm::groupTracks (p.n, p.cells, regroupSettings, forced, pinned, m.cells, priorities);
}

std::vector<int> groupsOf (const std::vector<ksm::TrackAlignment>& a)
{
    std::vector<int> g;
    for (const auto& t : a)
        g.push_back (t.group);
    return g;
}

int referenceOf (const std::vector<ksm::TrackAlignment>& a, int group)
{
    int ref = -1;
    for (size_t i = 0; i < a.size(); ++i)
        if (a[i].group == group && a[i].isReference)
            ref = (int) i;
    return ref;
}

TEST (GroupTracks, NoneAndOneTrack)
{
    EXPECT_TRUE (ksm::groupTracks (0, {}, regroupSettings, {}, {}, {}, {}).empty());

    const auto one = ksm::groupTracks (1, { ksm::PairResult {} }, regroupSettings, {}, {}, {}, {});
    ASSERT_EQ (one.size(), 1u);
    EXPECT_EQ (one[0].group, 0);
    EXPECT_TRUE (one[0].isReference);
    EXPECT_FALSE (one[0].grouped);
    EXPECT_EQ (one[0].score, 0.0);
}

// Weak pairs join only through a track that has a second usable link.
TEST (GroupTracks, WeakPairsJoinThroughTwoUsableLinks)
{
    struct Case { double linkSim; std::vector<int> groups; };
    const Case cases[] = {
        { 0.2, { 0, 0, 0 } },
        { 0.17, { 0, 1, 2 } },
    };
    for (const auto& c : cases)
    {
        BandMatrix m (3);
        m.set (0, 2, band (7.0, 0.2, 5.0));
        m.set (0, 1, band (-3.0, c.linkSim, 5.0, -1));
        const auto a = group (m, m);
        EXPECT_EQ (groupsOf (a), c.groups) << c.linkSim;
        if (c.groups[1] != 0)
            continue;
        // Track 0 carries both links, so it is the reference.
        EXPECT_TRUE (a[0].isReference);
        EXPECT_EQ (a[1].delay, -3.0);
        EXPECT_EQ (a[1].pol, -1);
        EXPECT_EQ (a[2].delay, 7.0);
        EXPECT_EQ (a[2].score, 0.2);
        EXPECT_TRUE (a[2].grouped);
    }
}

TEST (GroupTracks, ForcedIdsDecideAlone)
{
    BandMatrix m (3);
    m.set (0, 2, band (4.0, 0.8, 30.0));
    m.set (1, 2, band (4.0, 0.8, 30.0));
    const auto a = group (m, m, { 5, 5, -1 });
    EXPECT_EQ (groupsOf (a), (std::vector<int> { 0, 0, 1 }));
    EXPECT_TRUE (a[2].isReference);
    EXPECT_FALSE (a[2].grouped);

    // A member without any pair to its reference stays, with no delay.
    EXPECT_TRUE (a[0].isReference);
    EXPECT_TRUE (a[1].grouped);
    EXPECT_EQ (a[1].delay, 0.0);
    EXPECT_EQ (a[1].pol, 1);
    EXPECT_EQ (a[1].score, 0.0);
    EXPECT_EQ (a[1].via, -1);
}

TEST (GroupTracks, PinnedReference)
{
    BandMatrix m (3);
    m.set (0, 1, band (2.0, 0.9, 40.0)).set (0, 2, band (5.0, 0.9, 40.0)).set (1, 2, band (3.0, 0.9, 40.0));
    struct Case { std::vector<bool> pinned; int ref; };
    const Case cases[] = { { { true, false, true }, 2 }, { { false, true, false }, 1 }, { {}, 0 } };
    for (const auto& c : cases)
    {
        const auto a = group (m, m, {}, c.pinned);
        EXPECT_EQ (referenceOf (a, 0), c.ref);
        EXPECT_EQ (a[(size_t) c.ref].score, 1.0);
        EXPECT_EQ (a[(size_t) c.ref].delay, 0.0);
        // Delays turn with the reference.
        EXPECT_EQ (a[2].delay - a[0].delay, 5.0);
    }
}

// Track 0 ranks highest by its name but holds no accepted pair; a negative
// rank is avoided only when a track without one has an accepted pair.
TEST (GroupTracks, ReferencePriorities)
{
    struct Case { std::vector<int> priorities; bool acceptedZeroTwo; int ref; };
    const Case cases[] = {
        { { 2, -1, 0 }, false, 2 },
        { { 2, -1, -1 }, false, 1 },
        { { 2, -1, 0 }, true, 0 },
        { { 0, -1 }, false, 2 }, // track 2 beyond the list has no priority
    };
    for (const auto& c : cases)
    {
        BandMatrix m (3);
        m.set (1, 2, band (1.0, 0.5, 10.0));
        m.set (0, 1, band (1.0, 0.25, 5.0));
        m.set (0, 2, c.acceptedZeroTwo ? band (2.0, 0.4, 10.0) : band (2.0, 0.2, 5.0));
        const auto a = group (m, m, {}, {}, c.priorities);
        EXPECT_EQ (groupsOf (a), (std::vector<int> { 0, 0, 0 }));
        EXPECT_EQ (referenceOf (a, 0), c.ref) << c.priorities.size() << " " << c.priorities.back() << " " << c.acceptedZeroTwo;
    }
}

// Equal candidates: the one that hears the source clearly earlier leads.
TEST (GroupTracks, EarlinessDecidesLast)
{
    struct Case { double lagOfOne; int ref; };
    for (const auto c : { Case { -0.4, 0 }, Case { -0.6, 1 }, Case { 0.6, 0 } })
    {
        BandMatrix m (2);
        m.set (0, 1, band (c.lagOfOne, 0.8, 20.0));
        const auto a = group (m, m);
        EXPECT_EQ (referenceOf (a, 0), c.ref) << c.lagOfOne;
        const int other = 1 - c.ref;
        EXPECT_DOUBLE_EQ (a[(size_t) other].delay, c.ref == 0 ? c.lagOfOne : -c.lagOfOne);
    }
}

TEST (GroupTracks, DelaysFromTheStrongerMatrixOrAPath)
{
    // The caller raised (0, 1) to an accepted pair; the measurement is stronger and wins.
    BandMatrix p (3), m (3);
    p.set (0, 1, band (10.0, 0.3, 8.0)).set (1, 2, band (5.0, 0.6, 20.0, -1)).set (0, 2, band (40.0, 0.1, 3.0));
    m.set (0, 1, band (12.0, 0.5, 9.0)).set (1, 2, band (5.0, 0.6, 20.0, -1)).set (0, 2, band (40.0, 0.1, 3.0));
    const auto a = group (p, m, {}, { true, false, false });
    EXPECT_TRUE (a[0].isReference);
    EXPECT_EQ (a[1].delay, 12.0);
    EXPECT_EQ (a[1].score, 0.5);
    // (0, 2) does not join: two accepted steps through track 1.
    EXPECT_EQ (a[2].delay, 15.0);
    EXPECT_EQ (a[2].pol, -1);
    EXPECT_EQ (a[2].via, 1);
    EXPECT_EQ (a[2].path, (std::vector<int> { 1 }));
    EXPECT_EQ (a[2].score, 0.1);

    // A weaker measurement leaves the decided pair's delay.
    m.set (0, 1, band (12.0, 0.2, 9.0));
    EXPECT_EQ (group (p, m, {}, { true, false, false })[1].delay, 10.0);

    // A measured matrix of another size is replaced by the decided one.
    const auto same = ksm::groupTracks (3, p.cells, regroupSettings, {}, { true, false, false }, {}, {});
    EXPECT_EQ (same[1].delay, 10.0);
}

// A drum kit and a singer in one room: the kit's microphones group around the
// left overhead (named as one), the snare's flipped, the room microphone joins
// through its weak links, and the singer stays alone.
TEST (GroupTracks, DrumKitAndSinger)
{
    struct Mic { const char* name; double toKit, toSinger; int pol; };
    const std::array<Mic, 6> mics { {
        { "Kick In", 0.15, 4.0, 1 },
        { "Snare Bottom", 0.5, 3.8, -1 },
        { "OH L", 1.4, 3.1, 1 },
        { "OH R", 1.6, 3.3, 1 },
        { "Drum Room", 5.5, 4.5, 1 },
        { "Lead Vox", 4.0, 0.1, 1 },
    } };
    constexpr double fs = 48000.0, c = 343.0;
    const auto samples = [&] (double metres) { return metres / c * fs; };
    const int n = (int) mics.size();

    BandMatrix m (n);
    for (int a = 0; a < n; ++a)
        for (int b = a + 1; b < n; ++b)
        {
            const bool singer = a == 5 || b == 5;
            const bool room = a == 4 || b == 4;
            const double lag = singer ? samples (mics[(size_t) b].toSinger - mics[(size_t) a].toSinger)
                                      : samples (mics[(size_t) b].toKit - mics[(size_t) a].toKit);
            const double sim = singer ? 0.06 : room ? 0.24 : 0.75 - 0.1 * std::abs (mics[(size_t) b].toKit - mics[(size_t) a].toKit);
            const double sharp = singer ? 2.5 : room ? 5.0 : 25.0;
            m.set (a, b, band (lag, sim, sharp, mics[(size_t) a].pol * mics[(size_t) b].pol));
        }

    std::vector<int> ranks;
    for (const auto& mic : mics)
        ranks.push_back (ksm::overheadNameRank (mic.name));
    const auto a = group (m, m, {}, {}, ranks);

    EXPECT_EQ (groupsOf (a), (std::vector<int> { 0, 0, 0, 0, 0, 1 }));
    EXPECT_EQ (referenceOf (a, 0), 2);
    EXPECT_TRUE (a[5].isReference);
    EXPECT_FALSE (a[5].grouped);
    for (int i : { 0, 1, 3, 4 })
    {
        EXPECT_NEAR (a[(size_t) i].delay, samples (mics[(size_t) i].toKit - mics[2].toKit), 1e-9) << mics[(size_t) i].name;
        EXPECT_EQ (a[(size_t) i].pol, mics[(size_t) i].pol) << mics[(size_t) i].name;
        EXPECT_EQ (a[(size_t) i].via, -1);
    }
    EXPECT_EQ (a[4].score, 0.24);
}
} // namespace
