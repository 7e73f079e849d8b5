/*
 * Thins a long measurement's windows to a few that carry signal. meanSquare yields a window's
 * level, sharedFullness turns two signals' levels into one fullness per window, and spreadWindows
 * picks by it and returns the picks in their original order.
 */
#include "measure/WindowChoice.h"

#include <algorithm>
#include <cmath>
#include <numeric>

namespace ksm
{
WindowList spreadWindows (const WindowList& windows, const std::vector<double>& fullness, int cap)
{
    if (cap < 1 || windows.size() <= (size_t) cap || fullness.size() != windows.size())
        return windows;

    std::vector<size_t> full, rest;
    for (size_t i = 0; i < windows.size(); ++i)
        (fullness[i] >= kEmptyWindowShare ? full : rest).push_back (i);

    std::vector<size_t> chosen;
    const auto n = (size_t) cap;
    if (full.size() >= n)
    {
        // Evenly over the take: a long take's sections all have their say.
        const double step = n > 1 ? (double) (full.size() - 1) / (double) (n - 1) : 0.0;
        // With 36 full windows and a cap of 12 the step is 35/11, about 3.18, so the picks are 0,
        // 3, 6 and so on to 35. For n above 1 the step is at least 1, so no window is picked
        // twice.
        for (size_t k = 0; k < n; ++k)
            chosen.push_back (full[(size_t) std::lround ((double) k * step)]);
    }
    else
    {
        chosen = full;
        std::stable_sort (rest.begin(), rest.end(), [&] (size_t x, size_t y) { return fullness[x] > fullness[y]; });
        chosen.insert (chosen.end(), rest.begin(), rest.begin() + (std::ptrdiff_t) (n - full.size()));
        // The rest came in by level, so the indices are sorted back into window order.
        std::sort (chosen.begin(), chosen.end());
    }

    WindowList out;
    out.reserve (chosen.size());
    for (const auto i : chosen)
        out.push_back (windows[i]);
    return out;
}

std::vector<double> sharedFullness (const std::vector<double>& a, const std::vector<double>& b)
{
    const auto top = [] (const std::vector<double>& v) { return v.empty() ? 0.0 : *std::max_element (v.begin(), v.end()); };
    const double ta = top (a), tb = top (b);
    std::vector<double> out (std::min (a.size(), b.size()), 0.0);
    if (ta > 0.0 && tb > 0.0)
        for (size_t i = 0; i < out.size(); ++i)
            out[i] = std::min (a[i] / ta, b[i] / tb);
    return out;
}

double meanSquare (const float* x, size_t n) noexcept
{
    double s = 0.0;
    for (size_t i = 0; i < n; ++i)
        s += (double) x[i] * (double) x[i];
    return n > 0 ? s / (double) n : 0.0;
}
} // namespace ksm
