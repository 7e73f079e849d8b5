/*
 * Decides whether windowed delay measurements show a real movement over time, and builds a curve
 * if they do. The windows are sorted by time, cleared of outliers and checked for wild steps, then
 * smoothed onto a regular grid. Swing, noise, coherence and length then decide whether that grid
 * is kept. A rejected movement falls back to a flat curve at the static delay when the median lies
 * within 8 samples of it; some early exits set no curve at all.
 */
#include "grouping/DynamicCurve.h"

#include "grouping/SoloistSway.h"

#include <algorithm>
#include <cmath>

namespace ksm
{
namespace
{
    // Takes a copy because nth_element reorders it. The list must not be empty, since the middle
    // element is read unconditionally.
    double upperMedian (std::vector<double> v)
    {
        const auto mid = v.begin() + (std::ptrdiff_t) (v.size() / 2);
        std::nth_element (v.begin(), mid, v.end());
        return *mid;
    }

    void flatAtStatic (DynamicCurveFit& f, double t0, double t1, double staticDelay)
    {
        f.curve = flatDelayCurve (t0, t1, staticDelay);
        f.median = staticDelay;
        f.swing = 0.0;
    }

    /** Drops every window that lies more than 4 samples from the upper median
        of the windows within 1.25 s of it, when there are at least five. */
    std::vector<std::pair<double, double>> rejectOutliers (const std::vector<std::pair<double, double>>& w, double R, int& outliers)
    {
        std::vector<std::pair<double, double>> kept;
        std::vector<double> near;
        // Both bounds only move forward, which works because the caller sorts the windows by time
        // first.
        size_t lo = 0, hi = 0;
        for (size_t i = 0; i < w.size(); ++i)
        {
            while (w[lo].first < w[i].first - 1.25 * R)
                ++lo;
            while (hi < w.size() && w[hi].first <= w[i].first + 1.25 * R)
                ++hi;
            near.clear();
            for (size_t j = lo; j < hi; ++j)
                near.push_back (w[j].second);
            // The window itself counts among the five. With fewer neighbours there is too little
            // to judge by, so it is kept.
            if (near.size() >= 5 && std::abs (w[i].second - upperMedian (near)) > 4.0)
                ++outliers;
            else
                kept.push_back (w[i]);
        }
        return kept;
    }

    /** Gaussian smoothing (sigma 0.45 s, cut at 3 sigma) onto a 0.25 s grid from t0 to t1. */
    DelayCurve smoothOnGrid (const std::vector<std::pair<double, double>>& kept, double t0, double t1, double R)
    {
        DelayCurve c;
        const double sigma = 0.45 * R, reach = 3.0 * sigma, step = 0.25 * R;
        size_t lo = 0;
        for (long long k = 0;; ++k)
        {
            // Multiplying by k avoids the rounding error that repeated adding would build up. The
            // last knot can lie up to a step before t1.
            const double t = t0 + (double) k * step;
            if (! (t <= t1 + 1e-6))
                break;
            while (lo < kept.size() && kept[lo].first < t - reach)
                ++lo;
            double ws = 0.0, wd = 0.0;
            for (size_t j = lo; j < kept.size() && kept[j].first <= t + reach; ++j)
            {
                const double z = (kept[j].first - t) / sigma;
                const double w = std::exp (-0.5 * z * z);
                ws += w;
                wd += w * kept[j].second;
            }
            // A grid point with no window within 1.35 s gets no knot, and reading the curve there
            // interpolates across the gap or holds its end.
            if (ws >= 1e-9)
            {
                c.times.push_back (t);
                c.delays.push_back (wd / ws);
            }
        }
        return c;
    }

    // Neighbours that move together push this up, and jitter pushes it down: deviations of 1, -1,
    // 1, -1 give -3 / 4 = -0.75. Constant delays give 0 instead of dividing by zero.
    double lagOneAutocorrelation (const std::vector<std::pair<double, double>>& kept)
    {
        double mean = 0.0;
        for (const auto& p : kept)
            mean += p.second;
        mean /= (double) kept.size();
        double num = 0.0, den = 0.0;
        for (size_t i = 0; i < kept.size(); ++i)
        {
            const double x = kept[i].second - mean;
            den += x * x;
            if (i + 1 < kept.size())
                num += x * (kept[i + 1].second - mean);
        }
        return den > 1e-12 ? num / den : 0.0;
    }
} // namespace

DynamicCurveFit measureDynamicCurve (std::vector<std::pair<double, double>> w, double t0, double t1, double staticDelay,
                                     double R, double noise)
{
    DynamicCurveFit f;
    // Counted before the cleaning below, so it includes windows that are not finite.
    f.points = (int) w.size();
    // A span or window that is not a number would leave the grid unbounded or the sort undefined.
    w.erase (std::remove_if (w.begin(), w.end(), [] (const auto& p) { return ! std::isfinite (p.first) || ! std::isfinite (p.second); }),
             w.end());
    if (! std::isfinite (t0) || ! std::isfinite (t1) || ! (t1 > t0) || ! (R > 0.0) || w.size() < 3)
    {
        f.verdict = "too few points";
        return f;
    }

    std::stable_sort (w.begin(), w.end(), [] (const auto& a, const auto& b) { return a.first < b.first; });
    const auto [minIt, maxIt] = std::minmax_element (w.begin(), w.end(), [] (const auto& a, const auto& b) { return a.second < b.second; });
    f.inputRange = maxIt->second - minIt->second;

    const auto kept = rejectOutliers (w, R, f.outliers);
    f.kept = (int) kept.size();
    std::vector<double> delays;
    for (const auto& p : kept)
        delays.push_back (p.second);
    // With two windows or fewer the static delay stands in, which makes the deviation 0 and leads
    // to the static curve below.
    f.median = kept.size() > 2 ? upperMedian (delays) : staticDelay;
    const double deviation = std::abs (f.median - staticDelay);

    if (kept.size() < 4)
    {
        if (deviation <= 8.0)
        {
            f.verdict = "too few points, static kept";
            flatAtStatic (f, t0, t1, staticDelay);
        }
        else
        {
            f.verdict = "too few points";
        }
        return f;
    }

    std::vector<double> steps;
    for (size_t i = 1; i < kept.size(); ++i)
        steps.push_back (std::abs (kept[i].second - kept[i - 1].second));
    // When the typical step between successive windows exceeds 6 samples, no curve is set, not
    // even a flat one near the static delay.
    if (upperMedian (steps) > 6.0)
    {
        f.verdict = "too fast";
        return f;
    }

    auto knots = smoothOnGrid (kept, t0, t1, R);
    if (knots.times.empty())
    {
        f.verdict = "no coverage";
        return f;
    }

    const auto [lo, hi] = std::minmax_element (knots.delays.begin(), knots.delays.end());
    f.swing = *hi - *lo;
    const double r1 = lagOneAutocorrelation (kept);
    const double span = kept.back().first - kept.front().first;
    std::vector<double> scatter;
    for (const double d : delays)
        scatter.push_back (std::abs (d - f.median));
    const double ownNoise = upperMedian (scatter);
    // A negative noise means none was supplied, so the windows' own scatter is used alone.
    // Otherwise the larger of the two counts.
    const double level = noise < 0.0 ? ownNoise : std::max (noise, ownNoise);

    bool flatWhenNear = true;
    // With a level of 1.5 a swing of 2.5 is within noise, as the bound is 3. From 12 samples on
    // the swing is no longer put down to noise.
    if (f.swing > 1.0 && f.swing < 12.0 && f.swing <= std::max (1.0, 2.0 * level))
        f.verdict = "within noise";
    else if (f.swing <= 1.0)
    {
        f.verdict = deviation <= 8.0 ? "flat" : "not the static delay";
        flatWhenNear = deviation <= 8.0;
    }
    else if (r1 < 0.4)
        f.verdict = "incoherent";
    else if (span > 60.0 * R && ! soloistSwayFit (kept, R).found && f.swing < 20.0)
        f.verdict = "slow wander";
    else
    {
        f.verdict = "measured";
        f.curve = std::move (knots);
        return f;
    }

    // This replaces the median and swing too. Further from the static delay, the verdict and
    // measured values remain but no curve is set.
    if (flatWhenNear && deviation <= 8.0)
        flatAtStatic (f, t0, t1, staticDelay);
    return f;
}

double fileWindowNoise (const std::vector<std::pair<double, double>>& windows)
{
    std::vector<double> d;
    for (const auto& p : windows)
        if (std::isfinite (p.second))
            d.push_back (p.second);
    if (d.size() < 4)
        return 0.0;
    const double m = upperMedian (d);
    // The scatter is the upper median distance from the upper median: 1, 2, 3 and 10 have the
    // median 3 and distances 2, 1, 0 and 7, which gives 2. One stray window hardly moves it.
    for (auto& x : d)
        x = std::abs (x - m);
    return upperMedian (d);
}
} // namespace ksm
