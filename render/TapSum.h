#pragma once

#include <algorithm>

namespace ksm
{
/** out[i] = scale · Σ t of taps[t] · s[i + tapCount - 1 - t] for i < count:
    products and sums in double, the taps of every output in ascending order,
    worked tap by tap over tiles of outputs. The plain form of the delay's
    kernel and of the phase filter's direct sum. Any thread; no allocation. */
template <typename Tap>
void tapSum (const Tap* taps, int tapCount, const float* s, float* out, int count, double scale) noexcept
{
    constexpr int kTile = 256;
    double acc[kTile];
    for (int first = 0; first < count; first += kTile)
    {
        const int n = std::min (kTile, count - first);
        std::fill (acc, acc + n, 0.0);
        for (int t = 0; t < tapCount; ++t)
        {
            const double c = (double) taps[t];
            const float* x = s + first + (tapCount - 1) - t;
            for (int i = 0; i < n; ++i)
                acc[i] += c * (double) x[i];
        }
        for (int i = 0; i < n; ++i)
            out[first + i] = (float) (scale * acc[i]);
    }
}
} // namespace ksm
