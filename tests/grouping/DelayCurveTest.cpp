/*
 * Checks delay curves, which are knots of time and delay read by linear interpolation, and the
 * helpers that build, cut, measure and lengthen them. The cases dwell on the edges: reads outside
 * the knots, ranges that are empty or reversed, and curves with one knot or none. Expected values
 * that the helpers take over or hold are compared exactly, interpolated slices with a tolerance.
 */
#include "grouping/DelayCurve.h"

#include <gtest/gtest.h>

namespace
{
ksm::DelayCurve curve (std::vector<double> t, std::vector<double> d) { return { std::move (t), std::move (d) }; }

TEST (DelayCurve, ReadRule)
{
    const auto c = curve ({ 0.0, 100.0 }, { 2.0, 4.0 });
    struct Case { double x, value; };
    // Outside the knots the nearest end value is held, so -5 reads 2 and 1000 reads 4; halfway, at
    // 50, the mean 3 is read.
    for (const auto k : { Case { -5.0, 2.0 }, Case { 0.0, 2.0 }, Case { 50.0, 3.0 }, Case { 100.0, 4.0 }, Case { 1000.0, 4.0 } })
        EXPECT_DOUBLE_EQ (c.valueAt (k.x), k.value) << k.x;

    EXPECT_EQ (curve ({ 7.0 }, { 3.5 }).valueAt (-1e9), 3.5);
    EXPECT_EQ (curve ({ 7.0 }, { 3.5 }).valueAt (1e9), 3.5);
    EXPECT_EQ (ksm::DelayCurve {}.valueAt (10.0), 0.0);
    EXPECT_EQ (curve ({ 0.0, 10.0, 20.0 }, { 0.0, 6.0, 0.0 }).valueAt (10.0), 6.0) << "on an inner knot";
}

TEST (DelayCurve, Flat)
{
    struct Case { double t0, t1; std::vector<double> times; };
    // An end at or before the start is moved to start + 1, so the curve keeps two knots in rising
    // time.
    const Case cases[] = { { 10.0, 20.0, { 10.0, 20.0 } }, { 10.0, 10.0, { 10.0, 11.0 } }, { 10.0, 5.0, { 10.0, 11.0 } } };
    for (const auto& c : cases)
    {
        const auto f = ksm::flatDelayCurve (c.t0, c.t1, 3.0);
        EXPECT_EQ (f.times, c.times) << c.t1;
        EXPECT_EQ (f.delays, (std::vector<double> { 3.0, 3.0 }));
    }
}

TEST (DelayCurve, Slice)
{
    const auto c = curve ({ 0.0, 100.0, 200.0 }, { 0.0, 10.0, 0.0 });
    struct Case { double a, b; std::vector<double> times, delays; };
    // The cut edges become knots with interpolated delays, 9.95 at 99.5. An edge that falls on a
    // knot does not double it, and a range past the end holds the last delay.
    const Case cases[] = {
        { 50.0, 150.0, { 50.0, 100.0, 150.0 }, { 5.0, 10.0, 5.0 } },
        { 99.5, 150.0, { 99.5, 150.0 }, { 9.95, 5.0 } }, // the knot at 100 is not a sample inside
        { 0.0, 200.0, { 0.0, 100.0, 200.0 }, { 0.0, 10.0, 0.0 } },
        { 300.0, 400.0, { 300.0, 400.0 }, { 0.0, 0.0 } },
        { 50.0, 50.0, {}, {} },
        { 60.0, 50.0, {}, {} },
    };
    for (const auto& k : cases)
    {
        const auto s = ksm::sliceDelayCurve (c, k.a, k.b);
        EXPECT_EQ (s.times, k.times) << k.a << ".." << k.b;
        ASSERT_EQ (s.delays.size(), k.delays.size());
        for (size_t i = 0; i < k.delays.size(); ++i)
            EXPECT_NEAR (s.delays[i], k.delays[i], 1e-12);
    }
    EXPECT_TRUE (ksm::sliceDelayCurve ({}, 0.0, 10.0).times.empty());
}

TEST (DelayCurve, StepScatter)
{
    struct Case { std::vector<double> delays; double scatter; };
    // The steps count by size, without sign: 1, 2 and 0 give the middle value 1, and of the two
    // steps 2 and 1 the larger is taken. Fewer than two delays have no step and give 0.
    const Case cases[] = { { { 1.0, 2.0, 4.0, 4.0 }, 1.0 }, { { 0.0, 5.0 }, 5.0 }, { { 7.0 }, 0.0 }, { {}, 0.0 }, { { 3.0, 1.0, 2.0 }, 2.0 } };
    for (const auto& c : cases)
    {
        ksm::DelayCurve d;
        d.delays = c.delays;
        d.times.resize (c.delays.size());
        EXPECT_EQ (ksm::curveStepScatter (d), c.scatter) << c.delays.size();
    }
}

TEST (DelayCurve, ExtendHold)
{
    auto c = curve ({ 10.0, 20.0 }, { 1.0, 2.0 });
    // A range inside the curve adds no knots, so the next call still starts from the two original
    // ones.
    ksm::extendDelayHold (c, 15.0, 18.0);
    EXPECT_EQ (c.times, (std::vector<double> { 10.0, 20.0 }));
    ksm::extendDelayHold (c, 0.0, 30.0);
    EXPECT_EQ (c.times, (std::vector<double> { 0.0, 10.0, 20.0, 30.0 }));
    EXPECT_EQ (c.delays, (std::vector<double> { 1.0, 1.0, 2.0, 2.0 }));

    ksm::DelayCurve none;
    ksm::extendDelayHold (none, 0.0, 30.0);
    EXPECT_TRUE (none.times.empty());
}
} // namespace
