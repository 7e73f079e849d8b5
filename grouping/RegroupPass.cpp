// The regroup in its first, simple form: groups, references and delays from
// the pair matrix through groupTracks, one delay and polarity per track given
// to all its objects, and the object rows rebuilt. The full decision pass
// (per-object and per-file votes, curves, left/right shifts) replaces it.
#include "engine/AlignmentEngine.h"

#include "grouping/AutoJoinPair.h"
#include "grouping/GroupTracks.h"
#include "base/Log.h"
#include "base/LogText.h"

#include <algorithm>
#include <cmath>

namespace ksm
{
namespace
{
    PairResult bandOf (const RobustResult& r) { return { r.lag, r.polarity, r.similarity, r.sharpness, r.frames }; }

    /** A relation trusted enough to join its tracks by itself. */
    bool joins (const RobustResult& r)
    {
        return r.frames > 0 && ((r.pairClass == pairClasses::kSameSource && ! r.weakPeak) || autoJoinPair (r));
    }

    ObjectInfo rowOf (const EngineSource& o, const TrackState& t, bool waiting)
    {
        ObjectInfo row;
        const double rate = o.sampleRate > 0.0 ? o.sampleRate : 48000.0;
        row.name = o.name;
        row.sourceId = o.sourceId;
        row.start = (double) o.start / rate;
        row.length = (double) o.length / rate;
        row.channels = o.channels;
        row.sourceStart = o.sourceStart;
        row.sourceEnd = o.sourceEnd;
        row.analysed = o.analysed && t.alignment.grouped;
        row.pair = t.pair;
        row.appliedDelay = o.appliedValid ? o.appliedDelay : 0.0;
        row.appliedPolarity = o.appliedPolarity;
        row.trim = o.objectTrimSet ? o.objectTrim : t.settings.handTrim;
        row.objectTrimSet = o.objectTrimSet;
        row.lr = o.lr;
        row.region = o.region;
        row.pending = waiting;
        row.samplesAccessible = o.samplesAccessible;
        row.audioMissing = o.audioMissing;
        row.pieces.push_back ({ o.region, row.start, row.length });
        return row;
    }
} // namespace

void AlignmentEngine::regroupLocked()
{
    jassert (stateLock.isHeldByCurrentThread());

    const int n = (int) trackOrder.size();
    if (n == 0)
        return;
    if (pairMatrix.size() != (size_t) n * (size_t) n)
        pairMatrix.assign ((size_t) n * (size_t) n, RobustResult {});

    std::vector<PairResult> measured ((size_t) n * (size_t) n), joined ((size_t) n * (size_t) n);
    for (size_t k = 0; k < measured.size(); ++k)
    {
        measured[k] = bandOf (pairMatrix[k]);
        joined[k] = measured[k];
        if (! joins (pairMatrix[k]))
            joined[k].similarity = 0.0;
    }

    // Hand-made groups join by themselves; a track set alone or taken out of the window stays alone.
    std::vector<int> forced ((size_t) n, -1);
    std::vector<bool> pinned ((size_t) n, false);
    int inWindow = 0;
    for (int i = 0; i < n; ++i)
    {
        const auto it = tracks.find (trackOrder[(size_t) i]);
        if (it == tracks.end())
        {
            forced[(size_t) i] = 1000000 + i;
            continue;
        }
        const auto& s = it->second.settings;
        if (s.removedFromWindow || s.groupSetting == -2)
            forced[(size_t) i] = 1000000 + i;
        else if (s.groupSetting >= 0)
            forced[(size_t) i] = s.groupSetting;
        pinned[(size_t) i] = s.manualReference;
        inWindow += s.removedFromWindow ? 0 : 1;
    }

    const auto alignment = groupTracks (n, joined, GroupingSettings {}, forced, pinned, measured, {});

    std::vector<int> referenceOf ((size_t) n, -1);
    for (int i = 0; i < n; ++i)
        if (alignment[(size_t) i].isReference)
            for (int j = 0; j < n; ++j)
                if (alignment[(size_t) j].group == alignment[(size_t) i].group)
                    referenceOf[(size_t) j] = i;

    const auto nameOf = [this] (ARARegionSequence* seq)
    {
        const auto it = tracks.find (seq);
        return it != tracks.end() ? it->second.name : juce::String();
    };

    juce::String summary;
    for (int i = 0; i < n; ++i)
    {
        auto* seq = trackOrder[(size_t) i];
        const auto it = tracks.find (seq);
        if (it == tracks.end())
            continue;
        auto& t = it->second;
        const auto& a = alignment[(size_t) i];
        const int ref = referenceOf[(size_t) i];
        const bool member = a.grouped && ! a.isReference && ref >= 0;

        t.alignment = a;
        t.araResult = true;
        t.manualReferenceShown = a.isReference && t.settings.manualReference;
        t.groupSize = inWindow;
        t.referenceName = member ? nameOf (trackOrder[(size_t) ref]) : juce::String();
        t.pair = member ? directedPair (pairMatrix, n, ref, i) : RobustResult {};
        t.delay = member ? a.delay : 0.0;
        t.delayMin = t.delayMax = t.delay;
        t.polarity = member ? a.pol : 1;
        t.delayApplied = member;
        t.inPhase = t.polarity > 0 && std::abs (t.delay) <= 0.25;
        t.viaTrack = member && a.via >= 0 && a.via < n ? trackOrder[(size_t) a.via] : nullptr;
        t.viaValid = t.viaTrack != nullptr;
        t.viaName = t.viaValid ? nameOf (t.viaTrack) : juce::String();

        std::vector<Source*> own;
        for (auto& [region, o] : objects)
            if (o.track == seq)
                own.push_back (&o);
        std::stable_sort (own.begin(), own.end(), [] (const Source* x, const Source* y) { return x->start < y->start; });

        t.fallbackObjects = 0;
        t.measuredObjects = 0;
        bool lrSet = false;
        t.rows.clear();
        for (auto* o : own)
        {
            o->applied = t.pair;
            o->ownApplied = false;
            o->appliedValid = member && o->analysed;
            o->appliedDelay = t.delay;
            o->appliedPolarity = t.polarity;
            t.fallbackObjects += o->appliedValid ? 1 : 0;
            t.measuredObjects += o->analysed ? 1 : 0;
            if (o->channels == 2 && ! lrSet && o->lr.frames > 0)
            {
                t.lrDelay = t.lrDelayMin = t.lrDelayMax = o->lr.lag;
                t.lrPolarity = o->lr.polarity;
                lrSet = true;
            }
            t.rows.push_back (rowOf (*o, t, waitingObjects.count (o->region) != 0));
            fillSpecInfo (*o, t.rows.back());
        }

        summary << "\n      '" << logName (t.name) << "' group " << a.group;
        if (a.isReference)
            summary << (a.grouped ? " reference" : " alone");
        else
            summary << " -> '" << logName (t.referenceName) << "' " << juce::String (t.delay, 2) << " smp pol " << (t.polarity < 0 ? "-1" : "+1")
                    << " sim " << juce::String (t.pair.similarity, 2);
    }

    // A shown live or attack result survives the regroup.
    for (auto& [seq, t] : tracks)
        if (seq != maskPassTrack && t.settings.resultKind > 0 && t.settings.resultKind < 3)
            if (const auto h = holds.find (seq); h != holds.end() && h->second[(size_t) t.settings.resultKind].valid)
                restoreHoldLocked (seq, h->second[(size_t) t.settings.resultKind], nullptr, false);

    if (summary != lastRegroupSummary)
    {
        lastRegroupSummary = summary;
        log ("   regroup: " + juce::String (n) + " track(s)" + summary);
    }
}
} // namespace ksm
