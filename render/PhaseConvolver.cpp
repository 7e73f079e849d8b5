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

void PhaseConvolver::forward (const float* x, int count, cd* bins) noexcept
{
    // Even and odd samples as one complex signal of half the length.
    for (int m = 0; m < kHalf; ++m)
    {
        const int i = 2 * m;
        const double re = i < count ? (double) x[i] : 0.0;
        const double im = i + 1 < count ? (double) x[i + 1] : 0.0;
        work[rev[m]] = cd (re, im);
    }
    fftBitReversedInput (work.data(), (size_t) kHalf, false);
    for (int k = 0; k <= kHalf; ++k)
    {
        const cd zk = work[(size_t) (k % kHalf)];
        const cd zc = std::conj (work[(size_t) ((kHalf - k) % kHalf)]);
        const cd even = 0.5 * (zk + zc);
        const cd odd = cd (0.0, -0.5) * (zk - zc);
        const cd w = k < kHalf ? roots[k] : cd (-1.0, 0.0);
        bins[k] = even + w * odd;
    }
}

void PhaseConvolver::inverse (const cd* bins, double* y) noexcept
{
    for (int k = 0; k < kHalf; ++k)
    {
        const cd a = bins[k], b = std::conj (bins[kHalf - k]);
        const cd even = 0.5 * (a + b);
        const cd odd = 0.5 * (a - b) * std::conj (roots[k]);
        work[rev[k]] = even + cd (0.0, 1.0) * odd;
    }
    fftBitReversedInput (work.data(), (size_t) kHalf, true);
    const double scale = 1.0 / (double) kHalf;
    for (int m = 0; m < kHalf; ++m)
    {
        y[2 * m] = work[(size_t) m].real() * scale;
        y[2 * m + 1] = work[(size_t) m].imag() * scale;
    }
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
        for (int k = 0; k <= kHalf; ++k)
            product[(size_t) k] *= h.bins[(size_t) k];
        inverse (product.data(), result.data());
        const int outputs = std::min (kHop, n - first);
        for (int i = 0; i < outputs; ++i)
            out[first + i] = (float) result[(size_t) (kTaps - 1 + i)];
    }
}
} // namespace ksm
