/*
 * Convolves blocks with a long filter, either as a direct sum or by multiplying spectra. Both
 * transform entry points fetch their filter spectra from small caches and hand them to
 * overlapSave, which does the work piece by piece. They share the caches, the transform and the
 * product workspace, so one object must not run two of them at once.
 */
#include "render/PhaseConvolver.h"

#include "base/VectorOps.h"
#include "render/TapSum.h"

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
    // The storage gets its full size here, so that later calls only overwrite it.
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

#if KSM_CONV_X86
    __attribute__ ((target ("avx2,fma"))) void directAvx (const float* taps, const float* z, float* out, int n) noexcept
    {
        alignas (32) double acc[kTile];
        for (int first = 0; first < n; first += kTile)
        {
            const int count = std::min (kTile, n - first);
            // The largest multiple of 4 in count: 83 outputs give 80 in vectors and 3 in the
            // scalar loop.
            const int wide = count & ~3;
            std::fill (acc, acc + count, 0.0);
            for (int m = 0; m < PhaseConvolver::kTaps; ++m)
            {
                const double t = taps[m];
                const __m256d tv = _mm256_set1_pd (t);
                // Output first + i takes z[first + i + 2048 - m] for tap m, so x moves back one
                // float per tap. That is why the loads from x are unaligned while those from acc
                // are aligned.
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
    tapSum (taps, kTaps, z, out, n, 1.0);
}

const PhaseConvolver::Spectrum& PhaseConvolver::spectrumOf (const float* taps) noexcept
{
    // The taps are compared by content, not by address, so a filter rewritten in place is not
    // served its old spectrum.
    for (const auto& s : cache)
        if (s.valid && std::memcmp (s.taps.data(), taps, sizeof (float) * (size_t) kTaps) == 0)
            return s;
    // Slots are replaced in turn, whether or not they were hit since. The returned reference holds
    // this filter until the fourth miss after this one.
    auto& s = cache[(size_t) nextSlot];
    nextSlot = (nextSlot + 1) % kCached;
    std::memcpy (s.taps.data(), taps, sizeof (float) * (size_t) kTaps);
    fft.forward (taps, kTaps, s.bins.data());
    s.valid = true;
    return s;
}

const std::vector<PhaseConvolver::cd>& PhaseConvolver::kernelSpectrum (const double* kernel, double fraction) noexcept
{
    // Only the fraction is compared, so equal fractions must come with equal kernels. An unfilled
    // entry holds -1, which must therefore not be passed as a fraction.
    for (const auto& k : kernels)
        if (k.fraction == fraction)
            return k.bins;
    auto& k = kernels[(size_t) nextKernel];
    nextKernel = (nextKernel + 1) % kCached;
    k.fraction = fraction;
    fft.forward (kernel, 64, k.bins.data());
    return k.bins;
}

void PhaseConvolver::overlapSave (const float* x, int available, int span, const cd* first, const cd* second, float* out,
                                  int n) noexcept
{
    // The outputs one transform yields: 4096 - 2048 = 2048 for the phase filter alone, 4096 - 2111
    // = 1985 with the kernel.
    const int hop = kFftSize - (span - 1);
    // std::complex guarantees this layout: the real part of bin k at 2k, the imaginary part at 2k
    // + 1.
    const double* f = reinterpret_cast<const double*> (first);
    const double* g = reinterpret_cast<const double*> (second);
    for (int from = 0; from < n; from += hop)
    {
        // Outputs from .. from + hop - 1 need x[from .. from + kFftSize).
        fft.forward (x + from, std::min (kFftSize, available - from), product.data());
        double* p = reinterpret_cast<double*> (product.data());
        for (int k = 0; k <= kHalf; ++k)
        {
            double hr = f[2 * k], hi = f[2 * k + 1];
            if (g != nullptr)
            {
                const double gr = g[2 * k], gi = g[2 * k + 1];
                // Multiplying the two spectra joins both filters into one. The new real part waits
                // in r because the next line still needs the old hr.
                const double r = hr * gr - hi * gi;
                hi = hr * gi + hi * gr;
                hr = r;
            }
            const double ar = p[2 * k], ai = p[2 * k + 1];
            p[2 * k] = ar * hr - ai * hi;
            p[2 * k + 1] = ar * hi + ai * hr;
        }
        // The first span - 1 results are skipped: the transform is circular, and there the end of
        // the piece wraps round into its start.
        const double* y = fft.inverseUnscaled (product.data()) + (span - 1);
        const double scale = fft.unscaledFactor();
        // The last piece may need fewer: 3000 outputs at a hop of 2048 take 2048, then 952.
        const int outputs = std::min (hop, n - from);
        for (int i = 0; i < outputs; ++i)
            out[from + i] = (float) (y[i] * scale);
    }
}

void PhaseConvolver::transformedWithKernel (const float* taps, const double* kernel, double fraction, const float* raw,
                                            float* out, int n) noexcept
{
    // The combined filter has the taps of both: 2049 + 64 - 1.
    overlapSave (raw, rawLength (n), kTaps + 63, spectrumOf (taps).bins.data(), kernelSpectrum (kernel, fraction).data(),
                 out, n);
}

// Reads n + 2048 samples of z, so that the last output still has its full span of taps.
void PhaseConvolver::transformed (const float* taps, const float* z, float* out, int n) noexcept
{
    overlapSave (z, n + kTaps - 1, kTaps, spectrumOf (taps).bins.data(), nullptr, out, n);
}
} // namespace ksm
