// Which track pairs get a full measurement: the edges that carry each group's
// delays, the shortcuts and partners that could carry them better, the hub's
// pairs and the weak pairs inside a group, without tracks that relate to
// nothing, plus whatever was asked for by hand or by a recalculation.
#include "engine/AlignmentEngine.h"

#include "grouping/AutoJoinPair.h"
#include "grouping/ReferenceTree.h"
#include "base/Log.h"
#include "base/LogText.h"

#include <algorithm>
#include <cmath>

namespace ksm
{
namespace
{
    using TrackPair = std::pair<ARARegionSequence*, ARARegionSequence*>;

    // Overloads let altPathRefinePairs apply the tier-one rule to either matrix type.
    bool goodEdge (const PairResult& r) noexcept { return isTierOneEdge (r); }
    bool goodEdge (const RobustResult& r) noexcept { return isTierOneEdge (r); }

    bool usable (const RobustResult& r) noexcept { return r.frames > 0 && ! (r.similarity < 0.1 && r.sharpness < 5.0); }

    // std::less orders unrelated pointers consistently, which a plain < does not promise. Both
    // orders of a pair thus become one entry in the set.
    TrackPair ordered (ARARegionSequence* a, ARARegionSequence* b)
    {
        return std::less<ARARegionSequence*>() (a, b) ? TrackPair { a, b } : TrackPair { b, a };
    }

    /** Members that do not reach the reference through good edges, with the partners that may. */
    template <typename Result>
    std::vector<std::pair<int, int>> altPathRefinePairs (int n, const std::vector<int>& members, int r,
                                                         const std::vector<Result>& matrix)
    {
        std::vector<std::pair<int, int>> out;
        const auto parent = maxSimTreeParent (n, members, r, matrix);
        const auto rel = [&] (int a, int b) { return directedPair (matrix, n, a, b); };

        // Stricter than having a parent: every link up to the reference must be tier one. A member
        // that hangs on a tier-two link, or below one, counts as not reaching and gets
        // alternatives. The step limit ends the walk if the parents should loop.
        const auto reaches = [&] (int m)
        {
            int t = m;
            for (int step = 0; step <= n; ++step)
            {
                if (t == r)
                    return true;
                if (t < 0 || t >= n || (size_t) t >= parent.size())
                    return false;
                const int u = parent[(size_t) t];
                if (u < 0 || u == t || u >= n || ! goodEdge (rel (u, t)))
                    return false;
                t = u;
            }
            return false;
        };

        struct Cand
        {
            int member = -1;
            double score = 0.0;
        };

        for (const int m : members)
        {
            if (m == r || reaches (m))
                continue;

            std::vector<Cand> cands;
            for (const int c : members)
            {
                if (c == m)
                    continue;
                const auto x = rel (c, m);
                // The same scale as the tree's edge weight without its small bonus. A partner that
                // reaches the reference gains 1.0, as much as 0.1 of similarity: 0.2 with
                // sharpness 10 scores 2.1, or 3.1 if it reaches.
                cands.push_back ({ c, 10.0 * x.similarity + 0.01 * std::min (x.sharpness, 80.0) + (reaches (c) ? 1.0 : 0.0) });
            }
            // Stable, so equal scores keep the order of the members and the choice repeats from
            // run to run.
            std::stable_sort (cands.begin(), cands.end(), [] (const Cand& x, const Cand& y) { return x.score > y.score; });

            // Up to eight members, every partner may be tried. From nine on, only the first four
            // places are free, and later partners must reach the reference or score at least 1.8,
            // which limits the number of costly measurements.
            const size_t limit = members.size() < 9 ? cands.size() : 4;
            for (size_t k = 0; k < cands.size(); ++k)
            {
                const auto& c = cands[k];
                const auto x = rel (c.member, m);
                // Too faint to be worth measuring. Without frames there is less evidence behind
                // the similarity, so the limit rises from 0.1 to 0.18. A partner skipped here
                // still uses up its place among the first four.
                if (x.sharpness < 5.0 && x.similarity < (x.frames > 0 ? 0.1 : 0.18))
                    continue;
                // Two members that both fail to reach can name each other, giving the pair in both
                // orders; the caller's add folds them into one.
                if (k < limit || reaches (c.member) || c.score >= 1.8)
                    out.emplace_back (m, c.member);
            }
        }
        return out;
    }
} // namespace

// Works in two stages. Index pairs drawn from the relations collect in `pairs`, from which tracks
// without any trace are then struck out. Pairs that must be measured regardless go straight into
// `result` or, for a full recalculation, into `pairs` after that filter. Moving a step across the
// filter therefore changes whether it can be overruled.
std::set<std::pair<ARARegionSequence*, ARARegionSequence*>> AlignmentEngine::refineTrackPairsLocked() const
{
    std::set<TrackPair> result;
    const int n = (int) trackOrder.size();
    // Without a matrix that fits the track order nothing is returned, not even the pairs asked for
    // by hand.
    if (n < 2 || pairMatrix.size() != (size_t) n * (size_t) n)
        return result;

    // Copied by position in trackOrder so the steps below work on plain indices. A track not found
    // keeps a default alignment and a null state, which later steps check for.
    std::vector<TrackAlignment> align ((size_t) n);
    std::vector<const TrackState*> state ((size_t) n, nullptr);
    for (int i = 0; i < n; ++i)
        if (const auto it = tracks.find (trackOrder[(size_t) i]); it != tracks.end())
        {
            align[(size_t) i] = it->second.alignment;
            state[(size_t) i] = &it->second;
        }

    // Reduces the matrix to the fields of a band result. The tier tests then judge by frames,
    // similarity and sharpness alone, so a wide spread or a weak peak does not remove an edge from
    // this tree; the trees over pairMatrix further down do apply those terms.
    std::vector<PairResult> bands ((size_t) n * (size_t) n);
    for (size_t k = 0; k < bands.size(); ++k)
    {
        const auto& m = pairMatrix[k];
        bands[k] = { m.lag, m.polarity, m.similarity, m.sharpness, m.frames };
    }

    std::set<std::pair<int, int>> pairs;
    // Stores the smaller index first so a pair counts once, and drops equal or out-of-range
    // indices. The callers below rely on this and pass path entries unchecked.
    const auto add = [&] (int a, int b)
    {
        if (a != b && a >= 0 && b >= 0 && a < n && b < n)
            pairs.emplace (std::min (a, b), std::max (a, b));
    };

    // Groups with their references: the last member marked as reference.
    int G = 0;
    // Groups are numbered from 0, so the highest number plus one is the count; a negative group
    // means ungrouped.
    for (const auto& a : align)
        G = std::max (G, a.group + 1);
    std::vector<std::vector<int>> members ((size_t) std::max (G, 0));
    std::vector<int> reference ((size_t) std::max (G, 0), -1);
    for (int i = 0; i < n; ++i)
        if (const int g = align[(size_t) i].group; g >= 0)
        {
            members[(size_t) g].push_back (i);
            if (align[(size_t) i].isReference)
                reference[(size_t) g] = i;
        }

    const auto lagOf = [&] (int x, int y) { return directedPair (bands, n, x, y).lag; };

    for (int g = 0; g < G; ++g)
    {
        const auto& M = members[(size_t) g];
        const int r = reference[(size_t) g];
        // Without a reference there is no root for a tree, and a single member has no pair.
        if (r < 0 || M.size() < 2)
            continue;

        const auto parent = maxSimTreeParent (n, M, r, bands);
        for (const int m : M)
            if (const int p = parent[(size_t) m]; p >= 0 && p != m)
                add (m, p);

        // Compares the two links over the parent with the direct pair to the grandparent. With 30
        // and 20 over the parent and 70 directly, they differ by 20, so the direct pair is
        // measured as well; at 55 the difference of 5 is accepted.
        for (const int m : M)
        {
            const int p = parent[(size_t) m];
            if (p < 0)
                continue;
            const int q = parent[(size_t) p];
            // The parent is the root, or the direct pair has no frames and hence no lag to
            // compare.
            if (q < 0 || directedPair (bands, n, q, m).frames <= 0)
                continue;
            if (std::abs (lagOf (p, m) + lagOf (q, p) - lagOf (q, m)) > 12.0)
                add (m, q);
        }

        // A detour needs a third member.
        if (M.size() >= 3)
            for (const auto& [a, b] : altPathRefinePairs (n, M, r, bands))
                add (a, b);

        // Also keeps the links of the path each member currently uses, which may differ from the
        // new tree. It does not matter whether the path includes its ends: {p} and {m, p, r} both
        // give m-p and p-r, since add drops a track paired with itself.
        for (const int m : M)
        {
            const auto& P = align[(size_t) m].path;
            if (m == r || P.empty())
                continue;
            add (m, P.front());
            for (size_t k = 1; k < P.size(); ++k)
                add (P[k - 1], P[k]);
            add (P.back(), r);
        }
    }

    // Repeated on pairMatrix, where spread and class count too. A member that looked well
    // connected on the reduced results can lose its route here and then needs partners.
    for (int g = 0; g < G; ++g)
        if (reference[(size_t) g] >= 0 && members[(size_t) g].size() >= 3)
            for (const auto& [a, b] : altPathRefinePairs (n, members[(size_t) g], reference[(size_t) g], pairMatrix))
                add (a, b);

    // The best connected track and its partners, unless a group tree holds both.
    {
        std::vector<bool> attached ((size_t) n, false);
        for (int g = 0; g < G; ++g)
        {
            const int r = reference[(size_t) g];
            if (r < 0 || members[(size_t) g].size() < 2)
                continue;
            attached[(size_t) r] = true;
            const auto parent = maxSimTreeParent (n, members[(size_t) g], r, pairMatrix);
            for (const int m : members[(size_t) g])
                if (parent[(size_t) m] >= 0)
                    attached[(size_t) m] = true;
        }

        // The hub is the track with the most usable pairs, then the one with the higher sum of
        // similarities; on a full tie the lower index stays, as both comparisons are strict.
        // Starting at -1 lets the first track win even with no usable pair.
        int hub = 0, bestCount = -1;
        double bestSum = -1.0;
        for (int t = 0; t < n; ++t)
        {
            int count = 0;
            double sum = 0.0;
            for (int u = 0; u < n; ++u)
                if (u != t)
                    if (const auto x = directedPair (pairMatrix, n, t, u); usable (x))
                    {
                        ++count;
                        // A negative similarity must not lower the sum of a track that has one
                        // more relation.
                        sum += std::max (x.similarity, 0.0);
                    }
            if (count > bestCount || (count == bestCount && sum > bestSum))
            {
                hub = t;
                bestCount = count;
                bestSum = sum;
            }
        }
        for (int u = 0; u < n; ++u)
            if (u != hub && usable (directedPair (pairMatrix, n, hub, u))
                && ! (attached[(size_t) hub] && attached[(size_t) u]))
                add (hub, u);
    }

    // Weak pairs inside a group (two ungrouped tracks count as one group).
    for (int i = 0; i < n; ++i)
        for (int j = i + 1; j < n; ++j)
        {
            if (align[(size_t) i].group != align[(size_t) j].group)
                continue;
            const auto& m = pairMatrix[(size_t) i * (size_t) n + (size_t) j];
            // Catches pairs just short of good, where a closer look can decide: 0.25 with
            // sharpness 4.5 qualifies, as does 0.35 with 5. 0.25 with 3 is too faint, and 0.35
            // with 7 is already good.
            if (m.windows <= 16 && m.frames > 0 && m.similarity >= 0.18
                && ((m.similarity < 0.3 && m.sharpness >= 4.0) || (m.similarity >= 0.3 && m.sharpness < 6.0)))
                add (i, j);
        }

    // Tracks without a trace of any relation are not refined.
    {
        const auto noTrace = [] (const RobustResult& r)
        { return r.pairClass == 0 && r.confidentWindows <= 0 && r.similarity < 0.02; };
        std::vector<bool> lonely ((size_t) n, false);
        for (int i = 0; i < n; ++i)
        {
            // A track the user's settings put in a group is measured even without a trace.
            if (state[(size_t) i] != nullptr && state[(size_t) i]->settings.groupSetting >= 0)
                continue;
            bool trace = false;
            // Looks at both directions of the matrix, so a trace stored in either one keeps the
            // track.
            for (int j = 0; j < n && ! trace; ++j)
                if (j != i)
                    trace = ! noTrace (pairMatrix[(size_t) i * (size_t) n + (size_t) j])
                            || ! noTrace (pairMatrix[(size_t) j * (size_t) n + (size_t) i]);
            lonely[(size_t) i] = ! trace;
        }

        int removed = 0;
        // One lonely end is enough to drop the pair. erase returns the next iterator, so only the
        // other branch advances.
        for (auto it = pairs.begin(); it != pairs.end();)
            if (lonely[(size_t) it->first] || lonely[(size_t) it->second])
            {
                it = pairs.erase (it);
                ++removed;
            }
            else
                ++it;

        if (removed > 0)
        {
            juce::String line ("refine: separate source(s) with no trace in any other track, not refined:");
            for (int i = 0; i < n; ++i)
                if (lonely[(size_t) i] && state[(size_t) i] != nullptr)
                    line << " '" << logName (state[(size_t) i]->name) << "'";
            line << " (" << removed << " pair(s) skipped)";
            // Logged only when the text changes, so repeated calls with the same outcome do not
            // fill the log.
            if (line != lastLonely)
            {
                lastLonely = line;
                log (line);
            }
        }
    }

    // A join on the coarse pass's envelope or shape alone is measured in full before it
    // carries a group: the full measurement decides whether the join stands.
    {
        // Copies the keys of full results that have frames, so the cache lock is held briefly and
        // not during the search over all object pairs.
        std::set<std::tuple<juce::uint64, juce::uint64, juce::int64>> measured;
        {
            const EngineScopedLock cl (cacheLock);
            for (const auto& [k, e] : fullPairCache)
                if (e.result.frames > 0)
                    measured.emplace (std::get<0> (k), std::get<1> (k), std::get<2> (k));
        }
        // The key holds both hashes and the offset between the starts, so it depends on the order
        // of the two. With a at 1000 and b at 1500, the entry is either (a, b, 500) or (b, a,
        // -500). Moving one object against the other changes the offset and makes the pair count
        // as unmeasured.
        const auto inFull = [&] (const Source& a, const Source& b)
        {
            return measured.count ({ pairHashOf (a), pairHashOf (b), b.start - a.start }) != 0
                   || measured.count ({ pairHashOf (b), pairHashOf (a), a.start - b.start }) != 0;
        };
        for (int i = 0; i < n; ++i)
            for (int j = i + 1; j < n; ++j)
            {
                const auto &x = align[(size_t) i], &y = align[(size_t) j];
                const auto& m = pairMatrix[(size_t) i * (size_t) n + (size_t) j];
                // Leaves only joined pairs of one group that pass autoJoinPair without being a
                // same-source pair with a clear peak.
                if (x.group < 0 || x.group != y.group || ! x.grouped || ! y.grouped || m.frames <= 0
                    || (m.pairClass == pairClasses::kSameSource && ! m.weakPeak) || ! autoJoinPair (m))
                    continue;
                bool full = false;
                // A full result for one pair of objects is enough for the two tracks.
                for (const auto* a : objectsOf (trackOrder[(size_t) i]))
                    for (const auto* b : objectsOf (trackOrder[(size_t) j]))
                        full = full || inFull (*a, *b);
                if (! full)
                    result.insert (ordered (trackOrder[(size_t) i], trackOrder[(size_t) j]));
            }
    }

    // Measured whatever the relations say.
    for (const auto& [a, b] : refinePairs)
        if (a != b && tracks.count (a) != 0 && tracks.count (b) != 0)
            result.insert (ordered (a, b));

    // The partner is matched by object name or source id. The first match on another track settles
    // it, so each track adds at most one pair here.
    for (const auto& [track, t] : tracks)
    {
        const auto& partner = t.settings.linkPartner;
        if (partner.isEmpty())
            continue;
        for (const auto& [region, o] : objects)
            if ((o.name == partner || o.sourceId == partner) && o.track != nullptr && o.track != track)
            {
                result.insert (ordered (track, o.track));
                break;
            }
    }

    {
        // Finds tracks none of whose objects has a usable result yet and pairs them with every
        // other track. Sets of hashes make equal objects on one track count once.
        std::map<ARARegionSequence*, std::set<juce::uint64>> H;
        for (const auto& [region, o] : objects)
            if (o.track != nullptr)
                H[o.track].insert (pairHashOf (o));

        std::set<juce::uint64> known;
        std::map<juce::uint64, std::set<juce::uint64>> N;
        {
            const EngineScopedLock cl (cacheLock);
            // N records every partner tried, whatever came of it; known takes only hashes with a
            // usable result.
            const auto visit = [&] (juce::uint64 h1, juce::uint64 h2, const RobustResult& r)
            {
                if (usable (r))
                {
                    known.insert (h1);
                    known.insert (h2);
                }
                N[h1].insert (h2);
                N[h2].insert (h1);
            };
            for (const auto& [k, e] : fullPairCache)
                visit (std::get<0> (k), std::get<1> (k), e.result);
            for (const auto& [k, e] : coarsePairCache)
                visit (std::get<0> (k), std::get<1> (k), e.result);
        }

        size_t total = 0;
        for (const auto& [track, hashes] : H)
            total += hashes.size();
        // A hash whose tried partners, together with the hashes of its own track, make up the
        // total counts as known although nothing usable was found. Otherwise a truly unrelated
        // object would be sent to measurement again on every call. With tracks of 2, 3 and 1
        // hashes the total is 6, so a hash on the first needs 4 partners.
        for (const auto& [track, hashes] : H)
            for (const auto h : hashes)
                if (const auto it = N.find (h); hashes.size() + (it != N.end() ? it->second.size() : 0) >= total)
                    known.insert (h);

        const auto inWindow = [&] (ARARegionSequence* t)
        {
            const auto it = tracks.find (t);
            return it != tracks.end() && ! it->second.settings.removedFromWindow;
        };
        for (const auto& [T, hashes] : H)
        {
            // One known hash is enough to leave the whole track out.
            if (! inWindow (T) || std::any_of (hashes.begin(), hashes.end(), [&] (juce::uint64 h) { return known.count (h) != 0; }))
                continue;
            for (const auto& [U, other] : H)
                if (U != T && inWindow (U))
                    result.insert (ordered (T, U));
        }
    }

    // Added after the filter for lonely tracks, so a recalculation measures those as well. Up to
    // eight tracks that means every pair, 28 at most; from nine on only pairs within a group, as
    // the number of all pairs grows with the square of the tracks.
    if (fullRecalcPending)
        for (int i = 0; i < n; ++i)
            for (int j = i + 1; j < n; ++j)
                if (n < 9 || (align[(size_t) i].group == align[(size_t) j].group && align[(size_t) i].group >= 0))
                    pairs.emplace (i, j);

    for (const auto& [a, b] : pairs)
        result.insert (ordered (trackOrder[(size_t) a], trackOrder[(size_t) b]));
    return result;
}
} // namespace ksm
