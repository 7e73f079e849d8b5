// Seams: where two pieces of one file meet back to back on the timeline, their
// left/right curves and their delay curves must not jump.
#include "grouping/RegroupRun.h"

#include "base/Log.h"
#include "base/LogText.h"
#include "grouping/DelaySeams.h"

#include <algorithm>
#include <cmath>

namespace ksm
{
namespace
{
    using Source = AlignmentEngine::Source;

    // The curve must hold at least one delay, because the iterators are dereferenced unchecked;
    // joinLeftRightSeams skips empty curves before asking. The limit is strict: delays from 10.0
    // to 10.5 still count as flat, 10.0 to 10.6 vary.
    bool varies (const DelayCurve& c)
    {
        const auto [lo, hi] = std::minmax_element (c.delays.begin(), c.delays.end());
        return *hi - *lo > 0.5;
    }

    /** One segment per object in the given order; neighbours of one audio source are marked. */
    std::vector<DynSeg> segmentsOf (const std::vector<const Source*>& objects, const std::vector<int>& polarities,
                                    const std::vector<DelayCurvePtr>& curves)
    {
        // Segment k belongs to object k, which lets both callers write the finished curves back by
        // index.
        std::vector<DynSeg> segs (objects.size());
        for (size_t k = 0; k < objects.size(); ++k)
        {
            const auto& o = *objects[k];
            auto& s = segs[k];
            s.start = (double) o.start;
            s.end = (double) (o.start + o.length);
            s.polarity = polarities[k];
            // Copied by value, so that stitching edits the segment and not the curve the object
            // still holds. The pointer must not be null; both callers collect only objects that
            // have a curve.
            s.curve = *curves[k];
            // Only the direct successor is compared, so a piece of another file between two pieces
            // breaks the pair. The last segment and objects without an audio source stay unmarked.
            s.sameSourceNext = k + 1 < objects.size() && o.audioSource != nullptr
                               && objects[k + 1]->audioSource == o.audioSource;
        }
        return segs;
    }
} // namespace

// Works on copies of the left/right curves in timeline order: first it evens out pairs that are
// continuous in the file as well, then stitchAdjacentDelays goes over all segments, and last the
// curves are written back.
void RegroupRun::joinLeftRightSeams()
{
    std::vector<const Source*> list;
    for (const auto* o : allObjectsOfTurn())
        if (o->lrCurve != nullptr)
            list.push_back (o);
    if (list.empty())
        return;
    std::stable_sort (list.begin(), list.end(), [] (const Source* a, const Source* b) { return a->start < b->start; });

    std::vector<int> polarities;
    std::vector<DelayCurvePtr> curves;
    for (const auto* o : list)
    {
        polarities.push_back (signOf (o->lr.polarity));
        curves.push_back (o->lrCurve);
    }
    auto segs = segmentsOf (list, polarities, curves);
    for (auto& s : segs)
        s.displaced = false;

    // The first object's rate serves for the whole list. The tolerance is 50 ms, 2400 samples at
    // 48000 Hz.
    const double fs = list.front()->sampleRate;
    const double tol = 0.05 * fs;
    for (size_t i = 0; i + 1 < segs.size(); ++i)
    {
        if (! segs[i].sameSourceNext)
            continue;
        auto& P = segs[i];
        auto& N = segs[i + 1];
        const auto& p = *list[i];
        const auto& q = *list[i + 1];
        // Both conditions are needed: the pieces must touch on the timeline and also continue each
        // other inside the file. Two distant cuts of one file placed side by side are left alone
        // here.
        const bool meet = q.sourceEnd > q.sourceStart && N.end > N.start
                          && std::abs ((double) p.sourceEnd - (double) q.sourceStart) <= tol && std::abs (P.end - N.start) <= tol;
        if (! meet || P.curve.delays.empty() || N.curve.delays.empty())
            continue;

        const double J0 = N.curve.delays.front() - P.curve.delays.back();
        if (varies (P.curve) || varies (N.curve))
        {
            // A jump no larger than the curves' own step scatter, with a floor of 0.05, is left as
            // it is. Beyond that only the two end points move to their mean: 4.0 against 6.0
            // becomes 5.0 on both sides.
            const double S = std::max ({ curveStepScatter (P.curve), curveStepScatter (N.curve), 0.05 });
            if (std::abs (J0) > S)
                P.curve.delays.back() = N.curve.delays.front() = 0.5 * (P.curve.delays.back() + N.curve.delays.front());
        }
        else
        {
            // Both curves are flat, so one value can stand for each: 2.0 and 2.4 both become 2.2
            // over their full length.
            const double M = 0.5 * (P.curve.delays.front() + N.curve.delays.front());
            std::fill (P.curve.delays.begin(), P.curve.delays.end(), M);
            std::fill (N.curve.delays.begin(), N.curve.delays.end(), M);
        }
        const double J1 = N.curve.delays.front() - P.curve.delays.back();
        if (std::abs (J0) > std::abs (J1) + 0.05)
            logLine ("   L/R seam '" + logName (p.name) + "' jump " + juce::String (J0, 2) + " -> " + juce::String (J1, 2)
                 + " (kept inside the curve's own scatter)");
    }

    std::vector<std::string> lines;
    stitchAdjacentDelays (segs, fs, &lines);
    for (const auto& l : lines)
        logLine ("   L/R " + juce::String::fromUTF8 (l.c_str()));
    // The list holds const pointers, so edit gives the writable object. A new curve object
    // replaces the old one instead of changing it in place; the segments are spent after the move.
    for (size_t k = 0; k < list.size(); ++k)
        edit (list[k]).lrCurve = std::make_shared<const DelayCurve> (std::move (segs[k].curve));
}

// The same stitching for the delay curves, but without the evening-out of pairs, and with each
// object's own displaced flag passed on instead of cleared.
void RegroupRun::joinDelaySeams()
{
    auto sorted = turn.trackObjects;
    std::stable_sort (sorted.begin(), sorted.end(), [] (const Source* a, const Source* b) { return a->start < b->start; });

    std::vector<const Source*> list;
    std::vector<int> polarities;
    std::vector<DelayCurvePtr> curves;
    for (const auto* o : sorted)
        if (o->delayCurve != nullptr)
        {
            list.push_back (o);
            // Without a valid applied polarity the segment counts as positive.
            polarities.push_back (o->appliedValid ? signOf (o->appliedPolarity) : 1);
            curves.push_back (o->delayCurve);
        }
    if (list.empty())
        return;

    auto segs = segmentsOf (list, polarities, curves);
    for (size_t k = 0; k < list.size(); ++k)
        segs[k].displaced = list[k]->displaced;

    std::vector<std::string> lines;
    // The rate comes from the first object on the timeline, which need not have a curve itself. It
    // exists, because a filled list implies a filled sorted.
    stitchAdjacentDelays (segs, sorted.front()->sampleRate, &lines);
    for (const auto& l : lines)
        logLine ("   " + juce::String::fromUTF8 (l.c_str()));
    for (size_t k = 0; k < list.size(); ++k)
        edit (list[k]).delayCurve = std::make_shared<const DelayCurve> (std::move (segs[k].curve));
}
} // namespace ksm
