// Reference trees and the measured basis of each track's delay: the tree of
// each group, the check of tree paths against direct pairs, the acceptance of
// a weak basis, and the per-turn fields that later stages fill.
#include "grouping/RegroupRun.h"

#include "grouping/OwnSource.h"
#include "grouping/PeerChecks.h"
#include "grouping/ReferenceTree.h"
#include "base/Log.h"

#include <algorithm>
#include <cmath>
#include <mutex>

namespace ksm
{
namespace
{
    /** Tree contradictions already logged, shared by every pass of the process. */
    std::set<juce::String>& seenTree()
    {
        // Created on first use and kept until the process ends, so a message logged by one pass is
        // not repeated by a later one. Callers hold seenTreeLock, because an insert changes the
        // shared set.
        static std::set<juce::String> seen;
        return seen;
    }

    // Guards seenTree(). Both places in buildTrees that insert a message take it first.
    std::mutex seenTreeLock;

    using Run = RegroupRun;

    // A pair without frames is not sure, whatever its class or peak says.
    bool sure (const RobustResult& r) noexcept { return Run::surePeak (r) && r.frames > 0; }

    /** The adaptive threshold against a distant or roomy reference. */
    bool ruleA (const RobustResult& r) noexcept
    {
        // Similarity 0.2 with sharpness 7 and spread 10 passes unless tooWeak objects; sharpness 5
        // fails even at high similarity. Frames are not tested here, so accept checks them itself.
        return r.similarity >= 0.18 && ! Run::tooWeak (r) && ! (r.sharpness < 4.0 && r.similarity < 0.3) && r.spread <= 24.0
               && r.sharpness >= 6.0;
    }

    /** Enough for a pair that other tracks confirm. */
    bool ruleB (const RobustResult& r) noexcept { return ! Run::tooWeak (r) && (r.similarity >= 0.15 || r.sharpness >= 4.0); }

    /** Whether a weak basis counts as sure; changes only its class and weak mark. */
    void accept (RobustResult& r, bool confirmed, bool reverberant)
    {
        // A sure result stays untouched and one without frames cannot be promoted. Each rule needs
        // its own circumstance: similarity 0.16 with sharpness 3 fails ruleA, so it passes only
        // through ruleB, when other tracks confirm it.
        if (! sure (r) && r.frames > 0 && ((reverberant && ruleA (r)) || (confirmed && ruleB (r))))
        {
            // Lag, polarity and similarity stay as measured; only the judgement about them
            // changes.
            r.pairClass = pairClasses::kSameSource;
            r.weakPeak = false;
        }
    }
} // namespace

// Which source a track's delay follows: each member's pair with its group's reference
// is read on the track's own source, the drum it hears loudest.
void RegroupRun::followOwnSources()
{
    // Returns before the clear below, so without the whole matrix confirmedOwn keeps what it held.
    if (! wholeMatrix())
        return;
    confirmedOwn.clear();
    // A grouped member's reference, -1 for a reference or a track outside any group.
    const auto memberReference = [this] (int t)
    {
        const auto& a = alignments[(size_t) t];
        if (! a.grouped || a.isReference)
            return -1;
        const int ref = referenceOf (a.group);
        // The -1 for a track that is its own reference keeps a pair of a track with itself out of
        // the loops below.
        return ref == t ? -1 : ref;
    };
    // Track and confirming third track. They are collected first and written afterwards, so the
    // outcome does not depend on the order of the tracks. The third track serves only the log
    // line.
    std::vector<std::pair<int, int>> confirmations;
    for (int t = 0; t < n; ++t)
    {
        const int ref = memberReference (t);
        if (ref < 0)
            continue;
        // Judged on the matrix before any member's own lag counts as confirmed.
        const auto& own = directedPair (pairMatrix, n, ref, t).ownSourceB;
        // Only an own source that was measured but is not clear by itself needs a triangle to back
        // it.
        if (own.measured() && ! clearOwnSource (own))
            if (const int k = confirmedOnTriangle (t, ref, n, pairMatrix); k >= 0)
                confirmations.emplace_back (t, k);
    }
    for (const auto& [t, k] : confirmations)
    {
        const int ref = memberReference (t);
        // The lower track gives the row: with n = 4, reference 2 and track 1 share entry 1 * 4 + 2
        // = 6. Here the track is side A, because sides follow track numbers, not roles.
        auto& stored = pairMatrix[(size_t) (std::min (ref, t) * n + std::max (ref, t))];
        (t > ref ? stored.ownSourceB : stored.ownSourceA).confirmed = true;
        // Kept in the direction from reference to track. A stored side A lag of -3 therefore
        // becomes 3.
        confirmedOwn[t] = (t > ref ? stored.ownSourceB.lag : -stored.ownSourceA.lag);
        if (! quiet)
            logFor (engine.trackOrder[(size_t) t], "   track '" + nameOf (t) + "' own source at "
                                                    + juce::String (confirmedOwn[t], 2) + " smp against '" + nameOf (ref)
                                                    + "' confirmed through '" + nameOf (k) + "' (a triangle closes on it)");
    }

    // Runs after all confirmations are written, since the stored pair handed to followsOtherSource
    // and onOwnSource carries the confirmed mark.
    for (int t = 0; t < n; ++t)
    {
        const int ref = memberReference (t);
        if (ref < 0)
            continue;

        // The matrix holds each pair once, with the lower track first.
        auto& stored = pairMatrix[(size_t) (std::min (ref, t) * n + std::max (ref, t))];
        const bool trackIsB = t > ref;
        if (! followsOtherSource (stored, trackIsB))
        {
            // The pair is rewritten even when the track follows no other source; only the log line
            // is left out.
            stored = onOwnSource (stored, trackIsB);
            continue;
        }
        // Read before the pair is overwritten, and turned round when the track is side A, so that
        // both logged lags run from reference to track.
        const double before = trackIsB ? stored.lag : reversed (stored.lag);
        stored = onOwnSource (stored, trackIsB);
        const double after = trackIsB ? stored.lag : reversed (stored.lag);
        if (! quiet)
            logFor (engine.trackOrder[(size_t) t], "   track '" + nameOf (t) + "' follows its own source: " + juce::String (after, 2)
                                                    + " smp against '" + nameOf (ref) + "' (the pair peaks at " + juce::String (before, 2)
                                                    + " smp, on another source's path)");
    }
}
// Builds one tree per group in three steps: parents by similarity, members moved to the reference
// where their direct pair overrules the path, then delay, polarity and path summed along the final
// parents. All results are indexed by track number, and chooseBasis reads them later.
void RegroupRun::buildTrees()
{
    // Defaults for tracks that no tree reaches: no parent, positive polarity, zero delay, not ok.
    // A zero delay means something only where treeOk is set.
    treeParent.assign ((size_t) n, -1);
    treePolarity.assign ((size_t) n, 1);
    treeDelay.assign ((size_t) n, 0.0);
    treeOk.assign ((size_t) n, false);
    treePaths.assign ((size_t) n, {});

    // Stays -1 when no track has a group, and the loop below then does not run.
    int lastGroup = -1;
    for (const auto& a : alignments)
        lastGroup = std::max (lastGroup, a.group);

    for (int g = 0; g <= lastGroup; ++g)
    {
        std::vector<int> members;
        int root = -1;
        for (int j = 0; j < n; ++j)
            if (alignments[(size_t) j].group == g)
            {
                members.push_back (j);
                if (alignments[(size_t) j].isReference)
                    root = j;
            }
        // A group without a reference or with a single member gets no tree. Its tracks keep treeOk
        // false, so followsTreePath refuses them.
        if (root < 0 || members.size() < 2)
            continue;

        auto parents = maxSimTreeParent (n, members, root, pairMatrix);

        // A member whose well-measured direct pair is sure, or which no lag of that pair
        // supports, hangs on the reference.
        if (wholeMatrix())
            for (size_t sweep = 0; sweep < members.size(); ++sweep)
            {
                // Moving one member changes the path of those hanging below it, so the checks
                // repeat until a sweep moves nobody. A moved member sits on the root and is
                // skipped from then on, which is why as many sweeps as members are enough.
                bool changed = false;
                for (const int m : members)
                {
                    const int p = parents[(size_t) m];
                    // A member already on the reference has the direct pair as its path, so there
                    // is nothing to compare.
                    if (m == root || p < 0 || p == root)
                        continue;
                    double d = 0.0;
                    int pol = 1;
                    std::vector<int> path;
                    if (! treeDelayToRoot (m, root, n, parents, pairMatrix, d, pol, path))
                        continue;
                    const auto D = pair (root, m);
                    // A direct pair without frames, or one that is too weak, may not overrule the
                    // tree.
                    if (! (D.frames > 0 && ! tooWeak (D)))
                        continue;
                    // The direct pair on the member's own drum decides where a path through
                    // another microphone lands on another drum's arrival difference.
                    if (const auto* own = sourceToFollow (D, true); own != nullptr && std::abs (D.lag - own->lag) <= kOwnSourceTolerance
                                                                    && std::abs (d - D.lag) > kTreeOwnSourceTolerance)
                    {
                        if (! quiet)
                        {
                            // The text is also the key for logging once: the same names with lags
                            // that round to the same tenth count as already said.
                            const auto line = "   tree: '" + nameOf (m) + "' path via '" + nameOf (p) + "' = " + juce::String (d, 1)
                                              + " smp strays from its own source's lag with the reference (" + juce::String (D.lag, 1)
                                              + " smp) -> hangs on the reference directly";
                            // A quiet pass does not reach this point and leaves no key, so a later
                            // pass that logs can still report the case.
                            const std::lock_guard<std::mutex> lock (seenTreeLock);
                            if (seenTree().insert (line).second)
                                log (line);
                        }
                        // Only the local parents change here. They are copied to treeParent once
                        // the sweeps have settled.
                        parents[(size_t) m] = root;
                        changed = true;
                        continue;
                    }
                    // A session too short for three windows still counts a sure pair whose every
                    // window is confident, or whose even and odd windows agree.
                    const bool enough = D.confidentWindows >= 3;
                    // With two windows, one of them confident, a sure pair needs evenOdd; with
                    // both confident it passes without. With ten windows, two confident ones fail
                    // either way.
                    const bool shortSession = D.windows > 0 && D.windows < 3;
                    if (! enough && ! (sure (D) && (D.confidentWindows == D.windows || (shortSession && D.evenOdd))))
                        continue;

                    // A sure direct pair is itself the measurement the member needs. A path
                    // through another microphone adds that link's source: a close microphone's
                    // pair with its neighbour may lock onto either drum, so the sum can land on
                    // the neighbour's arrival difference while every link looks right.
                    juce::String line;
                    if (sure (D))
                    {
                        // Within one sample the two agree and no line is written, yet the member
                        // still moves to the reference. A path of 100.4 against a direct 100.0
                        // moves silently.
                        if (std::abs (d - D.lag) > 1.0)
                            line = "   tree: '" + nameOf (m) + "' path via '" + nameOf (p) + "' = " + juce::String (d, 1)
                                   + " smp differs from its sure direct pair with the reference (" + juce::String (D.lag, 1) + " smp, "
                                   + juce::String (D.confidentWindows) + " confident windows) -> hangs on the reference directly";
                    }
                    else
                    {
                        if (! enough)
                            continue;
                        // The matrix stores the lower track first, so the candidate lags change
                        // sign when the reference has the higher number.
                        const bool flip = root > m;
                        bool near = false;
                        // One candidate within 64 samples is enough to keep the path. A path of
                        // 500 stays with a candidate at 450, but with only 400 and 600 it is 100
                        // away from both and the member moves. An empty candidate list also moves
                        // it.
                        for (const auto& c : lagCandidates (pairMatrix[(size_t) (std::min (root, m) * n + std::max (root, m))]))
                            near = near || std::abs ((flip ? -c.delay : c.delay) - d) <= 64.0;
                        if (near)
                            continue;
                        line = "   tree: '" + nameOf (m) + "' path via '" + nameOf (p) + "' = " + juce::String (d, 1)
                               + " smp contradicts every lag of its direct pair with the reference (chosen " + juce::String (D.lag, 1)
                               + " smp, " + juce::String (D.confidentWindows) + " confident windows) -> hangs on the reference directly";
                    }
                    bool fresh = false;
                    if (line.isNotEmpty() && ! quiet)
                    {
                        const std::lock_guard<std::mutex> lock (seenTreeLock);
                        // True only for the first insertion of this text. The lock ends with this
                        // block, so the log call below runs without it.
                        fresh = seenTree().insert (line).second;
                    }
                    if (fresh)
                        log (line);
                    // Done whether or not anything was logged; quiet must not change the tree.
                    parents[(size_t) m] = root;
                    changed = true;
                }
                if (! changed)
                    break;
            }

        for (const int m : members)
            treeParent[(size_t) m] = parents[(size_t) m];
        // The reference counts as reached even if no path is computed for it.
        treeOk[(size_t) root] = true;
        for (const int m : members)
        {
            // Computed anew from the final parents, because a delay from the sweeps may belong to
            // a path that has since changed.
            double d = 0.0;
            int pol = 1;
            std::vector<int> path;
            if (treeDelayToRoot (m, root, n, parents, pairMatrix, d, pol, path))
            {
                treeDelay[(size_t) m] = d;
                treePolarity[(size_t) m] = pol;
                treePaths[(size_t) m] = std::move (path);
                treeOk[(size_t) m] = true;
            }
        }
    }
}

// Picks the pair that stands for this turn's delay: the tree path when it leads through another
// track, otherwise the direct pair with the reference. It leaves treeUsed, confirmed and
// reverberant in turn for settleTurnFields.
void RegroupRun::chooseBasis()
{
    auto& t = *turn.t;
    const int i = turn.i, ref = turn.ref;
    const auto& a = alignments[(size_t) i];
    t.araResult = true;
    // A reference or ungrouped track leaves with this empty pair, so no basis of an earlier turn
    // survives.
    t.pair = RobustResult {};
    t.manualReferenceShown = t.settings.manualReference && a.isReference;
    t.confirmedByPeers = false;

    if (! a.grouped || a.isReference)
        return;

    const int p = treeParent[(size_t) i];
    if (followsTreePath (i, ref))
    {
        // Similarity, sharpness and frames come from the last link, from parent to track, while
        // lag and polarity are replaced by those of the whole path. The acceptance below thus
        // judges the last link.
        t.pair = pair (p, i);
        t.pair.lag = treeDelay[(size_t) i];
        t.pair.polarity = treePolarity[(size_t) i];

        // Without a confirmation from the matrix, another member of the group whose tree delay
        // lies within 12 samples will do: 200 and 209 confirm each other, 200 and 215 do not. The
        // reference is left out, as it cannot vouch for a delay measured against itself.
        bool confirmed = confirmByPeers (i, ref, n, pairMatrix);
        for (int k = 0; k < n && ! confirmed; ++k)
            confirmed = k != i && k != ref && alignments[(size_t) k].group == a.group && treeOk[(size_t) k]
                        && std::abs (treeDelay[(size_t) k] - treeDelay[(size_t) i]) <= 12.0;
        turn.confirmed = t.confirmedByPeers = confirmed;
        turn.reverberant = reverberantReference (ref, n, pairMatrix);
        accept (t.pair, confirmed, turn.reverberant);

        logTrack ("delay " + juce::String (t.pair.lag, 1) + " smp via secondary reference '" + nameOf (p)
                  + "' (tree path to the group reference" + (confirmed ? ", confirmed by other tracks)" : ")"));
        turn.treeUsed = true;
    }
    else if (ref >= 0 && ref < n)
    {
        t.pair = pair (ref, i);
        const bool peers = confirmByPeers (i, ref, n, pairMatrix);
        turn.confirmed = t.confirmedByPeers = peers;
        turn.reverberant = reverberantReference (ref, n, pairMatrix);
        // Read before accept can raise the pair, so that the adaptive threshold is logged only
        // where it made the difference.
        const bool wasSure = sure (t.pair);
        accept (t.pair, peers, turn.reverberant);

        if (peers)
            logTrack ("delay " + juce::String (t.pair.lag, 1) + " smp " + (t.pair.weakPeak ? "(still weak)" : "applied")
                      + juce::String (juce::CharPointer_UTF8 (" \xe2\x80\x94 confirmed by other tracks")));
        else if (turn.reverberant && (sure (t.pair) || ruleA (t.pair)) && ! wasSure)
            logTrack ("delay " + juce::String (t.pair.lag, 1) + " smp accepted against a distant / room reference (adaptive threshold)");
    }

    // Must follow the choice above, since a turn that uses a tree path does not work by file.
    turn.fileMode = worksByFile (i, ref, turn.treeUsed);
}

// A parent equal to the reference is no detour, so such a track takes the direct pair instead.
bool RegroupRun::followsTreePath (int i, int ref) const
{
    const int p = treeParent[(size_t) i];
    return ref >= 0 && treeOk[(size_t) i] && p >= 0 && p != ref;
}

// A score of exactly 0.3 still qualifies.
bool RegroupRun::worksByFile (int i, int ref, bool treeUsed) const
{
    const auto& a = alignments[(size_t) i];
    return a.grouped && ! a.isReference && ref >= 0 && a.score >= 0.3 && ! treeUsed;
}

// Needs chooseBasis to have run for the same turn, because it reads t.pair, treeUsed, confirmed
// and reverberant. Fields are reset before they are filled, so each early return leaves neutral
// values rather than those of a former run.
void RegroupRun::settleTurnFields()
{
    auto& t = *turn.t;
    const int i = turn.i, ref = turn.ref;
    const auto& a = alignments[(size_t) i];

    t.peerPair = RobustResult {};
    t.hintName = {};
    t.hintPartner = -1;
    t.hintSimilarity = 0.0;
    t.midSideTrack = false;
    // Both index orders are tested, so it does not matter which one carries the mark.
    if (wholeMatrix())
        for (int k = 0; k < n; ++k)
            if (k != i && (pairMatrix[(size_t) (i * n + k)].midSidePair || pairMatrix[(size_t) (k * n + i)].midSidePair))
                t.midSideTrack = true;

    t.takeCount = 0;
    t.takeDelayMin = t.takeDelayMax = 0.0;
    if (! a.grouped && wholeMatrix())
    {
        int nearest = -1;
        for (int k = 0; k < n; ++k)
        {
            if (k == i)
                continue;
            // A copy, so turning the lag round for a higher numbered partner leaves the matrix as
            // it is.
            auto r = pairMatrix[(size_t) (std::min (i, k) * n + std::max (i, k))];
            if (k > i)
                r.lag = reversed (r.lag);
            // The comparison is strict, so on equal similarity the lower track number stays the
            // nearest.
            if (r.frames > 0 && r.similarity > t.peerPair.similarity)
            {
                t.peerPair = r;
                nearest = k;
            }
        }
        if (nearest >= 0)
        {
            t.hintPartner = nearest;
            t.hintName = stateOf (nearest) != nullptr ? stateOf (nearest)->name : juce::String();
            t.hintSimilarity = t.peerPair.similarity;
            int count = 0;
            double lo = 0.0, hi = 0.0;
            // Nothing is measured here: only cached results between the objects of both tracks
            // count. Lags of 10, 14 and 12 give three takes ranging from 10 to 14.
            for (const auto* o : engine.objectsOf (turn.seq))
                for (const auto* q : engine.objectsOf (engine.trackOrder[(size_t) nearest]))
                {
                    CacheEntry e;
                    if (! engine.cachedEntry (*o, *q, e) || e.result.frames <= 0)
                        continue;
                    // The first result sets both ends; starting from zero would stretch the range
                    // to include 0.
                    lo = count == 0 ? e.result.lag : std::min (lo, e.result.lag);
                    hi = count == 0 ? e.result.lag : std::max (hi, e.result.lag);
                    ++count;
                }
            if (count > 0)
            {
                t.takeCount = count;
                t.takeDelayMin = lo;
                t.takeDelayMax = hi;
            }
        }
    }

    t.ownObjects = t.fallbackObjects = 0;
    t.delayApplied = t.byWholeFile = false;
    t.viaValid = false;
    t.viaName = {};
    t.alignment.path.clear();
    t.viaTrack = nullptr;
    t.viaDelay = 0.0;
    t.viaPolarity = 1;
    t.stereoFallback = false;
    t.partnerHint = nullptr;
    t.crossCheckKind = -1;
    t.crossCheckLowHz = t.crossCheckHighHz = 0.0;
    t.crossCheckName = {};
    t.crossCheckManual = false;
    t.handPartnerName = {};
    t.handNoPeak = false;
    t.handNoPeakSimilarity = 0.0;
    t.handPairMissing = false;

    // A member that hears the track clearly better than the reference does.
    if (a.grouped && ! a.isReference && ref >= 0 && ref < n && ref != i)
    {
        // The direct similarity is the bar a better partner has to clear.
        const double ds = pair (ref, i).similarity;
        int best = -1;
        double bestSim = 0.0;
        for (int k = 0; k < n; ++k)
        {
            const auto& b = alignments[(size_t) k];
            if (k == i || b.group != a.group || ! b.grouped || b.isReference)
                continue;
            const auto p = pair (k, i);
            if (p.frames > 0 && (p.similarity >= 0.1 || p.sharpness >= 5.0) && (best < 0 || p.similarity > bestSim))
            {
                best = k;
                bestSim = p.similarity;
            }
        }
        // Both a floor and a clear lead are required. Against a direct 0.3, a partner at 0.44 is
        // not named and one at 0.46 is; against 0.1, a partner at 0.30 still misses the floor.
        if (best >= 0 && bestSim >= 0.35 && bestSim >= ds + 0.15)
            t.partnerHint = engine.trackOrder[(size_t) best];
    }

    const int p = treeParent[(size_t) i];
    if (! turn.treeUsed || p < 0)
        return;

    // Only the last hop, shown as the via delay; the alignment fields below take the delay of the
    // whole path.
    const auto link = pair (p, i);
    t.viaValid = true;
    t.viaName = stateOf (p) != nullptr ? stateOf (p)->name : juce::String();
    t.viaTrack = engine.trackOrder[(size_t) p];
    t.viaDelay = link.lag;
    t.viaPolarity = signOf (link.polarity);
    t.alignment.via = p;
    t.alignment.path = treePaths[(size_t) i];
    t.alignment.delay = treeDelay[(size_t) i];
    t.alignment.pol = treePolarity[(size_t) i];

    // Climbs from the track to the reference and holds only if each link on the way is a tier one
    // edge. The step limit of n ends the walk even if the parents formed a loop.
    bool holds = false;
    for (int child = i, steps = 0; steps < n; ++steps)
    {
        const int parent = treeParent[(size_t) child];
        if (parent < 0 || ! isTierOneEdge (pair (parent, child)))
            break;
        if (parent == ref)
        {
            holds = true;
            break;
        }
        child = parent;
    }
    const bool backed = t.pair.frames > 0 && ((turn.reverberant && ruleA (t.pair)) || (turn.confirmed && ruleB (t.pair)));
    // The path is still reported through the via fields, but its delay is not applied.
    if (! (holds || sure (t.pair) || backed))
        return;

    // Reached also when the links of the path hold while accept left the last link weak, so the
    // marks are raised here too.
    t.pair.pairClass = pairClasses::kSameSource;
    t.pair.weakPeak = false;
    t.delayApplied = true;
    // One static value, hence minimum and maximum coincide.
    t.delay = t.delayMin = t.delayMax = treeDelay[(size_t) i];
    t.polarity = treePolarity[(size_t) i];
    // A delay of up to a quarter sample counts as none, but a negative polarity rules it out.
    t.inPhase = t.polarity > 0 && std::abs (t.delay) <= 0.25;
}
} // namespace ksm
