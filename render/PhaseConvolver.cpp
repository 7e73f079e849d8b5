#include "render/PhaseConvolver.h"

#include "base/Fft.h"
#include "base/VectorOps.h"

#include <algorithm>
#include <cstdint>
#include <cstring>

#if defined(__x86_64__) || defined(__i386__)
 #include <immintrin.h>
 #define KSM_CONV_X86 1
#else
 #define KSM_CONV_X86 0
#endif

namespace ksm
{
PhaseConvolver::PhaseConvolver()
{
    for (auto& s : cache)
    {
        s.taps.assign ((size_t) kTaps, 0.0f);
        s.bins.assign ((size_t) kHalf + 1, cd());
    }
    work.assign ((size_t) kHalf, cd());
    product.assign ((size_t) kHalf + 1, cd());
    result.assign ((size_t) kFftSize, 0.0);
    rev = fftBitReversal ((size_t) kHalf);
    roots = fftUnitRoots ((size_t) kFftSize);
}

namespace
{
    // Outputs are summed in tiles, each output tap by tap in ascending order,
    // in double: a float times a float is exact there, so the only rounding is
    // that of the running sums (fused or not, the same).
    constexpr int kTile = 256;

    void directPortable (const float* taps, const float* z, float* out, int n) noexcept
    {
        double acc[kTile];
        for (int first = 0; first < n; first += kTile)
        {
            const int count = std::min (kTile, n - first);
            std::fill (acc, acc + count, 0.0);
            for (int m = 0; m < PhaseConvolver::kTaps; ++m)
            {
                const double t = taps[m];
                const float* x = z + first + (PhaseConvolver::kTaps - 1) - m;
                for (int i = 0; i < count; ++i)
                    acc[i] += t * (double) x[i];
            }
            for (int i = 0; i < count; ++i)
                out[first + i] = (float) acc[i];
        }
    }

#if KSM_CONV_X86
    __attribute__ ((target ("avx2,fma"))) void directAvx (const float* taps, const float* z, float* out, int n) noexcept
    {
        alignas (32) double acc[kTile];
        for (int first = 0; first < n; first += kTile)
        {
            const int count = std::min (kTile, n - first);
            const int wide = count & ~3;
            std::fill (acc, acc + count, 0.0);
            for (int m = 0; m < PhaseConvolver::kTaps; ++m)
            {
                const double t = taps[m];
                const __m256d tv = _mm256_set1_pd (t);
                const float* x = z + first + (PhaseConvolver::kTaps - 1) - m;
                int i = 0;
                for (; i < wide; i += 4)
                    _mm256_store_pd (acc + i, _mm256_fmadd_pd (tv, _mm256_cvtps_pd (_mm_loadu_ps (x + i)), _mm256_load_pd (acc + i)));
                for (; i < count; ++i)
                    acc[i] += t * (double) x[i];
            }
            for (int i = 0; i < count; ++i)
                out[first + i] = (float) acc[i];
        }
    }
#endif
} // namespace

void PhaseConvolver::direct (const float* taps, const float* z, float* out, int n) noexcept
{
#if KSM_CONV_X86
    if (vec::fastKernels())
        return directAvx (taps, z, out, n);
#endif
    directPortable (taps, z, out, n);
}

// The loops below work on the complex values as pairs of doubles (the layout
// std::complex guarantees): through std::complex the compiler builds each value
// half by half on the stack and stalls on reading it back whole.

void PhaseConvolver::forward (const float* x, int count, cd* bins) noexcept
{
    double* w = reinterpret_cast<double*> (work.data());
    // Even and odd samples as one complex signal of half the length.
    for (int m = 0; m < kHalf; ++m)
    {
        const int i = 2 * m;
        const size_t to = 2 * (size_t) rev[m];
        w[to] = i < count ? (double) x[i] : 0.0;
        w[to + 1] = i + 1 < count ? (double) x[i + 1] : 0.0;
    }
    fftBitReversedInput (work.data(), (size_t) kHalf, false);
    const double* r = reinterpret_cast<const double*> (roots);
    double* out = reinterpret_cast<double*> (bins);
    for (int k = 0; k <= kHalf; ++k)
    {
        const size_t a = 2 * (size_t) (k & (kHalf - 1)), b = 2 * (size_t) ((kHalf - k) & (kHalf - 1));
        const double er = 0.5 * (w[a] + w[b]), ei = 0.5 * (w[a + 1] - w[b + 1]);
        const double orr = 0.5 * (w[a + 1] + w[b + 1]), oi = -0.5 * (w[a] - w[b]);
        const double wr = k < kHalf ? r[2 * k] : -1.0, wi = k < kHalf ? r[2 * k + 1] : 0.0;
        out[2 * k] = er + wr * orr - wi * oi;
        out[2 * k + 1] = ei + wr * oi + wi * orr;
    }
}

void PhaseConvolver::inverse (const cd* bins, double* y) noexcept
{
    double* w = reinterpret_cast<double*> (work.data());
    const double* in = reinterpret_cast<const double*> (bins);
    const double* r = reinterpret_cast<const double*> (roots);
    for (int k = 0; k < kHalf; ++k)
    {
        const size_t a = 2 * (size_t) k, b = 2 * (size_t) (kHalf - k);
        const double er = 0.5 * (in[a] + in[b]), ei = 0.5 * (in[a + 1] - in[b + 1]);
        const double dr = 0.5 * (in[a] - in[b]), di = 0.5 * (in[a + 1] + in[b + 1]);
        // The difference times e^(+2πik/N), then times i.
        const double wr = r[2 * k], wi = -r[2 * k + 1];
        const double orr = dr * wr - di * wi, oi = dr * wi + di * wr;
        const size_t to = 2 * (size_t) rev[k];
        w[to] = er - oi;
        w[to + 1] = ei + orr;
    }
    fftBitReversedInput (work.data(), (size_t) kHalf, true);
    const double scale = 1.0 / (double) kHalf;
    for (int i = 0; i < kFftSize; ++i)
        y[i] = w[i] * scale;
}

const PhaseConvolver::Spectrum& PhaseConvolver::spectrumOf (const float* taps) noexcept
{
    for (const auto& s : cache)
        if (s.valid && std::memcmp (s.taps.data(), taps, sizeof (float) * (size_t) kTaps) == 0)
            return s;
    auto& s = cache[(size_t) nextSlot];
    nextSlot = (nextSlot + 1) % kCached;
    std::memcpy (s.taps.data(), taps, sizeof (float) * (size_t) kTaps);
    forward (taps, kTaps, s.bins.data());
    s.valid = true;
    return s;
}

void PhaseConvolver::transformed (const float* taps, const float* z, float* out, int n) noexcept
{
    if (rev == nullptr || roots == nullptr)
        return direct (taps, z, out, n);
    const auto& h = spectrumOf (taps);
    const int available = n + kTaps - 1;
    for (int first = 0; first < n; first += kHop)
    {
        // Outputs first .. first + kHop - 1 need z[first .. first + kFftSize).
        const int count = std::min (kFftSize, available - first);
        forward (z + first, count, product.data());
        double* p = reinterpret_cast<double*> (product.data());
        const double* f = reinterpret_cast<const double*> (h.bins.data());
        for (int k = 0; k <= kHalf; ++k)
        {
            const double ar = p[2 * k], ai = p[2 * k + 1], br = f[2 * k], bi = f[2 * k + 1];
            p[2 * k] = ar * br - ai * bi;
            p[2 * k + 1] = ar * bi + ai * br;
        }
        inverse (product.data(), result.data());
        const int outputs = std::min (kHop, n - first);
        for (int i = 0; i < outputs; ++i)
            out[first + i] = (float) result[(size_t) (kTaps - 1 + i)];
    }
}
} // namespace ksm
