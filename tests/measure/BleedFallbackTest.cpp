/*
 * Checks the second attempt at a weak pair result, which measures again in the one frequency band
 * where the first signal is loudest. Accumulators are written by hand with a chosen delay,
 * coherence and dominant band, so the expected band, lag and confidence are known in advance. The
 * first two tests follow the path from choosing the band to adopting or refusing its result, the
 * last one the filling of a pair result from coarse accumulators. Adoption starts from fresh
 * values and carries over a few fields of the full measurement, so both groups are checked.
 */
#include "measure/BleedFallback.h"
#include "tests/measure/Crafted.h"
#include "tests/measure/Signals.h"

#include <gtest/gtest.h>

namespace
{
constexpr double kFs = 48000.0;

/** Power of a only where it should dominate, coherent with b (delayed) everywhere. */
ksm::SpecAccum dominantIn (double loHz, double hiHz, double delay, double rho)
{
    auto acc = ksmtest::craftedAccum (delay, rho, 15.0, 24000.0);
    for (int k = 0; k <= acc.n; ++k)
    {
        const double f = k * kFs / acc.paddedSize;
        const double g = (f >= loHz && f < hiHz) ? 1000.0 : 1.0;
        // Raising saa by g and sab by the root of g leaves the coherence |sab|² / (saa · sbb) at
        // rho². So a becomes 30 dB louder in the band without being any better related to b there.
        acc.saa[static_cast<size_t> (k)] *= g;
        acc.sab[static_cast<size_t> (k)] *= std::sqrt (g);
    }
    return acc;
}

TEST (BleedFallback, BandOfTheLoudestEnergyInA)
{
    struct Case
    {
        double loHz, hiHz;
        int band;
        double lo, hi;
    };
    // The range measured is wider than the band itself by a factor of 1.25 on both sides: band 2
    // spans 200 to 500 Hz and is measured from 200 / 1.25 = 160 to 500 · 1.25 = 625 Hz. The
    // outermost limits are held at 40 and 8000 Hz.
    const Case cases[] = {
        { 20, 70, 0, 40, 100 },       // 15/1.25 raised to 40
        { 100, 190, 1, 64, 250 },
        { 250, 450, 2, 160, 625 },
        { 1100, 1900, 4, 800, 2500 },
        { 2000, 7900, 5, 1600, 8000 }, // 8000·1.25 capped
    };
    for (const auto& c : cases)
    {
        const auto acc = dominantIn (c.loHz, c.hiHz, 0.0, 0.9);
        const int band = ksm::bleedBandOf (acc, kFs);
        EXPECT_EQ (band, c.band) << c.loHz;
        const auto [lo, hi] = ksm::bleedBandRange (band);
        EXPECT_DOUBLE_EQ (lo, c.lo) << c.loHz;
        EXPECT_DOUBLE_EQ (hi, c.hi) << c.loHz;
    }

    // 100 Hz hum in a: measured in 64..250 Hz.
    const auto hum = ksmtest::mixed (ksmtest::sine (1 << 16, kFs, 100.0), ksmtest::whiteNoise (1 << 16, 31, 0.01f));
    // The second signal has noise at all frequencies, so the result shows that the loudness of a
    // alone picks the band.
    const auto other = ksmtest::whiteNoise (1 << 16, 32);
    ksm::SpecAccum acc;
    acc.add (hum.data(), other.data(), hum.size());
    EXPECT_EQ (ksm::bleedBandOf (acc, kFs), 1);
}

// Fills the fields with values that differ from their defaults, so that after an adoption each one
// shows whether it was kept or reset. Lag and polarity are also wrong on purpose for the crafted
// pair, which has 25 and +1.
ksm::RobustResult weakResult (int pairClass, bool weakPeak, double similarity, double sharpness, int frames = 40)
{
    ksm::RobustResult r;
    r.lag = -300.0;
    r.polarity = -1;
    r.similarity = similarity;
    r.sharpness = sharpness;
    r.frames = frames;
    r.pairClass = pairClass;
    r.weakPeak = weakPeak;
    r.windows = 7;
    r.spread = 4.0;
    r.reason = 4;
    r.majorityLag = -300.0;
    r.majorityCount = 5;
    r.env.ok = true;
    r.env.lag = 24.0;
    r.shapeMeasured = true;
    r.shapeCorrelation = 0.7;
    r.shapeLag = 20.0;
    r.shapePeakRatio = 3.0;
    r.shapeBands = 2;
    r.attackOrder.measured = true;
    r.lagAlternativeCount = 2;
    r.midSidePair = true;
    return r;
}

TEST (BleedFallback, WhichResultsAreOfferedAndWhatAnAdoptionKeeps)
{
    const auto all = dominantIn (2000, 7900, 25.0, 0.9);
    struct Case
    {
        const char* name;
        ksm::RobustResult r;
        bool adopted;
    };
    // A weak peak qualifies even in class 2, while a clear one there does not. Without frames
    // there is nothing to improve on. The last two differ in sharpness alone: with a similarity of
    // 0.09, 4.9 is refused and 5.0 is let through.
    const Case cases[] = {
        { "ambiguous", weakResult (1, true, 0.2, 6.0), true },
        { "same source with a weak peak", weakResult (2, true, 0.4, 9.0), true },
        { "same source, clear peak", weakResult (2, false, 0.4, 12.0), false },
        { "no frames", weakResult (1, true, 0.2, 6.0, 0), false },
        { "hopeless", weakResult (0, true, 0.09, 4.9), false },
        { "low similarity but sharp enough", weakResult (0, true, 0.09, 5.0), true },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        auto r = c.r;
        ksm::maybeApplyBleedAccum (r, all, kFs);
        if (! c.adopted)
        {
            EXPECT_EQ (r.lag, c.r.lag);
            EXPECT_EQ (r.reason, c.r.reason);
            // -1 means that no band was adopted.
            EXPECT_EQ (r.bleedBand, -1);
            continue;
        }
        EXPECT_NEAR (r.lag, 25.0, 0.05);
        EXPECT_EQ (r.polarity, 1);
        EXPECT_EQ (r.reason, ksm::reasons::kNarrowBand);
        EXPECT_EQ (r.pairClass, 2);
        EXPECT_FALSE (r.weakPeak);
        EXPECT_EQ (r.bleedBand, 5);
        EXPECT_EQ (r.bleedLoHz, 1600.0);
        EXPECT_EQ (r.bleedHiHz, 8000.0);
        // The frame count now comes from the crafted accumulator, which has 20, and no longer from
        // the 40 of the weak result.
        EXPECT_EQ (r.frames, 20);
        EXPECT_EQ (r.spread, 0.0);
        // Similarity counts from 0.2 to 0.6 and sharpness from 4 to 14, each mapped to 0..1 and
        // multiplied. A similarity of 0.4 with a sharpness of 9 gives 0.5 · 0.5 = 0.25, and either
        // one at its lower end makes the confidence zero.
        const double expected = std::clamp ((r.similarity - 0.2) / 0.4, 0.0, 1.0) * std::clamp ((r.sharpness - 4.0) / 10.0, 0.0, 1.0);
        EXPECT_DOUBLE_EQ (r.confidence, expected);
        // Kept from the full measurement.
        EXPECT_EQ (r.windows, 7);
        EXPECT_TRUE (r.env.ok);
        EXPECT_EQ (r.env.lag, 24.0);
        EXPECT_TRUE (r.shapeMeasured);
        EXPECT_EQ (r.shapeCorrelation, 0.7);
        EXPECT_EQ (r.shapeLag, 20.0);
        EXPECT_EQ (r.shapePeakRatio, 3.0);
        EXPECT_EQ (r.shapeBands, 2);
        // Back to the defaults.
        EXPECT_EQ (r.majorityCount, 0);
        EXPECT_EQ (r.majorityLag, 0.0);
        EXPECT_FALSE (r.attackOrder.measured);
        EXPECT_EQ (r.lagAlternativeCount, 0);
        EXPECT_FALSE (r.midSidePair);
        EXPECT_EQ (r.confidentWindows, 0);
    }

    // A band that measures weakly leaves the record alone.
    const auto blunt = dominantIn (2000, 7900, 25.0, 0.3);
    auto r = weakResult (1, true, 0.2, 6.0);
    ksm::maybeApplyBleedAccum (r, blunt, kFs);
    EXPECT_EQ (r.bleedBand, -1);
    EXPECT_EQ (r.lag, -300.0);
}

TEST (CoarseResult, FromTheCoarseAccumulators)
{
    ksm::AnalysisSettings coarse;
    coarse.interpolation = 4;
    const auto a = ksmtest::whiteNoise (1 << 16, 33);
    const auto b = ksmtest::circularDelay (a, 14.0);
    ksm::SpecAccum strong (coarse);
    strong.add (a.data(), b.data(), a.size());
    ksm::SpecAccum empty (coarse);
    ksm::EnvAccum env;
    env.add (a.data(), b.data(), a.size(), kFs, 20.0);

    struct Case
    {
        const char* name;
        const ksm::SpecAccum* acc;
        int pairClass;
        bool weakPeak;
        int confident;
    };
    // Zero frames means not measured. It must end up as ambiguous with a weak peak, because a
    // class of unrelated would claim a finding nobody made.
    const Case cases[] = {
        { "measured pair", &strong, 2, false, 1 },
        { "no frames is ambiguous, not unrelated", &empty, 1, true, 0 },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        ksm::ObjPairResult out;
        // Windows that could not be read do not count: 9 tried less 2 failed leaves 7. The reason
        // and confidence set here are leftovers that the call has to clear.
        out.windowsTried = 9;
        out.readFailures = 2;
        out.result.reason = 6;
        out.result.confidence = 0.8;
        ksm::fillCoarseResult (out, *c.acc, env, kFs);
        EXPECT_EQ (out.result.pairClass, c.pairClass);
        EXPECT_EQ (out.result.weakPeak, c.weakPeak);
        EXPECT_EQ (out.result.windows, 7);
        EXPECT_EQ (out.result.reason, 0);
        EXPECT_EQ (out.result.confidence, 0.0);
        EXPECT_EQ (out.confidentCount, c.confident);
        EXPECT_EQ (out.envelope.windows, 1);
        EXPECT_EQ (out.envelope.corr, env.corr);
        EXPECT_TRUE (out.result.env.ok);
        // An empty accumulator has no meaningful lag. The envelope, filled from one window in both
        // cases, is passed on regardless.
        if (c.acc->frames > 0)
        {
            EXPECT_NEAR (out.result.lag, 14.0, 0.1);
        }
    }
}
} // namespace
