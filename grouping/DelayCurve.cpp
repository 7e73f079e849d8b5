/*
 * Reads, builds, cuts and extends delay curves stored as two parallel lists, one of knot times and
 * one of delays. Reading between knots relies on ascending times, and the functions that add knots
 * add to both lists together to keep them in step.
 */
#include "grouping/DelayCurve.h"

#include <algorithm>
#include <cmath>

namespace ksm
{
double DelayCurve::valueAt (double x) const noexcept
{
    // Only knots present in both lists count, so lists of unequal length are not read past the
    // shorter one.
    const auto n = std::min (times.size(), delays.size());
    if (n == 0)
        return 0.0;
    if (x <= times.front())
        return delays.front();
    if (x >= times[n - 1])
        return delays[n - 1];

    // The exits above leave x strictly between the first and last knot, so k has a neighbour on
    // both sides. The knot at k lies after x and the one before it does not, so even repeated knot
    // times cannot make the divisor zero.
    const auto k = (size_t) (std::upper_bound (times.begin(), times.begin() + (std::ptrdiff_t) n, x) - times.begin());
    const double t0 = times[k - 1], t1 = times[k];
    return delays[k - 1] + (delays[k] - delays[k - 1]) * (x - t0) / (t1 - t0);
}

DelayCurve flatDelayCurve (double t0, double t1, double delay)
{
    DelayCurve c;
    c.times = { t0, t0 < t1 ? t1 : t0 + 1.0 };
    c.delays = { delay, delay };
    return c;
}

DelayCurve sliceDelayCurve (const DelayCurve& curve, double a, double b)
{
    DelayCurve out;
    const auto n = std::min (curve.times.size(), curve.delays.size());
    if (! (a < b) || n == 0)
        return out;

    out.times.push_back (a);
    out.delays.push_back (curve.valueAt (a));
    // The margin keeps old knots from crowding the new ones at a and b.
    for (size_t i = 0; i < n; ++i)
        if (curve.times[i] > a + 1.0 && curve.times[i] < b - 1.0)
        {
            out.times.push_back (curve.times[i]);
            out.delays.push_back (curve.delays[i]);
        }
    out.times.push_back (b);
    out.delays.push_back (curve.valueAt (b));
    return out;
}

double curveStepScatter (const DelayCurve& curve)
{
    const auto& d = curve.delays;
    if (d.size() < 2)
        return 0.0;
    std::vector<double> steps;
    steps.reserve (d.size() - 1);
    for (size_t i = 1; i < d.size(); ++i)
        steps.push_back (std::abs (d[i] - d[i - 1]));
    std::sort (steps.begin(), steps.end());
    // Steps of 1, 2, 5 and 9 give 5, the upper of the two middle values.
    return steps[steps.size() / 2];
}

void extendDelayHold (DelayCurve& curve, double a, double b)
{
    if (curve.times.empty() || curve.delays.empty())
        return;
    if (a < curve.times.front())
    {
        curve.times.insert (curve.times.begin(), a);
        curve.delays.insert (curve.delays.begin(), curve.delays.front());
    }
    if (b > curve.times.back())
    {
        curve.times.push_back (b);
        curve.delays.push_back (curve.delays.back());
    }
}
} // namespace ksm
