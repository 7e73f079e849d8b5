// The time-varying delays of a track's turn: each file's delay curve over its
// pieces, and the left/right curves of stereo objects and files. The curves are
// measured from window delays only; the unification removes the delay curves
// again before the rows are built, so they show in the log and the verdicts.
#include "grouping/RegroupRun.h"

#include "base/Log.h"
#include "base/LogText.h"
#include "grouping/DynamicCurve.h"

#include <algorithm>
#include <map>

namespace ksm
{
namespace
{
    using Windows = std::vector<std::pair<double, double>>;

    /** Sorted by position; a window closer than one sample to the last one kept is dropped
        (one window measured against two reference objects). */
    Windows thinned (Windows w)
    {
        // The stable sort keeps windows at the same position in the order they were collected, so
        // of two such windows the one gathered first is the one kept.
        std::stable_sort (w.begin(), w.end(), [] (const auto& a, const auto& b) { return a.first < b.first; });
        Windows out;
        // Each distance is taken to the last window kept, not to the one just before it. Positions
        // 0, 0.8 and 1.6 therefore keep 0 and 1.6, and a gap of exactly 1.0 is still dropped.
        for (const auto& x : w)
            if (out.empty() || std::abs (x.first - out.back().first) > 1.0)
                out.push_back (x);
        return out;
    }

    DelayCurvePtr shared (DelayCurve c) { return std::make_shared<const DelayCurve> (std::move (c)); }

    /** The piece of a file's curve over [a, b], or a flat one at `delay` when the file has none. */
    DelayCurve pieceOf (const DelayCurve& fileCurve, double a, double b, double delay)
    {
        // A slice can come back empty even when the file's curve has knots, so both cases end in
        // the flat curve at the piece's own delay.
        if (! fileCurve.times.empty())
            if (auto slice = sliceDelayCurve (fileCurve, a, b); ! slice.times.empty())
                return slice;
        return flatDelayCurve (a, b, delay);
    }

    // Largest minus smallest knot delay: knots at 1.5, 3.0 and 2.0 give 1.5. Only the log uses it.
    double knotRange (const DelayCurve& c)
    {
        // Without this test an empty list would make minmax_element return the end iterator, which
        // must not be dereferenced.
        if (c.delays.empty())
            return 0.0;
        const auto [lo, hi] = std::minmax_element (c.delays.begin(), c.delays.end());
        return *hi - *lo;
    }

    /** The object's left/right windows on the timeline: the override list when it holds two
        or more, else the load's; empty when neither does. */
    Windows leftRightWindows (const AlignmentEngine::Source& o)
    {
        // A single override window is not enough to replace the load's list, so the choice rests
        // on the count and not on the list being non-empty.
        const bool override = o.lrWindowDelays.size() >= 2;
        const auto& list = override ? o.lrWindowDelays : o.lrPoints;
        Windows out;
        if (list.size() < 2)
            return out;
        // Only an override marked absolute already holds timeline positions. The other lists count
        // from the object's start, so with a start of 48000 a window at 1000 lands at 49000.
        const double origin = override && o.lrWindowsAbsolute ? 0.0 : (double) o.start;
        for (const auto& [t, lag] : list)
            out.emplace_back (origin + t, lag);
        return out;
    }
} // namespace

// Needs the results that giveObjectResults left on the track's objects: their window delays,
// applied delays and validity. Pieces are grouped by audio file, one curve is measured per file
// over their joint windows, and each piece then takes its own section of it.
void RegroupRun::followDynamicDelay()
{
    std::map<ARAAudioSource*, std::vector<Source*>> files;
    for (const auto* o : turn.trackObjects)
    {
        // An object without the flag loses its curve. A flagged one that lacks a valid delay, two
        // windows or a file joins no group, and its curve is left as it is.
        auto& x = edit (o);
        if (! x.dynamicFlag)
            x.delayCurve = nullptr;
        else if (x.appliedValid && x.windowDelays.size() >= 2 && x.audioSource != nullptr)
            files[x.audioSource].push_back (&x);
    }

    for (const auto& [file, pieces] : files)
    {
        // The span runs from the earliest start to the latest end, so it also covers gaps between
        // the pieces.
        Windows windows;
        double t0 = (double) pieces.front()->start, t1 = (double) (pieces.front()->start + pieces.front()->length);
        for (const auto* p : pieces)
        {
            windows.insert (windows.end(), p->windowDelays.begin(), p->windowDelays.end());
            t0 = std::min (t0, (double) p->start);
            t1 = std::max (t1, (double) (p->start + p->length));
        }

        // The noise is estimated from all the objects of this track that play the file, flagged or
        // not, since more windows give a steadier figure. Fewer than four leave it at -1, meaning
        // no estimate.
        Windows all;
        for (const auto& [region, o] : engine.objects)
            if (o.track == turn.seq && o.audioSource == file && o.windowDelays.size() >= 2)
                all.insert (all.end(), o.windowDelays.begin(), o.windowDelays.end());
        const double noise = all.size() >= 4 ? fileWindowNoise (all) : -1.0;

        // The first piece supplies the static delay and sample rate for the whole file. The flat
        // fallback below uses each piece's own delay instead.
        const auto& first = *pieces.front();
        const auto r = measureDynamicCurve (thinned (std::move (windows)), t0, t1, first.appliedDelay, first.sampleRate, noise);
        const juce::String text = juce::String (r.verdict) + " file in " + juce::String (r.points) + " spread "
                                  + juce::String (r.inputRange, 2) + " -> " + juce::String (r.swing, 2) + " static "
                                  + juce::String (first.appliedDelay, 2);

        for (auto* p : pieces)
        {
            const double a = (double) p->start, b = (double) (p->start + p->length);
            p->delayCurve = shared (pieceOf (r.curve, a, b, p->appliedDelay));
            p->curveNote = text;
        }
        logLine ("   dynamic motion file '" + logName (first.name) + "' pieces " + juce::String ((int) pieces.size()) + " " + text);
    }
}

// Measures one object by itself, so its curve spans just that object. With fewer than two windows
// it returns early and leaves the present curve untouched.
void RegroupRun::followObjectLeftRight (Source& o)
{
    const auto windows = leftRightWindows (o);
    if (windows.empty())
        return;

    double noise = -1.0;
    if (o.audioSource != nullptr)
    {
        // Only override windows of the turn's objects on the same file count here; the load's
        // points do not enter the noise estimate.
        Windows all;
        for (const auto* x : allObjectsOfTurn())
            if (x->audioSource == o.audioSource && x->lrWindowDelays.size() >= 2)
                all.insert (all.end(), x->lrWindowDelays.begin(), x->lrWindowDelays.end());
        if (all.size() >= 4)
            noise = fileWindowNoise (all);
    }

    const double a = (double) o.start, b = (double) (o.start + o.length);
    const auto r = measureDynamicCurve (windows, a, b, o.lr.lag, o.sampleRate, noise);
    // The curve is set in either case, which the log line below relies on when it dereferences it.
    o.lrCurve = shared (r.curve.times.empty() ? flatDelayCurve (a, b, o.lr.lag) : r.curve);

    logLine ("   dynamic L/R '" + logName (o.name) + "' " + r.verdict + " in " + juce::String (r.points) + " kept "
         + juce::String (r.kept) + " dropped " + juce::String (r.outliers) + " spread " + juce::String (r.inputRange, 2) + " -> "
         + juce::String (knotRange (*o.lrCurve), 2) + " level " + juce::String (r.median, 2) + " static "
         + juce::String (o.lr.lag, 2));
}

// The left/right counterpart of followDynamicDelay: two-channel objects are grouped by file, and
// one curve per file is cut into sections for the pieces. It covers all objects of the turn, not
// just those of the track.
void RegroupRun::followDynamicLeftRight()
{
    std::map<ARAAudioSource*, std::vector<Source*>> files;
    for (auto* o : allObjectsOfTurn())
        if (o->audioSource != nullptr && o->channels == 2 && (o->lrWindowDelays.size() >= 2 || o->lrPoints.size() >= 2))
            files[o->audioSource].push_back (o);

    for (const auto& [file, pieces] : files)
    {
        Windows windows;
        double lo = (double) pieces.front()->start, hi = (double) (pieces.front()->start + pieces.front()->length);
        for (const auto* p : pieces)
        {
            // The helper puts each piece's windows on the timeline first; otherwise
            // object-relative positions from different pieces would be mixed in one list.
            const auto w = leftRightWindows (*p);
            windows.insert (windows.end(), w.begin(), w.end());
            lo = std::min (lo, (double) p->start);
            hi = std::max (hi, (double) (p->start + p->length));
        }

        Windows all;
        for (const auto* x : allObjectsOfTurn())
            if (x->audioSource == file && x->lrWindowDelays.size() >= 2)
                all.insert (all.end(), x->lrWindowDelays.begin(), x->lrWindowDelays.end());
        const double noise = all.size() >= 4 ? fileWindowNoise (all) : -1.0;

        const auto& first = *pieces.front();
        const double L0 = first.lr.lag;
        const auto r = measureDynamicCurve (thinned (std::move (windows)), lo, hi, L0, first.sampleRate, noise);
        for (auto* p : pieces)
        {
            // A piece outside the measured curve gets a flat one at its own left/right lag, not at
            // the lag of the first piece.
            const double a = (double) p->start, b = (double) (p->start + p->length);
            p->lrCurve = shared (pieceOf (r.curve, a, b, p->lr.lag));
            p->lrCurveNote = r.verdict;
        }
        logLine ("   dynamic L/R file '" + logName (first.name) + "' pieces " + juce::String ((int) pieces.size()) + " "
             + r.verdict + " spread " + juce::String (r.swing, 2) + " static " + juce::String (L0, 2));
    }
}
} // namespace ksm
