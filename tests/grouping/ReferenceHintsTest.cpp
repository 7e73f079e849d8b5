// Which track stands back from every source: several sources make triangles
// of good pairs that do not close, and the overheads or a room hear every
// partner's own drum later than the partner does.
#include "grouping/ReferenceHints.h"
#include "tests/grouping/Matrices.h"

#include <gtest/gtest.h>

namespace
{
using groupingtest::measured;

/** Tracks at the given arrival times of one source: every pair closes its triangles. */
std::vector<ksm::RobustResult> oneSource (const std::vector<double>& arrival)
{
    const int n = (int) arrival.size();
    std::vector<ksm::RobustResult> m ((size_t) (n * n));
    for (int a = 0; a < n; ++a)
        for (int b = a + 1; b < n; ++b)
            m[(size_t) (a * n + b)] = measured (arrival[(size_t) b] - arrival[(size_t) a], 0.6, 30.0);
    return m;
}

/** Arrival of each drum (kick, snare, hat, tom) at each microphone of kit(). */
constexpr double kitArrivals[6][4] = { { 200, 170, 110, 150 }, { 10, 120, 160, 130 }, { 130, 8, 90, 60 },
                                       { 150, 95, 6, 110 },    { 600, 590, 570, 580 }, { 110, 60, 100, 7 } };

/** A kit: Overheads (0), Kick (1), Snare (2), Hi-Hat (3), Room (4), Tom (5). Each pair follows the drum
    that dominates it, so the lags come from different drums' paths; on the cells where each
    side is loudest it hears its own drum (the overheads the hat), the room nothing clearly. */
std::vector<ksm::RobustResult> kit()
{
    const auto& at = kitArrivals;
    // The drum each pair follows, and the one each microphone hears loudest.
    const int follows[6][6] = { { 0, 0, 1, 2, 0, 3 }, { 0, 0, 2, 2, 0, 0 }, { 0, 0, 0, 2, 1, 1 },
                                { 0, 0, 0, 0, 2, 2 }, { 0, 0, 0, 0, 0, 0 }, { 0, 0, 0, 0, 0, 0 } };
    const int loudest[6] = { 2, 0, 1, 2, 0, 3 };
    const int n = 6;
    std::vector<ksm::RobustResult> m ((size_t) (n * n));
    for (int a = 0; a < n; ++a)
        for (int b = a + 1; b < n; ++b)
        {
            const int d = follows[a][b];
            auto& r = m[(size_t) (a * n + b)];
            r = measured (at[b][d] - at[a][d], a == 4 || b == 4 ? 0.35 : 0.5, 25.0);
            const auto ownOf = [&] (int side) {
                const int drum = loudest[side];
                return ksm::OwnSourceLag { (float) (at[b][drum] - at[a][drum]), 0.5f, side == 4 ? 4.0f : 10.0f, 1 };
            };
            r.ownSourceA = ownOf (a);
            r.ownSourceB = ownOf (b);
        }
    return m;
}
} // namespace

TEST (ReferenceHints, SeveralSourcesLeaveTrianglesOpen)
{
    EXPECT_FALSE (ksm::hearsSeveralSources (5, oneSource ({ 0.0, 12.5, 80.0, 140.2, 300.0 })));
    EXPECT_TRUE (ksm::hearsSeveralSources (6, kit()));
    // Weak pairs do not count; a stale matrix says nothing.
    auto weak = kit();
    for (auto& r : weak)
        r.similarity = 0.2;
    EXPECT_FALSE (ksm::hearsSeveralSources (6, weak));
    EXPECT_FALSE (ksm::hearsSeveralSources (5, {}));
}

// Measured on one capsule, a kit's pairs can all close their triangles on one drum; the two
// sides' own sources still lie at two places, and no latency moves one against the other.
TEST (ReferenceHints, OwnSourcesAtTwoPlacesInOnePairAreSeveralSources)
{
    auto closed = kit();
    const int n = 6;
    for (int a = 0; a < n; ++a)
        for (int b = a + 1; b < n; ++b)
            closed[(size_t) (a * n + b)].lag = kitArrivals[b][0] - kitArrivals[a][0];
    EXPECT_TRUE (ksm::hearsSeveralSources (n, closed));

    // Latency on two microphones moves both lags of their pairs alike.
    const double latency[6] = { 0, 50, 0, 64, 0, 0 };
    auto late = closed;
    for (int a = 0; a < n; ++a)
        for (int b = a + 1; b < n; ++b)
        {
            auto& r = late[(size_t) (a * n + b)];
            const double shift = latency[b] - latency[a];
            r.lag += shift;
            r.ownSourceA.lag += (float) shift;
            r.ownSourceB.lag += (float) shift;
        }
    EXPECT_TRUE (ksm::hearsSeveralSources (n, late));

    // One source: both sides' loudest cells hear it at the pair's lag.
    auto one = oneSource ({ 0.0, 12.5, 80.0, 140.2, 300.0, 31.0 });
    for (auto& r : one)
        if (r.frames > 0)
            r.ownSourceA = r.ownSourceB = ksm::OwnSourceLag { (float) r.lag, 0.5f, 10.0f, 1 };
    EXPECT_FALSE (ksm::hearsSeveralSources (n, one));
    // Blunt own cells say nothing.
    for (auto& r : closed)
        r.ownSourceA.sharpness = r.ownSourceB.sharpness = 4.0f;
    EXPECT_FALSE (ksm::hearsSeveralSources (n, closed));
}

TEST (ReferenceHints, TheTrackThatStandsBackFromTheKitOnItsPartnersOwnSources)
{
    // The overheads and the room stand back from every close microphone; the overheads
    // correlate better with the kit.
    EXPECT_EQ (ksm::distantListeners (6, kit()), (std::vector<int> { 1, 0, 0, 0, 0, 0 }));
    // Without the overheads the room does: it hears even its own loudest cells after its partners.
    auto m = kit();
    for (int b = 1; b < 6; ++b)
        m[(size_t) b] = {};
    EXPECT_EQ (ksm::distantListeners (6, m), (std::vector<int> { 0, 0, 0, 0, 1, 0 }));
    // The pairs' lags say nothing: the kick's pair with the overheads locked onto the hats.
    m = kit();
    m[(size_t) (0 * 6 + 1)].lag = 50.0;
    EXPECT_EQ (ksm::distantListeners (6, m), (std::vector<int> { 1, 0, 0, 0, 0, 0 }));
    // A kick microphone whose cells are blunt and off says nothing about who is nearer,
    // though the overheads hear the hats before it.
    m[(size_t) (0 * 6 + 1)].ownSourceB = { -9.7f, 0.89f, 4.7f, 1 };
    EXPECT_EQ (ksm::distantListeners (6, m), (std::vector<int> { 1, 0, 0, 0, 0, 0 }));
    m[(size_t) (0 * 6 + 1)].ownSourceB = kit()[(size_t) (0 * 6 + 1)].ownSourceB;
    // A close microphone nearer its drum than the overheads rules them out.
    m[(size_t) (0 * 6 + 1)].ownSourceB.lag = 60.0f;
    m[(size_t) (0 * 6 + 1)].ownSourceA.lag = 10.0f;
    EXPECT_EQ (ksm::distantListeners (6, m)[0], 0);
    // A kick microphone far below the hats: the overheads hear the hats about as much earlier
    // than it (192.3 samples) as they hear the kick later (190), which says nothing of who is
    // nearer.
    m = kit();
    m[(size_t) (0 * 6 + 1)].ownSourceA.lag = 192.3f;
    EXPECT_EQ (ksm::distantListeners (6, m), (std::vector<int> { 1, 0, 0, 0, 0, 0 }));
    // The overheads before a room whose pairs are the more similar: the room hears every drum
    // late and smeared.
    m = kit();
    for (int a = 0; a < 6; ++a)
        if (a != 4)
            m[(size_t) (std::min (a, 4) * 6 + std::max (a, 4))].similarity = 0.7;
    EXPECT_EQ (ksm::distantListeners (6, m), (std::vector<int> { 1, 0, 0, 0, 0, 0 }));
    // Records without own sources (older archives), or fewer than three partners: no verdict.
    m = kit();
    for (auto& r : m)
        r.ownSourceA = r.ownSourceB = {};
    EXPECT_EQ (ksm::distantListeners (6, m), (std::vector<int> (6, 0)));
    EXPECT_EQ (ksm::distantListeners (3, oneSource ({ 5.0, 0.0, 1.0 })), (std::vector<int> { 0, 0, 0 }));
}

namespace
{
/** The kit with a converter's latency of `samples` on microphone `mic`: every lag of its pairs,
    its partners' own cells and its own, comes that much later on its side. */
std::vector<ksm::RobustResult> withLatency (std::vector<ksm::RobustResult> m, int mic, double samples)
{
    const int n = 6;
    for (int a = 0; a < n; ++a)
        for (int b = a + 1; b < n; ++b)
        {
            if (a != mic && b != mic)
                continue;
            auto& r = m[(size_t) (a * n + b)];
            const double d = b == mic ? samples : -samples;
            r.lag += d;
            r.ownSourceA.lag += (float) d;
            r.ownSourceB.lag += (float) d;
        }
    return m;
}
} // namespace

// A close microphone with a converter's latency hears every drum later than it would: by its
// lags it stands back from every partner and the overheads look nearer. A stereo recording of
// the kit (two capsules in one file) needs only to stand back from more partners than it is
// nearer to, and no latency makes one file hear the kit through two capsules.
TEST (ReferenceHints, AStereoRecordingOfTheKitStandsBackWhateverALatencyMovesElsewhere)
{
    const auto late = withLatency (kit(), 3, 190.0);
    const std::vector<bool> overheadsStereo { true, false, false, false, false, false };
    EXPECT_EQ (ksm::distantListeners (6, late)[0], 0) << "by the lags alone the overheads are ruled out";
    EXPECT_EQ (ksm::distantListeners (6, late, overheadsStereo), (std::vector<int> { 1, 0, 0, 0, 0, 0 }));
    // Without the latency the stereo file changes nothing.
    EXPECT_EQ (ksm::distantListeners (6, kit(), overheadsStereo), (std::vector<int> { 1, 0, 0, 0, 0, 0 }));
    // A stereo file that stands back from no more partners than it is nearer to is no recording of the kit.
    const std::vector<bool> kickStereo { false, true, false, false, false, false };
    EXPECT_EQ (ksm::distantListeners (6, kit(), kickStereo), (std::vector<int> { 1, 0, 0, 0, 0, 0 }));
}

// A kit measured on one capsule per stereo file closes most of its triangles on its loudest
// drums: a tenth left open is more than a measurement leaves.
TEST (ReferenceHints, ATenthOfOpenTrianglesIsSeveralSources)
{
    // Nine microphones of one source, and three pairs that follow another drum: 84 triangles
    // of good pairs, 21 of them open.
    auto m = oneSource ({ 0.0, 12.5, 80.0, 140.2, 300.0, 31.0, 57.0, 99.0, 120.0 });
    const int n = 9;
    m[(size_t) (0 * n + 1)].lag += 40.0;
    EXPECT_FALSE (ksm::hearsSeveralSources (n, m)) << "one pair off leaves 7 of 84 open";
    m[(size_t) (2 * n + 3)].lag += 40.0;
    EXPECT_TRUE (ksm::hearsSeveralSources (n, m)) << "two pairs off leave 14 of 84 open";
}
