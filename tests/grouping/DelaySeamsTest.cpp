/*
 * Checks how stitchAdjacentDelays treats the delay curves of neighbouring segments, and how
 * arriveDelay bends one curve towards a target at its edge. Each segment is built with seg, the
 * whole list is stitched in place, and the curves are then read at the seam and at the far end of
 * each glide. What happens at a seam depends on whether the segments are marked as the same
 * source, whether their curves are flat or moving, and how far the delays lie apart. Same-source
 * corrections that are large enough also leave a text line, if the caller passes a list for them.
 */
#include "grouping/DelaySeams.h"

#include <gtest/gtest.h>

namespace
{
constexpr double fs = 48000.0;

ksm::DynSeg seg (double start, double end, ksm::DelayCurve curve, bool sameSourceNext = false)
{
    ksm::DynSeg s;
    s.start = start;
    s.end = end;
    s.curve = std::move (curve);
    s.sameSourceNext = sameSourceNext;
    return s;
}

ksm::DelayCurve flat (double a, double b, double d) { return ksm::flatDelayCurve (a, b, d); }

TEST (DelaySeams, SingleSegmentsAreHeldAndFlattened)
{
    // The delays vary by only 0.3, so the curve is replaced by a flat one at their median, 10.2;
    // the mean would be about 10.17.
    std::vector<ksm::DynSeg> one { seg (100.0, 500.0, { { 100.0, 300.0, 500.0 }, { 10.0, 10.3, 10.2 } }) };
    ksm::stitchAdjacentDelays (one, fs, nullptr);
    EXPECT_EQ (one[0].curve.times, (std::vector<double> { 100.0, 500.0 }));
    EXPECT_EQ (one[0].curve.delays, (std::vector<double> { 10.2, 10.2 }));

    // A curve that really moves keeps its knots and is only held out to the segment's start and
    // end.
    std::vector<ksm::DynSeg> moving { seg (100.0, 500.0, { { 200.0, 300.0 }, { 1.0, 5.0 } }) };
    ksm::stitchAdjacentDelays (moving, fs, nullptr);
    EXPECT_EQ (moving[0].curve.times, (std::vector<double> { 100.0, 200.0, 300.0, 500.0 }));
    EXPECT_EQ (moving[0].curve.delays, (std::vector<double> { 1.0, 1.0, 5.0, 5.0 }));

    auto untouched = moving;
    // The stitching above has already lengthened the curve in moving, so the short one is put
    // back. With a sample rate of 0 or below, not even the hold to the segment edges may happen.
    untouched[0].curve = { { 200.0, 300.0 }, { 1.0, 5.0 } };
    untouched.push_back (seg (500.0, 900.0, flat (500.0, 900.0, 9.0)));
    for (const double rate : { 0.0, -1.0 })
    {
        auto copy = untouched;
        ksm::stitchAdjacentDelays (copy, rate, nullptr);
        EXPECT_EQ (copy[0].curve.times, untouched[0].curve.times);
        EXPECT_EQ (copy[1].curve.delays, untouched[1].curve.delays);
    }
}

TEST (DelaySeams, SameSourceFlatPiecesPool)
{
    struct Case { double second; double pooled; std::vector<std::string> lines; };
    // Pooling weighs by segment length: (10 * 100 + 10.2 * 300) / 400 = 10.15. A difference of
    // 0.03 is pooled in the same way, to 10.0225, but leaves no line.
    const Case cases[] = {
        { 10.2, 10.15, { "same-file join 0: flat 10.000000 and 10.200000 -> 10.150000" } },
        { 10.03, (10.0 * 100.0 + 10.03 * 300.0) / 400.0, {} },
    };
    for (const auto& c : cases)
    {
        std::vector<ksm::DynSeg> s { seg (0.0, 100.0, flat (0.0, 100.0, 10.0), true), seg (100.0, 400.0, flat (100.0, 400.0, c.second)) };
        std::vector<std::string> lines;
        ksm::stitchAdjacentDelays (s, fs, &lines);
        EXPECT_EQ (lines, c.lines);
        EXPECT_NEAR (s[0].curve.valueAt (0.0), c.pooled, 1e-12);
        EXPECT_NEAR (s[1].curve.valueAt (400.0), c.pooled, 1e-12);
        EXPECT_EQ (s[1].curve.times, (std::vector<double> { 100.0, 400.0 }));
    }
}

TEST (DelaySeams, PoolingRunsOnAlongTheList)
{
    // Seams are worked off from left to right, each on the result of the one before. The first
    // gives 10.1 for both sides, the second pools 10.1 with 10.4 to 10.25, and segment 0 is not
    // visited again and stays at 10.1.
    std::vector<ksm::DynSeg> s { seg (0.0, 100.0, flat (0.0, 100.0, 10.0), true), seg (100.0, 200.0, flat (100.0, 200.0, 10.2), true),
                                 seg (200.0, 300.0, flat (200.0, 300.0, 10.4)) };
    std::vector<std::string> lines;
    ksm::stitchAdjacentDelays (s, fs, &lines);
    EXPECT_NEAR (s[0].curve.delays[0], 10.1, 1e-12);
    EXPECT_NEAR (s[1].curve.delays[0], 10.25, 1e-12);
    EXPECT_NEAR (s[2].curve.delays[0], 10.25, 1e-12);
    ASSERT_EQ (lines.size(), 2u);
    EXPECT_EQ (lines[1], "same-file join 1: flat 10.100000 and 10.400000 -> 10.250000");
}

TEST (DelaySeams, SameSourceJumpIsLimited)
{
    // The first curve reaches the seam at 10 and the second starts at 16. The jump of 6 is cut to
    // 2 around the middle, 13, which gives 12 and 14. Each side then glides back to its own curve,
    // so 220 ms before the seam the old slope still reads 10.44.
    std::vector<ksm::DynSeg> s { seg (0.0, fs, { { 0.0, 0.5 * fs, fs }, { 12.0, 11.0, 10.0 } }, true),
                                 seg (fs, 2.0 * fs, flat (fs, 2.0 * fs, 16.0)) };
    std::vector<std::string> lines;
    ksm::stitchAdjacentDelays (s, fs, &lines);
    EXPECT_EQ (lines, (std::vector<std::string> { "same-file join 0: jump 6.000000 limited to 2.000000 (12.000000 / 14.000000)" }));
    EXPECT_DOUBLE_EQ (s[0].curve.valueAt (fs), 12.0);
    EXPECT_DOUBLE_EQ (s[1].curve.valueAt (fs), 14.0);
    // Both glides take 220 ms.
    EXPECT_DOUBLE_EQ (s[0].curve.valueAt (fs - 0.22 * fs), 10.0 + 0.22 * 2.0);
    EXPECT_DOUBLE_EQ (s[1].curve.valueAt (fs + 0.22 * fs), 16.0);
}

TEST (DelaySeams, GlidesBetweenOtherNeighbours)
{
    const double glideLong = 0.22 * fs, glideShort = 0.08 * fs;
    const ksm::DelayCurve moving { { 0.0, fs }, { 4.0, 6.0 } }, movingNext { { fs, 2.0 * fs }, { 9.0, 7.0 } };
    struct Case
    {
        const char* what;
        ksm::DelayCurve first, second;
        double firstAtSeam, secondAtSeam, glide;
    };
    // None of these are marked as the same source. Two flat curves meet in the middle if they are
    // close enough, and stay apart at a difference of 20. Where only one side moves, the flat
    // delay stands and the moving curve bends to it; two moving ones meet at the mean of their
    // seam values, (6 + 9) / 2 = 7.5.
    const Case cases[] = {
        { "flat 10 and 20 meet at 15", flat (0.0, fs, 10.0), flat (fs, 2.0 * fs, 20.0), 15.0, 15.0, glideLong },
        { "flat 10 and 30 stay apart", flat (0.0, fs, 10.0), flat (fs, 2.0 * fs, 30.0), 10.0, 30.0, 0.0 },
        { "moving arrives at flat", moving, flat (fs, 2.0 * fs, 20.0), 20.0, 20.0, glideShort },
        { "flat leads moving", flat (0.0, fs, 3.0), movingNext, 3.0, 3.0, glideShort },
        { "moving meets moving", moving, movingNext, 7.5, 7.5, glideShort },
    };
    for (const auto& c : cases)
    {
        std::vector<ksm::DynSeg> s { seg (0.0, fs, c.first), seg (fs, 2.0 * fs, c.second) };
        std::vector<std::string> lines;
        ksm::stitchAdjacentDelays (s, fs, &lines);
        EXPECT_TRUE (lines.empty()) << c.what;
        EXPECT_DOUBLE_EQ (s[0].curve.valueAt (fs), c.firstAtSeam) << c.what;
        EXPECT_DOUBLE_EQ (s[1].curve.valueAt (fs), c.secondAtSeam) << c.what;
        // At glide length from the seam each curve must be back on its original course; a glide of
        // 0 marks the pair that was not bent.
        if (c.glide > 0.0)
        {
            EXPECT_DOUBLE_EQ (s[0].curve.valueAt (fs - c.glide), c.first.valueAt (fs - c.glide)) << c.what;
            EXPECT_DOUBLE_EQ (s[1].curve.valueAt (fs + c.glide), c.second.valueAt (fs + c.glide)) << c.what;
        }
    }
}

TEST (DelaySeams, SeamsLeftAlone)
{
    struct Case { const char* what; double secondStart; int secondPolarity; bool displaced; };
    // The first segment is marked as the same source as the next, yet a gap, an overlap, a
    // different polarity or a displaced segment each keep the seam from being touched.
    const Case cases[] = {
        { "a gap of 0.6 s", 1.6 * fs, 1, false },
        { "an overlap of 0.1 s", 0.9 * fs, 1, false },
        { "other polarity", fs, -1, false },
        { "displaced", fs, 1, true },
    };
    for (const auto& c : cases)
    {
        std::vector<ksm::DynSeg> s { seg (0.0, fs, flat (0.0, fs, 10.0), true),
                                     seg (c.secondStart, c.secondStart + fs, flat (c.secondStart, c.secondStart + fs, 20.0)) };
        s[1].polarity = c.secondPolarity;
        s[1].displaced = c.displaced;
        std::vector<std::string> lines;
        ksm::stitchAdjacentDelays (s, fs, &lines);
        EXPECT_TRUE (lines.empty()) << c.what;
        EXPECT_EQ (s[0].curve.delays, (std::vector<double> { 10.0, 10.0 })) << c.what;
        EXPECT_EQ (s[1].curve.delays, (std::vector<double> { 20.0, 20.0 })) << c.what;
    }
}

TEST (ArriveDelay, Glides)
{
    ksm::DelayCurve c { { 0.0, 100.0 }, { 5.0, 5.0 } };
    // The glide of 40 ends at the edge and is laid in 8 steps of 5, so 9 knots from 60 to 100
    // replace the old end knot. Halfway, at 80, the delay is 7, the middle of 5 and 9.
    ksm::arriveDelay (c, true, 100.0, 9.0, 40.0);
    EXPECT_EQ (c.times, (std::vector<double> { 0.0, 60.0, 65.0, 70.0, 75.0, 80.0, 85.0, 90.0, 95.0, 100.0 }));
    EXPECT_EQ (c.delays[1], 5.0);
    EXPECT_EQ (c.delays[5], 7.0);
    EXPECT_EQ (c.delays[9], 9.0);

    // Beyond the last knot the held delay is where the glide starts.
    ksm::DelayCurve beyond { { 0.0, 100.0 }, { 5.0, 7.0 } };
    ksm::arriveDelay (beyond, true, 300.0, 1.0, 40.0);
    EXPECT_EQ (beyond.times.front(), 0.0);
    EXPECT_EQ (beyond.times[2], 260.0);
    EXPECT_EQ (beyond.delays[2], 7.0);
    EXPECT_EQ (beyond.times.back(), 300.0);
    EXPECT_EQ (beyond.delays.back(), 1.0);
    EXPECT_EQ (beyond.times.size(), 11u);

    // At the start: from the target at the edge back to the curve's own value.
    ksm::DelayCurve start { { 100.0, 200.0, 300.0 }, { 4.0, 6.0, 6.0 } };
    // The 9 glide knots run from 100 to 150 in place of the knot at 100. At 150 the old curve is
    // halfway from 4 to 6, so the glide ends on 5 and the knots at 200 and 300 follow unchanged.
    ksm::arriveDelay (start, false, 100.0, 0.0, 50.0);
    EXPECT_EQ (start.times.front(), 100.0);
    EXPECT_EQ (start.delays.front(), 0.0);
    EXPECT_EQ (start.times[8], 150.0);
    EXPECT_EQ (start.delays[8], 5.0);
    EXPECT_EQ (start.times[9], 200.0);
    EXPECT_EQ (start.times.size(), 11u);

    // Without a positive glide length the curve is left as it is, so the target is not set at the
    // edge either.
    for (const double glide : { 0.0, -5.0 })
    {
        ksm::DelayCurve same { { 0.0, 100.0 }, { 5.0, 5.0 } };
        ksm::arriveDelay (same, true, 100.0, 9.0, glide);
        EXPECT_EQ (same.times.size(), 2u);
    }
    ksm::DelayCurve none;
    ksm::arriveDelay (none, true, 100.0, 9.0, 40.0);
    EXPECT_TRUE (none.times.empty());
}
} // namespace
