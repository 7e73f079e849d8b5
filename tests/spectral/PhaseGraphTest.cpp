// The display functions the window's phase graphs and texts call.
#include "spectral/PhaseGraph.h"
#include "spectral/PhaseFir.h"
#include "tests/spectral/SpectralFixtures.h"

#include <gtest/gtest.h>

#include <cmath>

namespace
{
using ksmtest::deg;

// Bins hold the same angle in radians except bin 0 and, at full length, the last bin, which are 0.
// A shorter curve keeps the angle up to its end, so the last band it reaches still averages to it.
ksm::PhaseCurve flatCurve (double angle, double fs = 48000.0, int bins = ksm::kPhaseBins)
{
    ksm::PhaseCurve c;
    c.fs = fs;
    c.applied = true;
    c.angles.assign ((size_t) bins, angle);
    c.angles.front() = 0.0;
    if (bins == ksm::kPhaseBins)
        c.angles.back() = 0.0;
    c.maxAbsAngle = std::abs (angle);
    return c;
}

// Position 0 to 1 along a logarithmic axis from 15 Hz to 16 kHz, as 15 · 1066.67 = 16000; the
// middle, 0.5, is about 490 Hz.
double axisHz (double position) { return 15.0 * std::pow (1066.6666666666667, position); }

TEST (PhaseGraph, EachBandShowsTheMeanPhaseOfItsBinsTimesTheAmount)
{
    const auto c = flatCurve (deg (40.0));
    const auto full = ksm::phaseGraph (c, 1.0);
    const auto half = ksm::phaseGraph (c, 0.5);
    ASSERT_EQ (full.size(), 48u);
    for (size_t g = 0; g < 48; ++g)
    {
        EXPECT_NEAR (full[g], 40.0, 1e-3) << g;
        EXPECT_NEAR (half[g], 20.0, 1e-3) << g;
    }
}

TEST (PhaseGraph, BandsBeyondTheCurveAndCurvesWithoutARateAreZero)
{
    // 200 angles at 48 kHz reach 1.17 kHz: the bands above stay 0 instead of reading past the angles.
    const auto shortCurve = ksm::phaseGraph (flatCurve (deg (30.0), 48000.0, 200), 1.0);
    for (size_t g = 0; g < 48; ++g)
    {
        const double lowHz = axisHz (g / 48.0);
        // The band's low edge as a bin, at least 1, against 199, the last index of the short
        // curve. Band 30 starts near 1171 Hz, at bin 199.9, which floors to 199 and still shows
        // 30°; band 31 starts near bin 231 and stays 0.
        if (std::max (1.0, std::floor (lowHz * 8192.0 / 48000.0)) > 199.0)
            EXPECT_EQ (shortCurve[g], 0.0f) << g;
        else
            EXPECT_NEAR (shortCurve[g], 30.0, 1e-3) << g;
    }
    for (const double fs : { 0.0, -48000.0 })
        for (const float v : ksm::phaseGraph (flatCurve (deg (30.0), fs), 1.0))
            EXPECT_EQ (v, 0.0f);
    EXPECT_EQ (ksm::phaseGraph (ksm::PhaseCurve {}, 1.0), std::vector<float> (48, 0.0f));
}

TEST (PhaseGraphFir, ShowsTheRealisedPhaseOfTheFilterAndCachesIt)
{
    // A smooth 60° correction between 200 Hz and 2 kHz.
    auto c = flatCurve (0.0);
    for (int k = 1; k < ksm::kPhaseBins - 1; ++k)
    {
        const double f = ksmtest::binHz (k, c.fs);
        c.angles[(size_t) k] = f > 200.0 && f < 2000.0 ? deg (60.0) * std::sin (M_PI * (f - 200.0) / 1800.0) : 0.0;
    }
    c.maxAbsAngle = deg (60.0);
    const auto graph = ksm::phaseGraphFir (c, 1.0);
    ASSERT_EQ (graph.size(), 192u);
    const auto response = ksm::phaseFirResponse (*ksm::buildPhaseFir (c, 1.0));
    for (size_t p = 0; p < 192; ++p)
    {
        // The factor is 1066.67 to the power 1/384, half a step of 192, so f is the centre of the
        // band on the logarithmic axis and not its low edge.
        const double f = axisHz (p / 192.0) * 1.0183228559073287;
        if (f < 300.0 || f > 1800.0)
            continue;
        const auto k = (size_t) std::lround (f * 8192.0 / c.fs);
        const double realised = std::arg (response[k]) * 180.0 / M_PI;
        // Compared on the circle: 179° and -179° are 2° apart, not 358°.
        EXPECT_NEAR (std::remainder (graph[p] - realised, 360.0), 0.0, 3.0) << f << " Hz";
    }

    // Read after the first call has stored its entry; earlier calls in this process may have left
    // entries too, so only the change tells.
    const auto before = ksm::phaseGraphFirCacheSize();
    EXPECT_EQ (ksm::phaseGraphFir (c, 1.0), graph);
    EXPECT_EQ (ksm::phaseGraphFirCacheSize(), before) << "a hit stores nothing";
}

TEST (PhaseGraphFir, NothingToShowGivesZerosAndTheCacheStartsAgainAt513)
{
    const std::vector<float> zeros (192, 0.0f);
    auto off = flatCurve (deg (20.0));
    off.applied = false;
    EXPECT_EQ (ksm::phaseGraphFir (off, 1.0), zeros);
    EXPECT_EQ (ksm::phaseGraphFir (flatCurve (deg (20.0)), 0.0), zeros);
    EXPECT_EQ (ksm::phaseGraphFir (flatCurve (deg (20.0), 0.0), 1.0), zeros);

    // Short curves design no filter: cheap entries that fill the cache.
    for (int i = 0; i < 515; ++i)
    {
        // Each angle differs by 0.01° from the one before, so no call is a hit. 515 new entries
        // pass 513 even from an empty cache, and the size below 513 at the end shows that it
        // started again.
        auto c = flatCurve (deg (1.0 + i * 0.01), 48000.0, 16);
        ksm::phaseGraphFir (c, 1.0);
        EXPECT_LE (ksm::phaseGraphFirCacheSize(), 513u);
    }
    EXPECT_LT (ksm::phaseGraphFirCacheSize(), 513u);
}

TEST (DisplayPhaseDeg, UnwrapsCentresAndFadesAboveTheLimit)
{
    EXPECT_TRUE (ksm::displayPhaseDeg ({}, 1000.0).empty());

    std::vector<float> within (48);
    for (size_t i = 0; i < within.size(); ++i)
        within[i] = (float) (100.0 * std::sin (i / 6.0));
    const auto same = ksm::displayPhaseDeg (within, 0.0);
    for (size_t i = 0; i < within.size(); ++i)
        EXPECT_NEAR (same[i], within[i], 1e-4) << "no limit, within half a turn: unchanged";

    // A steady fall through -180° continues below it instead of jumping back up.
    std::vector<float> falling (48);
    // At i = 16, -192° wraps to 168°, a jump of 348° up from the -180° before it, which the
    // unwrapping must turn back into -12°.
    for (size_t i = 0; i < falling.size(); ++i)
        falling[i] = (float) std::remainder (-12.0 * (double) i, 360.0);
    const auto unwrapped = ksm::displayPhaseDeg (falling, 0.0);
    // Centring may move the whole line by a constant, so the steps between neighbours are compared
    // and not the values.
    for (size_t i = 1; i < unwrapped.size(); ++i)
        EXPECT_NEAR (unwrapped[i] - unwrapped[i - 1], -12.0, 1e-4) << i;

    // With a limit of 1 kHz the graph reaches 0 at and above 1 kHz.
    const std::vector<float> flat (48, 50.0f);
    const auto faded = ksm::displayPhaseDeg (flat, 1000.0);
    for (size_t i = 0; i < 48; ++i)
    {
        const double f = axisHz (i / 48.0);
        // The fade starts at two thirds of the limit, 666.7 Hz here; between there and 1 kHz only
        // a drop below 50 is asked for.
        if (f < 2000.0 / 3.0)
            EXPECT_NEAR (faded[i], 50.0, 1e-9) << f;
        else if (f >= 1000.0)
            EXPECT_NEAR (faded[i], 0.0, 1e-9) << f;
        else
            EXPECT_LT (faded[i], 50.0) << f;
    }
}

TEST (PhaseMatch, BandsCountByCoherenceAndTheShiftMovesThem)
{
    const std::array<double, 6> zero {}, full { 1, 1, 1, 1, 1, 1 };
    double before = -1.0, after = -1.0;
    // Zero coherence everywhere still scores 100: the least weight keeps the sum of weights above
    // 0.
    ksm::phaseMatch (zero, zero, zero, before, after, 0.0, 48000.0);
    EXPECT_DOUBLE_EQ (before, 100.0);
    EXPECT_DOUBLE_EQ (after, 100.0);

    // Band 1 at 180° before, corrected to 0: with no coherence it still weighs 0.02.
    std::array<double, 6> off {};
    off[1] = 180.0;
    std::array<double, 6> coherence { 1, 0, 1, 1, 1, 1 };
    ksm::phaseMatch (off, zero, coherence, before, after, 0.0, 48000.0);
    // Band 0 is not in the sum although its coherence is 1. Bands 2 to 5 weigh 1 each and match,
    // band 1 weighs 0.02 and does not match at all, which gives 400 / 4.02 = 99.50.
    EXPECT_NEAR (before, 100.0 * 4.0 / 4.02, 1e-9);
    EXPECT_NEAR (after, 100.0, 1e-9);
    ksm::phaseMatch (off, zero, coherence, before, after, 0.0, 48000.0, 0.5);
    EXPECT_NEAR (after, 100.0 * (4.0 + 0.02 * 0.5) / 4.02, 1e-9) << "half the correction: 90° left";

    // Half a period of band 5's centre moves it to 180°; a rate of 0 moves nothing.
    const double half = 48000.0 / (2.0 * 5656.85424949238);
    ksm::phaseMatch (zero, zero, full, before, after, half, 48000.0);
    EXPECT_LT (before, 100.0);
    ksm::phaseMatch (zero, zero, full, before, after, half, 0.0);
    EXPECT_DOUBLE_EQ (before, 100.0);
}
} // namespace
