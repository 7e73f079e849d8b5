/*
 * Turns a matrix of pair measurements into track groups, each with one reference and a delay and
 * polarity per member. Usable links are counted per track first, because the test that joins a
 * weak pair reads those counts. A union-find over all pairs then forms the groups, which are
 * numbered in track order. Last, each group of two or more chooses its reference, and its members
 * are aligned to it directly or through a chain of accepted pairs.
 */
#include "grouping/GroupTracks.h"

#include "grouping/PathSearch.h"
#include "measure/PairCaches.h"

#include <algorithm>
#include <cmath>
#include <optional>
#include <utility>

namespace ksm
{
namespace
{
    bool usableLink (const PairResult& r) noexcept
    {
        // A middling similarity needs a sharper peak to count: 0.2 passes with sharpness 4 but not
        // with 3, while 0.3 passes with either.
        return r.frames > 0 && r.similarity >= 0.18 && (r.similarity >= 0.3 || r.sharpness >= 4.0);
    }

    // Maps a polarity of 0 to +1, so the result is a plain sign.
    int signOf (int pol) noexcept { return pol < 0 ? -1 : 1; }

    /** How a reference candidate compares with the others of its group. */
    struct Candidate
    {
        int track = -1;
        int links = 0;
        // second sums the similarities to all other members, first adds those among the accepted
        // partners, and earliness is the lag against the group's first member, where smaller is
        // better.
        double first = 0.0, second = 0.0, earliness = 0.0;

        // Compares links, then first, then second, then earliness; a later value decides only when
        // those before it tie within their margins. A full tie returns false, so the candidate
        // visited earlier stays.
        bool beats (const Candidate& best) const noexcept
        {
            if (links != best.links)
                return links > best.links;
            if (first > best.first + 1e-6)
                return true;
            if (std::abs (first - best.first) > 1e-6)
                return false;
            // Gaps below 0.25 count as a tie: 2.0 against 1.9 leaves the choice to earliness,
            // which must be smaller by more than half a sample.
            if (second >= best.second + 0.25)
                return true;
            if (std::abs (second - best.second) >= 0.25)
                return false;
            return earliness < best.earliness - 0.5;
        }
    };

    class Grouping
    {
    public:
        // Holds references to the caller's matrices and settings, which must outlive the object.
        // When the measured matrix is not n * n, or n is 1, the link counts stay 0 and no weak
        // pair can join through them.
        Grouping (int count, const std::vector<PairResult>& p, const GroupingSettings& s, const std::vector<PairResult>& m)
            : n (count), joined (p), measured (m.size() == p.size() ? m : p), settings (s), links ((size_t) count, 0),
              countLinks (measured.size() == (size_t) n * (size_t) n && n > 1)
        {
            if (countLinks)
                for (int a = 0; a < n; ++a)
                    for (int b = a + 1; b < n; ++b)
                        if (usableLink (M (a, b)))
                        {
                            ++links[(size_t) a];
                            ++links[(size_t) b];
                        }
        }

        PairResult P (int a, int b) const { return directedPair (joined, n, a, b); }
        PairResult M (int a, int b) const { return directedPair (measured, n, a, b); }
        bool acceptedInM (int a, int b) const
        {
            const auto r = M (a, b);
            return settings.accepts (r.similarity, r.sharpness);
        }

        bool joins (int a, int b) const
        {
            const auto p = P (a, b);
            if (settings.accepts (p.similarity, p.sharpness))
                return true;
            // The pair itself already gives both tracks one link, so a count above 1 means another
            // usable link. With usable links A-B and B-C, B counts 2 and both pairs join even if
            // the settings accept neither.
            return usableLink (M (a, b)) && (links[(size_t) a] > 1 || links[(size_t) b] > 1);
        }

        int chooseReference (const std::vector<int>& members, const std::vector<bool>& pinned,
                             const std::vector<int>& priorities) const;

        void alignMembers (const std::vector<int>& members, int reference, std::vector<TrackAlignment>& out) const;

        const int n;
        const std::vector<PairResult>& joined;
        const std::vector<PairResult>& measured;
        const GroupingSettings& settings;
        /** Links count only in a whole matrix. */
        std::vector<int> links;
        const bool countLinks;
    };

    int Grouping::chooseReference (const std::vector<int>& members, const std::vector<bool>& pinned,
                                   const std::vector<int>& priorities) const
    {
        int pinnedRef = -1;
        for (const int c : members)
            if ((size_t) c < pinned.size() && pinned[(size_t) c])
                pinnedRef = c;
        if (pinnedRef >= 0)
            return pinnedRef;

        // No priority is kept apart from priority 0: neither counts as negative, but a track
        // without one can never match a positive best rank.
        const auto priority = [&] (int c) -> std::optional<int> {
            if ((size_t) c < priorities.size())
                return priorities[(size_t) c];
            return std::nullopt;
        };
        const auto hasAcceptedPair = [&] (int c) {
            for (const int k : members)
                if (k != c && acceptedInM (c, k))
                    return true;
            return false;
        };

        // Starting at 0 lets only positive priorities set a rank, and a member with no accepted
        // measured pair cannot raise it, however high its own priority.
        int best = 0;
        for (const int c : members)
            if (const auto p = priority (c); p && *p > best && hasAcceptedPair (c))
                best = *p;

        // Negative members are left out only when a member that is not negative has an accepted
        // pair. Otherwise all compete, so a group of negative members still gets a reference.
        bool excludeNegative = false;
        if (best == 0)
            for (const int c : members)
                if (const auto p = priority (c); (! p || *p >= 0) && hasAcceptedPair (c))
                    excludeNegative = true;

        const int firstMember = members.front();
        std::optional<Candidate> chosen;
        for (const int c : members)
        {
            const auto p = priority (c);
            // With priorities 2, 2 and 0 and best at 2, only the first two compete; with best at
            // 0, only the negative ones can be skipped.
            if (best > 0 ? ! (p && *p == best) : (excludeNegative && p && *p < 0))
                continue;

            Candidate cand;
            cand.track = c;
            std::vector<int> accepted;
            int usable = 0;
            for (const int k : members)
            {
                if (k == c)
                    continue;
                const auto r = M (c, k);
                cand.second += r.similarity;
                if (settings.accepts (r.similarity, r.sharpness))
                    accepted.push_back (k);
                if (countLinks && usableLink (r))
                    ++usable;
            }
            // A single usable link adds nothing, while two or more can lift the count: 0 accepted
            // and 1 usable give 0, but 1 accepted and 3 usable give 3.
            cand.links = usable >= 2 ? std::max ((int) accepted.size(), usable) : (int) accepted.size();
            cand.first = cand.second;
            for (size_t i = 0; i < accepted.size(); ++i)
                for (size_t j = i + 1; j < accepted.size(); ++j)
                    cand.first += M (accepted[i], accepted[j]).similarity;
            // Every candidate is measured from the same member, which makes the lags comparable;
            // that member itself stands at 0.
            cand.earliness = c == firstMember ? 0.0 : P (firstMember, c).lag;

            if (! chosen || cand.beats (*chosen))
                chosen = cand;
        }
        return chosen ? chosen->track : members.front();
    }

    void Grouping::alignMembers (const std::vector<int>& members, int reference, std::vector<TrackAlignment>& out) const
    {
        for (const int m : members)
        {
            auto& a = out[(size_t) m];
            a.grouped = true;
            if (m == reference)
            {
                a.isReference = true;
                a.score = 1.0;
                continue;
            }
            // Directed from the reference to the member, so that the lag and polarity are the
            // member's relative to the reference.
            const auto p = P (reference, m);
            if (joins (reference, m))
            {
                const auto q = M (reference, m);
                // Lag and polarity come from the same measurement, the one with the higher
                // similarity; a tie takes the joined matrix.
                const auto& from = q.similarity > p.similarity ? q : p;
                a.delay = from.lag;
                a.pol = signOf (from.polarity);
                a.score = std::max (p.similarity, q.similarity);
                continue;
            }
            // The member is in the group only through others here, so its delay is gathered along
            // accepted pairs.
            const auto path = shiftThroughAccepted (reference, m, n, members, joined, settings);
            if (path.found)
            {
                a.delay = path.delay;
                a.pol = path.pol;
                a.via = path.via;
                a.path = path.path;
                // The score stays that of the direct pair, so it can be low although a path was
                // found.
                a.score = p.similarity;
            }
        }
    }
} // namespace

std::vector<TrackAlignment> groupTracks (int n, const std::vector<PairResult>& joined, const GroupingSettings& settings,
                                         const std::vector<int>& forcedGroups, const std::vector<bool>& pinned,
                                         const std::vector<PairResult>& measured, const std::vector<int>& priorities)
{
    std::vector<TrackAlignment> out;
    if (n <= 0)
        return out;
    out.resize ((size_t) n);
    const Grouping g (n, joined, settings, measured);

    std::vector<int> parent ((size_t) n);
    for (int i = 0; i < n; ++i)
        parent[(size_t) i] = i;
    // Finds the root first, then points every track on the way straight at it, which keeps later
    // lookups short.
    const auto find = [&parent] (int x) {
        int root = x;
        while (parent[(size_t) root] != root)
            root = parent[(size_t) root];
        while (parent[(size_t) x] != root)
            x = std::exchange (parent[(size_t) x], root);
        return root;
    };
    const auto forced = [&] (int i) { return (size_t) i < forcedGroups.size() ? forcedGroups[(size_t) i] : -1; };

    for (int a = 0; a < n; ++a)
        for (int b = a + 1; b < n; ++b)
        {
            const int fa = forced (a), fb = forced (b);
            // As soon as one of the two tracks has a forced id, only equal ids join: ids 2 and -1
            // stay apart however well the pair matches. The pair tests decide only when neither is
            // forced.
            const bool join = ! forcedGroups.empty() && (fa >= 0 || fb >= 0) ? fa >= 0 && fa == fb : g.joins (a, b);
            if (! join)
                continue;
            const int ra = find (a), rb = find (b);
            if (ra != rb)
                parent[(size_t) ra] = rb;
        }

    // A group gets its number when its lowest track is reached, so the numbers do not depend on
    // which track became the root, and each member list is in ascending order.
    std::vector<int> numberOfRoot ((size_t) n, -1);
    std::vector<std::vector<int>> groups;
    for (int i = 0; i < n; ++i)
    {
        auto& number = numberOfRoot[(size_t) find (i)];
        if (number < 0)
        {
            number = (int) groups.size();
            groups.emplace_back();
        }
        out[(size_t) i].group = number;
        groups[(size_t) number].push_back (i);
    }

    for (const auto& members : groups)
    {
        // A track alone is its own reference and skips alignMembers, so its grouped flag is not
        // set here.
        if (members.size() == 1)
        {
            out[(size_t) members.front()].isReference = true;
            continue;
        }
        g.alignMembers (members, g.chooseReference (members, pinned, priorities), out);
    }
    return out;
}
} // namespace ksm
