#include "base/VectorOps.h"

#include <algorithm>
#include <atomic>
#include <cmath>

#if defined(__x86_64__) || defined(__i386__)
 #include <immintrin.h>
 #define KSM_VEC_X86 1
#else
 #define KSM_VEC_X86 0
#endif

namespace ksm::vec
{
namespace
{
double dotPlain (const double* a, const double* b, size_t n) noexcept
{
    double s0 = 0.0, s1 = 0.0, s2 = 0.0, s3 = 0.0;
    size_t i = 0;
    for (; i + 4 <= n; i += 4)
    {
        s0 += a[i] * b[i];
        s1 += a[i + 1] * b[i + 1];
        s2 += a[i + 2] * b[i + 2];
        s3 += a[i + 3] * b[i + 3];
    }
    for (; i < n; ++i)
        s0 += a[i] * b[i];
    return (s0 + s1) + (s2 + s3);
}

double distPlain (const double* a, const double* b, size_t n) noexcept
{
    double s0 = 0.0, s1 = 0.0, s2 = 0.0, s3 = 0.0;
    size_t i = 0;
    for (; i + 4 <= n; i += 4)
    {
        const double d0 = a[i] - b[i], d1 = a[i + 1] - b[i + 1], d2 = a[i + 2] - b[i + 2], d3 = a[i + 3] - b[i + 3];
        s0 += d0 * d0;
        s1 += d1 * d1;
        s2 += d2 * d2;
        s3 += d3 * d3;
    }
    for (; i < n; ++i)
    {
        const double d = a[i] - b[i];
        s0 += d * d;
    }
    return (s0 + s1) + (s2 + s3);
}

#if KSM_VEC_X86
#define KSM_AVX __attribute__ ((target ("avx2,fma")))

KSM_AVX inline double hsum (__m256d v) noexcept
{
    const __m128d lo = _mm256_castpd256_pd128 (v), hi = _mm256_extractf128_pd (v, 1);
    const __m128d s = _mm_add_pd (lo, hi);
    return _mm_cvtsd_f64 (_mm_add_sd (s, _mm_unpackhi_pd (s, s)));
}

/** One sum of a kernel: four accumulators over blocks of 16, then steps of 4, then
    the scalar tail. Every kernel below runs each of its sums through exactly these
    steps, so that a sum comes out the same whether computed alone or beside others. */
struct Sum
{
    __m256d s0, s1, s2, s3;
    size_t i = 0;
};

/** a·b (Dot) or (a - b)² (distance) of four values added into s. */
template <bool Dot>
KSM_AVX inline __m256d term (__m256d s, const double* a, const double* b) noexcept
{
    const __m256d x = _mm256_loadu_pd (a), y = _mm256_loadu_pd (b);
    if constexpr (Dot)
        return _mm256_fmadd_pd (x, y, s);
    const __m256d d = _mm256_sub_pd (x, y);
    return _mm256_fmadd_pd (d, d, s);
}

template <bool Dot>
KSM_AVX inline void block (Sum& s, const double* a, const double* b) noexcept
{
    const size_t i = s.i;
    s.s0 = term<Dot> (s.s0, a + i, b + i);
    s.s1 = term<Dot> (s.s1, a + i + 4, b + i + 4);
    s.s2 = term<Dot> (s.s2, a + i + 8, b + i + 8);
    s.s3 = term<Dot> (s.s3, a + i + 12, b + i + 12);
    s.i = i + 16;
}

template <bool Dot>
KSM_AVX inline double finish (Sum& s, const double* a, const double* b, size_t n) noexcept
{
    for (; s.i + 16 <= n;)
        block<Dot> (s, a, b);
    for (; s.i + 4 <= n; s.i += 4)
        s.s0 = term<Dot> (s.s0, a + s.i, b + s.i);
    double r = hsum (_mm256_add_pd (_mm256_add_pd (s.s0, s.s1), _mm256_add_pd (s.s2, s.s3)));
    for (size_t i = s.i; i < n; ++i)
    {
        const double t = Dot ? a[i] * b[i] : (a[i] - b[i]) * (a[i] - b[i]);
        r += t;
    }
    return r;
}

template <bool Dot>
KSM_AVX inline Sum fresh() noexcept
{
    const __m256d z = _mm256_setzero_pd();
    return { z, z, z, z, 0 };
}

template <bool Dot>
KSM_AVX double sumAvx (const double* a, const double* b, size_t n) noexcept
{
    auto s = fresh<Dot>();
    return finish<Dot> (s, a, b, n);
}

/** Three sums over (a[k], b[k], n[k]) at once: the blocks all three have run side
    by side, sharing nothing but the loop, then each sum finishes alone. */
template <bool Dot>
KSM_AVX void threeSumsAvx (const double* const a[3], const double* const b[3], const size_t n[3], double out[3]) noexcept
{
    Sum s[3] = { fresh<Dot>(), fresh<Dot>(), fresh<Dot>() };
    const size_t common = std::min ({ n[0], n[1], n[2] });
    while (s[0].i + 16 <= common)
    {
        block<Dot> (s[0], a[0], b[0]);
        block<Dot> (s[1], a[1], b[1]);
        block<Dot> (s[2], a[2], b[2]);
    }
    for (int k = 0; k < 3; ++k)
        out[k] = finish<Dot> (s[k], a[k], b[k], n[k]);
}
#endif

#if KSM_VEC_X86
// Natural logarithm of four values: x = 2^k·y with y in [√2/2, √2), f = y - 1,
// s = f/(2 + f) and log y = 2·atanh s = f - s·(f - R) with R = Σ 2·z^n/(2n+1)
// (z = s², n = 1..11: the series is cut where its terms fall below 1e-18 of the sum).
constexpr double kLn2Hi = 6.93147180369123816490e-01; // ln 2 with its low 32 bits cleared
constexpr double kLn2Lo = 1.90821492927058770002e-10; // ln 2 - kLn2Hi

KSM_AVX inline __m256d log4 (__m256d v) noexcept
{
    const __m256i bits = _mm256_castpd_si256 (v);
    const __m256i hx = _mm256_srli_epi64 (bits, 32);
    const __m256i m = _mm256_and_si256 (hx, _mm256_set1_epi64x (0xfffff));
    // set when the mantissa is at least √2: y is then halved and k raised
    const __m256i up = _mm256_and_si256 (_mm256_add_epi64 (m, _mm256_set1_epi64x (0x95f64)), _mm256_set1_epi64x (0x100000));
    const __m256i ke = _mm256_add_epi64 (_mm256_sub_epi64 (_mm256_srli_epi64 (hx, 20), _mm256_set1_epi64x (1023)),
                                        _mm256_srli_epi64 (up, 20));
    const __m256i yBits = _mm256_or_si256 (
        _mm256_slli_epi64 (_mm256_or_si256 (m, _mm256_xor_si256 (up, _mm256_set1_epi64x (0x3ff00000))), 32),
        _mm256_and_si256 (bits, _mm256_set1_epi64x (0xffffffff)));
    const __m256d f = _mm256_sub_pd (_mm256_castsi256_pd (yBits), _mm256_set1_pd (1.0));
    const __m256d sv = _mm256_div_pd (f, _mm256_add_pd (_mm256_set1_pd (2.0), f));
    const __m256d z = _mm256_mul_pd (sv, sv);
    // 2/(2n+1) for n = 1..11; Estrin's scheme: short chains side by side rather
    // than one of eleven steps.
    static constexpr double k[12] = { 0.0, 2.0 / 3, 2.0 / 5, 2.0 / 7, 2.0 / 9, 2.0 / 11, 2.0 / 13,
                                      2.0 / 15, 2.0 / 17, 2.0 / 19, 2.0 / 21, 2.0 / 23 };
    const __m256d z2 = _mm256_mul_pd (z, z), z4 = _mm256_mul_pd (z2, z2), z8 = _mm256_mul_pd (z4, z4);
    auto pair = [&z] (int n) KSM_AVX { return _mm256_fmadd_pd (z, _mm256_set1_pd (k[n + 1]), _mm256_set1_pd (k[n])); };
    const __m256d q0 = _mm256_fmadd_pd (z2, pair (3), pair (1));
    const __m256d q1 = _mm256_fmadd_pd (z2, pair (7), pair (5));
    const __m256d q2 = _mm256_fmadd_pd (z2, _mm256_set1_pd (k[11]), pair (9));
    const __m256d r = _mm256_mul_pd (z, _mm256_fmadd_pd (z8, q2, _mm256_fmadd_pd (z4, q1, q0)));
    // k + 2^52 + 2^51 as the bits of a double, minus that double, is k.
    const __m256d dk = _mm256_sub_pd (_mm256_castsi256_pd (_mm256_add_epi64 (ke, _mm256_set1_epi64x (0x4338000000000000))),
                                      _mm256_set1_pd (6755399441055744.0));
    const __m256d inner = _mm256_sub_pd (_mm256_fmsub_pd (sv, _mm256_sub_pd (f, r), _mm256_mul_pd (dk, _mm256_set1_pd (kLn2Lo))), f);
    return _mm256_fmsub_pd (dk, _mm256_set1_pd (kLn2Hi), inner);
}

/** Four values in place; lanes outside the positive normal numbers take std::log. */
KSM_AVX inline void logBlock (const double* x, double* out) noexcept
{
    const __m256d v = _mm256_loadu_pd (x);
    const __m256d ok = _mm256_and_pd (_mm256_cmp_pd (v, _mm256_set1_pd (2.2250738585072014e-308), _CMP_GE_OQ),
                                      _mm256_cmp_pd (v, _mm256_set1_pd (1.7976931348623157e308), _CMP_LE_OQ));
    const int mask = _mm256_movemask_pd (ok);
    if (mask == 0xF)
        return _mm256_storeu_pd (out, log4 (v));
    double tmp[4];
    _mm256_storeu_pd (tmp, log4 (_mm256_blendv_pd (_mm256_set1_pd (1.0), v, ok)));
    for (int j = 0; j < 4; ++j)
        out[j] = (mask >> j) & 1 ? tmp[j] : std::log (x[j]);
}

KSM_AVX void logsAvx (const double* x, double* out, size_t n) noexcept
{
    size_t i = 0;
    for (; i + 4 <= n; i += 4)
        logBlock (x + i, out + i);
    if (i < n)
    {
        // The tail through the same kernel, so that no value depends on its place.
        double in[4] = { 1.0, 1.0, 1.0, 1.0 }, res[4];
        for (size_t j = i; j < n; ++j)
            in[j - i] = x[j];
        logBlock (in, res);
        for (size_t j = i; j < n; ++j)
            out[j] = res[j - i];
    }
}
#endif

std::atomic<bool> portableOnly { false };
} // namespace

bool fastKernels() noexcept
{
#if KSM_VEC_X86
    static const bool yes = __builtin_cpu_supports ("avx2") && __builtin_cpu_supports ("fma");
    return yes && ! portableOnly.load (std::memory_order_relaxed);
#else
    return false;
#endif
}

void usePortableKernels (bool on) noexcept { portableOnly.store (on, std::memory_order_relaxed); }

double dot (const double* a, const double* b, size_t n) noexcept
{
#if KSM_VEC_X86
    if (fastKernels())
        return sumAvx<true> (a, b, n);
#endif
    return dotPlain (a, b, n);
}

double squaredDistance (const double* a, const double* b, size_t n) noexcept
{
#if KSM_VEC_X86
    if (fastKernels())
        return sumAvx<false> (a, b, n);
#endif
    return distPlain (a, b, n);
}

void logs (const double* x, double* out, size_t n) noexcept
{
#if KSM_VEC_X86
    if (fastKernels())
        return logsAvx (x, out, n);
#endif
    for (size_t i = 0; i < n; ++i)
        out[i] = std::log (x[i]);
}

void squaredDistances (const double* a, const double* b, size_t n, size_t count, double* out) noexcept
{
    size_t k = 0;
#if KSM_VEC_X86
    if (fastKernels())
        for (; k + 3 <= count; k += 3)
        {
            const double* as[3] = { a, a, a };
            const double* bs[3] = { b + k, b + k + 1, b + k + 2 };
            const size_t ns[3] = { n, n, n };
            threeSumsAvx<false> (as, bs, ns, out + k);
        }
#endif
    for (; k < count; ++k)
        out[k] = squaredDistance (a, b + k, n);
}

void laggedDots (const double* a, const double* b, size_t m, int lagLo, int lagHi, double* out) noexcept
{
    // Lag l: a[j]·b[j+l] over the j where both lie in [0, m).
    auto range = [m] (int lag, size_t& j0, size_t& len)
    {
        const long lm = static_cast<long> (m);
        const long lo = std::max (0L, -static_cast<long> (lag));
        const long hi = std::min (lm, lm - lag);
        j0 = static_cast<size_t> (lo);
        len = hi > lo ? static_cast<size_t> (hi - lo) : 0;
    };
    int lag = lagLo;
#if KSM_VEC_X86
    if (fastKernels())
        for (; lag + 2 <= lagHi; lag += 3)
        {
            const double* as[3];
            const double* bs[3];
            size_t ns[3];
            for (int k = 0; k < 3; ++k)
            {
                size_t j0 = 0;
                range (lag + k, j0, ns[k]);
                as[k] = a + j0;
                bs[k] = b + static_cast<long> (j0) + lag + k;
            }
            threeSumsAvx<true> (as, bs, ns, out + (lag - lagLo));
        }
#endif
    for (; lag <= lagHi; ++lag)
    {
        size_t j0 = 0, len = 0;
        range (lag, j0, len);
        out[lag - lagLo] = len > 0 ? dot (a + j0, b + static_cast<long> (j0) + lag, len) : 0.0;
    }
}

namespace
{
void firPlain (const float* x, const double* h, int taps, int from, int n, double gain, float* y) noexcept
{
    for (int i = from; i < n; ++i)
    {
        double acc = 0.0;
        const float* base = x + i + taps - 1;
        for (int k = 0; k < taps; ++k)
            acc += h[k] * (double) *(base - k);
        y[i] = (float) (gain * acc);
    }
}

#if KSM_VEC_X86
// Sixteen outputs at a time, each lane summing its taps in the plain loop's order. Built without
// FMA, so that no multiply and add can be fused: every output rounds as in the plain loop.
__attribute__ ((target ("avx2"))) int firAvx (const float* x, const double* h, int taps, int n, double gain, float* y) noexcept
{
    int i = 0;
    const __m256d g = _mm256_set1_pd (gain);
    for (; i + 16 <= n; i += 16)
    {
        __m256d a0 = _mm256_setzero_pd(), a1 = a0, a2 = a0, a3 = a0;
        const float* base = x + i + taps - 1;
        for (int k = 0; k < taps; ++k)
        {
            const __m256d c = _mm256_set1_pd (h[k]);
            const float* p = base - k;
            a0 = _mm256_add_pd (a0, _mm256_mul_pd (c, _mm256_cvtps_pd (_mm_loadu_ps (p))));
            a1 = _mm256_add_pd (a1, _mm256_mul_pd (c, _mm256_cvtps_pd (_mm_loadu_ps (p + 4))));
            a2 = _mm256_add_pd (a2, _mm256_mul_pd (c, _mm256_cvtps_pd (_mm_loadu_ps (p + 8))));
            a3 = _mm256_add_pd (a3, _mm256_mul_pd (c, _mm256_cvtps_pd (_mm_loadu_ps (p + 12))));
        }
        _mm_storeu_ps (y + i, _mm256_cvtpd_ps (_mm256_mul_pd (g, a0)));
        _mm_storeu_ps (y + i + 4, _mm256_cvtpd_ps (_mm256_mul_pd (g, a1)));
        _mm_storeu_ps (y + i + 8, _mm256_cvtpd_ps (_mm256_mul_pd (g, a2)));
        _mm_storeu_ps (y + i + 12, _mm256_cvtpd_ps (_mm256_mul_pd (g, a3)));
    }
    return i;
}
#endif
} // namespace

void firFloat (const float* x, const double* h, int taps, int n, double gain, float* y) noexcept
{
    int from = 0;
#if KSM_VEC_X86
    if (fastKernels())
        from = firAvx (x, h, taps, n, gain, y);
#endif
    firPlain (x, h, taps, from, n, gain, y);
}
} // namespace ksm::vec
