/*
 * Makes the delay curves of neighbouring pieces meet by editing them in place. A first pass
 * stretches curves with knots over their pieces and flattens those that hardly move. A second pass
 * walks the seams from left to right, so a seam reads curves the seam before it may have changed.
 * Depending on source, flatness and jump, it pools both sides, bends one or both towards a target,
 * or leaves them alone.
 */
#include "grouping/DelaySeams.h"

#include <algorithm>
#include <cmath>

namespace ksm
{
namespace
{
    constexpr double kFlatSpan = 0.45;

    double spanOf (const DelayCurve& c)
    {
        if (c.delays.empty())
            return 0.0;
        const auto [lo, hi] = std::minmax_element (c.delays.begin(), c.delays.end());
        return *hi - *lo;
    }

    bool hasKnots (const DelayCurve& c) { return ! c.times.empty() && ! c.delays.empty(); }

    /** Both pieces flat at their length-weighted mean; returns that value. */
    double pool (DynSeg& a, DynSeg& b, double va, double vb)
    {
        // A piece shorter than one sample counts as one, which keeps the divisor positive. Delays
        // of 1.0 over 3000 samples and 1.4 over 1000 pool to 1.1.
        const double la = std::max (a.end - a.start, 1.0), lb = std::max (b.end - b.start, 1.0);
        const double pooled = (va * la + vb * lb) / (la + lb);
        a.curve = flatDelayCurve (a.start, a.end, pooled);
        b.curve = flatDelayCurve (b.start, b.end, pooled);
        return pooled;
    }

    void meet (DynSeg& a, DynSeg& b, double targetA, double targetB, double glide)
    {
        arriveDelay (a.curve, true, a.end, targetA, glide);
        arriveDelay (b.curve, false, b.start, targetB, glide);
    }
} // namespace

void arriveDelay (DelayCurve& curve, bool atEnd, double edge, double target, double glide)
{
    if (! (glide > 0.0) || ! hasKnots (curve))
        return;
    if (atEnd)
        extendDelayHold (curve, curve.times.front(), edge);
    else
        extendDelayHold (curve, edge, curve.times.back());
    // The glide runs between p and the edge. Its value at p is read from the old curve, so the new
    // part joins the kept part without a step.
    const double p = atEnd ? edge - glide : edge + glide;
    const double h = curve.valueAt (p);

    DelayCurve out;
    const auto keep = [&] (bool before) {
        for (size_t i = 0; i < curve.times.size() && i < curve.delays.size(); ++i)
            if (before ? curve.times[i] < p - 1e-6 : curve.times[i] > p + 1e-6)
            {
                out.times.push_back (curve.times[i]);
                out.delays.push_back (curve.delays[i]);
            }
    };
    // Kept knots go in before the glide at an end and after it at a start, so the times stay
    // ascending.
    if (atEnd)
        keep (true);
    for (int k = 0; k <= 8; ++k)
    {
        // Smoothstep is flat at both ends, so the glide starts and stops without a sudden change
        // of slope. At k = 4 both f and s are 0.5, halfway between h and the target.
        const double f = k / 8.0, s = f * f * (3.0 - 2.0 * f);
        out.times.push_back (atEnd ? p + (edge - p) * f : edge + (p - edge) * f);
        out.delays.push_back (atEnd ? h + (target - h) * s : target + (h - target) * s);
    }
    if (! atEnd)
        keep (false);
    curve = std::move (out);
}

void stitchAdjacentDelays (std::vector<DynSeg>& segs, double R, std::vector<std::string>* lines)
{
    if (! (R > 0.0))
        return;
    for (auto& s : segs)
    {
        if (! hasKnots (s.curve))
            continue;
        // Holding the end values out to the piece's bounds comes before the flatness test, which
        // it cannot affect because it adds no new delay values.
        extendDelayHold (s.curve, s.start, s.end);
        if (spanOf (s.curve) <= kFlatSpan)
        {
            auto d = s.curve.delays;
            std::sort (d.begin(), d.end());
            s.curve = flatDelayCurve (s.start, s.end, d[d.size() / 2]);
        }
    }
    if (segs.size() < 2)
        return;

    const double shortGlide = 0.08 * R, longGlide = 0.22 * R;
    const auto note = [lines] (std::string text) {
        if (lines != nullptr)
            lines->push_back (std::move (text));
    };
    for (size_t i = 0; i + 1 < segs.size(); ++i)
    {
        auto &A = segs[i], &B = segs[i + 1];
        const double gap = B.start - A.end;
        // A negative gap is an overlap. At 48000 Hz a seam is skipped above a gap of 24000 samples
        // or beyond an overlap of 2400.
        if (! hasKnots (A.curve) || ! hasKnots (B.curve) || A.displaced || B.displaced || A.polarity != B.polarity
            || gap > 0.5 * R || gap < -0.05 * R)
            continue;

        const double a = A.curve.valueAt (A.end), b = B.curve.valueAt (B.start);
        const double spanA = spanOf (A.curve), spanB = spanOf (B.curve);
        const bool flatA = spanA <= kFlatSpan, flatB = spanB <= kFlatSpan;
        const std::string seam = "same-file join " + std::to_string (i) + ": ";

        if (A.sameSourceNext)
        {
            if (flatA && flatB)
            {
                const double pooled = pool (A, B, a, b);
                if (std::abs (a - b) > 0.05)
                    note (seam + "flat " + std::to_string (a) + " and " + std::to_string (b) + " -> " + std::to_string (pooled));
                continue;
            }
            // Pieces of one recording: the jump may be no larger than the curves move by themselves.
            const double limit = std::max (kFlatSpan, std::max (spanA, spanB));
            // Ends at 10 and 14 with spans of 1 and 2 have a limit of 2. They are moved to 11 and
            // 13, keeping their middle of 12 and their direction. A jump within the limit falls
            // through to the general cases below.
            if (std::abs (a - b) > limit)
            {
                const double c = 0.5 * (a + b), half = 0.5 * limit;
                const double ta = a < b ? c - half : c + half, tb = a < b ? c + half : c - half;
                meet (A, B, ta, tb, longGlide);
                note (seam + "jump " + std::to_string (std::abs (a - b)) + " limited to " + std::to_string (limit) + " ("
                      + std::to_string (ta) + " / " + std::to_string (tb) + ")");
                continue;
            }
        }

        if (flatA && flatB)
        {
            // Flat neighbours 0.3 samples apart are pooled, and at 10 apart both glide to the
            // middle. Beyond 15 neither is changed.
            const double jump = std::abs (a - b);
            if (jump <= kFlatSpan)
                pool (A, B, a, b);
            else if (jump <= 15.0)
            {
                const double c = 0.5 * (a + b);
                meet (A, B, c, c, longGlide);
            }
        }
        else if (flatB)
            arriveDelay (A.curve, true, A.end, b, shortGlide);
        else if (flatA)
            arriveDelay (B.curve, false, B.start, a, shortGlide);
        else
        {
            const double c = 0.5 * (a + b);
            meet (A, B, c, c, shortGlide);
        }
    }
}
} // namespace ksm
