// The user's hand choices for a track: align by one band only, or to a partner
// track chosen by hand, on the band lags that every measured pair keeps.
#include "grouping/RegroupRun.h"

#include "base/Log.h"
#include "base/LogText.h"

#include <cmath>

namespace ksm
{
namespace
{
} // namespace

// Replaces what settleMajority decided with a lag picked by the user's settings: find the partner,
// learn its shift against the reference, choose one lag of the pair, and add the two. An early
// return leaves the automatic delay as it stands. Once a hand delay is set, delayApplied is true,
// so runTurn skips the neighbour path, the cross-check and the fallbacks.
void RegroupRun::applyHandLink()
{
    auto& t = *turn.t;
    const auto& s = t.settings;
    const int i = turn.i, r = turn.ref;
    const auto& a = alignments[(size_t) i];
    if ((s.alignBand == 0 && s.linkPartner.isEmpty()) || ! t.alignment.grouped || r < 0 || a.isReference || ! wholeMatrix())
        return;

    // The partner: the group member that plays the linked file (the last one), else the reference.
    int p = r;
    juce::String P;
    if (s.linkPartner.isNotEmpty())
    {
        for (int k = 0; k < n; ++k)
        {
            if (k == i || alignments[(size_t) k].group != a.group)
                continue;
            for (const auto* o : engine.objectsOf (engine.trackOrder[(size_t) k]))
                if (o->sourceId == s.linkPartner)
                {
                    p = k;
                    break;
                }
        }
        if (const auto* partner = stateOf (p))
            P = partner->name;
    }

    // A partner's own summary counts only once its turn in this pass has set it.
    bool known = true;
    double shift = 0.0;
    int shiftPol = 1;
    if (p != r)
    {
        const auto* partner = stateOf (p);
        // Tree values are ready before the first turn. Without one, the partner's summary can be
        // read only when p < i, because run() takes tracks in ascending order and a later track
        // still holds the last pass's delay.
        if (treeOk[(size_t) p])
        {
            shift = treeDelay[(size_t) p];
            shiftPol = treePolarity[(size_t) p];
        }
        else if (p < i && partner != nullptr && partner->delayApplied)
        {
            shift = partner->delay;
            shiftPol = partner->polarity;
        }
        else
            known = false;
    }

    // A pair is looked up with the smaller index first, and its lag reads as the later track
    // against the earlier. For i < p the delay is turned round, so that c.delay below is this
    // track's lag against the partner; polarity reads the same from both sides.
    auto lags = lagCandidates (pairMatrix[(size_t) (std::min (i, p) * n + std::max (i, p))]);
    if (i < p)
        for (auto& c : lags)
            c.delay = reversed (c.delay);

    const LagCand* chosen = nullptr;
    if (s.alignBand != 0)
    {
        const int wanted = s.alignBand == 1 ? 2 : 3;
        for (const auto& c : lags)
            if (c.band == wanted && c.sharp > 0.0)
            {
                chosen = &c;
                break;
            }
    }
    else if (! lags.empty())
    {
        // A band 1 lag must beat the current choice clearly to replace it: if the first candidate
        // has sharpness 6.0, it needs more than 9.0 and a similarity of at least 0.15.
        chosen = &lags.front();
        for (const auto& c : lags)
            if (c.band == 1 && c.sharp > 1.5 * chosen->sharp && c.sim >= 0.15)
                chosen = &c;
    }

    t.handPartnerName = p != r ? P : juce::String();
    const auto partnerText = logName (P);
    const bool cacheOnly = AlignmentEngine::tlsCacheOnly;

    if (chosen == nullptr)
    {
        t.handPairMissing = true;
        // The set lets a track onto the remeasure list once while its entry stands, however many
        // passes meet the same gap.
        if (! cacheOnly && engine.remeasureQueued.insert (turn.seq).second)
            engine.remeasureList.push_back (turn.seq);
        logTrack ("by hand: its pair with '" + (p != r ? partnerText : juce::String ("the reference")) + "' has "
                  + (lags.empty() ? "no measurement yet" : "no band lags yet (older analysis)") + " -> "
                  + (cacheOnly ? "measured on the analysis thread" : "this pair measured again")
                  + "; the automatic result plays meanwhile");
        if (cacheOnly)
            engine.regroupRequested = true;
        return;
    }

    const auto& c = *chosen;
    const int lagPol = signOf (c.pol);
    const auto lagText = juce::String (c.delay, 2) + " smp pol " + juce::String (lagPol);
    // Both limits must be met: similarity 0.40 with sharpness 4.9 is still refused.
    if (c.sim < 0.15 || c.sharp < 5.0)
    {
        t.handNoPeak = true;
        t.handNoPeakSimilarity = c.sim;
        logTrack ("by hand: " + (p != r ? "link to '" + partnerText + "'" : juce::String ("band")) + " has no real peak (" + lagText
                  + ", sim " + juce::String (c.sim, 3) + ", sharp " + juce::String (c.sharp, 1)
                  + ") -> not applied, the automatic result stays");
        return;
    }
    // Tested after the two checks above, so that a missing pair or a missing peak is flagged on
    // the track even while the partner's shift is unknown.
    if (! known)
    {
        logTrack ("by hand: partner '" + partnerText + "' has no shift of its own yet -> automatic result meanwhile");
        return;
    }

    // Delays add and polarities multiply along the chain. A partner at 120.50 with polarity -1 and
    // a lag of -20.25 with polarity -1 give 100.25 with polarity +1.
    const double D = shift + c.delay;
    const int pol = lagPol * shiftPol;
    t.delayMin = t.delayMax = t.delay = D;
    t.polarity = pol;
    t.delayApplied = true;
    t.inPhase = std::abs (D) <= 0.25 && pol >= 1;
    t.crossCheckKind = s.alignBand == 0 ? -1 : c.band;
    t.crossCheckLowHz = c.loHz;
    t.crossCheckHighHz = c.hiHz;
    t.crossCheckName = {};
    t.crossCheckManual = true;
    // settleMajority has already counted these objects, so the counts start again before the loop
    // below.
    t.ownObjects = t.fallbackObjects = 0;
    t.byWholeFile = false;
    if (p != r)
    {
        t.viaValid = true;
        t.viaName = P;
        t.viaTrack = engine.trackOrder[(size_t) p];
        t.viaDelay = c.delay;
        t.viaPolarity = lagPol;
        t.alignment.delay = D;
        t.alignment.pol = pol;
        t.alignment.via = p;
        t.alignment.path.clear();
    }

    for (const auto* o : engine.objectsOf (turn.seq))
    {
        auto& x = edit (o);
        if (x.displaced)
        {
            x.appliedValid = false;
            continue;
        }
        x.ownApplied = x.pooled = false;
        x.appliedDelay = t.inPhase ? 0.0 : D;
        x.appliedPolarity = t.inPhase ? 1 : pol;
        // An in-phase track plays unshifted, yet its objects still count as following the track.
        x.appliedValid = ! t.inPhase;
        ++t.fallbackObjects;
    }

    juce::String line = "by hand: ";
    if (p != r)
        line << "aligned to '" << partnerText << "' (" << juce::String (shift, 2) << " smp pol " << shiftPol << ") + ";
    else
        line << "to the reference: ";
    line << (s.alignBand == 1 ? "low band " : (s.alignBand == 2 ? "mid+high band " : "full band "));
    if (s.alignBand != 0)
        line << wholeHz (c.loHz) << "-" << wholeHz (c.hiHz) << " Hz ";
    line << lagText << " (sim " << juce::String (c.sim, 3) << ", sharp " << juce::String (c.sharp, 1) << ") -> "
         << juce::String (D, 2) << " smp pol " << pol;
    logTrack (line);
}
} // namespace ksm
