// Left and right inside stereo files: every stereo object's relation of its two
// channels as loaded, one value voted per file over all its pieces in the
// project, the track's consensus that weak objects may take, each object's
// status, and the track's summary of it.
#include "grouping/RegroupRun.h"

#include "base/Log.h"
#include "base/LogText.h"
#include "grouping/DelayCluster.h"
#include "grouping/VoteRecords.h"
#include "measure/SpecAccum.h"

#include <algorithm>
#include <cmath>
#include <map>
#include <string>

namespace ksm
{
namespace
{
    /** The load's result with the Mid/Side reading undone when the object's track overrides the detection. */
    RobustResult restoredLr (const AlignmentEngine::Source& o, const TrackState* track)
    {
        // Works on a copy, so loadLr stays as loaded and can be restored again at the next run. A
        // null track means no override.
        auto r = o.loadLr;
        if (track != nullptr && track->settings.midSideDetection && r.midSidePair)
            RegroupRun::undoMidSide (r);
        return r;
    }

    /** Seconds of an object; a rate of 0 counts as 1 Hz, so that no vote or line sees a division by 0. */
    double secondsOf (const AlignmentEngine::Source& o) { return (double) o.length / std::max (o.sampleRate, 1.0); }

    // With found false the other fields mean nothing. A share of 0 with found true marks a value
    // chosen without a majority.
    struct FileVote
    {
        bool found = false;
        double delay = 0.0, share = 0.0;
        int polarity = 1;
        juce::String reason;
    };

    // Falls back step by step: a single piece decides alone, then a majority of the long pieces,
    // then a majority of all pieces, then the heaviest piece. Only an empty input leaves the vote
    // unfound.
    FileVote voteOver (const std::vector<DelayObs>& all, const std::vector<DelayObs>& longOnes)
    {
        FileVote v;
        const auto& S = longOnes.empty() ? all : longOnes;
        if (S.empty())
            return v;
        v.found = true;
        // One long piece outvotes any number of short ones: with one long piece at 3.0 and five
        // short ones at 7.0 the result is 3.0 with share 1.0.
        if (S.size() == 1)
        {
            v.delay = S[0].delay;
            v.polarity = S[0].polarity;
            v.share = 1.0;
            v.reason = "one confident piece";
            return v;
        }
        if (const auto c = majorityDelayCluster (S); c.ok)
        {
            v.delay = c.delay;
            v.polarity = c.polarity;
            v.share = c.share;
            v.reason = c.reason;
            return v;
        }
        // When both sets have the same size, this would repeat the vote that has just failed.
        if (all.size() > S.size())
            if (const auto c = majorityDelayCluster (all); c.ok)
            {
                v.delay = c.delay;
                v.polarity = c.polarity;
                v.share = c.share;
                v.reason = "long pieces disagree, all pieces vote";
                return v;
            }
        size_t best = 0;
        // The caller has already multiplied confidence by seconds, so length counts here too. A
        // multiplicity below 1 cannot reduce the weight. On a tie the earlier piece stays, which
        // makes the order of the input matter.
        const auto weight = [] (const DelayObs& d) { return d.confidence * std::max (d.multiplicity, 1.0); };
        for (size_t k = 1; k < all.size(); ++k)
            if (weight (all[k]) > weight (all[best]))
                best = k;
        v.delay = all[best].delay;
        v.polarity = all[best].polarity;
        v.share = 0.0;
        v.reason = "no majority, heaviest piece";
        return v;
    }
} // namespace

// Puts every measured object back to its loaded relation, dropping what an earlier vote or
// inheritance wrote, and then looks for a track consensus. voteFileLeftRight and decideLeftRight
// build on these restored values.
void RegroupRun::restoreLeftRight()
{
    auto& t = *turn.t;
    t.lrDynamic = false;
    t.lrDelayMin = t.lrDelayMax = 0.0;

    for (auto* o : allObjectsOfTurn())
    {
        if (! measuredStereo (*o))
            continue;
        o->lr = restoredLr (*o, &t);
        o->lrAppliedMode = 0;
        // Weighted by length, at least 1, so that an empty object cannot bring the total weight to
        // zero.
        if (o->lr.pairClass == pairClasses::kSameSource)
            turn.lrSureList.emplace_back (o->lr.lag, std::max ((double) o->length, 1.0));
    }

    auto& list = turn.lrSureList;
    // One sure object is no consensus; the track value then stays unused.
    if (list.size() < 2)
        return;
    std::sort (list.begin(), list.end());
    double total = 0.0;
    for (const auto& e : list)
        total += e.second;
    // The track value is the median weighted by length. With lags 1.0, 1.2 and 9.0 of lengths 100,
    // 300 and 200 half the weight is 300; the running sum reaches 100, then 400, so 1.2 is taken.
    const double half = 0.5 * total;
    double running = 0.0;
    turn.lrTrack = 0.0;
    for (const auto& [lag, w] : list)
    {
        running += w;
        if (running >= half)
        {
            turn.lrTrack = lag;
            break;
        }
    }
    // A median exists even for scattered lags, so at least half the weight must also lie within
    // 3.0 of it. In the example above 400 of 600 do, and the consensus holds.
    double near = 0.0;
    for (const auto& [lag, w] : list)
        if (std::abs (lag - turn.lrTrack) <= 3.0)
            near += w;
    turn.lrConsensus = near >= half;
}

// Gives the pieces of one file on this track a common relation, voted over the file's pieces on
// all tracks. The votes come from the loaded results and not from the edited lr, so values adopted
// in another track's turn do not feed back into the vote.
void RegroupRun::voteFileLeftRight()
{
    std::map<std::string, std::vector<Source*>> files;
    for (auto* o : allObjectsOfTurn())
        if (measuredStereo (*o) && o->audioSource != nullptr && ! o->lr.midSidePair)
            files[o->sourceId.toStdString()].push_back (o);

    for (const auto& [id, here] : files)
    {
        std::vector<FilePiece> pieces;
        for (const auto& [region, p] : engine.objects)
        {
            if (p.sourceId != here.front()->sourceId || ! measuredStereo (p))
                continue;
            const auto state = engine.tracks.find (p.track);
            // Each piece is read with the setting of its own track, which may differ from the
            // track in turn. Pieces still read as Mid/Side have no say in a left/right delay.
            const auto r = restoredLr (p, state != engine.tracks.end() ? &state->second : nullptr);
            if (! surePeak (r) || r.midSidePair)
                continue;
            FilePiece piece;
            piece.lag = r.lag;
            piece.duration = secondsOf (p);
            // A missing confidence counts as middling instead of removing the piece from the vote.
            piece.confidence = r.confidence > 0.0 ? r.confidence : 0.5;
            piece.sharpness = r.sharpness;
            piece.polarity = signOf (r.polarity);
            pieces.push_back (piece);
        }
        // The vote breaks ties by position, so the pieces need a defined order before they become
        // observations.
        sortFilePieces (pieces);

        std::vector<DelayObs> all, longOnes;
        for (const auto& p : pieces)
        {
            DelayObs d;
            d.delay = p.lag;
            // Reliability times seconds: a piece of 10 s at confidence 0.8 weighs 8, one of 1 s at
            // full confidence weighs 1. The lower bounds keep each weight above zero.
            d.confidence = std::clamp (p.confidence, 0.05, 1.0) * std::max (p.duration, 0.001);
            d.multiplicity = p.sharpness;
            d.polarity = p.polarity;
            all.push_back (d);
            if (p.duration >= 2.0)
                longOnes.push_back (d);
        }

        const auto v = voteOver (all, longOnes);
        if (! v.found)
            continue;
        logLine ("   L/R file '" + logName (here.front()->name) + "': " + juce::String ((int) here.size()) + " piece(s) here, "
             + juce::String ((int) all.size()) + " confident in the project (" + juce::String ((int) longOnes.size())
             + " long) -> ONE delay " + juce::String (v.delay, 2) + " pol " + juce::String (v.polarity) + " share "
             + juce::String (v.share, 2) + " (" + v.reason + ")");

        for (auto* o : here)
        {
            // An object whose values the user copied keeps them, though its loaded result may
            // still have voted above.
            if (o->copiedByUser)
                continue;
            // At 4 s or more an unrelated reading is believed and stands. A shorter unrelated
            // object takes the file's value.
            if (o->lr.pairClass == pairClasses::kUnrelated && (double) o->length >= 4.0 * o->sampleRate)
                continue;
            // Decides only whether a line is logged. The voted values are written either way, so
            // that the pieces end up exactly equal and not merely within 0.05.
            const bool agrees = std::abs (o->lr.lag - v.delay) <= 0.05 && signOf (o->lr.polarity) == v.polarity
                                && surePeak (o->lr);
            if (! agrees)
                logLine ("   object '" + logName (o->name) + "' L/R " + juce::String (o->lr.lag, 2)
                     + (surePeak (o->lr) ? "" : " (weak)") + " -> file " + juce::String (v.delay, 2));
            // Class and weak flag are set along with the value, so decideLeftRight finds a
            // same-source object. Mode 3 keeps its consensus step from replacing the file's vote.
            o->lr.lag = v.delay;
            o->lr.polarity = v.polarity;
            o->lr.weakPeak = false;
            o->lr.pairClass = pairClasses::kSameSource;
            o->pooled = true;
            o->lrAppliedMode = 3;
        }
    }
}

// Runs after the restore and the file vote. Objects without a sure relation may first take the
// track's consensus; then each gets its status, and the sure ones feed the lists that
// summariseLeftRight reads.
void RegroupRun::decideLeftRight()
{
    auto& t = *turn.t;
    // Holds a usable value only while lrConsensus is set, so each use below is guarded by that
    // flag.
    const double T = turn.lrTrack;
    const auto objects = allObjectsOfTurn();

    for (auto* o : objects)
    {
        auto& lr = o->lr;
        const bool stereo = measuredStereo (*o);
        if (turn.lrConsensus && stereo && lr.pairClass != pairClasses::kUnrelated && o->lrAppliedMode != 3)
        {
            const double L = lr.lag;
            // Its own lag already fits the track, so the lag stays and the agreement only lifts
            // the weak mark. Mode 2 records that the object's own value was accepted with the
            // track's support.
            if (lr.pairClass == pairClasses::kSameSource && std::abs (L - T) <= 3.0)
            {
                if (lr.weakPeak)
                {
                    lr.weakPeak = false;
                    o->lrAppliedMode = 2;
                }
            }
            else if (lr.pairClass == pairClasses::kAmbiguous && lr.frames > 0 && std::abs (L - T) <= 3.0)
            {
                lr.pairClass = pairClasses::kSameSource;
                lr.weakPeak = false;
                o->lrAppliedMode = 2;
                logLine ("   object '" + logName (o->name) + "' L/R own " + juce::String (L, 3) + " (weak) agrees with track "
                     + juce::String (T, 3) + " -> accepted");
            }
            else if (o->lrSpectrum != nullptr && ! surePeak (lr))
            {
                // The stored spectrum is searched twice, over the full lag range and only within
                // 3.0 of the track value. The near peak must reach a sharpness of 5 and 30 percent
                // of the best one: against a best of 20 it needs 6, against a best of 10 the floor
                // of 5 decides.
                const auto& acc = *o->lrSpectrum;
                const auto best = acc.finishBand (o->sampleRate, acc.settings.loHz, acc.settings.hiHz, -1e9, 1e9, false);
                const auto near = acc.finishBand (o->sampleRate, acc.settings.loHz, acc.settings.hiHz, T - 3.0, T + 3.0, false);
                if (near.sharpness >= 5.0 && near.sharpness >= 0.3 * best.sharpness)
                {
                    logLine ("   object '" + logName (o->name) + "' L/R own " + juce::String (L, 3) + " -> track L/R "
                         + juce::String (near.lag, 3) + " (peak there " + juce::String (near.sharpness, 1) + " vs best "
                         + juce::String (best.sharpness, 1) + ")");
                    const double c = lr.confidence;
                    lr.lag = near.lag;
                    lr.polarity = near.polarity;
                    lr.similarity = near.similarity;
                    lr.sharpness = near.sharpness;
                    lr.frames = near.frames;
                    lr.pairClass = pairClasses::kSameSource;
                    lr.weakPeak = false;
                    // Confidence shrinks by how far the accepted peak falls short of the best: 0.8
                    // with sharpness 6 against 20 becomes 0.24. The lower bound avoids a division
                    // by zero.
                    lr.confidence = c * near.sharpness / std::max (best.sharpness, 1e-9);
                    o->lrAppliedMode = 1;
                }
            }
        }

        // Last resort for objects under 4 s that are still undecided: they copy the first object
        // in list order that agrees with the track. The loop edits as it goes, so the donor may
        // itself have been accepted or have inherited a moment ago. The object's own confidence is
        // not replaced.
        if (turn.lrConsensus && stereo && lr.pairClass != pairClasses::kSameSource
            && (double) o->length < 4.0 * o->sampleRate)
        {
            for (const auto* d : objects)
                if (d != o && measuredStereo (*d) && d->lr.pairClass == pairClasses::kSameSource
                    && std::abs (d->lr.lag - T) <= 3.0)
                {
                    lr.lag = d->lr.lag;
                    lr.polarity = d->lr.polarity;
                    lr.similarity = d->lr.similarity;
                    lr.sharpness = d->lr.sharpness;
                    lr.frames = d->lr.frames;
                    lr.pairClass = pairClasses::kSameSource;
                    lr.weakPeak = false;
                    o->lrAppliedMode = 1;
                    logLine ("   object '" + logName (o->name) + "' (short, " + juce::String (secondsOf (*o), 2)
                         + " s) L/R not determined -> track L/R " + juce::String (d->lr.lag, 3) + " inherited");
                    break;
                }
        }

        // Status and spread.
        if (o->channels != 2)
        {
            // Not a stereo file: it is left out of the counts, so a track of such objects alone
            // ends with state 0.
            o->lrShiftMode = 0;
            continue;
        }
        // From here each stereo object leaves with one status: 1 not measured, 4 unrelated, 5 no
        // sure peak, 2 or 3 sure. Only the sure ones go on to the lists, the spread and the curve.
        ++turn.stereoObjects;
        if (! stereo)
        {
            o->lrShiftMode = 1;
            ++turn.unmeasuredStereo;
            continue;
        }
        if (lr.pairClass == pairClasses::kUnrelated)
        {
            o->lrShiftMode = 4;
            ++turn.unrelatedStereo;
            continue;
        }
        if (! surePeak (lr))
        {
            o->lrShiftMode = 5;
            continue;
        }

        const int pol = signOf (lr.polarity);
        // Status 2 needs both a lag within 0.25 and positive polarity. A lag of 0.1 with inverted
        // polarity gives 3.
        o->lrShiftMode = std::abs (lr.lag) <= 0.25 && pol > 0 ? 2 : 3;
        turn.lrSureLags.push_back (lr.lag);
        turn.lrPolaritySum += pol;

        o->lrSpreadValid = false;
        o->lrSpreadLo = o->lrSpreadHi = 0.0;
        // Cuts about a tenth off each end, so that single stray windows do not set the spread.
        // With 12 points the sorted entries 1 and 10 are taken; with 3 points the rounding
        // outwards keeps the full range.
        if (const size_t m = o->lrPoints.size(); m >= 3)
        {
            std::vector<double> lags;
            for (const auto& w : o->lrPoints)
                lags.push_back (w.second);
            std::sort (lags.begin(), lags.end());
            o->lrSpreadLo = lags[(size_t) std::floor (0.1 * (double) (m - 1))];
            o->lrSpreadHi = lags[(size_t) std::ceil (0.9 * (double) (m - 1))];
            o->lrSpreadValid = true;
        }

        // Cleared first, since joinLeftRightSeams picks its objects by this pointer and an object
        // that no longer wants a curve must not bring an old one.
        o->lrCurve = nullptr;
        if (o->lrDynamicWanted)
            followObjectLeftRight (*o);

        if (o->lrSpreadValid)
        {
            // lrDynamic doubles as the mark that a range exists. The first object sets the range
            // and later ones widen it: 1.0 to 2.0, then 0.5 to 1.5, gives 0.5 to 2.0. This relies
            // on restoreLeftRight having cleared the flag.
            t.lrDelayMin = t.lrDynamic ? std::min (t.lrDelayMin, o->lrSpreadLo) : o->lrSpreadLo;
            t.lrDelayMax = t.lrDynamic ? std::max (t.lrDelayMax, o->lrSpreadHi) : o->lrSpreadHi;
            t.lrDynamic = true;
        }
    }
}

// Needs the counts and lists decideLeftRight filled. One sure object is enough for a delay and
// state 2 or 3; without any, unmeasured objects come before unrelated ones in choosing the state,
// and lrDelay keeps its previous value.
void RegroupRun::summariseLeftRight()
{
    auto& t = *turn.t;
    if (turn.stereoObjects == 0)
        t.lrState = 0;
    else if (! turn.lrSureLags.empty())
    {
        auto lags = turn.lrSureLags;
        std::sort (lags.begin(), lags.end());
        // A plain median in which each object counts once, unlike the length-weighted track value.
        // With an even number the upper middle is taken, the third of four.
        t.lrDelay = lags[lags.size() / 2];
        // Balanced polarities, a sum of 0, count as positive.
        t.lrPolarity = turn.lrPolaritySum >= 0 ? 1 : -1;
        t.lrState = std::abs (t.lrDelay) <= 0.25 && turn.lrPolaritySum >= 0 ? 2 : 3;
    }
    else
        t.lrState = turn.unmeasuredStereo > 0 ? 1 : (turn.unrelatedStereo > 0 ? 4 : 5);

    const int choice = t.settings.lrReference;
    t.lrReferenceManual = choice != 0;
    // The partners' delays are those to the channel the stereo objects' pairs hear: that is the
    // reference channel, when the track's files agree on it.
    int heard = 0;
    // 0 means no channel heard yet, -1 that the objects disagree. Once -1 it stays so, because
    // only channels above 0 are compared with it.
    for (const auto* o : allObjectsOfTurn())
        if (o->pairChannel > 0)
            heard = heard == 0 || heard == o->pairChannel ? o->pairChannel : -1;
    // The user's choice comes first, then the channel the objects agree on, then the sign of the
    // delay: negative gives channel 2, zero or positive channel 1.
    t.lrReferenceChannel = choice == 1 || choice == 2 ? choice : (heard > 0 ? heard : (t.lrDelay < 0.0 ? 2 : 1));
    t.spread = t.delayApplied ? t.delayMax - t.delayMin : 0.0;
}
} // namespace ksm
