// A member without an accepted pair to its reference: the chain of accepted
// pairs through other members, or for a weak direct pair a lag that a third
// track's tree path confirms, or one band that is sure by itself.
#include "grouping/RegroupRun.h"

#include "grouping/PathSearch.h"
#include "grouping/ReferenceTree.h"
#include "base/Log.h"

#include <algorithm>
#include <cmath>

namespace ksm
{
namespace
{

    // Each text ends in a space because the log line in crossCheckWeakPair appends the band edges
    // or the lag straight after it; a kind outside 1 to 3 adds nothing.
    juce::String kindText (int kind)
    {
        switch (kind)
        {
            case 1: return "accumulated full band ";
            case 2: return "low band ";
            case 3: return "mid band ";
            default: return {};
        }
    }
} // namespace

// Works only where shiftThroughAccepted finds a chain among the members of the track's group. The
// chain's shift becomes the track's one delay, and each object that is not displaced takes it
// over, replacing the result it carried.
void RegroupRun::followNeighbourPath()
{
    auto& t = *turn.t;
    const int i = turn.i, r = turn.ref;
    if (r >= n || engine.trackOrder[(size_t) r] == nullptr)
        return;

    // A direct accepted pair also ends the stage here, so the delay that earlier stages settled
    // stays as it is.
    const auto found = shiftThroughAccepted (r, i, n, membersOf (i), pairMatrix);
    if (! found.found || found.direct)
        return;

    // Minimum and maximum are set with the delay, so the spread that buildRows takes from them is
    // 0: one shift holds for the whole track.
    t.delayMin = t.delayMax = t.delay = t.alignment.delay = found.delay;
    t.polarity = t.alignment.pol = signOf (found.pol);
    t.delayApplied = true;
    t.viaValid = true;
    t.alignment.via = found.via;
    t.alignment.path = found.path;

    t.viaName = trackDisplayName (found.via);
    if (found.path.size() >= 2)
    {
        juce::StringArray texts;
        for (const int k : found.path)
            texts.add (trackDisplayName (k));
        t.viaName = texts.joinIntoString (juce::String (juce::CharPointer_UTF8 (" \xe2\x86\x92 ")));
    }
    // The index is checked before it reads trackOrder. The link is the single hop between that
    // member and this track, so viaDelay can differ from t.delay, which covers the whole chain.
    if (found.via >= 0 && found.via < n)
    {
        const auto link = pair (found.via, i);
        t.viaTrack = engine.trackOrder[(size_t) found.via];
        t.viaDelay = link.lag;
        t.viaPolarity = signOf (link.polarity);
    }
    logTrack ("no accepted direct pair to the reference -> shift " + juce::String (found.delay, 3) + " smp via '" + t.viaName
              + "' (neighbour path)");

    // In phase needs both a lag within a quarter sample and positive polarity. A shift of 0.2 with
    // polarity 1 leaves the objects with delay 0 and appliedValid false; 0.2 with polarity -1 is
    // still applied, because the flip matters.
    t.inPhase = std::abs (t.delay) <= 0.25 && t.polarity >= 1;
    for (const auto* o : engine.objectsOf (turn.seq))
    {
        auto& x = edit (o);
        if (x.displaced)
        {
            x.appliedValid = false;
            continue;
        }
        // The copy of the track's pair supplies the quality figures; lag and polarity must be
        // overwritten after it, since the pair's own were not accepted.
        x.applied = t.pair;
        x.applied.lag = t.delay;
        x.applied.polarity = t.polarity;
        x.appliedDelay = t.inPhase ? 0.0 : t.delay;
        x.appliedPolarity = t.inPhase ? 1 : t.polarity;
        x.appliedValid = ! t.inPhase;
        ++t.fallbackObjects;
    }
}

// Tries two proofs in order: a lag of the direct pair that a third track's path repeats, then one
// band that stands out by itself. Either one ends in applyTrackDelay and returns; without proof
// the track's delay is left alone.
void RegroupRun::crossCheckWeakPair()
{
    auto& t = *turn.t;
    const int i = turn.i, r = turn.ref;
    const auto& rp = t.pair;
    if (! (rp.frames > 0 && rp.weakPeak))
        return;

    // Both candidate lists index the matrix by n, so they stay empty unless it holds n * n
    // entries, and the method then changes nothing.
    const bool whole = wholeMatrix();
    const auto lagsTowards = [&] (int from) {
        // Only the entry with the lower index first is read, and it holds the higher track's lag
        // against the lower. With n = 5, i = 1 and from = 3 that is entry 8; a lag of 12 there
        // means track 3 against track 1, so it is turned to -12 to give track 1 against track 3.
        // Polarity is the same both ways.
        auto list = lagCandidates (pairMatrix[(size_t) (std::min (from, i) * n + std::max (from, i))]);
        if (from > i)
            for (auto& c : list)
                c.delay = reversed (c.delay);
        return list;
    };

    // Lags of the track's pairs with members whose own tree path to the reference holds.
    std::vector<LagCand> third;
    if (whole)
        for (const int m : membersOf (i))
        {
            if (m == i || m == r || ! treeOk[(size_t) m])
                continue;
            bool reached = false;
            // Climbs from the member to the reference, and each edge must be of the first tier. A
            // path through track i is refused, since the track cannot confirm itself. The step
            // limit of n ends the walk even if the parents form a loop.
            for (int child = m, steps = 0; steps < n; ++steps)
            {
                const int parent = treeParent[(size_t) child];
                if (parent < 0 || parent == i || child == i || ! isTierOneEdge (pair (parent, child)))
                    break;
                child = parent;
                if (parent == r)
                {
                    reached = true;
                    break;
                }
            }
            if (! reached)
                continue;
            for (auto c : lagsTowards (m))
            {
                // The member's delay to the reference plus the track's lag to the member gives the
                // track's lag to the reference: 100 and -30 make 70. Polarities multiply, so two
                // inversions cancel. The tag keeps the member for the log and the cross-check
                // name.
                c.delay += treeDelay[(size_t) m];
                c.pol = signOf (c.pol) * treePolarity[(size_t) m];
                c.tag = m;
                third.push_back (c);
            }
        }

    const auto direct = whole ? lagsTowards (r) : std::vector<LagCand> {};
    const auto weakText = juce::String (rp.lag, 2) + " smp pol " + juce::String (signOf (rp.polarity)) + ", sharp "
                          + juce::String (rp.sharpness, 1);

    if (! direct.empty() && ! third.empty())
    {
        const LagCand* bestD = nullptr;
        const LagCand* bestT = nullptr;
        double best = -1.0;
        for (const auto& d : direct)
            for (const auto& c : third)
            {
                const double err = std::abs (d.delay - c.delay);
                // Both sides must be sharp and similar enough by themselves, share a polarity and
                // lie within 3 samples of each other; a strong candidate cannot make up for a poor
                // partner.
                if (d.sharp < 5.0 || d.sim < 0.15 || c.sharp < 5.0 || c.sim < 0.15 || signOf (c.pol) != signOf (d.pol) || err > 3.0)
                    continue;
                // Similarity times sharpness of both sides, less a small cost for disagreement:
                // 0.4 * 10 + 0.3 * 8 - 0.1 * 1 = 6.3. Any pair past the limits scores above the
                // starting -1, and of equal scores the first stays.
                const double score = d.sim * d.sharp + c.sim * c.sharp - 0.1 * err;
                if (score > best)
                {
                    best = score;
                    bestD = &d;
                    bestT = &c;
                }
            }
        if (bestD != nullptr)
        {
            const auto& d = *bestD;
            const auto* via = stateOf (bestT->tag);
            t.crossCheckName = via != nullptr ? via->name : juce::String();
            t.crossCheckKind = d.band;
            t.crossCheckLowHz = d.loHz;
            t.crossCheckHighHz = d.hiHz;
            const auto pol = juce::String (signOf (d.pol));
            const auto edges = d.band == 2 || d.band == 3 ? wholeHz (d.loHz) + "-" + wholeHz (d.hiHz) + " Hz " : juce::String();
            logTrack ("weak direct pair (" + weakText + ") cross-checked via '" + nameOf (bestT->tag) + "': direct "
                      + kindText (d.band) + edges + juce::String (d.delay, 2) + " smp pol " + pol + " (sharp "
                      + juce::String (d.sharp, 1) + ") agrees with the path " + juce::String (bestT->delay, 2) + " smp pol " + pol
                      + " (err " + juce::String (std::abs (d.delay - bestT->delay), 2) + ")");
            // The direct pair's own lag is applied; the path only confirms it, which is why no via
            // track is passed.
            applyTrackDelay (d.delay, d.pol, -1, "weak pair, cross-checked");
            return;
        }
    }

    if (! direct.empty())
    {
        // The first candidate is the yardstick. With its sharpness at 6 a band needs 9, and one of
        // opposite polarity needs 16. The first entry can never pass itself, as it would have to
        // be 1.5 times as sharp as it is.
        const auto& first = direct.front();
        std::vector<const LagCand*> bands;
        for (const auto& c : direct)
            if ((c.band == 2 || c.band == 3) && c.sharp >= 8.0 && c.sim >= 0.3 && c.sharp >= 1.5 * first.sharp
                && (c.sharp >= 16.0 || signOf (c.pol) == signOf (first.pol)))
                bands.push_back (&c);

        const LagCand* band = nullptr;
        // A single band is taken as it is. With more, the first two must agree within 3 samples
        // and in polarity, or none is used; then the largest product of similarity and sharpness
        // wins.
        if (bands.size() == 1)
            band = bands.front();
        else if (bands.size() >= 2 && std::abs (bands[0]->delay - bands[1]->delay) <= 3.0
                 && signOf (bands[0]->pol) == signOf (bands[1]->pol))
            for (const auto* c : bands)
                if (band == nullptr || c->sim * c->sharp > band->sim * band->sharp)
                    band = c;

        if (band != nullptr)
        {
            const auto& b = *band;
            // An empty name with a band kind set records that no third track took part. buildRows
            // reads the kind to drop the weak mark from the rows.
            t.crossCheckName = {};
            t.crossCheckKind = b.band;
            t.crossCheckLowHz = b.loHz;
            t.crossCheckHighHz = b.hiHz;
            logTrack ("weak direct pair (" + weakText + "), " + (third.empty() ? "no third track" : "no third track agrees")
                      + " -> aligned by the " + (b.band == 2 ? "low" : "mid") + " band " + wholeHz (b.loHz) + "-" + wholeHz (b.hiHz)
                      + " Hz alone: " + juce::String (b.delay, 2) + " smp pol " + juce::String (signOf (b.pol)) + " (sim "
                      + juce::String (b.sim, 3) + ", sharp " + juce::String (b.sharp, 1) + ")");
            applyTrackDelay (b.delay, b.pol, -1, "weak pair, one confident band");
            return;
        }
    }

    if (! third.empty())
        logTrack ("weak direct pair: no lag agrees with a third track, no confident band -> previous rules");
}
} // namespace ksm
