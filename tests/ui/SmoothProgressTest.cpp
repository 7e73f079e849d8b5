// The progress glide: one step at a time at 60 Hz, on the clock seam.
#include "platform/sys/Seams.h"
#include "ui/SmoothProgress.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace
{
using ksm::rean::ProgressGlide;
using ksm::rean::stepGlide;

constexpr double kFrame = 1.0 / 60.0;

/** A glide driven at 60 Hz from time 10 s. */
struct Glide
{
    ProgressGlide state;
    double now = 10.0;
    double step (double target)
    {
        const double v = stepGlide (state, now, target);
        now += kFrame;
        return v;
    }
    /** Steps for `seconds` at a steady target; the values. */
    std::vector<double> run (double target, double seconds)
    {
        std::vector<double> out;
        for (int i = 0, n = (int) std::lround (seconds * 60.0); i < n; ++i)
            out.push_back (step (target));
        return out;
    }
};

bool nonDecreasing (const std::vector<double>& v)
{
    for (size_t i = 1; i < v.size(); ++i)
        if (v[i] < v[i - 1])
            return false;
    return true;
}
} // namespace

TEST (ProgressGlide, TheFirstCallShowsZeroAndANegativeTargetOnlyRecordsTheTime)
{
    for (double target : { 0.0, 0.4, 1.0, 7.0 })
    {
        ProgressGlide p;
        EXPECT_EQ (stepGlide (p, 3.0, target), 0.0) << target;
    }
    ProgressGlide p;
    stepGlide (p, 3.0, 0.4);
    const ProgressGlide before = p;
    EXPECT_EQ (stepGlide (p, 3.1, -0.5), 1.0);
    EXPECT_EQ (p.lastTime, 3.1);
    EXPECT_EQ (p.shown, before.shown);
    EXPECT_EQ (p.speed, before.speed);
    EXPECT_EQ (p.rate, before.rate);
    EXPECT_EQ (p.lastTarget, before.lastTarget);
    EXPECT_EQ (p.startTime, before.startTime);
}

TEST (ProgressGlide, ASmallStepBackHoldsTheDisplay)
{
    Glide g;
    std::vector<double> shown;
    for (double target : { 0.2, 0.18, 0.19 })
        for (double v : g.run (target, 2.0))
            shown.push_back (v);
    EXPECT_TRUE (nonDecreasing (shown));
    EXPECT_GT (shown.back(), 0.02);
}

TEST (ProgressGlide, AFallNearZeroOrAfterAFinishedRunStartsANewRunFromZero)
{
    struct Case
    {
        double first, second;
        bool restarts;
    };
    for (const auto& c : { Case { 0.8, 0.01, true }, Case { 1.0, 0.3, true }, Case { 0.8, 0.3, false }, Case { 0.8, 0.78, false } })
    {
        Glide g;
        const double high = g.run (c.first, 20.0).back();
        ASSERT_GT (high, 0.5);
        const double after = g.step (c.second);
        if (c.restarts)
            EXPECT_LT (after, 0.005) << c.first << " -> " << c.second;
        else
            EXPECT_EQ (after, high) << c.first << " -> " << c.second;
    }
}

TEST (ProgressGlide, ASteadyTargetGlidesToItsLeadThenOnlyCreepsAndStaysBelowTheEnd)
{
    Glide g;
    const auto shown = g.run (0.5, 240.0);
    EXPECT_TRUE (nonDecreasing (shown));
    // Past target + 0.15 the glide has braked to a stop: every step is the
    // slow catch-up toward target + 0.3 and nothing more.
    int creepSteps = 0;
    for (size_t i = 1; i < shown.size(); ++i)
        if (shown[i - 1] >= 0.65)
        {
            const double catchUp = (1.0 - std::exp (-kFrame / 25.0)) * (0.8 - shown[i - 1]);
            EXPECT_NEAR (shown[i] - shown[i - 1], catchUp, 1.0e-9) << i;
            ++creepSteps;
        }
    EXPECT_GT (creepSteps, 1000);
    EXPECT_GT (shown.back(), 0.78);
    EXPECT_LE (shown.back(), 0.8);
    // However long a target just short of the end stands, the display stays below 0.99.
    Glide nearEnd;
    const auto last = nearEnd.run (0.998, 600.0);
    EXPECT_LE (last.back(), 0.99);
}

TEST (ProgressGlide, AFinishedTargetReachesExactlyOneInAboutSixTenthsOfASecond)
{
    for (double from : { 0.0, 0.3, 0.6 })
    {
        Glide g;
        if (from > 0.0)
            while (g.step (from - 0.1) < from - 0.1)
            {
            }
        const double start = g.now;
        double v = 0.0;
        while ((v = g.step (1.0)) < 1.0)
            ASSERT_LT (g.now - start, 2.0);
        EXPECT_EQ (v, 1.0);
        EXPECT_NEAR (g.now - start, 0.57, 0.07) << from;
    }
}

TEST (ProgressGlide, APauseAdvancesTheGlideByAQuarterSecondAtMost)
{
    ProgressGlide a, b;
    stepGlide (a, 1.0, 1.0);
    stepGlide (b, 1.0, 1.0);
    EXPECT_EQ (stepGlide (a, 1.25, 1.0), stepGlide (b, 31.0, 1.0));
}

TEST (SmoothP, KeysGlideApartOnTheClockSeamAndAForgottenKeyStartsOver)
{
    kplat::sys::ScopedManualClock clock;
    double rowA = 0.0, rowB = 0.0;
    auto frames = [&] (const void* key, double target, int n)
    {
        double v = 0.0;
        for (int i = 0; i < n; ++i)
        {
            v = ksm::smoothP (key, target);
            clock.clock.advance (17);
        }
        return v;
    };
    const int keysBefore = ksm::smoothPKeyCount();
    const double a = frames (&rowA, 0.9, 1200);
    EXPECT_GT (a, 0.8);
    EXPECT_EQ (ksm::smoothP (&rowB, 0.1), 0.0);
    EXPECT_EQ (ksm::smoothPKeyCount(), keysBefore + 2);

    // A row rebuilt at the same address without forgetting inherits the old
    // run: a real 10 % would show as the old row's 90 %.
    EXPECT_EQ (ksm::smoothP (&rowA, 0.1), a);
    // Its destructor forgets the key, so the new row starts from 0.
    ksm::forgetSmoothP (&rowA);
    EXPECT_EQ (ksm::smoothPKeyCount(), keysBefore + 1);
    EXPECT_EQ (ksm::smoothP (&rowA, 0.1), 0.0);
    EXPECT_LT (frames (&rowA, 0.1, 60), 0.3);
    ksm::forgetSmoothP (&rowA);
    ksm::forgetSmoothP (&rowB);
    EXPECT_EQ (ksm::smoothPKeyCount(), keysBefore);
}
