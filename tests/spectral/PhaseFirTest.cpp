/*
 * Checks how a phase curve becomes a filter of kTaps real taps centred on kCentre. phaseFirAngles
 * prepares the angles and bridges steep jumps through zero, buildPhaseFirFromAngles turns them
 * into taps, and buildPhaseFir goes from a curve and an amount to the filter. buildPhaseFir2 adds
 * two scaled curves bin by bin before the same design. phaseFirResponse gives the spectrum with
 * the latency taken out, so its phase compares directly with the curve.
 */
#include "SpectralFixtures.h"

#include "spectral/PhaseFir.h"

#include <gtest/gtest.h>

using namespace ksmtest;
using ksm::PhaseCurve;
using ksm::PhaseFir;

namespace
{
/** A smooth curve that turns through ±120° over the audio band. */
PhaseCurve wavyCurve (double fs)
{
    PhaseCurve c = flatCurve (0.0, fs);
    // Bin 0 is left out, as log2 (0) is not finite. The angle reaches +120° near 59 Hz and -120°
    // near 524 Hz and changes by at most 120° per octave.
    for (int k = 1; k < ksm::kPhaseBins; ++k)
        c.angles[(size_t) k] = deg (120.0) * std::sin (std::log2 (binHz (k, fs) / 20.0));
    return c;
}
} // namespace

TEST (PhaseFir, NoFilterWhenNothingApplies)
{
    const PhaseCurve on = wavyCurve (48000.0);
    PhaseCurve off = on;
    off.applied = false;

    EXPECT_EQ (ksm::buildPhaseFir (off, 1.0), nullptr);
    for (double amount : { 0.0, -0.5, std::nan ("") })
        EXPECT_EQ (ksm::buildPhaseFir (on, amount), nullptr) << amount;

    struct Case
    {
        const PhaseCurve* x;
        double xAmount;
        const PhaseCurve* y;
        double yAmount;
    };
    for (const Case& t : { Case { nullptr, 1.0, nullptr, 1.0 }, Case { &on, 0.0, &on, 0.0 }, Case { &off, 1.0, &off, 1.0 },
                           Case { &on, -1.0, nullptr, 1.0 }, Case { nullptr, 1.0, &off, 1.0 } })
        EXPECT_EQ (ksm::buildPhaseFir2 (t.x, t.xAmount, t.y, t.yAmount), nullptr);
}

TEST (PhaseFir, ZeroCorrectionIsThePureLatency)
{
    // A curve that applies but turns nothing still gives a filter and not a null pointer: a single
    // 1 at tap 1024, a delay of 1024 samples.
    const auto fir = ksm::buildPhaseFir (flatCurve (0.0, 48000.0), 1.0);
    ASSERT_NE (fir, nullptr);
    ASSERT_EQ (fir->taps.size(), (size_t) PhaseFir::kTaps);
    EXPECT_NEAR (fir->taps[PhaseFir::kCentre], 1.0f, 1e-4f);
    for (int t = 0; t < PhaseFir::kTaps; ++t)
    {
        if (t != PhaseFir::kCentre)
        {
            ASSERT_NEAR (fir->taps[(size_t) t], 0.0f, 1e-5f) << t;
        }
    }
}

TEST (PhaseFir, RealisedPhaseFollowsTheCurveWithFlatMagnitude)
{
    for (double fs : { 44100.0, 48000.0, 96000.0 })
    {
        SCOPED_TRACE (fs);
        const PhaseCurve c = wavyCurve (fs);
        for (double amount : { 1.0, 0.5 })
        {
            SCOPED_TRACE (amount);
            const auto fir = ksm::buildPhaseFir (c, amount);
            ASSERT_NE (fir, nullptr);
            const auto r = ksm::phaseFirResponse (*fir);
            // The sum of the squared taps equals the mean squared magnitude over frequency, so a
            // flat response of 1 gives 1.
            double energy = 0.0;
            for (float t : fir->taps)
                energy += (double) t * t;
            EXPECT_NEAR (energy, 1.0, 0.05);
            // 2049 taps resolve about fs / 2049 Hz, so the check starts well above that.
            for (int k = binOf (150.0 * fs / 48000.0, fs); k <= binOf (std::min (16000.0, 0.4 * fs), fs); ++k)
            {
                const double err = std::remainder (std::arg (r[(size_t) k]) - c.angles[(size_t) k] * amount, 2.0 * M_PI);
                ASSERT_LT (std::abs (toDeg (err)), 3.0) << k;
                ASSERT_NEAR (std::abs (r[(size_t) k]), 1.0, 0.05) << k;
            }
            // DC and Nyquist are never turned.
            EXPECT_GT (r[0].real(), 0.0);
            EXPECT_NEAR (r[0].imag(), 0.0, 1e-9);
            EXPECT_GT (r[4096].real(), 0.0);
        }
    }
}

TEST (PhaseFir, ConjugateCurveMirrorsTheTaps)
{
    const PhaseCurve c = wavyCurve (48000.0);
    std::vector<double> neg (c.angles.size());
    for (size_t k = 0; k < neg.size(); ++k)
        neg[k] = -c.angles[k];
    const auto a = ksm::buildPhaseFirFromAngles (c.angles);
    const auto b = ksm::buildPhaseFirFromAngles (neg);
    // Negated angles conjugate the spectrum, which for real taps reverses time around the centre:
    // tap 1000 pairs with tap 1048.
    for (int t = 0; t < PhaseFir::kTaps; ++t)
        ASSERT_NEAR (a->taps[(size_t) t], b->taps[(size_t) (PhaseFir::kTaps - 1 - t)], 1e-6f) << t;
}

TEST (PhaseFir, SmoothDesignIsBuiltOnceFromItsPreparedAngles)
{
    const PhaseCurve c = wavyCurve (48000.0);
    const auto prepared = ksm::phaseFirAngles (c, 1.0);
    const auto once = ksm::buildPhaseFirFromAngles (prepared);
    double minMag = 1e9;
    const auto r = ksm::phaseFirResponse (*once);
    for (int k = 2; k <= 4096; ++k)
        minMag = std::min (minMag, std::abs (r[(size_t) k]));
    // The exact equality below is claimed for a design without a dip, so a magnitude under 0.85
    // ends the test here.
    ASSERT_GE (minMag, 0.85);
    EXPECT_EQ (ksm::buildPhaseFir (c, 1.0)->taps, once->taps);
}

TEST (PhaseFir, SteepJumpIsBridgedToZeroCorrection)
{
    const double fs = 48000.0;
    // Two unit vectors 150° apart average to a magnitude of cos (75°) = 0.26, so a filter that
    // blurs neighbouring bins would dip at a bare step. With 2049 taps the blur spans about 8192 /
    // 2049 = 4 bins.
    PhaseCurve c = flatCurve (deg (40), fs);
    // A 150° step between bins 100 and 101 (below the 750 Hz smoothing).
    for (int k = 101; k < ksm::kPhaseBins; ++k)
        c.angles[(size_t) k] = deg (-110);
    const auto a = ksm::phaseFirAngles (c, 1.0);
    EXPECT_EQ (a[100], 0.0);
    EXPECT_EQ (a[101], 0.0);
    EXPECT_NEAR (a[97], deg (40), 1e-12);
    EXPECT_NEAR (a[104], deg (-110), 1e-12);
    EXPECT_GT (a[99], 0.0);
    EXPECT_LT (a[102], 0.0);

    const auto fir = ksm::buildPhaseFir (c, 1.0);
    ASSERT_NE (fir, nullptr);
    // The realised step is a smooth pass without a dip; away from it the curve holds.
    const auto r = ksm::phaseFirResponse (*fir);
    for (int k = 88; k <= 114; ++k)
        ASSERT_GE (std::abs (r[(size_t) k]), 0.85) << k;
    EXPECT_NEAR (toDeg (std::arg (r[91])), 40.0, 2.0);
    EXPECT_NEAR (toDeg (std::arg (r[112])), -110.0, 2.0);
}

TEST (BridgeAt, FadesToTheNearestWholeTurn)
{
    struct Case
    {
        const char* name;
        std::vector<double> angles;
        std::vector<int> at;
        int width;
        std::vector<std::pair<int, double>> expect;
    };
    std::vector<double> steps (40, 1.0);
    for (size_t i = 20; i < steps.size(); ++i)
        steps[i] = -1.5;
    std::vector<double> ramp (40);
    for (size_t i = 0; i < ramp.size(); ++i)
        ramp[i] = std::remainder (0.5 * (double) i, 2.0 * M_PI);

    // The step is u * u * (3 - 2 * u). An index i zeroes bins i - 1 and i, and the old angle is
    // back in full W bins further out: for i = 20 and W = 3 at bins 16 and 23.
    const double s1 = 7.0 / 27.0, s2 = 20.0 / 27.0; // smooth step at 1/3 and 2/3
    // Indices up to 2W + 1 = 7 apart form one cluster, as 20 and 27 do, and the bins between them
    // are zeroed too. On the ramp the nearest turn is 2 pi, so bin 11 moves from 5.5 to 6.08,
    // which wraps to -0.20. Index 0 acts like index 2 and leaves bin 0 as it was.
    const Case cases[] = {
        { "single step", steps, { 20 }, 3,
          { { 15, 1.0 }, { 16, 1.0 }, { 17, s2 }, { 18, s1 }, { 19, 0.0 }, { 20, 0.0 }, { 21, -1.5 * s1 }, { 22, -1.5 * s2 }, { 23, -1.5 } } },
        { "duplicates and order do not matter", steps, { 20, 20, 20 }, 3, { { 19, 0.0 }, { 20, 0.0 }, { 18, s1 } } },
        { "a cluster zeroes its whole span", steps, { 27, 20 }, 3, { { 19, 0.0 }, { 23, 0.0 }, { 26, 0.0 }, { 27, 0.0 }, { 28, -1.5 * s1 } } },
        { "a ramp fades to its nearest turn", ramp, { 13 }, 3,
          { { 12, 0.0 }, { 13, 0.0 }, { 11, std::remainder (s1 * 5.5 + (1 - s1) * 2.0 * M_PI, 2.0 * M_PI) },
            { 14, std::remainder (s1 * 7.0 + (1 - s1) * 2.0 * M_PI, 2.0 * M_PI) }, { 9, ramp[9] } } },
        { "low indices start at bin 2", steps, { 0 }, 3, { { 0, 1.0 }, { 1, 0.0 }, { 2, 0.0 }, { 3, s1 }, { 6, 1.0 } } },
    };
    for (const auto& t : cases)
    {
        SCOPED_TRACE (t.name);
        auto a = t.angles;
        ksm::bridgeAt (a, t.at, t.width);
        for (auto [bin, value] : t.expect)
            EXPECT_NEAR (a[(size_t) bin], value, 1e-12) << bin;
    }

    // Two indices further apart than 2W + 1 are bridged apart.
    auto apart = steps;
    ksm::bridgeAt (apart, { 20, 28 }, 3);
    // The bridge at 20 ends at bin 23 and the one at 28 begins after bin 24, so bin 24 keeps its
    // -1.5.
    EXPECT_NE (apart[24], 0.0);

    auto untouched = steps;
    ksm::bridgeAt (untouched, {}, 3);
    EXPECT_EQ (untouched, steps);
    // Two angles leave no room for a bridge, so they have to come back unchanged.
    std::vector<double> tiny { 1.0, 2.0 };
    ksm::bridgeAt (tiny, { 1 }, 3);
    EXPECT_EQ (tiny, (std::vector<double> { 1.0, 2.0 }));
}

TEST (PhaseFir2, SumsTheScaledCorrectionsAtTheFixedRate)
{
    PhaseCurve x = wavyCurve (44100.0);
    PhaseCurve y = flatCurve (0.0, 96000.0);
    for (int k = 1; k < ksm::kPhaseBins; ++k)
        y.angles[(size_t) k] = deg (30.0) * std::cos (k / 400.0);

    PhaseCurve expected = flatCurve (0.0, 48000.0);
    // The angles are added by bin number, although a bin stands for different frequencies at 44100
    // and 96000 Hz; the result is designed as at 48000 Hz.
    for (int k = 0; k < ksm::kPhaseBins; ++k)
        expected.angles[(size_t) k] = x.angles[(size_t) k] * 0.5 + y.angles[(size_t) k];
    const auto both = ksm::buildPhaseFir2 (&x, 0.5, &y, 1.0);
    ASSERT_NE (both, nullptr);
    EXPECT_EQ (both->taps, ksm::buildPhaseFir (expected, 1.0)->taps);

    // A second curve that does not apply drops out.
    PhaseCurve yOff = y;
    yOff.applied = false;
    // Holds the angles of x under 48000 Hz, the rate of the pair design. A null curve and one that
    // does not apply drop out alike.
    PhaseCurve xOnly = flatCurve (0.0, 48000.0);
    xOnly.angles = x.angles;
    EXPECT_EQ (ksm::buildPhaseFir2 (&x, 1.0, &yOff, 1.0)->taps, ksm::buildPhaseFir (xOnly, 1.0)->taps);
    EXPECT_EQ (ksm::buildPhaseFir2 (nullptr, 1.0, &x, 1.0)->taps, ksm::buildPhaseFir (xOnly, 1.0)->taps);
}
