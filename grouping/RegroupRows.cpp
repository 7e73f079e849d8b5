// The window's rows of a track, one per object in time order, with what the
// pass decided for it. Gluing the pieces of one recording into one row, and the
// left/right figures of stereo rows, come with the left/right stages.
#include "grouping/RegroupRun.h"

#include <algorithm>

namespace ksm
{
void RegroupRun::buildRows()
{
    auto& t = *turn.t;
    const auto* ref = stateOf (turn.ref);
    t.referenceName = ref != nullptr && turn.ref != turn.i ? ref->name : juce::String();
    int shown = 0;
    for (int k = 0; k < n; ++k)
        if (const auto* s = stateOf (k); s == nullptr || ! s->settings.removedFromWindow)
            ++shown;
    t.groupSize = shown;

    std::vector<const Source*> own;
    for (const auto& [region, object] : engine.objects)
        if (object.track == turn.seq)
            own.push_back (&object);
    std::stable_sort (own.begin(), own.end(), [] (const Source* x, const Source* y) { return x->start < y->start; });

    t.rows.clear();
    t.measuredObjects = 0;
    for (const auto* o : own)
    {
        ObjectInfo row;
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
        if (t.crossCheckKind >= 0 && o->appliedValid)
            row.pair.weakPeak = false;
        row.ownApplied = o->ownApplied;
        row.appliedDelay = o->appliedValid ? o->appliedDelay : 0.0;
        row.appliedPolarity = o->appliedPolarity;
        row.trim = (float) engine.trimOfLocked (o->objectTrimSet, t, o->objectTrim);
        row.objectTrimSet = o->objectTrimSet;
        row.lr = o->lr;
        row.trackRejectedOwn = o->trackRejectedOwn;
        row.pooled = o->pooled;
        row.displaced = o->displaced;
        row.curveNote = o->curveNote;
        row.region = o->region;
        row.pending = engine.waitingObjects.count (o->region) != 0;
        row.samplesAccessible = o->samplesAccessible;
        row.audioMissing = o->audioMissing;
        row.pieces.push_back ({ o->region, row.start, row.length });
        engine.fillSpecInfo (*o, row);
        t.rows.push_back (std::move (row));
        t.measuredObjects += o->analysed ? 1 : 0;
    }
    t.spread = t.delayApplied ? t.delayMax - t.delayMin : 0.0;
}
} // namespace ksm
