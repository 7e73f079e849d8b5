// The last attempts to give a group member a delay: a chain of moderate pairs,
// its stereo partner's delay, a pair already in phase, the best remaining link;
// a member that correlates with nobody in an automatic group leaves it.
#include "grouping/RegroupRun.h"

#include "grouping/NameHints.h"
#include "grouping/PathSearch.h"
#include "grouping/PeerChecks.h"

#include <cmath>

namespace ksm
{
namespace
{
    bool usableLink (const RobustResult& r) noexcept
    {
        return r.frames > 0 && ! RegroupRun::tooWeak (r) && (r.similarity >= 0.15 || r.sharpness >= 4.0);
    }

    /** A pair in phase that correlates more than chance: a sharp chance peak near zero lag must not flip a track. */
    bool inPhasePair (const RobustResult& r) noexcept { return hasSimilarity (r) && std::abs (r.lag) <= 0.25; }

    bool stereoSides (char a, char b) noexcept
    {
        return (a == 'L' && b == 'R') || (a == 'R' && b == 'L') || (a == '1' && b == '2') || (a == '2' && b == '1');
    }
} // namespace

void RegroupRun::tryFallbacks()
{
    auto& t = *turn.t;
    const int i = turn.i, r = turn.ref;
    const auto members = membersOf (i);

    // A chain of moderate pairs, the same search with a looser pair test.
    {
        const auto rule = [this] (int from, int to) {
            const auto p = pair (from, to);
            return PathEdge { p.lag, p.polarity, p.similarity, p.sharpness, moderatePathLink (p) };
        };
        PathPreference prefer;
        if (const auto d = pair (r, i); d.pairClass == pairClasses::kSameSource && ! moderatePathLink (d))
        {
            prefer.active = true;
            prefer.around = d.lag;
        }
        const auto found = shiftThroughAcceptedImpl (r, i, members, rule, prefer);
        if (found.found && found.direct)
            applyTrackDelay (pair (r, i).lag, pair (r, i).polarity, -1, "moderate direct pair");
        else if (found.found)
            applyTrackDelay (found.delay, found.pol, found.via, "moderate chain");
    }
    if (t.delayApplied)
        return;

    // A named stereo partner, or a member that correlates without a clear peak.
    const auto sideOf = [this] (int k) {
        const auto* s = stateOf (k);
        return s != nullptr ? groups::stereoNameSide (s->name.toStdString()) : (char) 0;
    };
    const char side = sideOf (i);
    int winner = -1;
    double best = -1.0;
    for (const int m : members)
    {
        if (m == i)
            continue;
        const auto p = pair (m, i);
        const char other = sideOf (m);
        const bool named = side != 0 && other != 0 && stereoSides (side, other);
        if (! named)
        {
            const bool blurred = p.frames > 0 && p.similarity >= 0.25 && ! tooWeak (p) && (p.spread > 24.0 || p.sharpness < 6.0);
            if (! blurred || ! (m == r || alignments[(size_t) m].isReference || treeOk[(size_t) m]))
                continue;
        }
        if (p.similarity > best)
        {
            best = p.similarity;
            winner = m;
        }
    }
    if (winner >= 0)
    {
        double D = 0.0;
        int pol = 1, via = winner;
        if (winner == r)
        {
            D = t.pair.frames > 0 ? t.pair.lag : 0.0;
            pol = signOf (t.pair.polarity);
            via = -1;
        }
        else if (treeOk[(size_t) winner])
        {
            D = treeDelay[(size_t) winner];
            pol = treePolarity[(size_t) winner];
        }
        t.stereoFallback = true;
        applyTrackDelay (D, pol, via, "stereo-pair fallback");
        return;
    }

    if (inPhasePair (t.pair))
    {
        applyTrackDelay (0.0, t.pair.polarity, -1, "measured delay already in phase");
        t.inPhase = true;
        return;
    }

    bool anyUsable = false;
    for (const int m : members)
        anyUsable = anyUsable || (m != i && usableLink (pair (i, m)));

    if (anyUsable)
    {
        int b = -1;
        double weight = -1.0;
        for (const int m : members)
        {
            if (m == i || ! (m == r || treeOk[(size_t) m]))
                continue;
            const auto p = pair (m, i);
            // Confident windows of a pair without similarity are chance peaks: they move nothing.
            if (! hasSimilarity (p))
                continue;
            const double w = 10.0 * p.similarity + 0.001 * std::min (p.sharpness, 80.0);
            if (w > weight)
            {
                weight = w;
                b = m;
            }
        }
        if (b == r)
            applyTrackDelay (pair (r, i).lag, pair (r, i).polarity, -1, "best remaining group link");
        else if (b >= 0)
        {
            const auto link = pair (b, i);
            applyTrackDelay (treeDelay[(size_t) b] + link.lag, signOf (link.polarity) * treePolarity[(size_t) b], b,
                             "best remaining group link");
        }
        else if (inPhasePair (t.pair))
        {
            applyTrackDelay (0.0, t.pair.polarity, -1, "in group, measured delay already in phase");
            t.inPhase = true;
        }
        return;
    }

    if (t.settings.groupSetting < 0)
    {
        t.alignment.grouped = false;
        alignments[(size_t) i].grouped = false;
        logTrack ("has no correlation with any group member -> other source, not in this group");
    }
}
} // namespace ksm
