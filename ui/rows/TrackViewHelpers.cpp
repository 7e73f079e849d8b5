/*
 * Picks the object whose spectral graph a track displays, decides which of its two spectrum rows
 * appears, and supplies small note, name and range helpers. The cross-spectral and L/R variants
 * share one selection routine and differ only in the candidate test, state and graph passed to it.
 * An L/R object can then go through lrView, so code that reads the cross-spectral fields works on
 * it unchanged. Nothing is kept between calls.
 */
#include "ui/rows/TrackViewHelpers.h"

#include "base/Language.h"
#include "spectral/PhaseGraph.h"

#include <cstring>

namespace ksm
{
namespace
{
    // An object qualifies by state 1 or 2, or by a non-empty graph whatever its state.
    bool crossCandidate (const ObjectInfo& o)
    {
        return o.specState == 1 || o.specState == 2 || ! o.phaseGraphDeg.empty();
    }

    bool lrCandidate (const ObjectInfo& o)
    {
        return o.channels == 2 && (o.lrSpecState == 1 || o.lrSpecState == 2 || ! o.lrPhaseGraphDeg.empty());
    }

    // Of equally long objects the earlier wins.
    template <typename Pred>
    const ObjectInfo* longest (const std::vector<ObjectInfo>& objects, Pred pred)
    {
        const ObjectInfo* best = nullptr;
        for (const auto& o : objects)
            if (pred (o) && (best == nullptr || o.length > best->length))
                best = &o;
        return best;
    }

    // Tries the chosen object, then the play position, then the states, then a bare graph. The
    // result points into `objects`, so it lasts only while that vector is left unchanged.
    template <typename Cand, typename State, typename Graph>
    const ObjectInfo* shown (const std::vector<ObjectInfo>& objects, const void* id, double t, Cand cand, State state,
                             Graph graph)
    {
        if (id != nullptr)
            for (const auto& o : objects)
                if (o.region == id && cand (o))
                    return &o;
        // The 1 ms margin at both ends keeps an object found when the play position sits on its
        // edge despite rounding.
        if (t >= 0.0)
            if (auto* o = longest (objects, [&] (const ObjectInfo& x)
                                   { return cand (x) && x.start - 0.001 <= t && t <= x.start + x.length + 0.001; }))
                return o;
        // State 1 is exhausted before state 2 is tried, so a 5 s object in state 1 beats a 60 s
        // one in state 2.
        for (int s : { 1, 2 })
            if (auto* o = longest (objects, [&] (const ObjectInfo& x) { return cand (x) && state (x) == s; }))
                return o;
        return longest (objects, [&] (const ObjectInfo& x) { return cand (x) && ! graph (x).empty(); });
    }

    bool groupReference (const TrackState& t) { return t.alignment.isReference && t.alignment.grouped; }
} // namespace

// Group setting -2, a lone track or an ungrouped one each suffices, once there is a stereo result
// in L/R state 2 or 3.
bool lrOnly (const TrackState& t)
{
    return t.araResult && t.stereoCount > 0 && (t.lrState == 2 || t.lrState == 3)
           && (t.settings.groupSetting == -2 || t.trackCount < 2 || ! t.alignment.grouped);
}

const ObjectInfo* specShown (const std::vector<ObjectInfo>& objects, const void* shownId, double playSec)
{
    return shown (objects, shownId, playSec, crossCandidate, [] (const ObjectInfo& o) { return o.specState; },
                  [] (const ObjectInfo& o) -> const std::vector<float>& { return o.phaseGraphDeg; });
}

const ObjectInfo* specShownLR (const std::vector<ObjectInfo>& objects, const void* shownId, double playSec)
{
    return shown (objects, shownId, playSec, lrCandidate, [] (const ObjectInfo& o) { return o.lrSpecState; },
                  [] (const ObjectInfo& o) -> const std::vector<float>& { return o.lrPhaseGraphDeg; });
}

ObjectInfo lrView (const ObjectInfo& o)
{
    // Starting from a full copy keeps the fields not overwritten below, such as region, start and
    // length.
    ObjectInfo v = o;
    v.phaseGraphDeg = o.lrPhaseGraphDeg;
    v.phaseGraphScale = o.lrPhaseGraphScale;
    v.crossCurve = o.lrCurve;
    v.crossFir = o.lrFir;
    v.specAmount = o.lrSpecAmount;
    v.specState = o.lrSpecState;
    v.specApplied = o.lrSpecApplied;
    v.specProfile = o.lrProfile;
    v.specLimitHz = o.lrSpecLimitHz;
    v.specMaxDeg = o.lrSpecMaxDeg;
    v.specMeanDeg = o.lrSpecMeanDeg;
    v.specMaxHz = 0.0;
    v.specCoherence = o.lrSpecCoherence;
    v.bandBeforeDeg = o.lrBandBeforeDeg;
    v.bandAfterDeg = o.lrBandAfterDeg;
    v.bandCoherence = o.lrBandCoherence;
    v.bandGainDb = o.lrBandGainDb;
    v.specGainDb = 0.0;
    return v;
}

bool specRowVisible (const TrackState& t)
{
    if (groupReference (t) || t.settings.removedFromWindow || lrOnly (t))
        return false;
    for (const auto& o : t.rows)
        if (crossCandidate (o))
            return true;
    return false;
}

// Because lrOnly hides the cross-spectral row, the L/R row can still appear for such a track even
// when its objects have cross-spectral results.
bool specRowVisibleLR (const TrackState& t)
{
    if (groupReference (t) || t.stereoCount == 0 || t.settings.removedFromWindow)
        return false;
    bool any = false;
    for (const auto& o : t.rows)
        any = any || lrCandidate (o);
    return any && ! specRowVisible (t);
}

juce::String lrRefNote (const TrackState& t)
{
    if (t.lrReferenceManual && t.stereoCount > 0 && t.lrState == 3)
        return trUi (t.lrReferenceChannel == 2 ? " · опора R" : " · опора L");
    return {};
}

juce::String lrRefTip (const TrackState& t)
{
    if (t.stereoCount <= 0 || t.lrState != 3)
        return {};
    const bool right = t.lrReferenceChannel == 2;
    return trUi ("\nОпорный канал внутри файла: ") + (right ? "R" : "L")
           + trUi (t.lrReferenceManual ? " (выбран вручную), " : " (авто), ")
           + trUi (right ? "L сдвигается к R." : "R сдвигается к L.");
}

// The cut is a byte offset, matching the byte count fromUTF8 takes, so Cyrillic letters before the
// mark do not shift it.
juce::String gluedFileName (const juce::String& name)
{
    // Searched in the raw bytes: most names carry no mark.
    for (const char* mark : { " · склеено", enFor (" · склеено") })
        if (const char* at = std::strstr (name.toRawUTF8(), mark))
            return juce::String::fromUTF8 (name.toRawUTF8(), (int) (at - name.toRawUTF8()));
    return name;
}

void phaseMatch (const ObjectInfo& o, double& before, double& after, double shift, double sampleRate)
{
    ksm::phaseMatch (o.bandBeforeDeg, o.bandAfterDeg, o.bandCoherence, before, after, shift, sampleRate);
}

// With limits 0..10, a view of 8..13 becomes 5..10. A view of -2..13 first becomes 0..15, then
// -5..10, and the last clamp makes it 0..10.
void slideInside (double& lo, double& hi, double min, double max)
{
    if (lo < min)
    {
        hi += min - lo;
        lo = min;
    }
    if (hi > max)
    {
        lo -= hi - max;
        hi = max;
        lo = std::max (lo, min);
    }
}
} // namespace ksm
