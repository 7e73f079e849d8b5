/*
 * Checks the whole path of a phase correction on noise: measure two signals, fit a curve, build
 * the filter, run it over the second signal and measure again. The helpers read the filtered
 * signal kCentre samples late to take out the latency of the filter; otherwise the second measure
 * would show that delay as phase. The transform helper is itself compared with a direct sum, as
 * the correction test relies on it. The last test covers pairs for which no filter may be built.
 */
#include "SpectralFixtures.h"

#include "base/Fft.h"
#include "spectral/PhaseFir.h"

#include <gtest/gtest.h>

#include <complex>

using namespace ksmtest;

namespace
{
/** y = fir * x, read 1024 samples later so that it lines up with x again;
    straight from the definition. */
std::vector<float> applyAlignedDirect (const ksm::PhaseFir& fir, const std::vector<float>& x)
{
    const int n = (int) x.size();
    std::vector<float> y ((size_t) n, 0.0f);
    for (int t = 0; t < n; ++t)
    {
        const int src = t + ksm::PhaseFir::kCentre; // output sample t + 1024
        // These bounds keep src - j inside 0 .. n - 1, which treats samples outside the signal as
        // zero. For n = 1500 and t = 1000, src is 2024 and j runs from 525 to 2024.
        const int j0 = std::max (0, src - (n - 1)), j1 = std::min (ksm::PhaseFir::kTaps - 1, src);
        double acc = 0.0;
        for (int j = j0; j <= j1; ++j)
            acc += (double) fir.taps[(size_t) j] * x[(size_t) (src - j)];
        y[(size_t) t] = (float) acc;
    }
    return y;
}

/** The same through one transform of the whole signal. */
std::vector<float> applyAligned (const ksm::PhaseFir& fir, const std::vector<float>& x)
{
    const size_t n = x.size(), taps = fir.taps.size();
    // A product of transforms wraps around, so the length must hold the full n + taps - 1 output
    // samples: 1500 samples and 2049 taps need 3548, hence 4096.
    size_t len = 1;
    while (len < n + taps - 1)
        len <<= 1;
    std::vector<std::complex<double>> a (len), h (len);
    for (size_t i = 0; i < n; ++i)
        a[i] = x[i];
    for (size_t j = 0; j < taps; ++j)
        h[j] = fir.taps[j];
    ksm::fft (a, false);
    ksm::fft (h, false);
    for (size_t k = 0; k < len; ++k)
        a[k] *= h[k];
    ksm::fft (a, true);

    std::vector<float> y (n);
    // The highest index read is n - 1 + 1024, inside the n + 2048 valid samples. No scaling
    // follows, so the inverse transform has to divide by len itself.
    for (size_t t = 0; t < n; ++t)
        y[t] = (float) a[t + (size_t) ksm::PhaseFir::kCentre].real();
    return y;
}

// Leaves out skip samples at both ends, where a filtered signal is incomplete. a must be longer
// than 2 * skip, since the unsigned subtraction would wrap, and b at least as long as a.
ksm::PhaseMeasure measure (const std::vector<float>& a, const std::vector<float>& b, size_t skip)
{
    ksm::PhaseMeasure m;
    m.add (a.data() + skip, b.data() + skip, (int64_t) (a.size() - 2 * skip));
    return m;
}

/** Largest coherence-weighted phase difference over sixth-octave bands in lo .. hi Hz. */
double worstBandPhaseDeg (const ksm::PhaseMeasure& m, double fs, double loHz, double hiHz)
{
    // Whole bands count: the loop ends once the next upper edge passes hiHz, and a range narrower
    // than one band gives 0.
    double worst = 0.0;
    for (double f = loHz; f * std::exp2 (1.0 / 6.0) <= hiHz; f *= std::exp2 (1.0 / 6.0))
        worst = std::max (worst, std::abs (bandPhaseDeg (m, binOf (f, fs), binOf (f * std::exp2 (1.0 / 6.0), fs))));
    return worst;
}
} // namespace

TEST (PhaseCorrection, TheFilterAppliedByTransformMatchesTheDirectSumToRounding)
{
    const std::vector<AllPass> sections { { 120.0, 0.7 }, { 900.0, 1.0 }, { 4000.0, 0.8 } };
    const auto a = noise (48000, 21);
    const auto curve = ksm::phaseCurve (measure (a, allPass (a, sections, 48000.0), 0), 48000.0);
    const auto fir = ksm::buildPhaseFir (curve, 1.0);
    ASSERT_NE (fir, nullptr);

    // Shorter and longer than the filter, so that both ends are covered.
    for (const size_t n : { (size_t) 1500, (size_t) 9000 })
    {
        const std::vector<float> x (a.begin(), a.begin() + (std::ptrdiff_t) n);
        const auto direct = applyAlignedDirect (*fir, x);
        const auto byTransform = applyAligned (*fir, x);
        ASSERT_EQ (byTransform.size(), direct.size());
        float peak = 0.0f;
        for (size_t i = 0; i < n; ++i)
        {
            peak = std::max (peak, std::abs (direct[i]));
            ASSERT_NEAR (byTransform[i], direct[i], 1e-6f) << "sample " << i << " of " << n;
        }
        // Two silent outputs would agree as well, so the signal has to be there.
        EXPECT_GT (peak, 0.01f);
    }
}

TEST (PhaseCorrection, MeasuredAllPassShiftIsUndoneByTheFilter)
{
    struct Case
    {
        const char* name;
        double fs;
        std::vector<AllPass> sections;
        double lowerEdgeHz;
        bool pairFilter;
    };
    const std::vector<AllPass> three { { 120.0, 0.7 }, { 900.0, 1.0 }, { 4000.0, 0.8 } };
    const Case cases[] = {
        { "three sections", 48000.0, three, 0.0, true },
        { "three sections, single filter", 48000.0, three, 0.0, false },
        { "sharper sections at 44.1 kHz", 44100.0, { { 300.0, 1.5 }, { 2500.0, 2.0 } }, 0.0, true },
        { "broad sections at 96 kHz", 96000.0, { { 300.0, 0.7 }, { 5000.0, 1.0 } }, 0.0, true },
        { "lower edge at 200 Hz", 48000.0, three, 200.0, true },
    };
    for (const auto& t : cases)
    {
        SCOPED_TRACE (t.name);
        const auto a = noise ((size_t) (5.0 * t.fs), 11);
        const auto b = allPass (a, t.sections, t.fs);

        const auto before = measure (a, b, 0);
        const ksm::PhaseCurve curve = ksm::phaseCurve (before, t.fs);
        ASSERT_TRUE (curve.applied);
        ASSERT_GT (curve.limitHz, 10000.0);
        // Fully corrected from here to two thirds of the limit.
        const double loHz = t.lowerEdgeHz > 0.0 ? 1.5 * t.lowerEdgeHz : 40.0;
        // A limit of 12000 Hz gives 8000 Hz here; from 15000 Hz on the cap of 10000 Hz holds.
        const double hiHz = std::min (10000.0, curve.limitHz * 2.0 / 3.0);
        // The pair has to start far out of phase, or the 10° bound after the filter would prove
        // little.
        EXPECT_GT (worstBandPhaseDeg (before, t.fs, loHz, hiHz), 90.0);

        // Passing the curve's own limit starts the fade at two thirds of it, where hiHz stops at
        // the latest. A lower edge of 200 Hz gives full correction from 300 Hz, which is loHz.
        const ksm::PhaseCurve limited = ksm::limitCurve (curve, curve.limitHz, t.lowerEdgeHz);
        const auto fir = t.pairFilter ? ksm::buildPhaseFir2 (&limited, 1.0, nullptr, 0.0) : ksm::buildPhaseFir (limited, 1.0);
        ASSERT_NE (fir, nullptr);
        ASSERT_EQ (fir->taps.size(), 2049u);

        const auto corrected = applyAligned (*fir, b);
        const auto after = measure (a, corrected, 4096);
        EXPECT_LT (worstBandPhaseDeg (after, t.fs, loHz, hiHz), 10.0);

        // Below the lower edge the pair keeps its phase.
        for (double f = 40.0; f < 0.9 * t.lowerEdgeHz; f *= std::exp2 (1.0 / 6.0))
        {
            const int lo = binOf (f, t.fs), hi = binOf (f * std::exp2 (1.0 / 6.0), t.fs);
            // The remainder compares on the circle: -179° after and 179° before differ by -358°,
            // which counts as 2°.
            EXPECT_NEAR (std::remainder (bandPhaseDeg (after, lo, hi) - bandPhaseDeg (before, lo, hi), 360.0), 0.0, 5.0) << f;
        }

        // Near all-pass: the level stays.
        double eb = 0.0, ec = 0.0;
        for (size_t i = 4096; i + 4096 < b.size(); ++i)
        {
            eb += (double) b[i] * b[i];
            ec += (double) corrected[i] * corrected[i];
        }
        EXPECT_NEAR (10.0 * std::log10 (ec / eb), 0.0, 0.5);
    }
}

TEST (PhaseCorrection, IdenticalOrCancellingSignalsNeedNoFilter)
{
    // An exact inversion cancels in the sum, so no correction can raise its
    // level: polarity belongs to the time alignment.
    for (float sign : { 1.0f, -1.0f })
    {
        SCOPED_TRACE (sign);
        const auto a = noise (48000 * 3, 12);
        auto b = a;
        for (auto& v : b)
            v *= sign;
        const auto m = measure (a, b, 0);
        const ksm::PhaseCurve c = ksm::phaseCurve (m, 48000.0);
        EXPECT_FALSE (c.applied);
        for (double v : c.angles)
            ASSERT_EQ (v, 0.0);
        // Full coherence shows that the curve is not dropped for a weak measure.
        EXPECT_NEAR (c.meanCoherence, 1.0, 1e-6);
        EXPECT_EQ (ksm::buildPhaseFir (c, 1.0), nullptr);
        EXPECT_EQ (ksm::buildPhaseFir2 (&c, 1.0, nullptr, 0.0), nullptr);
        EXPECT_FALSE (ksm::refitCurve (m, 0.0, 48000.0).applied);
    }
}
