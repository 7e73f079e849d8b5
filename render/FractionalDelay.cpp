#include "render/FractionalDelay.h"

#include "base/VectorOps.h"

#include <cmath>

#if defined(__x86_64__) || defined(__i386__)
 #include <immintrin.h>
 #define KSM_DELAY_X86 1
#else
 #define KSM_DELAY_X86 0
#endif

namespace ksm
{
void FractionalDelay::kernel (double f, double* taps) noexcept
{
    if (f == 0.0)
    {
        for (int t = 0; t < kTaps; ++t)
            taps[t] = t == kCentre ? 1.0 : 0.0;
        return;
    }
    for (int t = 0; t < kTaps; ++t)
    {
        const double u = (double) (t - kCentre) - f;
        const double sinc = std::abs (u) < 1e-12 ? 1.0 : std::sin (M_PI * u) / (M_PI * u);
        const double r = u / 32.0;
        const double w = std::abs (r) < 1.0 ? bessel0 (8.0 * std::sqrt (1.0 - r * r)) / kI0Beta : 0.0;
        taps[t] = sinc * w;
    }
}

namespace
{
    double applyPortable (const double* taps, const float* s) noexcept
    {
        double sum = 0.0;
        for (int t = 0; t < FractionalDelay::kTaps; ++t)
            sum += taps[t] * (double) s[63 - t];
        return sum;
    }

#if KSM_DELAY_X86
    __attribute__ ((target ("avx2,fma"))) double applyAvx (const double* taps, const float* s) noexcept
    {
        // Reversed in blocks of four: taps t..t+3 meet s[60-t..63-t] backwards.
        __m256d acc0 = _mm256_setzero_pd(), acc1 = _mm256_setzero_pd();
        for (int t = 0; t < 64; t += 8)
        {
            const __m256d x0 = _mm256_permute4x64_pd (_mm256_cvtps_pd (_mm_loadu_ps (s + 60 - t)), 0x1b);
            const __m256d x1 = _mm256_permute4x64_pd (_mm256_cvtps_pd (_mm_loadu_ps (s + 56 - t)), 0x1b);
            acc0 = _mm256_fmadd_pd (_mm256_loadu_pd (taps + t), x0, acc0);
            acc1 = _mm256_fmadd_pd (_mm256_loadu_pd (taps + t + 4), x1, acc1);
        }
        const __m256d acc = _mm256_add_pd (acc0, acc1);
        const __m128d lo = _mm256_castpd256_pd128 (acc), hi = _mm256_extractf128_pd (acc, 1);
        const __m128d pair = _mm_add_pd (lo, hi);
        return _mm_cvtsd_f64 (_mm_add_sd (pair, _mm_unpackhi_pd (pair, pair)));
    }
#endif
} // namespace

double FractionalDelay::apply (const double* taps, const float* s) noexcept
{
#if KSM_DELAY_X86
    if (vec::fastKernels())
        return applyAvx (taps, s);
#endif
    return applyPortable (taps, s);
}

const std::vector<float>& VarDelay::table()
{
    static const std::vector<float> rows = []
    {
        std::vector<float> t ((size_t) kRows * FractionalDelay::kTaps);
        double k[FractionalDelay::kTaps];
        for (int r = 0; r < kRows; ++r)
        {
            // Row 1024 (f = 1) is the windowed sinc of a whole sample.
            FractionalDelay::kernel ((double) r / 1024.0, k);
            for (int tap = 0; tap < FractionalDelay::kTaps; ++tap)
                t[(size_t) r * FractionalDelay::kTaps + (size_t) tap] = (float) k[tap];
        }
        return t;
    }();
    return rows;
}
} // namespace ksm
