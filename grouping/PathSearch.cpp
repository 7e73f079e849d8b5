/*
 * Finds the delay and polarity between two tracks by chaining measured pairs when their direct
 * pair cannot be used. The search tries the direct pair, then one, two and at least three
 * intermediate tracks, and moves on only while the earlier stages settle nothing. Each stage
 * collects scored candidates, adding lags and multiplying polarities along the path, and one
 * shared chooser picks a winner or reports ambiguity. The two public overloads differ only in the
 * matrix they read and in what makes a pair acceptable as a step.
 */
#include "grouping/PathSearch.h"

#include "measure/PairCaches.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace ksm
{
namespace
{
    int signOf (int pol) noexcept { return pol < 0 ? -1 : 1; }

    /** The relations among the members (and the two ends), asked of the rule
        once each and only when needed. */
    class EdgeTable
    {
    public:
        // Start and target are appended when they are not members, so their positions can lie at
        // or beyond the member count; n is read after that, so the table covers them too.
        EdgeTable (const PathEdgeRule& r, const std::vector<int>& members, int start, int target)
            : rule (r), ids (members)
        {
            startPos = indexOf (start);
            targetPos = indexOf (target);
            n = ids.size();
            slot.assign (n * n, -1);
        }

        // Returns a copy because a later call may grow `edges` and move its elements. (a, b) and
        // (b, a) are separate entries, each asked of the rule on its own.
        PathEdge at (size_t a, size_t b)
        {
            auto& k = slot[a * n + b];
            if (k < 0)
            {
                k = (int) edges.size();
                edges.push_back (rule (ids[a], ids[b]));
            }
            return edges[(size_t) k];
        }

        bool accepted (size_t a, size_t b) { return at (a, b).accepted; }

        // Held by reference, so the rule must outlive the table.
        const PathEdgeRule& rule;
        std::vector<int> ids;
        size_t n = 0, startPos = 0, targetPos = 0;

    private:
        size_t indexOf (int id)
        {
            const auto it = std::find (ids.begin(), ids.end(), id);
            if (it != ids.end())
                return (size_t) (it - ids.begin());
            ids.push_back (id);
            return ids.size() - 1;
        }

        /** Only the pairs asked about are stored; slot holds their index, -1 before. */
        std::vector<PathEdge> edges;
        std::vector<int> slot;
    };

    PathShift direct (double delay, int pol)
    {
        PathShift r;
        r.found = r.direct = true;
        r.delay = delay;
        r.pol = pol;
        return r;
    }
} // namespace

PathShift choosePathCandidate (std::vector<PathCand> cands, int target, const PathEdgeRule& edge)
{
    if (cands.empty())
        return {};

    std::vector<double> gaps;
    gaps.reserve (cands.size());
    bool farVia = false;
    for (const auto& c : cands)
    {
        // The distance between target and via track is read from their pair whether or not that
        // pair is accepted.
        gaps.push_back (c.via == target ? 0.0 : std::abs (edge (target, c.via).lag));
        farVia = farVia || gaps.back() > 8.0;
    }
    // A path whose last track sits on top of the target says little about
    // the target when another path arrives from farther away.
    if (farVia)
        for (size_t i = 0; i < cands.size(); ++i)
            if (gaps[i] <= 2.5)
                cands[i].score *= 0.1;

    std::stable_sort (cands.begin(), cands.end(), [] (const PathCand& a, const PathCand& b) {
        if (std::abs (a.score - b.score) > 1e-15)
            return a.score > b.score;
        return a.via < b.via;
    });

    const auto& best = cands.front();
    // A strong rival with another delay makes the answer ambiguous: with a best of 0.5 at 100
    // samples, a rival of 0.36 at 120 passes the 0.35 bar and lies 20 away, so nothing is found.
    // Only delays are compared, not polarities.
    for (const auto& c : cands)
        if (c.score >= 0.7 * best.score && std::abs (c.delay - best.delay) > 16.0)
            return {};

    PathShift r;
    r.found = true;
    r.delay = best.delay;
    r.pol = best.pol;
    r.via = best.via;
    r.hops = best.hops;
    r.path = best.path;
    return r;
}

PathShift shiftThroughAcceptedImpl (int s, int t, const std::vector<int>& members, const PathEdgeRule& edge,
                                    const PathPreference& prefer)
{
    if (s == t)
        return direct (0.0, 1);

    EdgeTable e (edge, members, s, t);
    const auto S = e.startPos, T = e.targetPos;
    // Counts the given members alone, so an end appended by the table is never taken as an
    // intermediate.
    const auto m = members.size();
    {
        const auto d = e.at (S, T);
        if (d.accepted)
            return direct (d.lag, signOf (d.pol));
    }

    std::vector<PathCand> two;
    for (size_t k = 0; k < m; ++k)
    {
        const int id = e.ids[k];
        if (id == s || id == t || ! e.accepted (S, k) || ! e.accepted (k, T))
            continue;
        const auto a = e.at (S, k), b = e.at (k, T);
        PathCand c;
        c.delay = a.lag + b.lag;
        c.pol = signOf (a.pol) * signOf (b.pol);
        c.via = id;
        c.hops = 1;
        c.path = { id };
        // The blunter step limits the score, and both similarities scale it: sharpness 10 and 20
        // with similarities 0.8 and 0.5 give (0.25 + 0.25) * 0.4 = 0.2. Clamping at zero keeps two
        // negative similarities from multiplying into a positive score.
        c.score = (std::min (a.sharp, b.sharp) / 40.0 + 0.25) * std::max (a.sim, 0.0) * std::max (b.sim, 0.0);
        two.push_back (std::move (c));
    }
    if (! two.empty())
    {
        // When the candidates near the preferred delay are absent or ambiguous, the choice falls
        // back to all two-hop candidates.
        if (prefer.active)
        {
            std::vector<PathCand> near;
            for (const auto& c : two)
                if (std::abs (c.delay - prefer.around) <= prefer.window)
                    near.push_back (c);
            auto r = choosePathCandidate (std::move (near), t, edge);
            if (r.found)
                return r;
        }
        auto r = choosePathCandidate (std::move (two), t, edge);
        if (r.found)
            return r;
    }

    // Reached also when two-hop paths exist but disagree, so a longer path can still settle the
    // delay.
    std::vector<PathCand> three;
    for (size_t k = 0; k < m; ++k)
    {
        const int kid = e.ids[k];
        if (kid == s || kid == t || ! e.accepted (k, T))
            continue;
        for (size_t l = 0; l < m; ++l)
        {
            const int lid = e.ids[l];
            if (lid == kid || lid == s || lid == t || ! e.accepted (S, l) || ! e.accepted (l, k))
                continue;
            const auto a = e.at (S, l), b = e.at (l, k), c3 = e.at (k, T);
            PathCand c;
            c.delay = a.lag + b.lag + c3.lag;
            c.pol = signOf (a.pol) * signOf (b.pol) * signOf (c3.pol);
            c.via = kid;
            c.hops = 2;
            c.path = { kid, lid };
            // Sharpness plays no part here, and the factor 0.5 is the price of the extra step.
            c.score = 0.5 * std::max (a.sim, 0.0) * std::max (b.sim, 0.0) * std::max (c3.sim, 0.0);
            three.push_back (std::move (c));
        }
    }
    // Once any three-hop candidate exists its verdict is final: an ambiguous choice returns not
    // found without trying longer chains.
    if (! three.empty())
        return choosePathCandidate (std::move (three), t, edge);

    // Longer chains: the most similar path to every member, never through the
    // target, then one accepted step into it.
    if (m < 5 || S >= m || T >= m)
        return {};

    // Dijkstra's search with -log(similarity) as step length, so the shortest path has the
    // greatest product of similarities: steps of 0.8 and 0.5 add up to 0.916, which is -log(0.4).
    constexpr double inf = std::numeric_limits<double>::infinity();
    std::vector<double> dist (m, inf), sum (m, 0.0);
    std::vector<int> prev (m, -1), sign (m, 1);
    std::vector<char> visited (m, 0);
    dist[S] = 0.0;
    for (size_t round = 0; round < m; ++round)
    {
        size_t u = m;
        for (size_t i = 0; i < m; ++i)
            if (! visited[i] && dist[i] < inf && (u == m || dist[i] < dist[u]))
                u = i;
        // The members left cannot be reached from the start.
        if (u == m)
            break;
        visited[u] = 1;
        for (size_t v = 0; v < m; ++v)
        {
            if (visited[v] || e.ids[v] == e.ids[u] || e.ids[v] == t || ! e.accepted (u, v))
                continue;
            const auto step = e.at (u, v);
            // The floor keeps the logarithm finite for a similarity of zero or below; such a step
            // stays possible but very long.
            const double nd = dist[u] - std::log (std::max (step.sim, 1e-6));
            if (nd < dist[v] - 1e-12)
            {
                dist[v] = nd;
                prev[v] = (int) u;
                sum[v] = sum[u] + step.lag;
                sign[v] = sign[u] * signOf (step.pol);
            }
        }
    }

    std::vector<PathCand> longer;
    for (size_t k = 0; k < m; ++k)
    {
        const int kid = e.ids[k];
        if (kid == s || kid == t || ! (dist[k] < inf) || ! e.accepted (k, T))
            continue;
        std::vector<int> path;
        // Walks back from the target's neighbour to the start, which gives the order
        // PathCand::path promises; the size limit bounds the walk.
        for (int p = (int) k; p >= 0 && e.ids[(size_t) p] != s && path.size() <= m; p = prev[(size_t) p])
            path.push_back (e.ids[(size_t) p]);
        // Chains with one or two intermediates belong to the stages above.
        if (path.size() < 3)
            continue;
        const auto last = e.at (k, T);
        PathCand c;
        c.delay = sum[k] + last.lag;
        c.pol = sign[k] * signOf (last.pol);
        c.via = kid;
        c.hops = (int) path.size();
        // exp(-dist) turns the length back into the similarity product, and each intermediate
        // after the first halves the score: a product of 0.4, a last step of 0.5 and three
        // intermediates give 0.4 * 0.5 * 0.25 = 0.05.
        c.score = std::max (last.sim, 0.0) * std::exp (-dist[k]) * std::pow (2.0, -(double) (c.hops - 1));
        c.path = std::move (path);
        longer.push_back (std::move (c));
    }
    return choosePathCandidate (std::move (longer), t, edge);
}

PathShift shiftThroughAccepted (int s, int t, int n, const std::vector<int>& members, const std::vector<RobustResult>& matrix)
{
    const auto rule = [&] (int a, int b) {
        const auto r = directedPair (matrix, n, a, b);
        return PathEdge { r.lag, r.polarity, r.similarity, r.sharpness,
                          r.pairClass == pairClasses::kSameSource && ! r.weakPeak && r.frames > 0 };
    };
    PathPreference prefer;
    const auto d = directedPair (matrix, n, s, t);
    // The direct lag of a same-source pair that fails the step test is too weak to return, but
    // still steers the two-hop choice to within the default 48 samples.
    if (d.pairClass == pairClasses::kSameSource && ! rule (s, t).accepted)
    {
        prefer.active = true;
        prefer.around = d.lag;
    }
    return shiftThroughAcceptedImpl (s, t, members, rule, prefer);
}

PathShift shiftThroughAccepted (int s, int t, int n, const std::vector<int>& members, const std::vector<PairResult>& matrix,
                                const GroupingSettings& settings)
{
    return shiftThroughAcceptedImpl (s, t, members, [&] (int a, int b) {
        const auto r = directedPair (matrix, n, a, b);
        return PathEdge { r.lag, r.polarity, r.similarity, r.sharpness, settings.accepts (r.similarity, r.sharpness) };
    });
}

bool moderatePathLink (const RobustResult& r) noexcept
{
    if (r.frames <= 0)
        return false;
    const bool tierOne = r.spread <= 24.0
                         && ((r.pairClass == pairClasses::kSameSource && ! r.weakPeak)
                             || (r.similarity >= 0.18 && r.sharpness >= 6.0) || (r.similarity >= 0.3 && r.sharpness >= 5.0));
    // Similarity from 0.3 passes at any sharpness, while 0.18 to 0.3 needs at least 4: a spread of
    // 30, similarity 0.2 and sharpness 5 fail the first tier but pass here.
    const bool usable = r.spread <= 48.0 && r.similarity >= 0.18 && (r.similarity >= 0.3 || r.sharpness >= 4.0);
    return tierOne || usable;
}
} // namespace ksm
