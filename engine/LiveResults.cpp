// Live and attack results as the project keeps them: the byte forms of heard
// time and of the finished live results older projects carry, the passes that
// measure saved results again after a load, and an older result put on its track.
#include "engine/AlignmentEngine.h"

#include "base/Log.h"
#include "base/LogText.h"
#include "spectral/PhaseGraph.h"

#include <cmath>
#include <cstring>

namespace ksm
{
namespace araLive
{
    namespace
    {
        constexpr juce::int64 kMaxSpans = 1'000'000;
        constexpr juce::int64 kMaxCurveValues = 4096;

        juce::int64 i64At (const juce::uint8* p) noexcept
        {
            juce::uint64 v = 0;
            for (int i = 7; i >= 0; --i)
                v = (v << 8) | p[i];
            return (juce::int64) v;
        }

        double doubleAt (const juce::uint8* p) noexcept
        {
            const auto bits = (juce::uint64) i64At (p);
            double d;
            std::memcpy (&d, &bits, sizeof d);
            return d;
        }

        /** Slot `index` of a record starting at `base`; null when it lies beyond `end`. */
        const juce::uint8* slotAt (const juce::uint8* base, const juce::uint8* end, juce::int64 index) noexcept
        {
            const auto available = (juce::int64) (end - base);
            return index >= 0 && (index + 1) * 8 <= available ? base + index * 8 : nullptr;
        }

        double doubleSlot (const juce::uint8* base, const juce::uint8* end, juce::int64 index) noexcept
        {
            const auto* p = slotAt (base, end, index);
            return p != nullptr ? doubleAt (p) : 0.0;
        }

        juce::int64 intSlot (const juce::uint8* base, const juce::uint8* end, juce::int64 index) noexcept
        {
            const auto* p = slotAt (base, end, index);
            return p != nullptr ? i64At (p) : 0;
        }

        /** Reads a count slot and its values from slot `index` on; false for a count outside
            0..4096. Returns the slot after the list in `next`. */
        template <typename T>
        bool readList (const juce::uint8* base, const juce::uint8* end, juce::int64 index, std::vector<T>& out,
                       juce::int64& next)
        {
            if (slotAt (base, end, index) == nullptr)
            {
                out.clear();
                next = index + 1;
                return true;
            }
            const auto count = intSlot (base, end, index);
            if (count < 0 || count > kMaxCurveValues)
                return false;
            out.assign ((size_t) count, T {});
            for (juce::int64 i = 0; i < count; ++i)
                out[(size_t) i] = (T) doubleSlot (base, end, index + 1 + i);
            next = index + 1 + count;
            return true;
        }
    } // namespace

    void appendI64 (std::vector<juce::uint8>& bytes, juce::int64 value)
    {
        auto v = (juce::uint64) value;
        for (int i = 0; i < 8; ++i, v >>= 8)
            bytes.push_back ((juce::uint8) (v & 0xff));
    }

    void writeMask (std::vector<juce::uint8>& bytes, const HeardMask& mask)
    {
        appendI64 (bytes, mask.all ? 1 : 0);
        appendI64 (bytes, (juce::int64) mask.spans.size());
        for (const auto& [s, e] : mask.spans)
        {
            appendI64 (bytes, s);
            appendI64 (bytes, e);
        }
    }

    bool readMask (const juce::uint8*& cursor, const juce::uint8* end, HeardMask& mask)
    {
        if (cursor == nullptr || end - cursor < 16)
            return false;
        mask.all = i64At (cursor) != 0;
        const auto n = i64At (cursor + 8);
        // A negative count is as damaged as a huge one.
        if (n < 0 || n > kMaxSpans || (juce::int64) (end - cursor - 16) < 16 * n)
            return false;
        mask.spans.clear();
        mask.spans.reserve ((size_t) n);
        const auto* p = cursor + 16;
        for (juce::int64 i = 0; i < n; ++i, p += 16)
            mask.spans.emplace_back (i64At (p), i64At (p + 8));
        cursor = p;
        return true;
    }

    bool readBlob (const juce::uint8*& cursor, const juce::uint8* end, FrozenBlob& blob)
    {
        if (cursor == nullptr || end - cursor < 8)
            return false;
        const auto* base = cursor;
        const auto flags = base[0];
        blob.flagA = (flags & 1) != 0;
        blob.flagB = (flags & 2) != 0;
        blob.carriesResult = (flags & 4) != 0;
        blob.insideFile = (flags & 8) != 0;
        if (! blob.carriesResult)
        {
            cursor = base + 8;
            return true;
        }
        if (end - base < 56)
            return false;

        auto& r = blob.result;
        r.lag = doubleAt (base + 8);
        r.polarity = (int) (juce::int32) (juce::uint32) (juce::uint64) i64At (base + 16);
        r.confidence = doubleAt (base + 24);
        r.similarity = doubleSlot (base, end, 4);
        r.pairClass = (int) (juce::int32) (juce::uint32) (juce::uint64) intSlot (base, end, 5);
        r.weakPeak = intSlot (base, end, 6) != 0;

        auto& c = blob.curve;
        c.applied = intSlot (base, end, 7) != 0;
        c.fs = doubleSlot (base, end, 8);
        c.meanCoherence = doubleSlot (base, end, 9);
        c.maxAbsAngle = doubleSlot (base, end, 10);
        c.gainDb = doubleSlot (base, end, 11);
        c.maxAngleHz = doubleSlot (base, end, 12);
        c.limitHz = doubleSlot (base, end, 13);

        juce::int64 next = 0;
        if (! readList (base, end, 14, c.angles, next))
            return false;
        c.confidentBins = (int) c.angles.size();
        if (! readList (base, end, next, c.profile, next))
            return false;

        const auto consumed = juce::jmin ((juce::int64) (end - base), next * 8);
        cursor = base + consumed;
        return true;
    }

    HeardMask normalisedMask (const HeardMask& mask)
    {
        HeardMask out;
        out.all = mask.all;
        for (const auto& [s, e] : mask.spans)
            out.add (s, e - s);
        return out;
    }
} // namespace araLive

//==============================================================================
void AlignmentEngine::queueSavedSnapsLocked()
{
    jassert (stateLock.isHeldByCurrentThread());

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
        const auto heard = araLive::normalisedMask (snap.heard);
        if (heard.all || ! heard.spans.empty())
            heardMasks[track] = heard;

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
        if (hasTaps (filter) && curve.applied)
            return 1;
        return curve.confidentBins == 0 ? 3 : 2;
    }
} // namespace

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
    t.delay = t.delayMin = t.delayMax = result.lag;
    t.polarity = result.polarity;
    t.trackConfidence = result.confidence;
    t.ownObjects = 0;
    t.fallbackObjects = (int) t.rows.size();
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
        o.crossFir = filter;
        o.lrFir = filter;
        o.crossMeasureKey = 2;
        o.crossAmount = 1.0;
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
        if (const auto o = objects.find (row.region); o != objects.end() && o->second.track == track)
            fillSpecInfo (o->second, row);
        if (row.phaseGraphDeg.empty() && curve.applied)
            row.phaseGraphDeg = phaseGraph (curve, 1.0);
        row.specApplied = hasTaps (filter) && curve.applied;
        row.specState = frozenSpecState (curve, filter);
    }

    log ("live-in-ara: old saved live result on '" + logName (t.name) + "' delay " + juce::String (result.lag, 3)
         + " smp pol " + juce::String (result.polarity));
}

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
    t.lrState = (result.polarity > 0 && std::abs (result.lag) <= 0.25) ? 2 : 3;
    t.lrReferenceChannel = rightIsReference ? 2 : 1;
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
        o.lrAmount = (hasTaps (filter) && curve.applied) ? 1.0 : 0.0;
        o.crossFir = rightIsReference ? filter : nullptr;
        o.lrFir = rightIsReference ? nullptr : filter;
    }

    for (auto& row : t.rows)
    {
        if (row.channels != 2)
            continue;
        row.lr = result;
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
