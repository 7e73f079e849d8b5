/*
 * Looks for a periodic swing in a series of positions and values. soloistSwayFit sorts the points,
 * subtracts a running median to remove slow drift, and fits a sine and cosine by least squares for
 * each period in kSwayPeriods. The period explaining most of the remaining variance wins; if none
 * qualifies, the default SwayFit is returned.
 */
#include "grouping/SoloistSway.h"

#include <algorithm>
#include <cmath>

namespace ksm
{
SwayFit soloistSwayFit (std::vector<std::pair<double, double>> w, double R)
{
    SwayFit best;
    // Written so that a NaN rate is refused too.
    if (! (R > 0.0) || w.size() < 8)
        return best;
    std::stable_sort (w.begin(), w.end(), [] (const auto& a, const auto& b) { return a.first < b.first; });
    const double span = (w.back().first - w.front().first) / R;

    const auto n = w.size();
    std::vector<double> r (n);
    std::vector<double> near;
    size_t lo = 0, hi = 0;
    for (size_t i = 0; i < n; ++i)
    {
        // Thanks to the sorting, both window ends only move forward.
        while (w[lo].first < w[i].first - 16.0 * R)
            ++lo;
        while (hi < n && w[hi].first <= w[i].first + 16.0 * R)
            ++hi;
        near.clear();
        for (size_t j = lo; j < hi; ++j)
            near.push_back (w[j].second);
        const auto mid = near.begin() + (std::ptrdiff_t) (near.size() / 2);
        std::nth_element (near.begin(), mid, near.end());
        r[i] = w[i].second - *mid;
    }
    double mean = 0.0;
    for (const double x : r)
        mean += x;
    mean /= (double) n;
    double V = 0.0;
    for (auto& x : r)
    {
        x -= mean;
        V += x * x;
    }
    // Nearly constant values have no variance to explain, and V is a divisor below.
    if (V < 1e-9)
        return best;

    constexpr double twoPi = 6.283185307179586476925286766559;
    for (const double P : kSwayPeriods)
    {
        // The data must cover 1.25 periods: a period of 20 needs a span of 25.
        if (1.25 * P > span)
            continue;
        double ss = 0.0, cc = 0.0, sc = 0.0, rs = 0.0, rc = 0.0;
        for (size_t i = 0; i < n; ++i)
        {
            const double x = twoPi * (w[i].first / R) / P;
            const double s = std::sin (x), c = std::cos (x);
            ss += s * s;
            cc += c * c;
            sc += s * c;
            rs += r[i] * s;
            rc += r[i] * c;
        }
        const double det = ss * cc - sc * sc;
        // Sine and cosine cannot be told apart at these points.
        if (std::abs (det) < 1e-9)
            continue;
        const double a = (rs * cc - rc * sc) / det;
        const double b = (rc * ss - rs * sc) / det;
        double residual = 0.0;
        for (size_t i = 0; i < n; ++i)
        {
            const double x = twoPi * (w[i].first / R) / P;
            const double e = r[i] - (a * std::sin (x) + b * std::cos (x));
            residual += e * e;
        }
        const double amplitude = std::hypot (a, b);
        const double explained = 1.0 - residual / V;
        // On equal fit the earlier period stays.
        if (amplitude >= 1.0 && explained >= 0.35 && explained > best.r2)
            best = { true, amplitude, P, explained, a, b };
    }
    return best;
}
} // namespace ksm
