#include "render/RealFft.h"

#include "base/Fft.h"

namespace ksm
{
// The loops work on the complex values as pairs of doubles (the layout
// std::complex guarantees): through std::complex the compiler builds each value
// half by half on the stack and stalls on reading it back whole.

RealFft::RealFft (int size) : length (size), half (size / 2)
{
    work.assign ((size_t) half, cd());
    rev = fftBitReversal ((size_t) half);
    roots = fftUnitRoots ((size_t) length);
    // A first transform on this thread sets up what the transforms keep.
    std::vector<cd> bins ((size_t) half + 1);
    std::vector<double> y ((size_t) length);
    forward (y.data(), length, bins.data());
    inverse (bins.data(), y.data());
}

template <typename T>
void RealFft::load (const T* x, int count) noexcept
{
    // Even and odd samples as one complex signal of half the length.
    double* w = reinterpret_cast<double*> (work.data());
    for (int m = 0; m < half; ++m)
    {
        const int i = 2 * m;
        const size_t to = 2 * (size_t) rev[m];
        w[to] = i < count ? (double) x[i] : 0.0;
        w[to + 1] = i + 1 < count ? (double) x[i + 1] : 0.0;
    }
}

void RealFft::split (cd* bins) noexcept
{
    fftBitReversedInput (work.data(), (size_t) half, false);
    const double* w = reinterpret_cast<const double*> (work.data());
    const double* r = reinterpret_cast<const double*> (roots);
    double* out = reinterpret_cast<double*> (bins);
    for (int k = 0; k <= half; ++k)
    {
        const size_t a = 2 * (size_t) (k & (half - 1)), b = 2 * (size_t) ((half - k) & (half - 1));
        const double er = 0.5 * (w[a] + w[b]), ei = 0.5 * (w[a + 1] - w[b + 1]);
        const double orr = 0.5 * (w[a + 1] + w[b + 1]), oi = -0.5 * (w[a] - w[b]);
        const double wr = k < half ? r[2 * k] : -1.0, wi = k < half ? r[2 * k + 1] : 0.0;
        out[2 * k] = er + wr * orr - wi * oi;
        out[2 * k + 1] = ei + wr * oi + wi * orr;
    }
}

void RealFft::forward (const float* x, int count, cd* bins) noexcept
{
    load (x, count);
    split (bins);
}

void RealFft::forward (const double* x, int count, cd* bins) noexcept
{
    load (x, count);
    split (bins);
}

void RealFft::inverse (const cd* bins, double* y) noexcept
{
    const double* w = inverseUnscaled (bins);
    const double scale = unscaledFactor();
    for (int i = 0; i < length; ++i)
        y[i] = w[i] * scale;
}

const double* RealFft::inverseUnscaled (const cd* bins) noexcept
{
    double* w = reinterpret_cast<double*> (work.data());
    const double* in = reinterpret_cast<const double*> (bins);
    const double* r = reinterpret_cast<const double*> (roots);
    for (int k = 0; k < half; ++k)
    {
        const size_t a = 2 * (size_t) k, b = 2 * (size_t) (half - k);
        const double er = 0.5 * (in[a] + in[b]), ei = 0.5 * (in[a + 1] - in[b + 1]);
        const double dr = 0.5 * (in[a] - in[b]), di = 0.5 * (in[a + 1] + in[b + 1]);
        // The difference times e^(+2πik/N), then times i.
        const double wr = r[2 * k], wi = -r[2 * k + 1];
        const double orr = dr * wr - di * wi, oi = dr * wi + di * wr;
        const size_t to = 2 * (size_t) rev[k];
        w[to] = er - oi;
        w[to + 1] = ei + orr;
    }
    fftBitReversedInput (work.data(), (size_t) half, true);
    return w;
}
} // namespace ksm
