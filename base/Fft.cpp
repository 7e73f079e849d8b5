#include "base/Fft.h"

#include "base/VectorOps.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <cmath>
#include <cstdint>
#include <memory>
#include <mutex>

#if defined(__x86_64__) || defined(__i386__)
 #include <immintrin.h>
 #define KSM_FFT_X86 1
#else
 #define KSM_FFT_X86 0
#endif

namespace ksm
{
namespace
{
using cd = std::complex<double>;

/** Largest span whose first passes run depth-first, so that they stay in cache. */
constexpr size_t kBlockSpan = 4096;

/** One radix-4 pass (two radix-2 stages of spans 2m and 4m), forward twiddles. */
struct Pass
{
    size_t m = 0;
    std::vector<cd> w1; // e^(-2πi·j/(2m)), j < m
    std::vector<cd> w2; // e^(-2πi·j/(4m)), j < m
};

/** Everything a transform of one power-of-two size needs; immutable once built. */
struct Plan
{
    size_t size = 0;
    bool radix2First = false;       // log2(size) odd: one plain stage of span 2 first
    std::vector<Pass> passes;       // in order of growing m
    size_t blockedPasses = 0;       // the first passes run per block of blockSpan
    size_t blockSpan = 0;
    std::vector<std::uint32_t> swaps; // bit-reversal pairs (i, rev(i)), i < rev(i)
    std::vector<std::uint32_t> rev;   // rev(i) for every i
    int tileBits = 0;                 // index = [a: tileBits][b: midBits][c: tileBits]
    int midBits = 0;
    std::vector<std::uint32_t> revTile; // rev over tileBits
    std::vector<std::uint32_t> revMid;  // rev over midBits
    std::vector<cd> half;           // e^(-2πi·k/size), k < size/2
};

cd unitRoot (size_t k, size_t n)
{
    // Exact quarter points keep the table free of cos(π/2) residue.
    if (k == 0)
        return { 1.0, 0.0 };
    if (4 * k == n)
        return { 0.0, -1.0 };
    if (2 * k == n)
        return { -1.0, 0.0 };
    if (4 * k == 3 * n)
        return { 0.0, 1.0 };
    const double theta = -2.0 * M_PI * static_cast<double> (k) / static_cast<double> (n);
    return { std::cos (theta), std::sin (theta) };
}

std::vector<std::uint32_t> reversalTable (int bits)
{
    const size_t n = size_t { 1 } << bits;
    std::vector<std::uint32_t> r (n, 0);
    for (size_t i = 0; i < n; ++i)
    {
        size_t v = 0;
        for (int b = 0; b < bits; ++b)
            if ((i >> b) & 1u)
                v |= size_t { 1 } << (bits - 1 - b);
        r[i] = static_cast<std::uint32_t> (v);
    }
    return r;
}

std::unique_ptr<Plan> makePlan (int log2n)
{
    auto p = std::make_unique<Plan>();
    const size_t n = size_t { 1 } << log2n;
    p->size = n;
    p->radix2First = (log2n % 2) != 0;

    for (size_t m = p->radix2First ? 2 : 1; 4 * m <= n; m *= 4)
    {
        Pass pass;
        pass.m = m;
        pass.w1.resize (m);
        pass.w2.resize (m);
        for (size_t j = 0; j < m; ++j)
        {
            pass.w1[j] = unitRoot (j, 2 * m);
            pass.w2[j] = unitRoot (j, 4 * m);
        }
        p->passes.push_back (std::move (pass));
    }

    p->blockSpan = std::min (n, kBlockSpan);
    while (p->blockedPasses < p->passes.size() && 4 * p->passes[p->blockedPasses].m <= p->blockSpan)
        ++p->blockedPasses;
    if (p->blockedPasses > 0)
        p->blockSpan = std::max (p->blockSpan, 4 * p->passes[p->blockedPasses - 1].m);

    p->rev.assign (n, 0);
    for (size_t i = 1, j = 0; i < n; ++i)
    {
        size_t bit = n >> 1;
        for (; j & bit; bit >>= 1)
            j ^= bit;
        j ^= bit;
        p->rev[i] = static_cast<std::uint32_t> (j);
        if (i < j)
        {
            p->swaps.push_back (static_cast<std::uint32_t> (i));
            p->swaps.push_back (static_cast<std::uint32_t> (j));
        }
    }

    p->tileBits = std::min (4, log2n / 2);
    p->midBits = log2n - 2 * p->tileBits;
    p->revTile = reversalTable (p->tileBits);
    p->revMid = reversalTable (p->midBits);

    p->half.resize (n / 2);
    for (size_t k = 0; k < n / 2; ++k)
        p->half[k] = unitRoot (k, n);
    return p;
}

constexpr int kMaxLog2 = 31;

/** Plans are built once per size and kept for the process; lookups take no lock. */
const Plan& planFor (int log2n)
{
    static std::array<std::atomic<const Plan*>, kMaxLog2 + 1> cache {};
    static std::mutex buildLock;
    static std::array<std::unique_ptr<Plan>, kMaxLog2 + 1> owned;

    if (const Plan* p = cache[static_cast<size_t> (log2n)].load (std::memory_order_acquire))
        return *p;

    const std::lock_guard<std::mutex> lock (buildLock);
    if (const Plan* p = cache[static_cast<size_t> (log2n)].load (std::memory_order_acquire))
        return *p;
    owned[static_cast<size_t> (log2n)] = makePlan (log2n);
    const Plan* p = owned[static_cast<size_t> (log2n)].get();
    cache[static_cast<size_t> (log2n)].store (p, std::memory_order_release);
    return *p;
}

int log2Exact (size_t n) noexcept
{
    if (n == 0 || (n & (n - 1)) != 0)
        return -1;
    int l = 0;
    while ((size_t { 1 } << l) < n)
        ++l;
    return l;
}

//==============================================================================
// Portable kernels.

template <bool Inv>
inline cd mulW (cd x, cd w) noexcept
{
    const double xr = x.real(), xi = x.imag(), wr = w.real(), wi = Inv ? -w.imag() : w.imag();
    return { xr * wr - xi * wi, xr * wi + xi * wr };
}

/** Multiplies by W_4 (-i forward, +i inverse). */
template <bool Inv>
inline cd rotQuarter (cd x) noexcept
{
    return Inv ? cd (-x.imag(), x.real()) : cd (x.imag(), -x.real());
}

void radix2Span2 (cd* x, size_t n) noexcept
{
    for (size_t i = 0; i < n; i += 2)
    {
        const cd a = x[i], b = x[i + 1];
        x[i] = a + b;
        x[i + 1] = a - b;
    }
}

template <bool Inv>
void radix4First (cd* x, size_t n) noexcept
{
    for (size_t i = 0; i < n; i += 4)
    {
        const cd b0 = x[i] + x[i + 1], b1 = x[i] - x[i + 1];
        const cd b2 = x[i + 2] + x[i + 3], b3 = x[i + 2] - x[i + 3];
        const cd v = rotQuarter<Inv> (b3);
        x[i] = b0 + b2;
        x[i + 2] = b0 - b2;
        x[i + 1] = b1 + v;
        x[i + 3] = b1 - v;
    }
}

template <bool Inv>
void radix4Scalar (cd* x, size_t n, const Pass& p) noexcept
{
    const size_t m = p.m;
    for (size_t blk = 0; blk < n; blk += 4 * m)
    {
        cd* x0 = x + blk;
        cd* x1 = x0 + m;
        cd* x2 = x1 + m;
        cd* x3 = x2 + m;
        for (size_t j = 0; j < m; ++j)
        {
            const cd w1 = p.w1[j], w2 = p.w2[j];
            const cd t = mulW<Inv> (x1[j], w1);
            const cd t2 = mulW<Inv> (x3[j], w1);
            const cd b0 = x0[j] + t, b1 = x0[j] - t;
            const cd b2 = x2[j] + t2, b3 = x2[j] - t2;
            const cd u = mulW<Inv> (b2, w2);
            const cd v = rotQuarter<Inv> (mulW<Inv> (b3, w2));
            x0[j] = b0 + u;
            x2[j] = b0 - u;
            x1[j] = b1 + v;
            x3[j] = b1 - v;
        }
    }
}

//==============================================================================
// AVX2 + FMA kernels: two complex values per register.

#if KSM_FFT_X86
template <bool Inv>
__attribute__ ((target ("avx2,fma"))) inline __m256d mulAvx (__m256d x, __m256d w) noexcept
{
    const __m256d wr = _mm256_movedup_pd (w);
    const __m256d wi = _mm256_permute_pd (w, 0xF);
    const __m256d xs = _mm256_permute_pd (x, 0x5);
    if constexpr (Inv)
        return _mm256_fmsubadd_pd (x, wr, _mm256_mul_pd (xs, wi));
    else
        return _mm256_fmaddsub_pd (x, wr, _mm256_mul_pd (xs, wi));
}

template <bool Inv>
__attribute__ ((target ("avx2,fma"))) inline __m256d rotAvx (__m256d x) noexcept
{
    const __m256d xs = _mm256_permute_pd (x, 0x5);
    // forward: (re, im)·(-i) = (im, -re); inverse: (-im, re)
    const __m256d sign = Inv ? _mm256_set_pd (0.0, -0.0, 0.0, -0.0) : _mm256_set_pd (-0.0, 0.0, -0.0, 0.0);
    return _mm256_xor_pd (xs, sign);
}

template <bool Inv>
__attribute__ ((target ("avx2,fma"))) void radix4Avx (cd* x, size_t n, const Pass& p) noexcept
{
    const size_t m = p.m; // at least 2
    auto* w1p = reinterpret_cast<const double*> (p.w1.data());
    auto* w2p = reinterpret_cast<const double*> (p.w2.data());
    for (size_t blk = 0; blk < n; blk += 4 * m)
    {
        auto* x0 = reinterpret_cast<double*> (x + blk);
        auto* x1 = x0 + 2 * m;
        auto* x2 = x1 + 2 * m;
        auto* x3 = x2 + 2 * m;
        for (size_t j = 0; j < 2 * m; j += 4)
        {
            const __m256d w1 = _mm256_loadu_pd (w1p + j);
            const __m256d w2 = _mm256_loadu_pd (w2p + j);
            const __m256d a0 = _mm256_loadu_pd (x0 + j);
            const __m256d a2 = _mm256_loadu_pd (x2 + j);
            const __m256d t = mulAvx<Inv> (_mm256_loadu_pd (x1 + j), w1);
            const __m256d t2 = mulAvx<Inv> (_mm256_loadu_pd (x3 + j), w1);
            const __m256d b0 = _mm256_add_pd (a0, t), b1 = _mm256_sub_pd (a0, t);
            const __m256d b2 = _mm256_add_pd (a2, t2), b3 = _mm256_sub_pd (a2, t2);
            const __m256d u = mulAvx<Inv> (b2, w2);
            const __m256d v = rotAvx<Inv> (mulAvx<Inv> (b3, w2));
            _mm256_storeu_pd (x0 + j, _mm256_add_pd (b0, u));
            _mm256_storeu_pd (x2 + j, _mm256_sub_pd (b0, u));
            _mm256_storeu_pd (x1 + j, _mm256_add_pd (b1, v));
            _mm256_storeu_pd (x3 + j, _mm256_sub_pd (b1, v));
        }
    }
}

template <bool Inv>
__attribute__ ((target ("avx2,fma"))) inline __m256d scaledAvx (__m256d v, __m256d sc) noexcept
{
    if constexpr (Inv)
        return _mm256_mul_pd (v, sc);
    else
        return v;
}

template <bool Inv>
__attribute__ ((target ("avx2,fma"))) void radix4AvxInto (cd* dst, const cd* src, size_t n, const Pass& p,
                                                           double scale) noexcept
{
    const size_t m = p.m; // at least 2
    const __m256d sc = _mm256_set1_pd (scale);
    auto* w1p = reinterpret_cast<const double*> (p.w1.data());
    auto* w2p = reinterpret_cast<const double*> (p.w2.data());
    for (size_t blk = 0; blk < n; blk += 4 * m)
    {
        auto* s0 = reinterpret_cast<const double*> (src + blk);
        auto* d0 = reinterpret_cast<double*> (dst + blk);
        const size_t q = 2 * m;
        for (size_t j = 0; j < 2 * m; j += 4)
        {
            const __m256d w1 = _mm256_loadu_pd (w1p + j);
            const __m256d w2 = _mm256_loadu_pd (w2p + j);
            const __m256d a0 = _mm256_loadu_pd (s0 + j);
            const __m256d a2 = _mm256_loadu_pd (s0 + 2 * q + j);
            const __m256d t = mulAvx<Inv> (_mm256_loadu_pd (s0 + q + j), w1);
            const __m256d t2 = mulAvx<Inv> (_mm256_loadu_pd (s0 + 3 * q + j), w1);
            const __m256d b0 = _mm256_add_pd (a0, t), b1 = _mm256_sub_pd (a0, t);
            const __m256d b2 = _mm256_add_pd (a2, t2), b3 = _mm256_sub_pd (a2, t2);
            const __m256d u = mulAvx<Inv> (b2, w2);
            const __m256d v = rotAvx<Inv> (mulAvx<Inv> (b3, w2));
            _mm256_storeu_pd (d0 + j, scaledAvx<Inv> (_mm256_add_pd (b0, u), sc));
            _mm256_storeu_pd (d0 + 2 * q + j, scaledAvx<Inv> (_mm256_sub_pd (b0, u), sc));
            _mm256_storeu_pd (d0 + q + j, scaledAvx<Inv> (_mm256_add_pd (b1, v), sc));
            _mm256_storeu_pd (d0 + 3 * q + j, scaledAvx<Inv> (_mm256_sub_pd (b1, v), sc));
        }
    }
}

bool haveAvx2() noexcept { return vec::fastKernels(); }
#endif

/** One radix-4 pass from src into dst (m ≥ 2), leaving src as it was. */
template <bool Inv>
void radix4ScalarInto (cd* dst, const cd* src, size_t n, const Pass& p, double scale) noexcept
{
    const size_t m = p.m;
    const double sc = Inv ? scale : 1.0;
    for (size_t blk = 0; blk < n; blk += 4 * m)
        for (size_t j = 0; j < m; ++j)
        {
            const cd* s0 = src + blk + j;
            const cd w1 = p.w1[j], w2 = p.w2[j];
            const cd t = mulW<Inv> (s0[m], w1);
            const cd t2 = mulW<Inv> (s0[3 * m], w1);
            const cd b0 = s0[0] + t, b1 = s0[0] - t;
            const cd b2 = s0[2 * m] + t2, b3 = s0[2 * m] - t2;
            const cd u = mulW<Inv> (b2, w2);
            const cd v = rotQuarter<Inv> (mulW<Inv> (b3, w2));
            cd* d0 = dst + blk + j;
            d0[0] = (b0 + u) * sc;
            d0[2 * m] = (b0 - u) * sc;
            d0[m] = (b1 + v) * sc;
            d0[3 * m] = (b1 - v) * sc;
        }
}

template <bool Inv>
void runPass (cd* x, size_t n, const Pass& p) noexcept
{
    if (p.m == 1)
        return radix4First<Inv> (x, n);
#if KSM_FFT_X86
    if (haveAvx2())
        return radix4Avx<Inv> (x, n, p);
#endif
    radix4Scalar<Inv> (x, n, p);
}

void bitReverse (cd* x, const Plan& plan) noexcept
{
    const std::uint32_t* s = plan.swaps.data();
    const size_t count = plan.swaps.size();
    for (size_t k = 0; k < count; k += 2)
        std::swap (x[s[k]], x[s[k + 1]]);
}

/** The butterfly passes from pass `first` on; `withRadix2` runs the span-2 stage. */
template <bool Inv>
void stages (cd* x, const Plan& plan, size_t first = 0, bool withRadix2 = true, size_t end = SIZE_MAX) noexcept
{
    end = std::min (end, plan.passes.size());
    const size_t n = plan.size;
    withRadix2 = withRadix2 && plan.radix2First;

    // Depth-first over cache-sized blocks for the small spans, then whole passes.
    if (withRadix2 || first < plan.blockedPasses)
        for (size_t base = 0; base < n; base += plan.blockSpan)
        {
            if (withRadix2)
                radix2Span2 (x + base, plan.blockSpan);
            for (size_t i = first; i < std::min (end, plan.blockedPasses); ++i)
                runPass<Inv> (x + base, plan.blockSpan, plan.passes[i]);
        }
    for (size_t i = std::max (first, plan.blockedPasses); i < end; ++i)
        runPass<Inv> (x, n, plan.passes[i]);
}

/** y = x in bit-reversed order. The index splits into [a][b][c] with rev = [rev c]
    [rev b][rev a]; for one b the a×c tile is read along c and written along rev a.
    Rows lie a power of two apart and would share cache sets if visited element by
    element, so each is moved whole through a small tile. */
void bitReverseInto (cd* y, const cd* x, const Plan& plan) noexcept
{
    const int t = plan.tileBits, m = plan.midBits;
    const size_t T = size_t { 1 } << t, M = size_t { 1 } << m;
    const int hiShift = m + t;
    cd tile[16 * 16]; // row rev(a) holds row a of the input
    for (size_t b = 0; b < M; ++b)
    {
        const size_t inMid = b << t;
        const size_t outMid = static_cast<size_t> (plan.revMid[b]) << t;
        for (size_t a = 0; a < T; ++a)
            std::copy_n (x + ((a << hiShift) | inMid), T, tile + plan.revTile[a] * T);
        for (size_t c = 0; c < T; ++c)
        {
            cd* out = y + ((static_cast<size_t> (plan.revTile[c]) << hiShift) | outMid);
            for (size_t r = 0; r < T; ++r)
                out[r] = tile[r * T + c];
        }
    }
}

/** The transform of x in place; the inverse also multiplies by `scale` (1/n). */
template <bool Inv>
void transform (cd* x, const Plan& plan, double scale) noexcept
{
    auto scaleAll = [&] (cd* v, size_t count)
    {
        if (Inv)
            for (size_t i = 0; i < count; ++i)
                v[i] *= scale;
    };
    if (plan.tileBits < 4)
    {
        bitReverse (x, plan);
        stages<Inv> (x, plan);
        scaleAll (x, plan.size);
        return;
    }
    // Out of place through a per-thread buffer: a tiled reversal and one copy back
    // cost far less than swapping scattered pairs in place.
    thread_local std::vector<cd> work;
    work.resize (plan.size);
    bitReverseInto (work.data(), x, plan);
    const size_t count = plan.passes.size();
    if (count == 0 || plan.blockedPasses == count || plan.passes.back().m < 2)
    {
        stages<Inv> (work.data(), plan);
        std::copy (work.begin(), work.begin() + static_cast<std::ptrdiff_t> (plan.size), x);
        scaleAll (x, plan.size);
        return;
    }
    // The last pass spans the whole array: it writes the (scaled) result back into x.
    stages<Inv> (work.data(), plan, 0, true, count - 1);
#if KSM_FFT_X86
    if (haveAvx2())
        return radix4AvxInto<Inv> (x, work.data(), plan.size, plan.passes.back(), scale);
#endif
    radix4ScalarInto<Inv> (x, work.data(), plan.size, plan.passes.back(), scale);
}
} // namespace

const std::uint32_t* fftBitReversal (size_t n)
{
    const int lg = log2Exact (n);
    if (lg < 0)
        return nullptr;
    return planFor (lg).rev.data();
}

void fftBitReversedInput (std::complex<double>* x, size_t n, bool inverse)
{
    const int lg = log2Exact (n);
    if (lg < 1)
        return;
    const Plan& plan = planFor (lg);
    if (inverse)
        stages<true> (x, plan);
    else
        stages<false> (x, plan);
}

void fftLoadPaddedPair (std::complex<double>* z, size_t L, const float* a, const float* b, const double* window)
{
    const int lg = log2Exact (L);
    if (lg < 1)
        return;
    const size_t N = L / 2;
    const Plan& half = planFor (lg - 1);
    if (half.tileBits < 4)
    {
        const Plan& plan = planFor (lg);
        for (size_t i = 0; i < N; ++i)
            z[plan.rev[i]] = { a[i] * window[i], b[i] * window[i] };
        for (size_t p = 1; p < L; p += 2)
            z[p] = {};
        return;
    }
    // rev_L(i) = 2·rev_N(i) for i < N: the input lands on the even places in the N-point
    // reversed order, which moves through 16 × 16 tiles as in the transform itself.
    const int t = half.tileBits, m = half.midBits;
    const size_t T = size_t { 1 } << t, M = size_t { 1 } << m;
    const int hiShift = m + t;
    cd tile[16 * 16];
    for (size_t bm = 0; bm < M; ++bm)
    {
        const size_t inMid = bm << t;
        const size_t outMid = static_cast<size_t> (half.revMid[bm]) << t;
        for (size_t r = 0; r < T; ++r)
        {
            const size_t i0 = (r << hiShift) | inMid;
            cd* row = tile + half.revTile[r] * T;
            for (size_t c = 0; c < T; ++c)
                row[c] = { a[i0 + c] * window[i0 + c], b[i0 + c] * window[i0 + c] };
        }
        for (size_t c = 0; c < T; ++c)
        {
            cd* out = z + 2 * ((static_cast<size_t> (half.revTile[c]) << hiShift) | outMid);
            for (size_t r = 0; r < T; ++r)
            {
                out[2 * r] = tile[r * T + c];
                out[2 * r + 1] = {};
            }
        }
    }
}

namespace
{
/** saa += |A|², sbb += |B|², sab += conj(A)·B. */
inline void addBin (double& saa, double& sbb, cd& sab, double ar, double ai, double br, double bi) noexcept
{
    sab += cd (ar * br + ai * bi, ar * bi - ai * br);
    saa += ar * ar + ai * ai;
    sbb += br * br + bi * bi;
}

/** Bin k of both accumulators from Z[k] and Z[L-k]. */
inline void pairBin (const cd zk, const cd zm, size_t k, const FftPairSums& pair, const FftPairSums& sumDiff) noexcept
{
    const double ar = 0.5 * (zk.real() + zm.real()), ai = 0.5 * (zk.imag() - zm.imag());
    const double br = 0.5 * (zk.imag() + zm.imag()), bi = -0.5 * (zk.real() - zm.real());
    if (pair.saa != nullptr)
        addBin (pair.saa[k], pair.sbb[k], pair.sab[k], ar, ai, br, bi);
    if (sumDiff.saa != nullptr)
        addBin (sumDiff.saa[k], sumDiff.sbb[k], sumDiff.sab[k], ar + br, ai + bi, ar - br, ai - bi);
}

#if KSM_FFT_X86
/** Two bins of one accumulator: A and B hold (re, im) of bins k and k+1. The sums are
    formed as the scalar code forms them, so that they agree to the last bit. */
__attribute__ ((target ("avx2,fma"))) inline void addBinsAvx (double* saa, double* sbb, double* sab, __m256d A,
                                                               __m256d B) noexcept
{
    const __m256d flipIm = _mm256_set_pd (-0.0, 0.0, -0.0, 0.0);
    const __m256d AA = _mm256_mul_pd (A, A);                                       // ar², ai²
    const __m256d BB = _mm256_mul_pd (B, B);                                       // br², bi²
    const __m256d AB = _mm256_mul_pd (A, B);                                       // ar·br, ai·bi
    const __m256d ABs = _mm256_xor_pd (_mm256_mul_pd (A, _mm256_permute_pd (B, 0x5)), flipIm); // ar·bi, -ai·br
    const __m256d t1 = _mm256_hadd_pd (AB, AA);   // re0, saa0, re1, saa1
    const __m256d t2 = _mm256_hadd_pd (ABs, BB);  // im0, sbb0, im1, sbb1
    const __m256d cross = _mm256_unpacklo_pd (t1, t2); // re0, im0, re1, im1
    const __m256d powers = _mm256_permute4x64_pd (_mm256_unpackhi_pd (t1, t2), 0xD8); // saa0, saa1, sbb0, sbb1
    _mm256_storeu_pd (sab, _mm256_add_pd (_mm256_loadu_pd (sab), cross));
    _mm_storeu_pd (saa, _mm_add_pd (_mm_loadu_pd (saa), _mm256_castpd256_pd128 (powers)));
    _mm_storeu_pd (sbb, _mm_add_pd (_mm_loadu_pd (sbb), _mm256_extractf128_pd (powers, 1)));
}

__attribute__ ((target ("avx2,fma"))) void pairBinsAvx (const cd* z, size_t L, size_t k0, size_t k1,
                                                         const FftPairSums& pair, const FftPairSums& sumDiff) noexcept
{
    const __m256d half = _mm256_set1_pd (0.5);
    const __m256d halfNeg = _mm256_set_pd (-0.5, 0.5, -0.5, 0.5);
    for (size_t k = k0; k + 2 <= k1; k += 2)
    {
        const __m256d P = _mm256_loadu_pd (reinterpret_cast<const double*> (z + k));
        const __m256d back = _mm256_loadu_pd (reinterpret_cast<const double*> (z + (L - k - 1)));
        const __m256d Q = _mm256_permute2f128_pd (back, back, 0x01); // Z[L-k], Z[L-k-1]
        const __m256d S = _mm256_add_pd (P, Q), D = _mm256_sub_pd (P, Q);
        // ar = S.re/2, ai = D.im/2; br = S.im/2, bi = -D.re/2
        const __m256d A = _mm256_mul_pd (half, _mm256_blend_pd (S, D, 0xA));
        const __m256d B = _mm256_mul_pd (halfNeg, _mm256_blend_pd (_mm256_permute_pd (S, 0x5), _mm256_permute_pd (D, 0x5), 0xA));
        if (pair.saa != nullptr)
            addBinsAvx (pair.saa + k, pair.sbb + k, reinterpret_cast<double*> (pair.sab + k), A, B);
        if (sumDiff.saa != nullptr)
            addBinsAvx (sumDiff.saa + k, sumDiff.sbb + k, reinterpret_cast<double*> (sumDiff.sab + k),
                        _mm256_add_pd (A, B), _mm256_sub_pd (A, B));
    }
}

/** Bins 0..count of a against b, two at a time; returns the bins done. */
__attribute__ ((target ("avx2,fma"))) size_t crossBinsAvx (const cd* a, const cd* b, size_t count,
                                                             const FftPairSums& sums) noexcept
{
    size_t k = 0;
    for (; k + 2 <= count; k += 2)
        addBinsAvx (sums.saa + k, sums.sbb + k, reinterpret_cast<double*> (sums.sab + k),
                    _mm256_loadu_pd (reinterpret_cast<const double*> (a + k)),
                    _mm256_loadu_pd (reinterpret_cast<const double*> (b + k)));
    return k;
}
#endif
} // namespace

void fftAccumulateCross (const std::complex<double>* a, const std::complex<double>* b, size_t count, const FftPairSums& sums)
{
    size_t k = 0;
#if KSM_FFT_X86
    if (haveAvx2())
        k = crossBinsAvx (a, b, count, sums);
#endif
    for (; k < count; ++k)
        addBin (sums.saa[k], sums.sbb[k], sums.sab[k], a[k].real(), a[k].imag(), b[k].real(), b[k].imag());
}

void fftAccumulatePair (const std::complex<double>* z, size_t L, const FftPairSums& pair, const FftPairSums& sumDiff)
{
    if (L < 2)
        return;
    const size_t N = L / 2;
    size_t k = 0;
    pairBin (z[0], z[0], 0, pair, sumDiff);
    k = 1;
#if KSM_FFT_X86
    if (haveAvx2())
    {
        const size_t pairs = (N - 1) / 2;
        pairBinsAvx (z, L, 1, 1 + 2 * pairs, pair, sumDiff);
        k = 1 + 2 * pairs;
    }
#endif
    for (; k <= N; ++k)
        pairBin (z[k], z[(L - k) & (L - 1)], k, pair, sumDiff);
}

const std::complex<double>* fftUnitRoots (size_t n)
{
    const int lg = log2Exact (n);
    if (lg < 1)
        return nullptr;
    return planFor (lg).half.data();
}

void fft (std::vector<std::complex<double>>& x, bool inverse)
{
    const size_t n = x.size();
    const int lg = log2Exact (n);
    if (lg < 0 && n != 0)
        return; // not a power of two: left as it is rather than indexed out of range
    if (n < 2)
        return; // a single value is its own transform, and dividing by 1 changes nothing
    // 1/n is exact for a power of two, so multiplying equals dividing by n.
    const Plan& plan = planFor (lg);
    if (inverse)
        transform<true> (x.data(), plan, 1.0 / static_cast<double> (n));
    else
        transform<false> (x.data(), plan, 1.0);
}

void fftRealInverse (std::vector<std::complex<double>>& spectrum, std::vector<double>& out)
{
    const size_t n = spectrum.size();
    out.assign (n, 0.0);
    const int lg = log2Exact (n);
    if (lg < 0 || n == 0)
        return;
    if (n < 4)
    {
        fft (spectrum, true);
        for (size_t i = 0; i < n; ++i)
            out[i] = spectrum[i].real();
        return;
    }

    // x[2m] + i·x[2m+1] is the half-length inverse of E + i·O with
    // E[k] = (X[k] + X[k+h])/2 and O[k] = (X[k] - X[k+h])·e^(+2πik/n)/2.
    const size_t h = n / 2;
    const Plan& plan = planFor (lg);
    const Plan& halfPlan = planFor (lg - 1);
    thread_local std::vector<cd> z;
    z.resize (h);
    for (size_t k = 0; k < h; ++k)
    {
        const cd a = spectrum[k], b = spectrum[k + h];
        const double er = 0.5 * (a.real() + b.real()), ei = 0.5 * (a.imag() + b.imag());
        const double dr = 0.5 * (a.real() - b.real()), di = 0.5 * (a.imag() - b.imag());
        const double wr = plan.half[k].real(), wi = -plan.half[k].imag(); // e^(+2πik/n)
        const double orr = dr * wr - di * wi, oi = dr * wi + di * wr;
        z[halfPlan.rev[k]] = { er - oi, ei + orr };
    }
    stages<true> (z.data(), halfPlan);
    const double scale = 1.0 / static_cast<double> (h);
    for (size_t m = 0; m < h; ++m)
    {
        out[2 * m] = z[m].real() * scale;
        out[2 * m + 1] = z[m].imag() * scale;
    }
}
} // namespace ksm
