#include "base/VectorOps.h"

#include <atomic>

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
__attribute__ ((target ("avx2,fma"))) double hsum (__m256d v) noexcept
{
    const __m128d lo = _mm256_castpd256_pd128 (v), hi = _mm256_extractf128_pd (v, 1);
    const __m128d s = _mm_add_pd (lo, hi);
    return _mm_cvtsd_f64 (_mm_add_sd (s, _mm_unpackhi_pd (s, s)));
}

__attribute__ ((target ("avx2,fma"))) double dotAvx (const double* a, const double* b, size_t n) noexcept
{
    __m256d s0 = _mm256_setzero_pd(), s1 = s0, s2 = s0, s3 = s0;
    size_t i = 0;
    for (; i + 16 <= n; i += 16)
    {
        s0 = _mm256_fmadd_pd (_mm256_loadu_pd (a + i), _mm256_loadu_pd (b + i), s0);
        s1 = _mm256_fmadd_pd (_mm256_loadu_pd (a + i + 4), _mm256_loadu_pd (b + i + 4), s1);
        s2 = _mm256_fmadd_pd (_mm256_loadu_pd (a + i + 8), _mm256_loadu_pd (b + i + 8), s2);
        s3 = _mm256_fmadd_pd (_mm256_loadu_pd (a + i + 12), _mm256_loadu_pd (b + i + 12), s3);
    }
    for (; i + 4 <= n; i += 4)
        s0 = _mm256_fmadd_pd (_mm256_loadu_pd (a + i), _mm256_loadu_pd (b + i), s0);
    double s = hsum (_mm256_add_pd (_mm256_add_pd (s0, s1), _mm256_add_pd (s2, s3)));
    for (; i < n; ++i)
        s += a[i] * b[i];
    return s;
}

__attribute__ ((target ("avx2,fma"))) double distAvx (const double* a, const double* b, size_t n) noexcept
{
    __m256d s0 = _mm256_setzero_pd(), s1 = s0, s2 = s0, s3 = s0;
    size_t i = 0;
    for (; i + 16 <= n; i += 16)
    {
        const __m256d d0 = _mm256_sub_pd (_mm256_loadu_pd (a + i), _mm256_loadu_pd (b + i));
        const __m256d d1 = _mm256_sub_pd (_mm256_loadu_pd (a + i + 4), _mm256_loadu_pd (b + i + 4));
        const __m256d d2 = _mm256_sub_pd (_mm256_loadu_pd (a + i + 8), _mm256_loadu_pd (b + i + 8));
        const __m256d d3 = _mm256_sub_pd (_mm256_loadu_pd (a + i + 12), _mm256_loadu_pd (b + i + 12));
        s0 = _mm256_fmadd_pd (d0, d0, s0);
        s1 = _mm256_fmadd_pd (d1, d1, s1);
        s2 = _mm256_fmadd_pd (d2, d2, s2);
        s3 = _mm256_fmadd_pd (d3, d3, s3);
    }
    for (; i + 4 <= n; i += 4)
    {
        const __m256d d = _mm256_sub_pd (_mm256_loadu_pd (a + i), _mm256_loadu_pd (b + i));
        s0 = _mm256_fmadd_pd (d, d, s0);
    }
    double s = hsum (_mm256_add_pd (_mm256_add_pd (s0, s1), _mm256_add_pd (s2, s3)));
    for (; i < n; ++i)
    {
        const double d = a[i] - b[i];
        s += d * d;
    }
    return s;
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
        return dotAvx (a, b, n);
#endif
    return dotPlain (a, b, n);
}

double squaredDistance (const double* a, const double* b, size_t n) noexcept
{
#if KSM_VEC_X86
    if (fastKernels())
        return distAvx (a, b, n);
#endif
    return distPlain (a, b, n);
}
} // namespace ksm::vec
