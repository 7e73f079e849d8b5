/*
 * Judges a track's delay and a reference's quality from the other tracks' pairs in the same
 * matrix. One check looks for a third track whose lags agree with the delay, the other takes a
 * median of the reference's similarities. Both only read the matrix and answer false when too few
 * tracks can testify.
 */
#include "grouping/PeerChecks.h"

#include "grouping/OwnSource.h"

#include "measure/PairCaches.h"

#include <algorithm>
#include <cmath>

namespace ksm
{
bool confirmByPeers (int track, int reference, int n, const std::vector<RobustResult>& matrix)
{
    constexpr double tolerance = 12.0;
    if (track < 0 || reference < 0 || track == reference || n <= 2)
        return false;
    // A pair whose peak follows another source than the one a track's delay follows
    // measures that source's path: it neither needs nor gives confirmation of a delay.
    const auto d = directedPair (matrix, n, reference, track);
    if (! hasSimilarity (d) || followsOtherSource (d, true))
        return false;

    for (int i = 0; i < n; ++i)
    {
        if (i == track || i == reference)
            continue;
        const auto p = directedPair (matrix, n, reference, i);
        if (! hasSimilarity (p) || followsOtherSource (p, true))
            continue;
        // A peer at 108 samples supports a track at 100, since both lie at about the same delay
        // from the reference.
        if (std::abs (d.lag - p.lag) <= tolerance)
            return true;
        const auto q = directedPair (matrix, n, track, i);
        // Closes the triangle through the track: 100 to the track plus 50 on to the peer predicts
        // 150, and a measured 145 confirms it. The track is side a of this pair, hence `false`.
        if (hasSimilarity (q) && ! followsOtherSource (q, false) && std::abs (p.lag - (d.lag + q.lag)) <= tolerance)
            return true;
    }
    return false;
}

bool reverberantReference (int reference, int n, const std::vector<RobustResult>& matrix)
{
    if (reference < 0 || reference >= n)
        return false;
    std::vector<double> sims;
    for (int k = 0; k < n; ++k)
    {
        if (k == reference)
            continue;
        const auto r = directedPair (matrix, n, reference, k);
        if (r.frames > 0 && r.similarity >= 0.18 && (r.similarity >= 0.3 || r.sharpness >= 4.0))
            sims.push_back (r.similarity);
    }
    if (sims.size() < 2)
        return false;
    std::sort (sims.begin(), sims.end());
    // For an even count this takes the higher middle value: 0.3 and 0.6 give 0.6, which is not
    // reverberant.
    return sims[sims.size() / 2] < 0.45;
}
} // namespace ksm
