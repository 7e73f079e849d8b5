/*
 * Checks the fast Fourier transform, the vector kernels it shares a switch with, and a Bessel
 * function. Results are held against slow but simple references written here, within rounding for
 * transforms and logarithms and to the last bit where a combined kernel must equal single calls.
 * The kernels exist in a fast and a portable version chosen by usePortableKernels, a setting that
 * outlasts the call, so the tests that turn it on turn it off again before they end. Further tests
 * cover lengths that cannot be transformed and tables requested by several threads at once.
 */
#include "base/Fft.h"
#include "base/VectorOps.h"
#include "base/Bessel.h"

#include <gtest/gtest.h>

#include <limits>
#include <random>

#include <cmath>
#include <random>
#include <thread>

namespace
{
using cd = std::complex<double>;

std::vector<cd> randomSignal (size_t n, unsigned seed)
{
    std::mt19937 rng (seed);
    std::uniform_real_distribution<double> u (-1.0, 1.0);
    std::vector<cd> x (n);
    for (auto& v : x)
        v = { u (rng), u (rng) };
    return x;
}

// Sums every input for every output straight from the definition, so it works for any length but
// takes n² steps. The forward direction has the negative sign, and the inverse divides by n.
std::vector<cd> naiveDft (const std::vector<cd>& x, bool inverse)
{
    const size_t n = x.size();
    std::vector<cd> y (n);
    const double sign = inverse ? 1.0 : -1.0;
    for (size_t k = 0; k < n; ++k)
    {
        cd s {};
        for (size_t t = 0; t < n; ++t)
        {
            // Taking k · t modulo n first keeps the angle within one turn. Large angles would lose
            // digits in sin and cos and blur the reference.
            const double th = sign * 2.0 * M_PI * static_cast<double> ((k * t) % n) / static_cast<double> (n);
            s += x[t] * cd (std::cos (th), std::sin (th));
        }
        y[k] = inverse ? s / static_cast<double> (n) : s;
    }
    return y;
}

// The textbook iteration the fast transform must agree with.
void plainFft (std::vector<cd>& x, bool inverse)
{
    const size_t n = x.size();
    for (size_t i = 1, j = 0; i < n; ++i)
    {
        size_t bit = n >> 1;
        // Adds one to j from the top bit downwards, so j is the bit-reversed i. For n = 8, i = 1,
        // 2, 3 give j = 4, 2, 6.
        for (; j & bit; bit >>= 1)
            j ^= bit;
        j ^= bit;
        // Each pair is met twice, once from either end; swapping just for i < j keeps the second
        // meeting from undoing the first.
        if (i < j)
            std::swap (x[i], x[j]);
    }
    for (size_t len = 2; len <= n; len <<= 1)
    {
        const double theta = (inverse ? 2.0 : -2.0) * M_PI / static_cast<double> (len);
        const cd step (std::cos (theta), std::sin (theta));
        for (size_t i = 0; i < n; i += len)
        {
            cd w (1.0, 0.0);
            for (size_t j = 0; j < len / 2; ++j)
            {
                // The product is held in t because both outputs need it, and the upper half is
                // written first, while x[i + j] still has its old value.
                const auto t = w * x[i + j + len / 2];
                x[i + j + len / 2] = x[i + j] - t;
                x[i + j] += t;
                // Multiplying the factor on gathers a little rounding error with each step, which
                // the tolerances of the comparing tests must leave room for.
                w *= step;
            }
        }
    }
    if (inverse)
        for (auto& v : x)
            v /= static_cast<double> (n);
}

double maxDiff (const std::vector<cd>& a, const std::vector<cd>& b)
{
    double d = 0.0;
    for (size_t i = 0; i < a.size(); ++i)
        d = std::max (d, std::abs (a[i] - b[i]));
    return d;
}

TEST (Fft, MatchesNaiveDftBothDirections)
{
    for (size_t n : { 1u, 2u, 4u, 8u, 16u, 32u, 64u, 128u, 512u, 2048u })
        for (bool inverse : { false, true })
        {
            const auto x = randomSignal (n, static_cast<unsigned> (n));
            auto y = x;
            ksm::fft (y, inverse);
            const auto ref = naiveDft (x, inverse);
            // Forward sums of random input grow with the root of n, and so does their rounding
            // error; the limit grows along.
            EXPECT_LT (maxDiff (y, ref), 1e-11 * std::max<double> (1.0, std::sqrt (static_cast<double> (n))))
                << "n=" << n << " inverse=" << inverse;
        }
}

TEST (Fft, AgreesWithPlainIterationToRounding)
{
    // Sizes on both sides of the cache-blocking span, odd and even powers.
    for (size_t lg = 1; lg <= 18; ++lg)
        for (bool inverse : { false, true })
        {
            const size_t n = size_t { 1 } << lg;
            const auto x = randomSignal (n, static_cast<unsigned> (lg * 7 + inverse));
            auto fast = x, plain = x;
            ksm::fft (fast, inverse);
            plainFft (plain, inverse);
            // The inverse divides by n and keeps its values small, so its limit does not grow with
            // the root of n. The factor lg further down allows for one more round of errors per
            // stage.
            const double scale = inverse ? 1.0 : std::sqrt (static_cast<double> (n));
            EXPECT_LT (maxDiff (fast, plain), 1e-12 * scale * static_cast<double> (lg)) << "n=" << n;
        }
}

TEST (Fft, PortableKernelsAgreeToo)
{
    // The path taken on processors without AVX2/FMA.
    ksm::vec::usePortableKernels (true);
    for (size_t lg : { 3u, 8u, 13u, 14u, 17u })
        for (bool inverse : { false, true })
        {
            const size_t n = size_t { 1 } << lg;
            const auto x = randomSignal (n, static_cast<unsigned> (lg));
            auto fast = x, plain = x;
            ksm::fft (fast, inverse);
            plainFft (plain, inverse);
            const double scale = inverse ? 1.0 : std::sqrt (static_cast<double> (n));
            EXPECT_LT (maxDiff (fast, plain), 1e-12 * scale * static_cast<double> (lg)) << "n=" << n;
        }

    // 1003 is odd, so a loop that takes several values at a time also has to deal with leftovers
    // at the end.
    std::vector<double> a (1003), b (1003);
    for (size_t i = 0; i < a.size(); ++i)
    {
        a[i] = std::sin (0.1 * static_cast<double> (i));
        b[i] = std::cos (0.07 * static_cast<double> (i));
    }
    const double dotPortable = ksm::vec::dot (a.data(), b.data(), a.size());
    const double distPortable = ksm::vec::squaredDistance (a.data(), b.data(), a.size());
    // Back to the fast kernels before the last two checks, which put them against the same plain
    // loops as the portable results.
    ksm::vec::usePortableKernels (false);
    double dot = 0.0, dist = 0.0;
    for (size_t i = 0; i < a.size(); ++i)
    {
        dot += a[i] * b[i];
        dist += (a[i] - b[i]) * (a[i] - b[i]);
    }
    EXPECT_NEAR (dotPortable, dot, 1e-11);
    EXPECT_NEAR (distPortable, dist, 1e-11);
    EXPECT_NEAR (ksm::vec::dot (a.data(), b.data(), a.size()), dot, 1e-11);
    EXPECT_NEAR (ksm::vec::squaredDistance (a.data(), b.data(), a.size()), dist, 1e-11);
}

TEST (VectorOps, ManyAtOnceEqualOneByOneToTheLastBit)
{
    // b is longer because the distances slide along it: the largest case reads up to index 2880 +
    // 960 - 1 = 3839.
    std::vector<double> a (3000), b (4000);
    for (size_t i = 0; i < a.size(); ++i)
        a[i] = std::sin (0.1 * static_cast<double> (i)) + 0.01 * static_cast<double> (i % 7);
    for (size_t i = 0; i < b.size(); ++i)
        b[i] = std::cos (0.07 * static_cast<double> (i)) - 0.003 * static_cast<double> (i % 11);
    for (bool portable : { false, true })
    {
        SCOPED_TRACE (portable ? "portable" : "fast");
        ksm::vec::usePortableKernels (portable);
        for (size_t n : { 0u, 3u, 17u, 100u, 1003u, 2880u })
            for (size_t count : { 0u, 1u, 3u, 4u, 8u, 961u })
            {
                std::vector<double> out (count);
                ksm::vec::squaredDistances (a.data(), b.data(), n, count, out.data());
                // Exact equality is intended, so that callers may switch between the combined call
                // and single ones without any result changing.
                for (size_t k = 0; k < count; ++k)
                    ASSERT_EQ (out[k], ksm::vec::squaredDistance (a.data(), b.data() + k, n)) << n << " " << k;
            }
        for (size_t m : { 1u, 5u, 40u, 1003u, 3000u })
            for (int reach : { 0, 1, 4, 50, 361 })
            {
                std::vector<double> out (2 * static_cast<size_t> (reach) + 1);
                ksm::vec::laggedDots (a.data(), b.data(), m, -reach, reach, out.data());
                for (int lag = -reach; lag <= reach; ++lag)
                {
                    // The overlap of a[j] with b[j + lag], both within m values. For m = 5 and lag
                    // = -2, j runs from 2 to 4 and meets b[0] to b[2]; for lag = 2 it runs from 0
                    // to 2. If the lag reaches m or more, nothing overlaps and the result must be
                    // 0.
                    const long j0 = std::max (0, -lag), j1 = std::min<long> (static_cast<long> (m), static_cast<long> (m) - lag);
                    const double one = j1 > j0 ? ksm::vec::dot (a.data() + j0, b.data() + j0 + lag, static_cast<size_t> (j1 - j0)) : 0.0;
                    ASSERT_EQ (out[static_cast<size_t> (lag + reach)], one) << m << " " << lag;
                }
            }
    }
    ksm::vec::usePortableKernels (false);
}

TEST (Fft, PaddedPairLoadAndBinSumsEqualThePlainLoops)
{
    for (bool portable : { false, true })
        for (size_t L : { 4u, 16u, 1024u, 16384u })
        {
            SCOPED_TRACE (std::to_string (L) + (portable ? " portable" : " fast"));
            ksm::vec::usePortableKernels (portable);
            const size_t N = L / 2;
            std::vector<float> a (N), b (N);
            std::vector<double> w (N);
            for (size_t i = 0; i < N; ++i)
            {
                a[i] = static_cast<float> (std::sin (0.37 * static_cast<double> (i)));
                b[i] = static_cast<float> (std::cos (0.11 * static_cast<double> (i)) * 0.5);
                w[i] = 0.5 - 0.5 * std::cos (2.0 * M_PI * static_cast<double> (i) / static_cast<double> (N));
            }
            std::vector<std::complex<double>> z (L), plain (L);
            ksm::fftLoadPaddedPair (z.data(), L, a.data(), b.data(), w.data());
            const std::uint32_t* rev = ksm::fftBitReversal (L);
            // Two real signals travel in one complex transform, a as the real and b as the
            // imaginary part, each weighted by the window. Just N of the L places are filled, and
            // the rest stay zero as padding.
            for (size_t i = 0; i < N; ++i)
                plain[rev[i]] = { a[i] * w[i], b[i] * w[i] };
            ASSERT_EQ (z, plain);

            ksm::fftBitReversedInput (z.data(), L, false);
            // The sums start from different values other than zero, so a kernel that overwrites
            // instead of adding, or mixes up two targets, is caught.
            std::vector<double> saa (N + 1, 1.0), sbb (N + 1, 2.0), daa (N + 1, 3.0), dbb (N + 1, 4.0);
            std::vector<std::complex<double>> sab (N + 1, { 0.5, -0.5 }), dab (N + 1, { 0.25, 0.75 });
            auto pSaa = saa, pSbb = sbb, pDaa = daa, pDbb = dbb;
            auto pSab = sab, pDab = dab;
            ksm::fftAccumulatePair (z.data(), L, { saa.data(), sbb.data(), sab.data() }, { daa.data(), dbb.data(), dab.data() });
            // Adds both powers and the cross term conj(a) · b. The products must be formed and
            // grouped like this, as another order could round differently and break the exact
            // comparison.
            auto add = [] (double& xa, double& xb, std::complex<double>& xab, double ar, double ai, double br, double bi)
            {
                xab += std::complex<double> (ar * br + ai * bi, ar * bi - ai * br);
                xa += ar * ar + ai * ai;
                xb += br * br + bi * bi;
            };
            for (size_t k = 0; k <= N; ++k)
            {
                // The mirrored bin separates the two signals again: the part symmetric under
                // conjugation belongs to a, the rest to b. The mask turns L - 0 back into bin 0,
                // and bin N is its own mirror.
                const auto zk = z[k], zm = z[(L - k) & (L - 1)];
                const double ar = 0.5 * (zk.real() + zm.real()), ai = 0.5 * (zk.imag() - zm.imag());
                const double br = 0.5 * (zk.imag() + zm.imag()), bi = -0.5 * (zk.real() - zm.real());
                add (pSaa[k], pSbb[k], pSab[k], ar, ai, br, bi);
                // The second set of sums is for a + b and a - b. The transform is linear, so these
                // come from the bins already at hand without another transform.
                add (pDaa[k], pDbb[k], pDab[k], ar + br, ai + bi, ar - br, ai - bi);
            }
            EXPECT_EQ (saa, pSaa);
            EXPECT_EQ (sbb, pSbb);
            EXPECT_EQ (sab, pSab);
            EXPECT_EQ (daa, pDaa);
            EXPECT_EQ (dbb, pDbb);
            EXPECT_EQ (dab, pDab);

            // Two spectra given apart (a precomputed frame of each signal).
            std::vector<double> caa (N + 1, 0.5), cbb (N + 1, 0.25);
            std::vector<std::complex<double>> cab (N + 1, { 1.0, 2.0 });
            auto pCaa = caa, pCbb = cbb;
            auto pCab = cab;
            // `plain` still holds the loaded input, not a spectrum. For this check it is just a
            // second row of numbers.
            ksm::fftAccumulateCross (z.data(), plain.data(), N + 1, { caa.data(), cbb.data(), cab.data() });
            for (size_t k = 0; k <= N; ++k)
                add (pCaa[k], pCbb[k], pCab[k], z[k].real(), z[k].imag(), plain[k].real(), plain[k].imag());
            EXPECT_EQ (caa, pCaa);
            EXPECT_EQ (cbb, pCbb);
            EXPECT_EQ (cab, pCab);

            // Without the sum/difference sums only the pair's change.
            auto again = saa;
            ksm::fftAccumulatePair (z.data(), L, { again.data(), sbb.data(), sab.data() }, {});
            EXPECT_NE (again, saa);
        }
    ksm::vec::usePortableKernels (false);
}

TEST (VectorOps, LogarithmsWithinTwoUlpsOnBothPaths)
{
    std::mt19937 rng (5);
    std::uniform_real_distribution<double> exponent (-40.0, 10.0);
    std::vector<double> x (100003);
    for (auto& v : x)
        v = std::pow (10.0, exponent (rng));
    // Fixed points between the random ones: 1, where the logarithm is exactly zero, values at the
    // roots of 2 and ½, and a tiny level.
    x[0] = 1.0;
    x[1] = std::sqrt (2.0);
    x[2] = std::nextafter (std::sqrt (0.5), 1.0);
    x[3] = 1e-14;
    x[4] = 2.0;
    std::vector<double> fast (x.size()), portable (x.size()), shifted (x.size() - 1);
    ksm::vec::logs (x.data(), fast.data(), x.size());
    // The same numbers starting one place later. A value must not depend on where it falls in a
    // block or on the alignment of the array.
    ksm::vec::logs (x.data() + 1, shifted.data(), shifted.size());
    ksm::vec::usePortableKernels (true);
    ksm::vec::logs (x.data(), portable.data(), x.size());
    ksm::vec::usePortableKernels (false);
    for (size_t i = 0; i < shifted.size(); ++i)
        ASSERT_EQ (shifted[i], fast[i + 1]) << i;
    size_t sameFloatDb = 0;
    for (size_t i = 0; i < x.size(); ++i)
    {
        const double ref = std::log (x[i]);
        // The distance to the neighbouring double at the reference. Stepping towards 2 · ref + 1
        // gives a target other than ref at zero too, where the step is the smallest number there
        // is and the result has to be practically exact.
        const double ulp = std::abs (std::nextafter (ref, 2.0 * ref + 1.0) - ref);
        ASSERT_LE (std::abs (fast[i] - ref), 2.0 * ulp) << x[i];
        ASSERT_LE (std::abs (portable[i] - ref), 2.0 * ulp) << x[i];
        const double k = 10.0 / std::log (10.0);
        // 10 / ln 10 turns the natural logarithm into decibels. After rounding to float, the
        // last-bit differences mostly vanish, which is counted here.
        sameFloatDb += static_cast<float> (k * fast[i]) == static_cast<float> (10.0 * std::log10 (x[i])) ? 1 : 0;
    }
    EXPECT_EQ (fast[0], 0.0);
    // As levels in dB rounded to floats, nearly every value is the same.
    EXPECT_GE (static_cast<double> (sameFloatDb), 0.9999 * static_cast<double> (x.size()));

    const double odd[] = { 0.0, -1.0, 1e-310, std::numeric_limits<double>::infinity(), std::nan ("") };
    double out[5];
    ksm::vec::logs (odd, out, 5);
    // Zero, negative, subnormal, infinite and undefined input must behave as in std::log. NaN
    // never equals itself, so it needs its own test.
    for (int i = 0; i < 5; ++i)
        EXPECT_TRUE (out[i] == std::log (odd[i]) || (std::isnan (out[i]) && std::isnan (std::log (odd[i])))) << odd[i];
}

TEST (Fft, RoundTripReturnsInput)
{
    for (size_t n : { 2u, 1024u, 16384u, 262144u })
    {
        const auto x = randomSignal (n, 99);
        auto y = x;
        ksm::fft (y, false);
        ksm::fft (y, true);
        EXPECT_LT (maxDiff (x, y), 1e-13) << "n=" << n;
    }
}

TEST (Fft, DegenerateLengths)
{
    std::vector<cd> empty;
    // An inverse transform of nothing must not fail on the division by its length.
    ksm::fft (empty, true);
    EXPECT_TRUE (empty.empty());

    // A single value is its own transform in both directions, with the scaling by 1 leaving it
    // exact.
    std::vector<cd> one { { 3.0, -2.0 } };
    ksm::fft (one, false);
    EXPECT_EQ (one[0], cd (3.0, -2.0));
    ksm::fft (one, true);
    EXPECT_EQ (one[0], cd (3.0, -2.0));

    std::vector<cd> odd { { 1.0, 0.0 }, { 2.0, 0.0 }, { 3.0, 0.0 } };
    ksm::fft (odd, false); // not a power of two: untouched, never out of range
    EXPECT_EQ (odd[2], cd (3.0, 0.0));
}

TEST (Fft, RealInverseOfHermitianSpectrum)
{
    for (size_t n : { 2u, 4u, 64u, 4096u, 262144u })
    {
        auto x = randomSignal (n, 5);
        for (auto& v : x)
            v = { v.real(), 0.0 };
        auto spectrum = x;
        ksm::fft (spectrum, false);
        // The full inverse works in place, so it gets a copy; the real inverse still needs the
        // spectrum.
        auto full = spectrum;
        ksm::fft (full, true);
        std::vector<double> out;
        ksm::fftRealInverse (spectrum, out);
        ASSERT_EQ (out.size(), n);
        double d = 0.0;
        for (size_t i = 0; i < n; ++i)
            d = std::max (d, std::abs (out[i] - full[i].real()));
        EXPECT_LT (d, 1e-13) << "n=" << n;
    }
}

TEST (Fft, BitReversedInputAndUnitRoots)
{
    for (size_t n : { 2u, 8u, 256u, 4096u, 32768u })
    {
        const auto x = randomSignal (n, 11);
        const std::uint32_t* rev = ksm::fftBitReversal (n);
        ASSERT_NE (rev, nullptr);
        std::vector<cd> placed (n);
        for (size_t i = 0; i < n; ++i)
            placed[rev[i]] = x[i];
        ksm::fftBitReversedInput (placed.data(), n, false);
        auto ref = x;
        ksm::fft (ref, false);
        EXPECT_LT (maxDiff (placed, ref), 1e-9) << n;

        const cd* w = ksm::fftUnitRoots (n);
        ASSERT_NE (w, nullptr);
        // The table is checked at its first entry, at a quarter turn and at its last entry, n / 2
        // - 1. For n = 2 all three are entry 0.
        for (size_t k : { size_t { 0 }, n / 4, n / 2 - 1 })
            EXPECT_LT (std::abs (w[k] - std::polar (1.0, -2.0 * M_PI * static_cast<double> (k) / static_cast<double> (n))), 1e-15)
                << n << " " << k;
    }
    // Lengths without a table give null, which callers must check for: 12 is not a power of two,
    // and length 1 has no roots to offer.
    EXPECT_EQ (ksm::fftBitReversal (12), nullptr);
    EXPECT_EQ (ksm::fftUnitRoots (1), nullptr);
}

TEST (Fft, ConcurrentFirstUseOfEverySize)
{
    // Tables are built on first use; threads that race for them must all see whole tables.
    std::vector<std::vector<cd>> expected;
    // The expected spectra come from plainFft, which uses no tables, so preparing them does not
    // build any ahead of the threads.
    for (size_t lg = 1; lg <= 15; ++lg)
    {
        auto x = randomSignal (size_t { 1 } << lg, static_cast<unsigned> (lg));
        plainFft (x, false);
        expected.push_back (std::move (x));
    }
    // One counter per thread, so no lock is needed; they are read after all threads have been
    // joined.
    std::vector<int> failures (8, 0);
    std::vector<std::thread> threads;
    // t is captured by value because the loop goes on changing it while the threads run; the
    // expected spectra are shared and just read.
    for (int t = 0; t < 8; ++t)
        threads.emplace_back ([&, t]
        {
            // Starts with the largest size, so the threads meet at the table that takes longest to
            // fill.
            for (size_t lg = 15; lg >= 1; --lg)
            {
                auto x = randomSignal (size_t { 1 } << lg, static_cast<unsigned> (lg));
                ksm::fft (x, false);
                if (maxDiff (x, expected[lg - 1]) > 1e-9)
                    ++failures[static_cast<size_t> (t)];
            }
        });
    for (auto& th : threads)
        th.join();
    for (int f : failures)
        EXPECT_EQ (f, 0);
}

TEST (Bessel0, KnownValues)
{
    struct Case { double x, expected, tol; };
    // At 0 the value must be exactly 1, hence no tolerance. The function grows quickly, so the
    // tolerance grows with it, and -3 shows that the sign does not matter.
    const Case cases[] = {
        { 0.0, 1.0, 0.0 },
        { 1.0, 1.2660658777520082, 1e-15 },
        { 6.0, 67.23440697647798, 1e-11 },
        { 8.0, 427.56411572180474, 1e-9 },
        { -3.0, 4.880792585865024, 1e-13 },
    };
    for (const auto& c : cases)
        EXPECT_NEAR (ksm::bessel0 (c.x), c.expected, c.tol) << "x=" << c.x;
    EXPECT_EQ (std::round (ksm::bessel0 (6.0) * 1e4) / 1e4, 67.2344);
}
} // namespace
