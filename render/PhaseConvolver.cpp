#include "render/PhaseConvolver.h"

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
    product.assign ((size_t) kHalf + 1, cd());
    for (auto& k : kernels)
        k.bins.assign ((size_t) kHalf + 1, cd());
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

const PhaseConvolver::Spectrum& PhaseConvolver::spectrumOf (const float* taps) noexcept
{
    for (const auto& s : cache)
        if (s.valid && std::memcmp (s.taps.data(), taps, sizeof (float) * (size_t) kTaps) == 0)
            return s;
    auto& s = cache[(size_t) nextSlot];
    nextSlot = (nextSlot + 1) % kCached;
    std::memcpy (s.taps.data(), taps, sizeof (float) * (size_t) kTaps);
    fft.forward (taps, kTaps, s.bins.data());
    s.valid = true;
    return s;
}

const std::vector<PhaseConvolver::cd>& PhaseConvolver::kernelSpectrum (const double* kernel, double fraction) noexcept
{
    for (const auto& k : kernels)
        if (k.fraction == fraction)
            return k.bins;
    auto& k = kernels[(size_t) nextKernel];
    nextKernel = (nextKernel + 1) % kCached;
    k.fraction = fraction;
    fft.forward (kernel, 64, k.bins.data());
    return k.bins;
}

void PhaseConvolver::transformedWithKernel (const float* taps, const double* kernel, double fraction, const float* raw,
                                            float* out, int n) noexcept
{
    constexpr int span = kTaps + 63; // taps of the combined filter
    constexpr int hop = kFftSize - (span - 1);
    const auto& h = spectrumOf (taps);
    const auto& g = kernelSpectrum (kernel, fraction);
    const int available = rawLength (n);
    for (int first = 0; first < n; first += hop)
    {
        fft.forward (raw + first, std::min (kFftSize, available - first), product.data());
        double* p = reinterpret_cast<double*> (product.data());
        const double* f = reinterpret_cast<const double*> (h.bins.data());
        const double* d = reinterpret_cast<const double*> (g.data());
        for (int k = 0; k <= kHalf; ++k)
        {
            // (filter · kernel) first, then the signal.
            const double fr = f[2 * k] * d[2 * k] - f[2 * k + 1] * d[2 * k + 1];
            const double fi = f[2 * k] * d[2 * k + 1] + f[2 * k + 1] * d[2 * k];
            const double ar = p[2 * k], ai = p[2 * k + 1];
            p[2 * k] = ar * fr - ai * fi;
            p[2 * k + 1] = ar * fi + ai * fr;
        }
        const double* y = fft.inverseUnscaled (product.data()) + (span - 1);
        const double scale = fft.unscaledFactor();
        const int outputs = std::min (hop, n - first);
        for (int i = 0; i < outputs; ++i)
            out[first + i] = (float) (y[i] * scale);
    }
}

void PhaseConvolver::transformed (const float* taps, const float* z, float* out, int n) noexcept
{
    const auto& h = spectrumOf (taps);
    const int available = n + kTaps - 1;
    for (int first = 0; first < n; first += kHop)
    {
        // Outputs first .. first + kHop - 1 need z[first .. first + kFftSize).
        const int count = std::min (kFftSize, available - first);
        fft.forward (z + first, count, product.data());
        double* p = reinterpret_cast<double*> (product.data());
        const double* f = reinterpret_cast<const double*> (h.bins.data());
        for (int k = 0; k <= kHalf; ++k)
        {
            const double ar = p[2 * k], ai = p[2 * k + 1], br = f[2 * k], bi = f[2 * k + 1];
            p[2 * k] = ar * br - ai * bi;
            p[2 * k + 1] = ar * bi + ai * br;
        }
        const double* y = fft.inverseUnscaled (product.data()) + (kTaps - 1);
        const double scale = fft.unscaledFactor();
        const int outputs = std::min (kHop, n - first);
        for (int i = 0; i < outputs; ++i)
            out[first + i] = (float) (y[i] * scale);
    }
}
} // namespace ksm
