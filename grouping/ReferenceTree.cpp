/*
 * Picks the links over which a group's delays run to its reference. Pairs are graded into two
 * tiers by similarity and sharpness, joined into a spanning tree with the strongest first, and
 * then turned into a parent array by walking out from the root. The weaker tier only fills gaps
 * the stronger one leaves, and its pairs must survive a check against the triangles they form.
 * treeDelayToRoot then climbs such an array link by link to sum lags and polarities, so it needs
 * parents built for the same root.
 */
#include "grouping/ReferenceTree.h"

#include "measure/PairCaches.h"

#include <algorithm>
#include <cmath>

namespace ksm
{
namespace
{
    bool tooWeak (double sim, double sharp) noexcept { return sim < 0.1 && sharp < 5.0; }

    // Less similarity has to be paid for with more sharpness: 0.2 passes at sharpness 6 but not at
    // 5.5, while 0.3 passes at 5.5.
    bool goodLink (double sim, double sharp) noexcept
    {
        return ! tooWeak (sim, sharp) && ((sim >= 0.18 && sharp >= 6.0) || (sim >= 0.3 && sharp >= 5.0));
    }

    bool weakLink (double sim, double sharp) noexcept { return ! tooWeak (sim, sharp) && sim >= 0.25 && sharp >= 2.0; }

    // Similarity dominates: sharpness is capped at 80 and so adds at most 0.8, as much as 0.08 of
    // similarity. A pair with 0.3 and 6 gets 3.0 + 0.06 + 0.05 = 3.11.
    double edgeWeight (double sim, double sharp) noexcept
    {
        return 10.0 * sim + 0.01 * std::min (sharp, 80.0) + (sim >= 0.3 && sharp >= 6.0 ? 0.05 : 0.0);
    }

    struct TreeEdge
    {
        int a = 0, b = 0;
        double weight = 0.0;
    };

    void sortEdges (std::vector<TreeEdge>& edges)
    {
        // Equal weights fall back to the indices, because std::sort does not keep the order of
        // ties and the tree should not depend on it.
        std::sort (edges.begin(), edges.end(), [] (const TreeEdge& x, const TreeEdge& y) {
            if (x.weight != y.weight)
                return x.weight > y.weight;
            return x.a != y.a ? x.a < y.a : x.b < y.b;
        });
    }

    // Kruskal's method on a union-find forest. The members index arrays of size n directly, so
    // each must lie in 0..n-1.
    template <typename Result>
    std::vector<int> treeParents (int n, const std::vector<int>& members, int root, const std::vector<Result>& matrix)
    {
        std::vector<int> parent ((size_t) std::max (n, 0), -1);
        if (n <= 1 || members.size() < 2 || matrix.size() != (size_t) n * (size_t) n || root < 0 || root >= n)
            return parent;

        const auto rel = [&] (int a, int b) { return directedPair (matrix, n, a, b); };
        std::vector<TreeEdge> first, second;
        for (size_t i = 0; i < members.size(); ++i)
            for (size_t j = i + 1; j < members.size(); ++j)
            {
                const auto r = rel (members[i], members[j]);
                if (isTierOneEdge (r))
                    first.push_back ({ members[i], members[j], edgeWeight (r.similarity, r.sharpness) });
            }

        for (size_t i = 0; i < members.size(); ++i)
            for (size_t j = i + 1; j < members.size(); ++j)
            {
                const int a = members[i], b = members[j];
                const auto ab = rel (a, b);
                if (! isTierTwoEdge (ab))
                    continue;
                double w = edgeWeight (ab.similarity, ab.sharpness);
                for (const int h : members)
                {
                    if (h == a || h == b)
                        continue;
                    const auto ah = rel (a, h), bh = rel (b, h);
                    if (! (isTierOneEdge (ah) || isTierTwoEdge (ah)) || ! (isTierOneEdge (bh) || isTierTwoEdge (bh)))
                        continue;
                    // Lags add up along a path, so a to b to h should equal a to h. With ab 100
                    // and bh 50, an ah of 155 is 5 off and earns 2; an ah of 210 is 60 off and
                    // costs 4. Errors above 12 and up to 48 change nothing.
                    const double err = std::abs (ab.lag + bh.lag - ah.lag);
                    if (err <= 12.0)
                        w += 2.0;
                    else if (err > 48.0)
                        w -= 4.0;
                }
                second.push_back ({ a, b, w });
            }

        // Sorted and joined apart, so a tier-two pair cannot displace a tier-one pair even when
        // its triangles lift its weight above it.
        sortEdges (first);
        sortEdges (second);

        std::vector<int> set ((size_t) n);
        for (int i = 0; i < n; ++i)
            set[(size_t) i] = i;
        const auto find = [&] (int x) {
            while (set[(size_t) x] != x)
            {
                // Path halving: each visited entry skips to its grandparent, which keeps later
                // searches short.
                set[(size_t) x] = set[(size_t) set[(size_t) x]];
                x = set[(size_t) x];
            }
            return x;
        };
        std::vector<std::vector<int>> next ((size_t) n);
        const auto join = [&] (const TreeEdge& e) {
            const int ra = find (e.a), rb = find (e.b);
            // Both ends are already connected, so this link would close a loop.
            if (ra == rb)
                return;
            set[(size_t) ra] = rb;
            next[(size_t) e.a].push_back (e.b);
            next[(size_t) e.b].push_back (e.a);
        };
        for (const auto& e : first)
            join (e);
        // The weakest tier-two pair starts near 2.52, so a single contradicting triangle without
        // an agreeing one takes it to -1.48 and out.
        for (const auto& e : second)
            if (e.weight > 0.0)
                join (e);

        // A tree has one path between two tracks, so the visiting order does not affect the
        // parents. Tracks not reached keep -1.
        std::vector<char> reached ((size_t) n, 0);
        std::vector<int> stack { root };
        reached[(size_t) root] = 1;
        while (! stack.empty())
        {
            const int at = stack.back();
            stack.pop_back();
            for (const int k : next[(size_t) at])
                if (! reached[(size_t) k])
                {
                    reached[(size_t) k] = 1;
                    parent[(size_t) k] = at;
                    stack.push_back (k);
                }
        }
        return parent;
    }
} // namespace

// A same-source class with a clear peak replaces the similarity and sharpness limits, but not
// those on frames and spread.
bool isTierOneEdge (const RobustResult& r) noexcept
{
    return r.frames > 0 && r.spread <= 24.0
           && ((r.pairClass == pairClasses::kSameSource && ! r.weakPeak) || goodLink (r.similarity, r.sharpness));
}

// Leaves out tier-one pairs, so a pair enters just one of the two edge lists.
bool isTierTwoEdge (const RobustResult& r) noexcept
{
    return r.frames > 0 && r.spread <= 24.0 && ! isTierOneEdge (r) && weakLink (r.similarity, r.sharpness);
}

bool isTierOneEdge (const PairResult& r) noexcept { return r.frames >= 1 && goodLink (r.similarity, r.sharpness); }

bool isTierTwoEdge (const PairResult& r) noexcept
{
    return r.frames >= 1 && ! isTierOneEdge (r) && weakLink (r.similarity, r.sharpness);
}

std::vector<int> maxSimTreeParent (int n, const std::vector<int>& members, int root, const std::vector<RobustResult>& matrix)
{
    return treeParents (n, members, root, matrix);
}

std::vector<int> maxSimTreeParent (int n, const std::vector<int>& members, int root, const std::vector<PairResult>& matrix)
{
    return treeParents (n, members, root, matrix);
}

bool treeDelayToRoot (int track, int root, int n, const std::vector<int>& parents, const std::vector<RobustResult>& matrix,
                      double& delay, int& polarity, std::vector<int>& path)
{
    delay = 0.0;
    polarity = 1;
    path.clear();
    const auto valid = [n] (int i) { return i >= 0 && i < n; };
    if (! valid (track) || ! valid (root))
        return false;
    if (track == root)
    {
        path.push_back (root);
        return true;
    }

    // A path without a loop has at most n - 1 links, so n steps suffice and a loop in the parents
    // cannot hang the walk.
    for (int step = 0; step < n; ++step)
    {
        const int parent = (size_t) track < parents.size() ? parents[(size_t) track] : -1;
        if (! valid (parent))
            break;
        // Read from parent to track on every step so the lags share one direction: links of 10 and
        // -4 give a delay of 6.
        const auto link = directedPair (matrix, n, parent, track);
        delay += link.lag;
        polarity *= link.polarity < 0 ? -1 : 1;
        path.push_back (track);
        if (parent == root)
        {
            path.push_back (root);
            return true;
        }
        track = parent;
    }
    // Clears the partial sums of a walk that broke off, so the caller never sees half a delay.
    delay = 0.0;
    polarity = 1;
    path.clear();
    return false;
}
} // namespace ksm
