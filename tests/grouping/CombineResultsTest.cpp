/*
 * Checks how combineResults merges a list of measured results into one and when autoJoinPair
 * accepts a result for joining. The merging tests build their inputs with entry, run the list
 * through combineResults and compare single fields, often right at the limit of a rule. Lists
 * without entries, frames or sharpness are covered too. The decision table at the end skips the
 * merge and fills a RobustResult by hand, so a failing row points at the join rules alone.
 */
#include "grouping/AutoJoinPair.h"
#include "grouping/CombineResults.h"
#include "tests/grouping/Matrices.h"

#include <gtest/gtest.h>

#include <cmath>

namespace
{
using groupingtest::measured;

// Fills one input for the merge. The class drives the dependent fields: class 2 gets 2 confident
// windows and confidence 0.8, other classes 0 and 0.2. Expectations further down, such as 6
// confident of 12 windows for three sure entries, rest on these constants.
ksm::RobustResult entry (double lag, int pol, double sim, double sharp, int frames, int cls, double spread = 0.0)
{
    // measured takes the polarity after the sharpness, entry right after the lag. Numbers convert
    // silently, so a swapped argument would still compile.
    auto r = measured (lag, sim, sharp, pol, frames, spread);
    r.pairClass = cls;
    r.weakPeak = cls != ksm::pairClasses::kSameSource;
    r.windows = 4;
    r.confidentWindows = cls == 2 ? 2 : 0;
    r.confidence = cls == 2 ? 0.8 : 0.2;
    return r;
}

TEST (CombineResults, EmptyListIsNeutral)
{
    const auto r = ksm::combineResults ({});
    EXPECT_EQ (r.lag, 0.0);
    EXPECT_EQ (r.polarity, 1);
    EXPECT_EQ (r.frames, 0);
    EXPECT_EQ (r.similarity, 0.0);
    EXPECT_EQ (r.pairClass, ksm::pairClasses::kAmbiguous);
    EXPECT_TRUE (r.weakPeak);
    EXPECT_EQ (r.reason, 0);
    EXPECT_FALSE (r.env.ok);
    EXPECT_FALSE (r.shapeMeasured);
    EXPECT_FALSE (ksm::autoJoinPair (r));
}

// A list of one comes back without the merge rules. The envelope and lag alternatives survive, and
// the Mid/Side flag stays set beside the attack-timing reason, where the override for a longer
// list would clear the flag and set its own reason.
TEST (CombineResults, OneEntryComesBackWhole)
{
    auto e = entry (12.5, -1, 0.7, 30.0, 55, 2, 1.5);
    e.env.ok = e.env.confident = true;
    e.env.lag = 11.0;
    e.env.zScore = 6.0;
    e.shapeMeasured = true;
    e.shapeCorrelation = 0.66;
    e.lagAlternativeCount = 1;
    e.lagAlternatives[0].lag = 40.0f;
    e.attackTime.checked = true;
    e.midSidePair = true;
    e.reason = ksm::reasons::kAttackTiming;

    const auto r = ksm::combineResults ({ e });
    EXPECT_EQ (r.lag, 12.5);
    EXPECT_EQ (r.polarity, -1);
    EXPECT_EQ (r.frames, 55);
    EXPECT_EQ (r.spread, 1.5);
    EXPECT_TRUE (r.env.ok);
    EXPECT_EQ (r.env.lag, 11.0);
    EXPECT_EQ (r.shapeCorrelation, 0.66);
    EXPECT_EQ (r.lagAlternativeCount, 1);
    EXPECT_EQ (r.lagAlternatives[0].lag, 40.0f);
    EXPECT_TRUE (r.attackTime.checked);
    EXPECT_TRUE (r.midSidePair);
    EXPECT_EQ (r.reason, ksm::reasons::kAttackTiming);
}

// One sure entry beside an ambiguous one with more weight: below 30 % of the
// frames the mean decides, from 30 % the sure entry alone.
TEST (CombineResults, SureShareOfTheFrames)
{
    struct Case { int sureFrames, otherFrames; double lag; int pol, cls, reason; bool weak; double sim; };
    // With 29 sure frames the weights are 29 * 20 = 580 against 71 * 9 = 639, so the weighted
    // median falls on lag -5, and the similarity is (17.4 + 7.1) / 100 = 0.245. With 30 the sure
    // entry is still lighter, 600 against 630, yet it alone supplies lag, polarity and similarity.
    const Case cases[] = {
        { 29, 71, -5.0, -1, 1, 0, true, (29 * 0.6 + 71 * 0.1) / 100.0 },
        { 30, 70, 10.0, 1, 2, 3, false, 0.6 },
    };
    for (const auto& c : cases)
    {
        const auto r = ksm::combineResults ({ entry (10.0, 1, 0.6, 20.0, c.sureFrames, 2),
                                              entry (-5.0, -1, 0.1, 9.0, c.otherFrames, 1) });
        EXPECT_EQ (r.lag, c.lag) << c.sureFrames;
        EXPECT_EQ (r.polarity, c.pol) << c.sureFrames;
        EXPECT_EQ (r.pairClass, c.cls) << c.sureFrames;
        EXPECT_EQ (r.reason, c.reason) << c.sureFrames;
        EXPECT_EQ (r.weakPeak, c.weak) << c.sureFrames;
        EXPECT_NEAR (r.similarity, c.sim, 1e-12) << c.sureFrames;
    }
}

TEST (CombineResults, WeightedQuantilesSpreadAndConfidence)
{
    // Weights frames * sharpness 100, 300, 100: the median is the heavy entry,
    // the quartiles its neighbours.
    const auto r = ksm::combineResults ({ entry (-4.0, 1, 0.5, 10.0, 10, 2), entry (2.0, 1, 0.5, 30.0, 10, 2),
                                          entry (9.0, 1, 0.5, 10.0, 10, 2) });
    // The weights add up to 500, so the quartile marks lie at 125 and 375. The running sums are
    // 100, 400 and 500, and the middle entry covers both marks as well as the median at 250.
    EXPECT_EQ (r.lag, 2.0);
    EXPECT_EQ (r.spread, 0.0); // the quartiles both fall on the heavy entry
    EXPECT_EQ (r.frames, 30);
    EXPECT_EQ (r.windows, 12);
    EXPECT_EQ (r.confidentWindows, 6);
    EXPECT_NEAR (r.confidence, 0.8, 1e-12);

    // Four equal weights of 100 put the marks at 100, 200 and 300. Reaching a mark exactly is
    // enough, which picks -4, 2 and 9; having to pass it would pick 2, 9 and 20.
    const auto wide = ksm::combineResults ({ entry (-4.0, 1, 0.5, 10.0, 10, 2), entry (2.0, 1, 0.5, 10.0, 10, 2),
                                             entry (9.0, 1, 0.5, 10.0, 10, 2), entry (20.0, 1, 0.5, 10.0, 10, 2) });
    EXPECT_EQ (wide.lag, 2.0);
    EXPECT_EQ (wide.spread, 13.0); // 9 - (-4)
    EXPECT_TRUE (wide.weakPeak);   // sure, but the lags spread beyond 2 samples
    EXPECT_NEAR (wide.confidence, 0.8 / (1.0 + 0.25 * 13.0), 1e-12);
}

TEST (CombineResults, NoWeightGivesTheSmallestLag)
{
    // Sharpness 0: every quantile is the smallest lag.
    const auto r = ksm::combineResults ({ entry (5.0, 1, 0.4, 0.0, 10, 0), entry (-3.0, 1, 0.4, 0.0, 10, 0),
                                          entry (8.0, 1, 0.4, 0.0, 10, 0) });
    // With a total weight of 0 the quantile marks are 0 as well, and the first entry in lag order
    // already meets them, whatever the input order.
    EXPECT_EQ (r.lag, -3.0);
    EXPECT_EQ (r.spread, 0.0);
    EXPECT_EQ (r.polarity, 1);

    // No frames at all: defined values, not a division by zero.
    const auto none = ksm::combineResults ({ entry (5.0, 1, 0.4, 9.0, 0, 2), entry (-3.0, -1, 0.6, 12.0, 0, 2) });
    EXPECT_EQ (none.similarity, 0.0);
    EXPECT_EQ (none.sharpness, 0.0);
    EXPECT_EQ (none.confidence, 0.0);
    EXPECT_EQ (none.frames, 0);
    EXPECT_EQ (none.lag, -3.0);
    EXPECT_EQ (none.pairClass, 2); // 0 >= 0.3 * 0: the sure subset holds
    EXPECT_TRUE (std::isfinite (none.lag + none.spread));
    EXPECT_FALSE (ksm::autoJoinPair (none));

    const auto unsure = ksm::combineResults ({ entry (5.0, 1, 0.4, 9.0, 0, 1), entry (-3.0, -1, 0.6, 12.0, 0, 0) });
    EXPECT_EQ (unsure.pairClass, 1);
    EXPECT_EQ (unsure.similarity, 0.0);
}

TEST (CombineResults, PolarityTiesArePositive)
{
    const auto r = ksm::combineResults ({ entry (1.0, 1, 0.5, 10.0, 10, 2), entry (1.0, -1, 0.5, 10.0, 10, 2) });
    EXPECT_EQ (r.polarity, 1);

    // By frames * sharpness the negative side would win with 200 to 100. Flagged as Mid/Side, the
    // entries bring 10 frames each, which is a tie again and goes to +1.
    auto a = entry (1.0, 1, 0.5, 10.0, 10, 2), b = entry (1.0, -1, 0.5, 20.0, 10, 2);
    a.midSidePair = b.midSidePair = true;
    EXPECT_EQ (ksm::combineResults ({ a, b }).polarity, 1) << "the override votes by frames alone";
}

// The entries all have class 1, so class 2 in the outcome comes from the override. One Mid/Side
// entry is recognised by its reason, the other by its flag, and another entry lies between them,
// so their frames must be gathered over the whole list.
TEST (CombineResults, MidSideOverride)
{
    struct Case { int secondMidSideFrames; bool overrides; };
    for (const auto c : { Case { 10, true }, Case { 9, false } })
    {
        auto ms1 = entry (2.0, 1, 0.5, 12.0, 20, 1);
        ms1.reason = ksm::reasons::kMidSide;
        auto ms2 = entry (8.0, 1, 0.5, 12.0, c.secondMidSideFrames, 1);
        ms2.midSidePair = true;
        const auto other1 = entry (-20.0, 1, 0.2, 5.0, 35, 1);
        // Takes up the frame that the second Mid/Side entry loses, which keeps the total at 100
        // and the share at 30 or 29 of 100.
        const auto other2 = entry (30.0, -1, 0.2, 5.0, 35 + (10 - c.secondMidSideFrames), 1);

        const auto r = ksm::combineResults ({ ms1, other1, ms2, other2 });
        if (! c.overrides)
        {
            EXPECT_NE (r.reason, ksm::reasons::kMidSide);
            EXPECT_NE (r.pairClass, 2);
            continue;
        }
        // Exactly 30 % of the frames: the frame-weighted mean of the Mid/Side lags.
        EXPECT_NEAR (r.lag, (20 * 2.0 + 10 * 8.0) / 30.0, 1e-12);
        // The override reports no spread although its lags, 2 and 8, lie 6 apart; the lag itself
        // is 120 / 30 = 4.
        EXPECT_EQ (r.spread, 0.0);
        EXPECT_EQ (r.pairClass, 2);
        EXPECT_EQ (r.reason, ksm::reasons::kMidSide);
        EXPECT_TRUE (r.evenOdd);
        EXPECT_FALSE (r.weakPeak);
        EXPECT_FALSE (r.midSidePair);
        EXPECT_NEAR (r.msSimilarity, 0.5, 1e-12);
        // The entries bring only 0.2 each, so the override has to raise the confidence.
        EXPECT_GE (r.confidence, 0.5);
        EXPECT_EQ (r.frames, 100);
    }
}

TEST (CombineResults, ShapeStatisticsAndNoEnvelope)
{
    auto a = entry (1.0, 1, 0.5, 10.0, 10, 2), b = entry (1.0, 1, 0.5, 10.0, 10, 2), c = entry (1.0, 1, 0.5, 10.0, 10, 2);
    a.shapeMeasured = b.shapeMeasured = true;
    a.shapeCorrelation = 0.8;
    a.shapeLag = 10.0;
    a.shapePeakRatio = 1.1;
    a.shapeBands = 1;
    b.shapeCorrelation = -0.2;
    b.shapeLag = 50.0;
    b.shapePeakRatio = 1.4;
    b.shapeBands = 3;
    a.env.ok = a.env.confident = true;
    a.env.zScore = 9.0;
    a.env.share = 0.9;

    const auto r = ksm::combineResults ({ a, b, c });
    EXPECT_TRUE (r.shapeMeasured);
    // (0.8 - 0.2) / 2: the negative score counts in the mean, while c, which has no measured
    // shape, does not dilute it to 0.2.
    EXPECT_NEAR (r.shapeCorrelation, 0.3, 1e-12);
    EXPECT_EQ (r.shapeLag, 10.0); // the negative score weighs nothing
    EXPECT_EQ (r.shapePeakRatio, 1.4);
    EXPECT_EQ (r.shapeBands, 3);
    // The confident envelope of a is not carried into a merged result; a list of one keeps its
    // envelope.
    EXPECT_FALSE (r.env.ok);

    const auto plain = ksm::combineResults ({ c, c });
    EXPECT_FALSE (plain.shapeMeasured);
    EXPECT_EQ (plain.shapeCorrelation, 0.0);
}

TEST (AutoJoinPair, Decisions)
{
    struct Env { bool ok, confident; double z, share; int windows; };
    struct Shape { bool valid; double score, ratio; int bands; };
    struct Case
    {
        const char* what;
        int frames, cls, confidentWindows;
        bool weak, evenOdd;
        double sim, sharp;
        Env env;
        Shape shape;
        bool joins;
    };
    // The empty initialiser leaves ok false, meaning no envelope at all, while bad has one that is
    // not confident. good and strong are both confident and differ in z-score and share, which
    // matters for unrelated pairs.
    const Env none {}, good { true, true, 4.0, 0.5, 6 }, bad { true, false, 1.5, 0.5, 3 }, strong { true, true, 8.0, 0.9, 6 };
    // flatShape and bandShape differ only in their bands, 1 against 2: agreement in a second band
    // makes up for the missing clear peak.
    const Shape noShape {}, goodShape { true, 0.7, 1.2, 1 }, flatShape { true, 0.7, 1.0, 1 }, bandShape { true, 0.7, 1.0, 2 },
                badShape { true, 0.2, 1.0, 0 }, middling { true, 0.4, 1.0, 0 };
    // Neighbouring rows differ in little, to pin what tips the decision. For a sure pair with a
    // bad shape and no envelope, similarity 0.4 with sharpness 500 fails, 0.5 with 100 fails and
    // 0.5 with 200 joins, so both have to be high. An unsure pair joins on a good envelope or a
    // good shape alone; an unrelated one needs the strong envelope and the good shape together.
    const Case cases[] = {
        { "no frames, good envelope", 0, 1, 0, true, false, 0.0, 0.0, good, noShape, true },
        { "no frames, nothing else", 0, 2, 0, true, false, 0.5, 20.0, none, goodShape, false },
        // Unrelated by the spectra: chance envelope and shape peaks of two drum recordings.
        { "unrelated, good envelope", 20, 0, 0, true, false, 0.05, 8.0, good, noShape, false },
        { "unrelated, good shape", 20, 0, 0, true, false, 0.05, 8.0, none, goodShape, false },
        { "unrelated, good envelope and shape", 20, 0, 0, true, false, 0.05, 8.0, good, goodShape, false },
        { "unrelated, envelope far above chance alone", 20, 0, 0, true, false, 0.05, 8.0, strong, noShape, false },
        { "unrelated, envelope far above chance and shape", 20, 0, 0, true, false, 0.05, 8.0, strong, goodShape, true },
        { "unsure, good envelope", 20, 1, 0, true, false, 0.2, 5.0, good, noShape, true },
        { "unsure, good shape", 20, 1, 0, true, false, 0.2, 5.0, none, goodShape, true },
        { "unsure, shape without a clear peak", 20, 1, 0, true, false, 0.2, 5.0, none, flatShape, false },
        { "unsure, shape agreeing in two bands", 20, 1, 0, true, false, 0.2, 5.0, none, bandShape, true },
        { "sure, nothing else", 20, 2, 0, true, false, 0.3, 8.0, none, noShape, true },
        { "sure, bad shape, sim 0.4", 20, 2, 1, false, false, 0.4, 500.0, none, badShape, false },
        { "sure, bad shape, sim 0.5", 20, 2, 1, false, false, 0.5, 100.0, none, badShape, false },
        { "sure, bad shape, sharp 200", 20, 2, 1, false, false, 0.5, 200.0, none, badShape, true },
        { "sure, bad shape, good envelope", 20, 2, 1, false, false, 0.5, 100.0, good, badShape, true },
        { "sure, middling shape, no confident window", 20, 2, 0, false, true, 0.6, 30.0, none, middling, false },
        { "sure, middling shape, one confident window", 20, 2, 1, false, true, 0.6, 30.0, none, middling, true },
        { "sure, bad envelope, weak peak", 20, 2, 1, true, true, 0.6, 30.0, bad, noShape, false },
        { "sure, bad envelope, even/odd agree", 20, 2, 1, false, true, 0.4, 30.0, bad, noShape, true },
        { "sure, bad envelope, low similarity", 20, 2, 1, false, false, 0.4, 30.0, bad, noShape, false },
    };
    for (const auto& c : cases)
    {
        ksm::RobustResult r;
        r.frames = c.frames;
        r.pairClass = c.cls;
        r.confidentWindows = c.confidentWindows;
        r.weakPeak = c.weak;
        r.evenOdd = c.evenOdd;
        r.similarity = c.sim;
        r.sharpness = c.sharp;
        r.env.ok = c.env.ok;
        r.env.confident = c.env.confident;
        r.env.zScore = c.env.z;
        r.env.share = c.env.share;
        r.env.windows = c.env.windows;
        r.shapeMeasured = c.shape.valid;
        r.shapeCorrelation = c.shape.score;
        r.shapePeakRatio = c.shape.ratio;
        r.shapeBands = c.shape.bands;
        EXPECT_EQ (ksm::autoJoinPair (r), c.joins) << c.what;
    }
}
} // namespace
