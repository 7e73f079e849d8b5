/*
 * Computes a 64-tap delay filter over blocks of samples and builds a table of its kernels for
 * changing fractions. One fixed kernel goes through applyBlock, which picks the AVX2 loop or the
 * shared tapSum at run time; both take the taps in ascending order in double precision. The table
 * is made once, from the same kernel function, and shared by later callers.
 */
#include "render/FractionalDelay.h"

#include "base/VectorOps.h"
#include "render/TapSum.h"

#include <algorithm>
#include <cmath>

#if defined(__x86_64__) || defined(__i386__)
 #include <immintrin.h>
 #define KSM_DELAY_X86 1
#else
 #define KSM_DELAY_X86 0
#endif

namespace ksm
{
void FractionalDelay::kernel (double f, double* taps) noexcept { FractionKernel::taps (f, taps); }

namespace
{
#if KSM_DELAY_X86
    // Multiply then add, not fused: the same roundings as the plain loop. Thirty-two
    // outputs stay in registers while the taps go by, so that eight sums run at once.
    __attribute__ ((target ("avx2"))) void blockAvx (const double* taps, const float* s, float* out, int count,
                                                      int polarity) noexcept
    {
        const double sign = (double) polarity;
        int first = 0;
        for (; first + 32 <= count; first += 32)
        {
            __m256d a0 = _mm256_setzero_pd(), a1 = a0, a2 = a0, a3 = a0, a4 = a0, a5 = a0, a6 = a0, a7 = a0;
            // Tap t of output first + i reads s[first + i + 63 - t], so the pointer starts 63
            // ahead and steps back one sample per tap. A block of count outputs therefore needs
            // count + 63 readable samples from s.
            const float* x = s + first + 63;
            for (int t = 0; t < FractionalDelay::kTaps; ++t, --x)
            {
                const __m256d cv = _mm256_set1_pd (taps[t]);
                a0 = _mm256_add_pd (a0, _mm256_mul_pd (cv, _mm256_cvtps_pd (_mm_loadu_ps (x))));
                a1 = _mm256_add_pd (a1, _mm256_mul_pd (cv, _mm256_cvtps_pd (_mm_loadu_ps (x + 4))));
                a2 = _mm256_add_pd (a2, _mm256_mul_pd (cv, _mm256_cvtps_pd (_mm_loadu_ps (x + 8))));
                a3 = _mm256_add_pd (a3, _mm256_mul_pd (cv, _mm256_cvtps_pd (_mm_loadu_ps (x + 12))));
                a4 = _mm256_add_pd (a4, _mm256_mul_pd (cv, _mm256_cvtps_pd (_mm_loadu_ps (x + 16))));
                a5 = _mm256_add_pd (a5, _mm256_mul_pd (cv, _mm256_cvtps_pd (_mm_loadu_ps (x + 20))));
                a6 = _mm256_add_pd (a6, _mm256_mul_pd (cv, _mm256_cvtps_pd (_mm_loadu_ps (x + 24))));
                a7 = _mm256_add_pd (a7, _mm256_mul_pd (cv, _mm256_cvtps_pd (_mm_loadu_ps (x + 28))));
            }
            alignas (32) double lanes[32];
            _mm256_store_pd (lanes, a0);
            _mm256_store_pd (lanes + 4, a1);
            _mm256_store_pd (lanes + 8, a2);
            _mm256_store_pd (lanes + 12, a3);
            _mm256_store_pd (lanes + 16, a4);
            _mm256_store_pd (lanes + 20, a5);
            _mm256_store_pd (lanes + 24, a6);
            _mm256_store_pd (lanes + 28, a7);
            // The sum is rounded to float only here, once per output, after the sign; rounding
            // earlier would break the match with the plain loop.
            for (int i = 0; i < 32; ++i)
                out[first + i] = (float) (sign * lanes[i]);
        }
        // A count of 70 runs two tiles of 32 and leaves 6 outputs for this call.
        if (first < count)
            tapSum (taps, FractionalDelay::kTaps, s + first, out + first, count - first, sign);
    }
#endif
} // namespace

void FractionalDelay::applyBlock (const double* taps, const float* s, float* out, int count, int polarity) noexcept
{
#if KSM_DELAY_X86
    if (vec::fastKernels())
        return blockAvx (taps, s, out, count, polarity);
#endif
    tapSum (taps, kTaps, s, out, count, (double) polarity);
}

const std::vector<float>& VarDelay::table()
{
    // Initialising a function-local static is guarded by the language, so threads that arrive
    // during the first call wait until the table is complete.
    static const std::vector<float> rows = []
    {
        std::vector<float> t ((size_t) kRows * FractionalDelay::kTaps);
        double k[FractionalDelay::kTaps];
        for (int r = 0; r < kRows; ++r)
        {
            // Row 1024 (f = 1) is the windowed sinc of a whole sample.
            FractionalDelay::kernel ((double) r / 1024.0, k);
            // The kernel is computed in double and rounded once here; row 512 holds f = 0.5.
            for (int tap = 0; tap < FractionalDelay::kTaps; ++tap)
                t[(size_t) r * FractionalDelay::kTaps + (size_t) tap] = (float) k[tap];
        }
        return t;
    }();
    return rows;
}
} // namespace ksm
