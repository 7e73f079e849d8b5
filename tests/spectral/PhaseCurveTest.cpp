#include "SpectralFixtures.h"

#include <gtest/gtest.h>

using namespace ksmtest;
using ksm::PhaseCurve;
using ksm::PhaseCurveParams;
using ksm::phaseCurve;

namespace
{
BinRelation constant (double coherence, double phase) { return { coherence, phase, 1.0 }; }

/** Per-bin level gain of correcting a fully coherent unit pair by its whole phase. */
double phaseForGainDb (double db) { return std::acos (2.0 * std::pow (10.0, -db / 10.0) - 1.0); }
} // namespace

TEST (PhaseCurveFit, TooFewFramesGiveTheZeroCurve)
{
    for (int frames : { 0, 1, 3 })
    {
        SCOPED_TRACE (frames);
        const auto m = syntheticMeasure ([] (int) { return constant (1.0, deg (60)); }, frames, 0, 0);
        const PhaseCurve c = phaseCurve (m, 48000.0);
        EXPECT_FALSE (c.applied);
        EXPECT_EQ (c.limitHz, 0.0);
        EXPECT_EQ (c.fs, 48000.0);
        ASSERT_EQ (c.angles.size(), (size_t) ksm::kPhaseBins);
        for (double a : c.angles)
            ASSERT_EQ (a, 0.0);
    }
    const auto four = syntheticMeasure ([] (int) { return constant (1.0, deg (60)); }, 4, 0, 4);
    EXPECT_TRUE (phaseCurve (four, 48000.0).applied);
}

TEST (PhaseCurveFit, ConstantOffsetIsCorrectedInsideTheGateOnly)
{
    // At 61440 Hz bin 2 is 15 Hz, bin 4 is 30 Hz and bin 1600 is 12 kHz.
    const double fs = 61440.0;
    const auto m = syntheticMeasure ([] (int) { return constant (1.0, deg (30)); });
    const PhaseCurve c = phaseCurve (m, fs, PhaseCurveParams::normal());
    ASSERT_TRUE (c.applied);
    EXPECT_EQ (c.angles[0], 0.0);
    EXPECT_EQ (c.angles[1], 0.0);
    EXPECT_EQ (c.angles[2], 0.0);
    EXPECT_EQ (c.angles[4096], 0.0);
    for (int k = 4; k <= 1600; ++k)
        ASSERT_NEAR (c.angles[(size_t) k], deg (30), 1e-9) << k;
    // Above 16 kHz only the fade of the last kept octave (up to 15360 Hz, where
    // the gate is nearly closed) remains, and it ends half an octave higher.
    const double lastKept = std::abs (c.angles[(size_t) binOf (15360.0, fs)]);
    EXPECT_LT (lastKept, deg (5));
    for (int k = binOf (16000.0, fs) + 1; k < 4096; ++k)
        ASSERT_LE (std::abs (c.angles[(size_t) k]), lastKept) << k;
    for (int k = binOf (15360.0 * std::sqrt (2.0), fs) + 1; k < 4096; ++k)
        ASSERT_EQ (c.angles[(size_t) k], 0.0) << k;
    EXPECT_NEAR (c.maxAbsAngle, deg (30), 1e-9);
    EXPECT_NEAR (c.meanCoherence, 1.0, 1e-9);
    EXPECT_GT (c.gainDb, 0.25);
    EXPECT_EQ (c.topKeptHz, 15360.0);
    for (size_t b = 0; b < 6; ++b)
    {
        EXPECT_NEAR (c.bandPhaseBefore[b], 30.0, 1e-6) << b;
        EXPECT_NEAR (c.bandCoherence[b], 1.0, 1e-9) << b;
    }
    EXPECT_NEAR (c.bandPhaseAfter[3], 0.0, 1e-6);
    EXPECT_GT (c.bandGainDb[3], 0.29);
    ASSERT_EQ (c.profile.size(), 48u);
    EXPECT_NEAR (c.profile[20], 1.0f, 1e-6);
    EXPECT_NEAR (c.limitHz, 16000.0, 1e-6);
}

TEST (PhaseCurveFit, PartialConfidenceNearHalfTurnFollowsTheMixPhase)
{
    // Coherence weight 0.15 against a mid-band norm of 0.2: confidence 0.75.
    const auto m = syntheticMeasure ([] (int) { return constant (coherenceForWeight (0.15), deg (175)); });
    const PhaseCurve c = phaseCurve (m, 48000.0, PhaseCurveParams::normal());
    ASSERT_TRUE (c.applied);
    const int k = binOf (500.0, 48000.0);
    // A plain scaling would give 131.25°.
    EXPECT_NEAR (toDeg (c.angles[(size_t) k]), 151.88, 0.05);
    // Below 170° the same confidence scales plainly.
    const auto m2 = syntheticMeasure ([] (int) { return constant (coherenceForWeight (0.15), deg (120)); });
    EXPECT_NEAR (toDeg (phaseCurve (m2, 48000.0, PhaseCurveParams::normal()).angles[(size_t) k]), 90.0, 1e-6);
}

TEST (PhaseCurveFit, OctaveKeepsItsCorrectionOnlyFromAGainOfFiveHundredthsDb)
{
    // Only the octave 480 .. 960 Hz is coherent.
    const double fs = 48000.0;
    const int lo = 82, hi = 163;
    struct Case
    {
        double db;
        bool kept;
    };
    for (const Case& t : { Case { 0.0499, false }, Case { 0.0501, true }, Case { 0.04, false }, Case { 0.3, true } })
    {
        SCOPED_TRACE (t.db);
        const double phase = phaseForGainDb (t.db);
        const auto m = syntheticMeasure ([&] (int k) { return k >= lo && k <= hi ? constant (1.0, phase) : constant (0.0, 0.0); });
        const PhaseCurve c = phaseCurve (m, fs, PhaseCurveParams::normal());
        EXPECT_EQ (c.applied, t.kept);
        EXPECT_EQ (c.topKeptHz, t.kept ? 960.0 : 0.0);
        EXPECT_NEAR (c.angles[(size_t) binOf (700.0, fs)], t.kept ? phase : 0.0, 1e-9);
        if (t.kept)
        {
            EXPECT_NEAR (c.gainDb, t.db, 1e-6);
        }
    }
}

TEST (PhaseCurveFit, NoConfidentBinMeansNotAppliedWhateverTheGain)
{
    const auto m = syntheticMeasure ([] (int) { return constant (coherenceForWeight (0.04), deg (90)); });
    const PhaseCurve c = phaseCurve (m, 48000.0, PhaseCurveParams::normal());
    EXPECT_EQ (c.confidentBins, 0);
    EXPECT_GT (c.gainDb, 0.05);
    EXPECT_FALSE (c.applied);
    for (double a : c.angles)
        ASSERT_EQ (a, 0.0);
}

TEST (PhaseCurveFit, WanderingPhaseHasNoWeight)
{
    struct Case
    {
        double consistency;
        bool applied;
    };
    for (const Case& t : { Case { 0.4, false }, Case { 0.5, false }, Case { 0.9, true } })
    {
        SCOPED_TRACE (t.consistency);
        const auto m = syntheticMeasure ([&] (int) { return BinRelation { 1.0, deg (60), t.consistency }; });
        EXPECT_EQ (phaseCurve (m, 48000.0).applied, t.applied);
    }
    // With fewer than three blocks consistency is not judged.
    const auto few = syntheticMeasure ([] (int) { return BinRelation { 1.0, deg (60), 0.1 }; }, 32, 2);
    EXPECT_TRUE (phaseCurve (few, 48000.0).applied);
}

TEST (PhaseCurveFit, EdgesOfASingleRunFadeAndKeepTheirSlope)
{
    const double fs = 48000.0;
    // Coherent only from 1 kHz to 2 kHz.
    const int lo = binOf (1000.0, fs), hi = binOf (2000.0, fs);
    const auto m = syntheticMeasure ([&] (int k) { return k >= lo && k <= hi ? constant (1.0, deg (100)) : constant (0.0, 0.0); });
    const PhaseCurve c = phaseCurve (m, fs, PhaseCurveParams::normal());
    ASSERT_TRUE (c.applied);

    // The moving average carries the correction 7 bins beyond the coherent band.
    const int s = lo - 7, e = hi + 7;
    EXPECT_NEAR (c.angles[(size_t) lo], deg (100), 1e-9);
    EXPECT_NE (c.angles[(size_t) s], 0.0);
    // At least half an octave of fade on each side.
    for (int k = (int) std::ceil (s / std::sqrt (2.0)); k < s; ++k)
        ASSERT_GT (std::abs (c.angles[(size_t) k]), 0.0) << k;
    for (int k = e + 1; k <= (int) std::floor (e * std::sqrt (2.0)); ++k)
        ASSERT_GT (std::abs (c.angles[(size_t) k]), 0.0) << k;
    // No step steeper than 120° per octave outside the run.
    for (int k = 1; k < 4095; ++k)
    {
        if (k >= s && k < e)
            continue;
        const double step = (2.0 * M_PI / 3.0) * std::log2 ((k + 1.0) / k);
        ASSERT_LE (std::abs (c.angles[(size_t) k + 1] - c.angles[(size_t) k]), step + 1e-12) << k;
    }
}

TEST (SmoothPhaseEdges, FadesLimitsSlopeAndRecountsStatistics)
{
    const double fs = 48000.0;
    PhaseCurve c;
    c.fs = fs;
    c.applied = true;
    c.angles.assign (ksm::kPhaseBins, 0.0);
    for (int k = 200; k <= 300; ++k)
        c.angles[(size_t) k] = deg (90);
    for (int k = 700; k <= 720; ++k)
        c.angles[(size_t) k] = deg (-60);
    c.angleWeight = 123.0;
    const auto before = c.angles;

    ksm::smoothPhaseEdges (c);

    for (int k = 200; k <= 300; ++k)
        ASSERT_EQ (c.angles[(size_t) k], before[(size_t) k]);
    for (int k = 700; k <= 720; ++k)
        ASSERT_EQ (c.angles[(size_t) k], before[(size_t) k]);
    // The first run fades in over 0.75 octave (90° / 120°), the slope limit may widen it.
    const int fl = (int) std::floor (200 / std::exp2 (0.75));
    for (int k = 1; k < fl - 60; ++k)
        ASSERT_EQ (c.angles[(size_t) k], 0.0) << k;
    EXPECT_GT (c.angles[(size_t) fl + 2], 0.0);
    // Between the runs the angle passes from +90° to -60° no faster than 120° per
    // octave; only the bin next to the earlier run may keep a small step.
    EXPECT_LT (std::abs (c.angles[301] - c.angles[300]), deg (5));
    for (int k = 301; k < 700; ++k)
        ASSERT_LE (std::abs (c.angles[(size_t) k + 1] - c.angles[(size_t) k]),
                   (2.0 * M_PI / 3.0) * std::log2 ((k + 1.0) / k) + 1e-12) << k;
    EXPECT_LT (c.angles[699], 0.0);
    // The last run fades out over half an octave; the slope limit may stretch
    // it, but not to a whole octave.
    EXPECT_NE (c.angles[(size_t) std::floor (720 * std::sqrt (2.0))], 0.0);
    for (int k = 1440; k < 4096; ++k)
        ASSERT_EQ (c.angles[(size_t) k], 0.0) << k;

    int nonZero = 0;
    double sum = 0.0;
    for (int k = 1; k < 4096; ++k)
        if (std::abs (c.angles[(size_t) k]) > 1e-9)
        {
            ++nonZero;
            sum += std::abs (c.angles[(size_t) k]);
        }
    EXPECT_EQ (c.angleWeight, (double) nonZero);
    EXPECT_NEAR (c.angleSum, sum, 1e-9);
    EXPECT_NEAR (c.maxAbsAngle, deg (90), 1e-12);
    EXPECT_NEAR (c.maxAngleHz, binHz (200, fs), 1e-9);
}

TEST (PhaseCurveEntry, WideFitIsAdoptedOnlyWhereBothHalvesConfirmIt)
{
    const double fs = 48000.0;
    const int k = binOf (500.0, fs);
    // Confidence 0.85 in the normal fit, 1 in the wide fit between 250 and 1000 Hz.
    const auto rel = [] (int) { return constant (coherenceForWeight (0.17), deg (150)); };

    const PhaseCurve normal = phaseCurve (syntheticMeasure (rel), fs, PhaseCurveParams::normal());
    EXPECT_NEAR (toDeg (normal.angles[(size_t) k]), 127.5, 1e-6);

    const PhaseCurve blended = phaseCurve (syntheticMeasure (rel), fs);
    EXPECT_GE (blended.widenedOctaves, 2);
    EXPECT_NEAR (toDeg (blended.angles[(size_t) k]), 150.0, 1e-6);
    EXPECT_NEAR (blended.maxAbsAngle, deg (150), 1e-6);
    EXPECT_EQ (blended.gainDb, normal.gainDb);

    // A half with fewer than 8 frames: the normal fit as it is.
    const auto shortHalf = syntheticMeasure (rel, 23, 1, 16);
    const PhaseCurve plain = phaseCurve (shortHalf, fs);
    EXPECT_EQ (plain.widenedOctaves, 0);
    EXPECT_EQ (plain.angles, phaseCurve (shortHalf, fs, PhaseCurveParams::normal()).angles);

    // Where the normal fit is already complete nothing widens.
    const auto strong = syntheticMeasure ([] (int) { return constant (1.0, deg (150)); });
    EXPECT_EQ (phaseCurve (strong, fs).widenedOctaves, 0);
}

TEST (PhaseCurveFit, UnusableSampleRateGivesAZeroCurve)
{
    const auto m = syntheticMeasure ([] (int) { return constant (1.0, deg (60)); });
    for (double fs : { 0.0, -44100.0, std::nan ("") })
    {
        const PhaseCurve c = phaseCurve (m, fs);
        EXPECT_FALSE (c.applied);
        EXPECT_EQ (c.fs, 48000.0);
    }
    // A low rate keeps every band inside the bins.
    EXPECT_TRUE (phaseCurve (m, 22050.0).applied);
}
