/*
 * Pins the values that default-constructed measurement records hold, such as the spectrum settings
 * and sizes, the range of the envelope accumulators and the "nothing measured yet" values, so that
 * changing a default initializer fails here.
 */
#include "measure/AraStyle.h"
#include "measure/AttackPairAnalysis.h"
#include "measure/AttackTiming.h"
#include "measure/ObjPairResult.h"
#include "measure/WindowedAnalysis.h"

#include <gtest/gtest.h>

namespace
{
// Stored results and caches rely on what a fresh record holds.
TEST (MeasureRecords, Defaults)
{
    // A fresh result already counts as a weak peak and its attack errors start at 1.0, so code
    // that fills in only part of a record leaves the rest looking unproven, not perfect.
    const ksm::RobustResult r;
    EXPECT_EQ (r.polarity, 1);
    EXPECT_TRUE (r.weakPeak);
    EXPECT_EQ (r.pairClass, 0);
    EXPECT_EQ (r.bleedBand, -1);
    EXPECT_EQ (r.plain.polarity, 1);
    EXPECT_EQ (r.attackOrder.error, 1.0);
    EXPECT_EQ (r.attackOrder.otherSideError, 1.0);
    EXPECT_FALSE (r.attackTime.checked);
    EXPECT_EQ (r.lagAlternativeCount, 0);
    EXPECT_EQ (r.lagAlternatives[2].kind, 0);
    EXPECT_FALSE (r.env.ok);

    const ksm::AnalysisSettings s;
    EXPECT_EQ (s.fftSize, 8192);
    EXPECT_EQ (s.loHz, 80.0);
    EXPECT_EQ (s.hiHz, 8000.0);
    EXPECT_EQ (s.maxLagMs, 20.0);
    EXPECT_EQ (s.interpolation, 16);
    EXPECT_EQ (s.silenceRms, 0.0001);

    const ksm::SpecAccum acc;
    EXPECT_EQ (acc.n, 8192);
    // Twice n, which gives paddedSize / 2 + 1 = 8193 bins from 0 up to and including half the
    // sample rate; the hop is half of n.
    EXPECT_EQ (acc.paddedSize, 16384);
    EXPECT_EQ (acc.hop, 4096);
    EXPECT_EQ (acc.saa.size(), 8193u);
    EXPECT_EQ (acc.window[0], 0.0);
    // At the middle, 0.5 - 0.5 cos (2 pi 4096 / 8192) is exactly 1; with a denominator of N - 1 no
    // sample would reach it.
    EXPECT_EQ (acc.window[4096], 1.0); // periodic Hann: denominator N

    const ksm::WindowedAnalysis wa;
    EXPECT_EQ (wa.env20.range, 120);
    EXPECT_EQ (wa.env60.range, 120);
    EXPECT_EQ (wa.sumDiff.settings.interpolation, 16);

    const ksm::ObjPairResult p;
    EXPECT_EQ (p.envelope.range, 120);
    EXPECT_TRUE (p.envelope.corr.empty());
    EXPECT_TRUE (p.result.weakPeak);

    const ksm::live::AttackAcc atk;
    EXPECT_EQ (atk.step, 2);
    EXPECT_EQ (atk.head.error, 1.0);

    const ksm::Cand c;
    EXPECT_EQ (c.score, -99.0);

    const ksm::live::AraStyle style;
    EXPECT_EQ (style.measure, nullptr);
    EXPECT_EQ (style.filter, nullptr);
    EXPECT_TRUE (style.verdict.isEmpty());
    EXPECT_FALSE (style.curve.applied);

    const ksm::AttackVerdict v;
    EXPECT_EQ (v.side.error, 1.0);
    EXPECT_TRUE (v.text.isEmpty());
}
} // namespace
