// Live and attack results as the project keeps them: the passes that measure
// saved results again after a load, and an older result put on its track.
#include "engine/AlignmentEngine.h"
#include "engine/LiveArchive.h"

#include "base/Log.h"
#include "base/LogText.h"
#include "spectral/PhaseGraph.h"

#include <cmath>
#include <cstring>

namespace ksm
{

//==============================================================================
void AlignmentEngine::queueSavedSnapsLocked()
{
    // The caller must hold the state lock, because objects, heardMasks, maskJobs and savedSnaps
    // are used together here.
    jassert (stateLock.isHeldByCurrentThread());

    // A track is handled once, by the first of its objects that has a saved record. An object
    // without a record does not mark its track, so a later object can still supply one.
    std::set<ARARegionSequence*> handled;
    for (const auto& [region, o] : objects)
    {
        auto* const track = o.track;
        if (track == nullptr || tracks.count (track) == 0 || handled.count (track) != 0)
            continue;
        const auto rec = savedSnaps.find (o.sourceId);
        if (rec == savedSnaps.end())
            continue;
        handled.insert (track);
        const auto& snap = rec->second;
        // A project may hold its spans in any order; every mask function wants them merged.
        auto heard = snap.heard;
        heard.normalise();
        // An empty mask makes no entry, because startLive prefers an entry in heardMasks, even an
        // empty one, to the heard time of the stored live result.
        if (heard.all || ! heard.spans.empty())
            heardMasks[track] = heard;

        // `kind` can match one of the two jobs at most, so no more than one of them asks to be
        // shown. With kind 0 (ara) both are still queued, without being shown.
        if (snap.attacksStored)
        {
            MaskJob job;
            job.track = track;
            job.kind = (int) ResultKind::araAttacks;
            job.heard.all = true;
            job.showResult = snap.kind == (int) ResultKind::araAttacks;
            maskJobs.push_back (std::move (job));
        }
        if (snap.liveStored)
        {
            MaskJob job;
            job.track = track;
            job.kind = (int) ResultKind::live;
            job.heard = heard;
            job.showResult = snap.kind == (int) ResultKind::live;
            maskJobs.push_back (std::move (job));
        }
    }

    // The records of a handled track's other objects are not used again.
    for (const auto& [region, o] : objects)
        if (handled.count (o.track) != 0)
            savedSnaps.erase (o.sourceId);

    // Records are erased for sources of handled tracks; those of other sources stay in savedSnaps.
    if (handled.empty())
        return;
    log ("results: " + juce::String ((int) handled.size())
         + " track(s) get their saved live / attack results back (recomputed from the saved heard time)");
    wake();
}

namespace
{
    bool hasTaps (const std::shared_ptr<const PhaseFir>& filter) { return filter != nullptr && ! filter->taps.empty(); }

    /** The spectral state a row shows for an older result: 1 filtered, 3 nothing to correct, 2 coherent only. */
    int frozenSpecState (const PhaseCurve& curve, const std::shared_ptr<const PhaseFir>& filter)
    {
        // Needs both taps and an applied curve. An applied curve with 12 confident bins but no
        // taps gives 2; with 0 bins it gives 3.
        if (hasTaps (filter) && curve.applied)
            return 1;
        return curve.confidentBins == 0 ? 3 : 2;
    }
} // namespace

// Puts one saved result on the track, on each of its objects and on each of its rows, as if all
// had been measured together. An unknown track is left out silently. The caller holds the state
// lock.
void AlignmentEngine::applyLiveToTrackLocked (ARARegionSequence* track, const RobustResult& result, const PhaseCurve& curve,
                                              std::shared_ptr<const PhaseFir> filter)
{
    jassert (stateLock.isHeldByCurrentThread());
    const auto it = tracks.find (track);
    if (it == tracks.end())
        return;
    auto& t = it->second;

    t.pair = result;
    t.delayApplied = true;
    // One delay serves the whole track, so the range from delayMin to delayMax shrinks to a point.
    t.delay = t.delayMin = t.delayMax = result.lag;
    t.polarity = result.polarity;
    t.trackConfidence = result.confidence;
    // No object has a result of its own here, so all rows count as fallback.
    t.ownObjects = 0;
    t.fallbackObjects = (int) t.rows.size();
    // In phase means upright polarity and at most a quarter sample of lag: 0.2 with polarity 1
    // passes, 0.2 with polarity -1 or 0.3 with polarity 1 does not.
    t.inPhase = result.polarity > 0 && std::abs (result.lag) <= 0.25;
    t.araResult = true;
    t.liveRatio = -1.0;

    for (auto& [region, o] : objects)
    {
        if (o.track != track)
            continue;
        o.applied = result;
        o.appliedValid = true;
        o.ownApplied = false;
        o.appliedDelay = result.lag;
        o.appliedPolarity = result.polarity;
        o.crossPhaseCurve = curve;
        // Both filter slots get the same filter, unlike the L/R variant, which fills one and
        // clears the other.
        o.crossFir = filter;
        o.lrFir = filter;
        o.crossMeasureKey = 2;
        o.crossAmount = 1.0;
        // Drops the earlier measurement and refit curve, so that neither stays beside the saved
        // curve.
        o.crossMeasure.reset();
        o.crossRefitCurve = PhaseCurve {};
    }

    for (auto& row : t.rows)
    {
        row.pair = result;
        row.appliedDelay = result.lag;
        row.appliedPolarity = result.polarity;
        row.ownApplied = false;
        row.trackApplied = true;
        row.analysed = true;
        // The objects were updated in the loop above, so fillSpecInfo works from the saved result.
        // The region must still belong to this track.
        if (const auto o = objects.find (row.region); o != objects.end() && o->second.track == track)
            fillSpecInfo (o->second, row);
        // Draws the graph from the saved curve when the row has none after fillSpecInfo. The two
        // spectral fields below are set last, so their values win over whatever was filled in
        // before.
        if (row.phaseGraphDeg.empty() && curve.applied)
            row.phaseGraphDeg = phaseGraph (curve, 1.0);
        row.specApplied = hasTaps (filter) && curve.applied;
        row.specState = frozenSpecState (curve, filter);
    }

    log ("live-in-ara: old saved live result on '" + logName (t.name) + "' delay " + juce::String (result.lag, 3)
         + " smp pol " + juce::String (result.polarity));
}

// The L/R counterpart of applyLiveToTrackLocked: it changes the track's left/right fields and its
// two-channel objects and rows, and leaves the delay against the group reference alone. Channel 2
// makes the right side the reference; any other value means left. The caller holds the state lock.
void AlignmentEngine::applyLiveLRToTrackLocked (ARARegionSequence* track, const RobustResult& result, const PhaseCurve& curve,
                                                std::shared_ptr<const PhaseFir> filter, int channel)
{
    jassert (stateLock.isHeldByCurrentThread());
    const auto it = tracks.find (track);
    if (it == tracks.end())
        return;
    auto& t = it->second;
    const bool rightIsReference = channel == 2;

    t.liveLrFlag = true;
    t.araResult = true;
    t.liveRatio = -1.0;
    t.lrDelay = t.lrDelayMin = t.lrDelayMax = result.lag;
    t.lrPolarity = result.polarity;
    // 2 is in phase, 3 is not, by the same quarter-sample rule: a lag of -0.1 with polarity 1
    // gives 2, a lag of 1.5 gives 3.
    t.lrState = (result.polarity > 0 && std::abs (result.lag) <= 0.25) ? 2 : 3;
    t.lrReferenceChannel = rightIsReference ? 2 : 1;
    // A setting of 0 leaves the manual flag as it was.
    if (t.settings.lrReference != 0)
        t.lrReferenceManual = true;

    for (auto& [region, o] : objects)
    {
        if (o.track != track || o.channels != 2)
            continue;
        o.lr = result;
        o.loadLr = result;
        o.lrStereoByte = 1;
        o.lrAppliedMode = 0;
        o.lrPhaseCurve = curve;
        o.lrMeasureKey = 2;
        // Full amount needs an applied curve and a filter with taps; otherwise the object carries
        // the curve at amount 0.
        o.lrAmount = (hasTaps (filter) && curve.applied) ? 1.0 : 0.0;
        // The curve corrects the channel that is not the reference, and a measurement of the
        // object's own no longer stands behind it.
        o.lrCorrectedChannel = rightIsReference ? 1 : 2;
        o.lrMeasure.reset();
        // One slot holds the filter and the other is emptied, so no earlier filter stays on the
        // reference channel. With the right as reference, channel 1 is corrected through crossFir.
        o.crossFir = rightIsReference ? filter : nullptr;
        o.lrFir = rightIsReference ? nullptr : filter;
    }

    for (auto& row : t.rows)
    {
        if (row.channels != 2)
            continue;
        row.lr = result;
        // Rows take the track's state, since one result stands for all of them.
        row.lrObjectState = t.lrState;
        row.analysed = true;
        if (const auto o = objects.find (row.region); o != objects.end() && o->second.track == track)
            fillSpecInfo (o->second, row);
        if (row.lrPhaseGraphDeg.empty() && curve.applied)
            row.lrPhaseGraphDeg = phaseGraph (curve, 1.0);
        row.lrSpecApplied = hasTaps (filter) && curve.applied;
        row.lrSpecState = frozenSpecState (curve, filter);
    }

    log ("live-in-ara: old saved L/R live result on '" + logName (t.name) + "' delay " + juce::String (result.lag, 3)
         + " smp");
}
} // namespace ksm
