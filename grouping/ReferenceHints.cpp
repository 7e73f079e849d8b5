#include "grouping/ReferenceHints.h"

#include "grouping/OwnSource.h"
#include "measure/PairCaches.h"

#include <algorithm>
#include <cmath>

namespace ksm
{
namespace
{
    /** Samples by which a track must hear its partner's sources earlier, summed over both
        sides' own cells, to count as nearer than that partner. */
    constexpr double kNearerMargin = 5.0;

    /** Samples apart two lags of one pair must lie to be two sources: a triangle's tolerance. */
    constexpr double kTwoPlaces = 4.0;

    bool good (const RobustResult& r) noexcept { return r.frames > 0 && r.similarity >= 0.3 && r.sharpness >= 6.0; }
} // namespace

bool hearsSeveralSources (int n, const std::vector<RobustResult>& matrix)
{
    if (n < 3 || matrix.size() != (size_t) n * (size_t) n)
        return false;
    int triangles = 0, open = 0;
    for (int a = 0; a < n; ++a)
        for (int b = a + 1; b < n; ++b)
        {
            const auto ab = directedPair (matrix, n, a, b);
            if (! good (ab))
                continue;
            for (int k = b + 1; k < n; ++k)
            {
                const auto bk = directedPair (matrix, n, b, k), ak = directedPair (matrix, n, a, k);
                if (! good (bk) || ! good (ak))
                    continue;
                ++triangles;
                if (std::abs (ab.lag + bk.lag - ak.lag) > kTwoPlaces)
                    ++open;
            }
        }
    if (open >= 3 && open * 10 >= triangles)
        return true;

    // Where each side of a pair hears its own loudest source standing out from chance, two
    // sources at two places give two lags: a cue no latency changes, and one that measuring
    // each pair on a single capsule (which closes most triangles on the loudest drums) keeps.
    int clearPairs = 0, twoPlaces = 0;
    for (int a = 0; a < n; ++a)
        for (int b = a + 1; b < n; ++b)
        {
            const auto p = directedPair (matrix, n, a, b);
            if (! good (p) || ! sharpOwnSource (p.ownSourceA) || ! sharpOwnSource (p.ownSourceB))
                continue;
            ++clearPairs;
            if (std::abs ((double) p.ownSourceA.lag - (double) p.ownSourceB.lag) > kTwoPlaces)
                ++twoPlaces;
        }
    return twoPlaces >= 3 && twoPlaces * 10 >= clearPairs;
}

std::vector<int> distantListeners (int n, const std::vector<RobustResult>& matrix, const std::vector<bool>& capsulePairs)
{
    std::vector<int> out ((size_t) std::max (n, 0), 0);
    if (n < 2 || matrix.size() != (size_t) n * (size_t) n)
        return out;

    // A track that hears no source first against anyone: its loudest cells come to every
    // partner earlier, as the kit reaches the close microphones and the overheads before a room.
    std::vector<bool> hearsNothingFirst ((size_t) n, true);
    for (int c = 0; c < n; ++c)
        for (int x = 0; x < n; ++x)
            if (x != c)
            {
                const auto p = directedPair (matrix, n, x, c);
                if (p.frames > 0 && sharpOwnSource (p.ownSourceB) && p.ownSourceB.lag < -1.0f)
                    hearsNothingFirst[(size_t) c] = false;
            }

    int best = -1;
    double bestSimilarity = -1.0;
    bool bestHearsFirst = false, bestPair = false;
    for (int c = 0; c < n; ++c)
    {
        int back = 0, nearer = 0;
        std::vector<double> similarities;
        for (int x = 0; x < n; ++x)
        {
            if (x == c)
                continue;
            const auto p = directedPair (matrix, n, x, c);
            if (p.frames > 0)
                similarities.push_back (p.similarity);
            const int s = standing (p);
            back += s > 0 ? 1 : 0;
            // Nearer only by both sides: with one side alone, the overheads hear the hats
            // before a kick microphone whose blunt cells say nothing, as a close microphone
            // hears its own drum before the overheads. And by more than a few samples: the
            // overheads hear the hats about as much earlier than a kick microphone far below
            // them as they hear the kick later, where a close microphone is nearer by tens.
            const bool bothSides = sharpOwnSource (p.ownSourceA) && sharpOwnSource (p.ownSourceB);
            const bool clearlyNearer = p.ownSourceA.lag + p.ownSourceB.lag < -kNearerMargin;
            nearer += s < 0 && bothSides && clearlyNearer && ! hearsNothingFirst[(size_t) x] ? 1 : 0;
        }
        const bool pair = (size_t) c < capsulePairs.size() && capsulePairs[(size_t) c];
        if (similarities.empty() || (pair ? (back < 2 || back <= nearer) : (back < 3 || nearer > 0)))
            continue;
        std::sort (similarities.begin(), similarities.end());
        const double median = similarities[similarities.size() / 2];
        // The overheads before a room: a room's pairs can be the more similar (it hears the
        // whole kit's reverberation), but it hears every drum late and smeared.
        const bool hearsFirst = ! hearsNothingFirst[(size_t) c];
        const auto rank = [] (bool p, bool first) { return (p ? 2 : 0) + (first ? 1 : 0); };
        if (best < 0 || rank (pair, hearsFirst) > rank (bestPair, bestHearsFirst)
            || (rank (pair, hearsFirst) == rank (bestPair, bestHearsFirst) && median > bestSimilarity))
        {
            bestSimilarity = median;
            bestHearsFirst = hearsFirst;
            bestPair = pair;
            best = c;
        }
    }
    if (best >= 0)
        out[(size_t) best] = 1;
    return out;
}
} // namespace ksm
