// Which track stands back from every source: several sources make triangles
// of good pairs that do not close, and the overheads or a room hear every
// partner later than the partner does.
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

/** A kit: Overheads (0), Kick (1), Snare (2), Hi-Hat (3), Room (4). Each pair follows the drum
    that dominates it, so the lags come from different drums' paths. */
std::vector<ksm::RobustResult> kit()
{
    // Arrival of each drum (kick, snare, hat) at each microphone.
    const double at[5][3] = { { 200, 170, 110 }, { 10, 120, 160 }, { 130, 8, 90 }, { 150, 95, 6 }, { 600, 590, 570 } };
    // The drum each pair follows.
    const int follows[5][5] = { { 0, 0, 1, 2, 0 }, { 0, 0, 2, 2, 0 }, { 0, 0, 0, 2, 1 }, { 0, 0, 0, 0, 2 }, { 0, 0, 0, 0, 0 } };
    const int n = 5;
    std::vector<ksm::RobustResult> m ((size_t) (n * n));
    for (int a = 0; a < n; ++a)
        for (int b = a + 1; b < n; ++b)
        {
            const int d = follows[a][b];
            m[(size_t) (a * n + b)] = measured (at[b][d] - at[a][d], 0.5, 25.0);
        }
    return m;
}
} // namespace

TEST (ReferenceHints, SeveralSourcesLeaveTrianglesOpen)
{
    EXPECT_FALSE (ksm::hearsSeveralSources (5, oneSource ({ 0.0, 12.5, 80.0, 140.2, 300.0 })));
    EXPECT_TRUE (ksm::hearsSeveralSources (5, kit()));
    // Weak pairs do not count; a stale matrix says nothing.
    auto weak = kit();
    for (auto& r : weak)
        r.similarity = 0.2;
    EXPECT_FALSE (ksm::hearsSeveralSources (5, weak));
    EXPECT_FALSE (ksm::hearsSeveralSources (5, {}));
}

TEST (ReferenceHints, TheTrackThatHearsEveryPartnerLaterStandsBack)
{
    // The room hears every drum after every close microphone and the overheads.
    EXPECT_EQ (ksm::distantListeners (5, kit()), (std::vector<int> { 0, 0, 0, 0, 1 }));
    // Without the room the overheads do, unless a partner hears a drum later than they
    // do: the kick microphone's pair locked onto the hat, 50 samples after the overheads.
    auto m = kit();
    for (int a = 0; a < 4; ++a)
        m[(size_t) (a * 5 + 4)] = {};
    EXPECT_EQ (ksm::distantListeners (5, m), (std::vector<int> { 1, 0, 0, 0, 0 }));
    m[(size_t) (0 * 5 + 1)] = measured (50.0, 0.5, 25.0);
    m[(size_t) (1 * 5 + 3)] = measured (140.0, 0.5, 25.0); // the hi-hat microphone hears the kick after the kick's
    EXPECT_EQ (ksm::distantListeners (5, m), (std::vector<int> { 0, 0, 0, 0, 0 }));
    // Fewer than three usable partners: no verdict.
    EXPECT_EQ (ksm::distantListeners (3, oneSource ({ 5.0, 0.0, 1.0 })), (std::vector<int> { 0, 0, 0 }));
}
