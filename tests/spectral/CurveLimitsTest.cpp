/*
 * Checks how a fitted phase curve is limited in frequency and how a measure is fitted again for
 * another delay. limitCurve weights angles and band statistics by a factor: 1 up to two thirds of
 * the upper limit and 0 from the limit on; 0 up to the lower edge and 1 from one and a half times
 * it. refitCurve rotates the measure, fits it and cuts the curve where the delay reaches half a
 * period.
 */
#include "SpectralFixtures.h"

#include <gtest/gtest.h>

using namespace ksmtest;
using ksm::PhaseCurve;

TEST (LimitCurve, FadesAboveTheLimitAndBelowTheLowerEdge)
{
    // At 40960 Hz every bin is 5 Hz wide.
    const double fs = 40960.0;
    struct Case
    {
        double upper, lower, hz, angleDeg, expectedDeg;
    };
    // At 2500 Hz under a 3000 Hz limit the factor is (3000 - 2500) / 1000 = 0.5; at 500 Hz over a
    // 400 Hz edge it is (500 - 400) / 200 = 0.5. For 175° and a factor of 0.25 the result is the
    // mean of 43.75° and 2.49°, the phase of 0.75 + 0.25 * e^(i * 175°).
    const Case cases[] = {
        { 3000, 0, 1500, 60, 60 },   { 3000, 0, 2000, 60, 60 },      { 3000, 0, 2500, 60, 30 },
        { 3000, 0, 3000, 60, 0 },    { 3000, 0, 6000, 60, 0 },       { 24000, 400, 300, 60, 0 },
        { 24000, 400, 400, 60, 0 },  { 24000, 400, 500, 60, 30 },    { 24000, 400, 600, 60, 60 },
        { 24000, 400, 1000, 60, 60 }, { 3000, 400, 2750, 60, 15 },
        // Near a half turn a partial factor blends towards the mix phase (plainly 43.75°).
        { 3000, 0, 2750, 175, 23.12 },
    };
    for (const auto& t : cases)
    {
        SCOPED_TRACE (testing::Message() << t.upper << " " << t.lower << " " << t.hz);
        const PhaseCurve c = flatCurve (deg (t.angleDeg), fs);
        const PhaseCurve l = ksm::limitCurve (c, t.upper, t.lower);
        EXPECT_NEAR (toDeg (l.angles[(size_t) binOf (t.hz, fs)]), t.expectedDeg, 0.01);
        EXPECT_TRUE (l.applied);
    }
}

TEST (LimitCurve, BandStatisticsFollowTheBandCentres)
{
    PhaseCurve c = flatCurve (deg (40), 48000.0);
    c.gainDb = 1.5;
    for (size_t b = 0; b < 6; ++b)
    {
        c.bandPhaseBefore[b] = 40.0;
        c.bandPhaseAfter[b] = 2.0;
        c.bandGainDb[b] = 0.5 + (double) b;
    }
    c.profile.assign (48, 0.7f);
    c.limitHz = 9000.0;
    c.maxAbsAngle = deg (40);

    struct Case
    {
        double upper, lower;
        std::array<double, 6> factor;
    };
    // An upper limit of 0 means no correction rather than no limit, with or without a lower edge.
    // The other rows hold because no band centre falls inside a fade.
    const Case cases[] = {
        { 3000, 0, { 1, 1, 1, 1, 1, 0 } },
        { 24000, 400, { 0, 0, 0, 1, 1, 1 } },
        { 0, 0, { 0, 0, 0, 0, 0, 0 } },
        { 0, 400, { 0, 0, 0, 0, 0, 0 } },
    };
    for (const auto& t : cases)
    {
        SCOPED_TRACE (testing::Message() << t.upper << " " << t.lower);
        const PhaseCurve l = ksm::limitCurve (c, t.upper, t.lower);
        for (size_t b = 0; b < 6; ++b)
        {
            EXPECT_NEAR (l.bandGainDb[b], t.factor[b] * c.bandGainDb[b], 1e-12) << b;
            // The remaining phase moves back towards the 40° from before: a factor of 1 leaves 2°,
            // a factor of 0 the full 40°.
            EXPECT_NEAR (l.bandPhaseAfter[b], 40.0 - 38.0 * t.factor[b], 1e-12) << b;
            EXPECT_EQ (l.bandPhaseBefore[b], 40.0);
        }
        // Everything else stays.
        EXPECT_TRUE (l.applied);
        EXPECT_EQ (l.gainDb, 1.5);
        EXPECT_EQ (l.profile, c.profile);
        EXPECT_EQ (l.limitHz, 9000.0);
    }

    const PhaseCurve none = ksm::limitCurve (c, 0.0, 0.0);
    for (double a : none.angles)
        ASSERT_EQ (a, 0.0);
    EXPECT_EQ (none.maxAbsAngle, 0.0);
    const PhaseCurve upTo3k = ksm::limitCurve (c, 3000.0, 0.0);
    EXPECT_NEAR (upTo3k.maxAbsAngle, deg (40), 1e-12);
    // Many bins of a flat curve share the maximum; the lowest from bin 1 up is reported, here
    // 48000 / 8192 = 5.86 Hz.
    EXPECT_NEAR (upTo3k.maxAngleHz, binHz (1, 48000.0), 1e-12);
}

TEST (LimitCurve, CurveNotAppliedComesBackUnchanged)
{
    // The angles and the band gain are nonzero although the curve is off, so that scaling by the
    // limits would show.
    PhaseCurve c = flatCurve (deg (50), 48000.0);
    c.applied = false;
    c.bandGainDb[2] = 0.7;
    for (auto [u, l] : { std::pair { 0.0, 0.0 }, std::pair { 3000.0, 400.0 } })
    {
        const PhaseCurve r = ksm::limitCurve (c, u, l);
        EXPECT_EQ (r.angles, c.angles);
        EXPECT_EQ (r.bandGainDb, c.bandGainDb);
        EXPECT_FALSE (r.applied);
    }
}

TEST (RefitCurve, DelayRotatesTheMeasureAndLimitsTheTrustedBand)
{
    const double fs = 48000.0;
    const auto m = syntheticMeasure ([] (int) { return BinRelation { 1.0, deg (60), 1.0 }; });

    const PhaseCurve plain = ksm::refitCurve (m, 0.0, fs);
    EXPECT_EQ (plain.angles, ksm::phaseCurve (m, fs).angles);
    EXPECT_EQ (plain.limitHz, ksm::phaseCurve (m, fs).limitHz);

    // 24 samples at 48 kHz: trusted up to 1000 Hz, fully up to 667 Hz.
    const PhaseCurve r = ksm::refitCurve (m, 24.0, fs);
    ASSERT_TRUE (r.applied);
    // Bin 50 turns by 360° * 50 * 24 / 8192 = 52.7°, which leaves 7.3°. Bin 110 lies at 644.5 Hz,
    // still below the fade.
    for (int k : { 20, 50, 85, 110 })
    {
        const double expected = std::remainder (deg (60) - 2.0 * M_PI * k * 24.0 / 8192.0, 2.0 * M_PI);
        EXPECT_NEAR (r.angles[(size_t) k], expected, deg (0.5)) << k;
    }
    for (int k = binOf (1000.0, fs) + 1; k < 4097; ++k)
        ASSERT_EQ (r.angles[(size_t) k], 0.0) << k;
    EXPECT_LE (r.limitHz, 1000.0);
    EXPECT_LE (r.topKeptHz, 1000.0);
    EXPECT_GT (r.topKeptHz, 0.0);
}

TEST (RefitCurve, RefitWithoutARemainingDegreeIsDropped)
{
    const double fs = 48000.0;
    // Coherent only above 2 kHz; a 48-sample refit trusts nothing above 500 Hz.
    const int lo = binOf (2000.0, fs);
    const auto m = syntheticMeasure ([&] (int k) { return k >= lo ? BinRelation { 1.0, deg (60), 1.0 } : BinRelation { 0.0, 0.0, 1.0 }; });
    // The rotated measure does fit without the cut, so the drop below comes from the narrower band
    // and not from a weak measure.
    ASSERT_TRUE (ksm::phaseCurve (ksm::rotateMeasure (m, 48.0), fs).applied);

    // The band depends on the size of the delay, not its sign, and a delay that is not finite
    // gives the zero curve too.
    for (double d : { 48.0, -48.0, std::nan (""), HUGE_VAL })
    {
        SCOPED_TRACE (d);
        const PhaseCurve r = ksm::refitCurve (m, d, fs);
        EXPECT_FALSE (r.applied);
        for (double a : r.angles)
            ASSERT_EQ (a, 0.0);
    }
}
