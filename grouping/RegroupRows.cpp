// The window's rows of a track, one per object in time order, with what the
// pass decided for it; the back-to-back pieces of one recording glued into one
// row that lists its pieces.
#include "grouping/RegroupRun.h"

#include "base/Language.h"

#include <algorithm>
#include <cmath>

namespace ksm
{
namespace
{
    /** The row's name up to the glued mark, or the whole name. */
    juce::String baseName (const juce::String& name, const juce::String& mark)
    {
        // Cuts at the first occurrence of the mark, so a name that already carries the glued text
        // compares equal to its plain form.
        const int cut = name.indexOf (mark);
        return cut >= 0 ? name.substring (0, cut) : name;
    }

    /** The next row continues the previous one's recording: same file, same
        name, same trim, and both at one offset between timeline and source. */
    bool glues (const ObjectInfo& P, const ObjectInfo& N, double fs, const juce::String& mark)
    {
        if (baseName (P.name, mark) != baseName (N.name, mark) || P.sourceId != N.sourceId)
            return false;
        // The negated comparisons here and below turn a NaN into a refusal to glue.
        if (P.channels != N.channels || P.objectTrimSet != N.objectTrimSet || ! (std::abs (P.trim - N.trim) < 0.0001f))
            return false;
        if (! (P.sourceEnd > P.sourceStart) || ! (N.sourceEnd > N.sourceStart) || ! (fs > 0.0))
            return false;
        if (! ((P.start + P.length) * fs > P.start * fs) || ! ((N.start + N.length) * fs > N.start * fs))
            return false;
        // At 48000 Hz a piece at 2 s reading from sample 0 has offset 96000, and one at 5 s
        // reading from sample 144000 has 96000 too, so they match. The tolerance is one
        // millisecond, 48 samples at that rate.
        const double offsetP = P.start * fs - (double) P.sourceStart, offsetN = N.start * fs - (double) N.sourceStart;
        return std::abs (offsetP - offsetN) <= 0.001 * fs;
    }
} // namespace

void RegroupRun::mergeCurve (std::vector<float>& times, std::vector<float>& values, const std::vector<float>& otherTimes,
                             const std::vector<float>& otherValues)
{
    // Stops at the shorter of the two lists, so an unpaired time or value is ignored.
    for (size_t i = 0; i < otherTimes.size() && i < otherValues.size(); ++i)
    {
        // At a seam the later piece's value wins while the earlier time stays: a knot at 2.0005 s
        // after one at 2.000 s only replaces the value. An empty target takes the first knot as it
        // is.
        if (! times.empty() && ! values.empty() && std::abs (otherTimes[i] - times.back()) < 0.001f)
            values.back() = otherValues[i];
        else
        {
            times.push_back (otherTimes[i]);
            values.push_back (otherValues[i]);
        }
    }
}

// Builds one row per object from what the earlier stages left in it, sorts the rows by start,
// glues neighbouring pieces, and last derives the track's left/right delay and spread. It must
// therefore run after the stages that settle the applied delays.
void RegroupRun::buildRows()
{
    auto& t = *turn.t;
    const auto* ref = stateOf (turn.ref);
    // Empty for a track that is its own reference, and where the reference has no state.
    t.referenceName = ref != nullptr && turn.ref != turn.i ? ref->name : juce::String();
    int shown = 0;
    // Counts over all n tracks, whatever their group; a track without a state counts as shown.
    for (int k = 0; k < n; ++k)
        if (const auto* s = stateOf (k); s == nullptr || ! s->settings.removedFromWindow)
            ++shown;
    t.groupSize = shown;

    std::vector<ObjectInfo> rows;
    std::vector<double> lrShifts;
    t.measuredObjects = 0;
    for (const auto* o : allObjectsOfTurn())
    {
        ObjectInfo row;
        // Positions are in samples; a missing rate falls back to 48000 so that the division holds.
        const double rate = o->sampleRate > 0.0 ? o->sampleRate : 48000.0;
        row.name = o->name;
        row.sourceId = o->sourceId;
        row.start = (double) o->start / rate;
        row.length = (double) o->length / rate;
        row.channels = o->channels;
        row.sourceStart = o->sourceStart;
        row.sourceEnd = o->sourceEnd;
        row.analysed = o->analysed;
        row.pair = o->applied;
        // A lag that crossCheckWeakPair settled no longer shows as weak. Only the row's copy
        // changes; the object keeps its own mark.
        if (t.crossCheckKind >= 0 && o->appliedValid)
            row.pair.weakPeak = false;
        row.ownApplied = o->ownApplied;
        row.ownInPhase = o->ownApplied && std::abs (o->applied.lag) <= 0.25 && o->applied.polarity > 0;
        // Tells a delay handed down from the track from one the object measured for itself.
        row.trackApplied = o->appliedValid && ! o->ownApplied;
        row.objectTrimSet = o->objectTrimSet;
        row.trim = (float) engine.trimOfLocked (o->objectTrimSet, t, o->objectTrim);
        if (o->appliedValid)
        {
            // The filter's offset counts only while the track and its spectral part are on and a
            // filter exists, so an applied 12.0 with an offset of 0.5 shows as 12.5. Without a
            // valid applied delay the row keeps its defaults.
            const bool filtered = ! t.settings.trackOff && ! t.settings.spectralOff && (o->crossFir != nullptr || o->lrFir != nullptr);
            row.appliedDelay = o->appliedDelay + (filtered ? o->firOffset : 0.0);
            row.appliedPolarity = o->appliedPolarity;
        }
        row.lr = o->lr;
        row.lrShiftMode = o->lrShiftMode;
        row.lrObjectState = o->lrShiftMode;
        row.lrApplied = o->lrShiftMode == 3;
        row.lrAppliedMode = o->lrAppliedMode;
        row.lrOwnValue = o->loadLr.lag;
        if (o->lrCurve != nullptr)
            AlignmentEngine::packCurve (o->lrCurve.get(), o->sampleRate, o->lr.lag, row.lrDynTimes, row.lrDynDelays);
        if (o->lrShiftMode == 3)
            lrShifts.push_back (o->lr.lag);
        row.trackRejectedOwn = o->trackRejectedOwn;
        row.pooled = o->pooled;
        row.displaced = o->displaced;
        row.envelopeFlagged = o->envelopeFlagged;
        row.curveNote = o->curveNote;
        row.dynGateNote = o->dynGateNote;
        row.lrDynNote = o->lrCurveNote;
        row.region = o->region;
        row.pending = engine.waitingObjects.count (o->region) != 0;
        row.samplesAccessible = o->samplesAccessible;
        row.audioMissing = o->audioMissing;
        row.waitingMissing = o->audioMissing && engine.audioWaitTimeout;
        row.pieces.push_back ({ o->region, row.start, row.length });
        engine.fillSpecInfo (*o, row);
        rows.push_back (std::move (row));
        t.measuredObjects += o->analysed ? 1 : 0;
    }
    // Gluing compares neighbours only, so the rows must be in time order first; objects with equal
    // starts keep the engine's order.
    std::stable_sort (rows.begin(), rows.end(), [] (const ObjectInfo& a, const ObjectInfo& b) { return a.start < b.start; });

    const auto mark = trUi (" · склеено");
    const double fs = t.sampleRate;
    t.rows.clear();
    for (size_t i = 0; i < rows.size();)
    {
        size_t end = i + 1;
        // Each row is compared with the one just before it, not with the first of the run, so the
        // tolerance applies per seam.
        while (end < rows.size() && glues (rows[end - 1], rows[end], fs, mark))
            ++end;
        // Starts as a copy of the first piece; whatever is not overwritten or extended below is
        // that piece's value.
        auto glued = rows[i];
        if (end - i >= 2)
        {
            const auto& last = rows[end - 1];
            // Runs from the first start to the last end: pieces from 2.0 s up to one at 5.0 s
            // lasting 1.5 s give 4.5 s.
            glued.length = last.start + last.length - glued.start;
            glued.sourceEnd = last.sourceEnd;
            glued.gluedCount = (int) (end - i);
            glued.name = rows[i].name + trUi (" · склеено из ") + juce::String (glued.gluedCount);
            for (size_t k = i + 1; k < end; ++k)
            {
                glued.pieces.insert (glued.pieces.end(), rows[k].pieces.begin(), rows[k].pieces.end());
                mergeCurve (glued.dynTimes, glued.dynDelays, rows[k].dynTimes, rows[k].dynDelays);
                mergeCurve (glued.lrDynTimes, glued.lrDynDelays, rows[k].lrDynTimes, rows[k].lrDynDelays);
            }
        }
        t.rows.push_back (std::move (glued));
        i = end;
    }

    // The median of the shifts of objects in mode 3. With an even count it is the upper middle
    // one: 3, 5, 8, 9 gives 8. Without such objects lrDelay is not touched here.
    if (! lrShifts.empty())
    {
        std::sort (lrShifts.begin(), lrShifts.end());
        t.lrDelay = lrShifts[lrShifts.size() / 2];
    }
    t.spread = t.delayApplied ? t.delayMax - t.delayMin : 0.0;
}
} // namespace ksm
