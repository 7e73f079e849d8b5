/*
 * Checks how a delay that changes over time is judged, using made-up windows that pair a position
 * in samples with a delay. A helper samples a delay function at a fixed step, and
 * measureDynamicCurve takes the resulting list with a span, a static delay, the sample rate and a
 * noise figure. In several outcomes short of a measured curve, the static delay is held as two
 * equal points if it lies near the measured delays, and the curve stays empty if not. The last
 * tests cover the noise figure of a file's windows and the fit of a sine to a sway.
 */
#include "grouping/DynamicCurve.h"
#include "grouping/SoloistSway.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <string>

namespace
{
// Window positions and span ends are in samples, so times in seconds are multiplied by this: 2 s
// is 96000.
constexpr double fs = 48000.0;
constexpr double twoPi = 6.283185307179586;
using Windows = std::vector<std::pair<double, double>>;

/** Windows every `step` seconds over [0, seconds] with the delay the function
    gives for a time in seconds, plus a small fixed jitter like a real
    measurement's. */
Windows windows (double seconds, double step, const std::function<double (double)>& delay, double jitter = 0.0)
{
    Windows w;
    int i = 0;
    // The small margin keeps rounding in the summed t from dropping the window at the end: 10 s at
    // a step of 0.5 gives 21 windows. The jitter factor repeats every 11 windows and stays within
    // -1 to 1 (i = 0 gives -1, i = 1 gives +1, then it falls by 0.2 a window), so each run sees
    // the same values.
    for (double t = 0.0; t <= seconds + 1e-9; t += step, ++i)
        w.emplace_back (t * fs, delay (t) + jitter * ((i * 7919) % 11 - 5) / 5.0);
    return w;
}

// As a std::string the verdict is compared by its text, where two plain char pointers would be
// compared by address.
std::string verdictOf (const ksm::DynamicCurveFit& f) { return f.verdict; }

TEST (DynamicCurve, TooFewPoints)
{
    EXPECT_EQ (std::string (ksm::DynamicCurveFit {}.verdict), "empty");

    const auto two = ksm::measureDynamicCurve ({ { 0.0, 1.0 }, { fs, 1.0 } }, 0.0, 10.0 * fs, 1.0, fs, -1.0);
    EXPECT_EQ (verdictOf (two), "too few points");
    EXPECT_EQ (two.points, 2);
    EXPECT_TRUE (two.curve.times.empty());

    // 21 windows are plenty, but the span starts and ends at the same position, so there is
    // nothing to lay a curve over, even with the static delay matching exactly.
    const auto flatSpan = ksm::measureDynamicCurve (windows (10.0, 0.5, [] (double) { return 3.0; }), fs, fs, 3.0, fs, -1.0);
    EXPECT_EQ (verdictOf (flatSpan), "too few points");
    EXPECT_TRUE (flatSpan.curve.times.empty());

    // The median here is 10.5. A static delay of 12 is 1.5 away and is kept across the span, and
    // it then replaces the measured median in the result.
    const Windows three { { 0.0, 10.0 }, { fs, 10.5 }, { 2.0 * fs, 11.0 } };
    const auto kept = ksm::measureDynamicCurve (three, 0.0, 2.0 * fs, 12.0, fs, -1.0);
    EXPECT_EQ (verdictOf (kept), "too few points, static kept");
    EXPECT_EQ (kept.kept, 3);
    EXPECT_EQ (kept.median, 12.0);
    EXPECT_EQ (kept.swing, 0.0);
    EXPECT_EQ (kept.curve.times, (std::vector<double> { 0.0, 2.0 * fs }));
    EXPECT_EQ (kept.curve.delays, (std::vector<double> { 12.0, 12.0 }));

    // 30 is 19.5 away from the median, too far to be kept, so the result reports the measured 10.5
    // and no curve.
    const auto far = ksm::measureDynamicCurve (three, 0.0, 2.0 * fs, 30.0, fs, -1.0);
    EXPECT_EQ (verdictOf (far), "too few points");
    EXPECT_EQ (far.median, 10.5);
    EXPECT_TRUE (far.curve.times.empty());
    EXPECT_EQ (far.inputRange, 1.0);
}

TEST (DynamicCurve, Outliers)
{
    struct Case { double step; int outliers; };
    for (const auto c : { Case { 0.25, 1 }, Case { 1.0, 0 } })
    {
        auto w = windows (20.0, c.step, [] (double) { return 10.0; }, 0.2);
        // The middle window lies at 10 s for both steps. With four windows a second the spike is
        // dropped as an outlier; with one a second it is kept. The input range includes it either
        // way: 25 - 9.8 = 15.2.
        w[w.size() / 2].second = 25.0;
        const auto f = ksm::measureDynamicCurve (w, 0.0, 20.0 * fs, 10.0, fs, -1.0);
        EXPECT_EQ (f.outliers, c.outliers) << c.step;
        EXPECT_EQ (f.kept + f.outliers, f.points);
        EXPECT_NEAR (f.inputRange, 15.2, 1e-9);
    }
}

TEST (DynamicCurve, TooFast)
{
    // The delay jumps between 0 and 10 from one second to the next. The static delay of 5 lies
    // midway, yet it is not held as a flat curve here.
    const auto f = ksm::measureDynamicCurve (windows (20.0, 1.0, [] (double t) { return ((int) t % 2) * 10.0; }), 0.0, 20.0 * fs,
                                             5.0, fs, -1.0);
    EXPECT_EQ (verdictOf (f), "too fast");
    EXPECT_TRUE (f.curve.times.empty());
}

// A singer walking towards the microphones: the delay falls steadily.
TEST (DynamicCurve, MeasuredDrift)
{
    // The delay runs from 10 at 0 s to 30 at 40 s and passes the static delay of 20 halfway.
    const auto w = windows (40.0, 0.5, [] (double t) { return 10.0 + 0.5 * t; }, 0.3);
    const auto f = ksm::measureDynamicCurve (w, 0.0, 40.0 * fs, 20.0, fs, -1.0);
    EXPECT_EQ (verdictOf (f), "measured");
    // Knots lie every 0.25 s with both ends included: 40 / 0.25 + 1 = 161.
    ASSERT_EQ (f.curve.times.size(), 161u);
    for (size_t i = 0; i < f.curve.times.size(); ++i)
        EXPECT_DOUBLE_EQ (f.curve.times[i], 0.25 * fs * (double) i);
    EXPECT_NEAR (f.curve.delays.front(), 10.0, 0.5);
    EXPECT_NEAR (f.curve.delays.back(), 30.0, 0.5);
    EXPECT_NEAR (f.curve.valueAt (20.0 * fs), 20.0, 0.3);
    EXPECT_GT (f.swing, 18.0);
    EXPECT_EQ (f.outliers, 0);
}

// A swing of about 5 samples: within noise when the noise handed in is 6,
// measured when only the windows' own scatter counts.
TEST (DynamicCurve, WithinNoise)
{
    const auto w = windows (30.0, 0.5, [] (double t) { return 10.0 + 2.6 * std::sin (twoPi * t / 20.0); });
    // A negative noise leaves the judgement to the windows' own scatter; `flat` says whether the
    // static delay is held as the curve.
    struct Case { double noise, staticDelay; const char* verdict; bool flat; };
    const Case cases[] = {
        { 6.0, 12.0, "within noise", true },
        { 6.0, 25.0, "within noise", false },
        { -1.0, 12.0, "measured", false },
    };
    for (const auto& c : cases)
    {
        const auto f = ksm::measureDynamicCurve (w, 0.0, 30.0 * fs, c.staticDelay, fs, c.noise);
        EXPECT_EQ (verdictOf (f), c.verdict) << c.noise << " " << c.staticDelay;
        // A measured curve follows the sine, so the checks for a held or an empty curve do not
        // apply to it.
        if (std::string (c.verdict) == "measured")
            continue;
        EXPECT_EQ (f.curve.times.empty(), ! c.flat);
        if (c.flat)
        {
            EXPECT_EQ (f.curve.delays, (std::vector<double> { 12.0, 12.0 }));
            EXPECT_EQ (f.median, 12.0);
            EXPECT_EQ (f.swing, 0.0);
        }
        else
        {
            // Without a held curve the result keeps the swing it measured, near 2 * 2.6 = 5.2.
            EXPECT_GT (f.swing, 4.0);
            EXPECT_LT (f.swing, 6.0);
        }
    }
}

TEST (DynamicCurve, FlatAndNotTheStaticDelay)
{
    const auto w = windows (20.0, 0.5, [] (double) { return 4.0; }, 0.2);
    // 6 is only 2 away from the measured 4, so the curve holds the static delay, not the measured
    // one; 20 is 16 away and gets no curve.
    const auto flat = ksm::measureDynamicCurve (w, 0.0, 20.0 * fs, 6.0, fs, -1.0);
    EXPECT_EQ (verdictOf (flat), "flat");
    EXPECT_EQ (flat.curve.delays, (std::vector<double> { 6.0, 6.0 }));

    const auto off = ksm::measureDynamicCurve (w, 0.0, 20.0 * fs, 20.0, fs, -1.0);
    EXPECT_EQ (verdictOf (off), "not the static delay");
    EXPECT_TRUE (off.curve.times.empty());
    EXPECT_NEAR (off.median, 4.0, 0.2);
}

// Windows 2 s apart in a triangle of period 8 s: steps of 6, no correlation from one to the next.
TEST (DynamicCurve, Incoherent)
{
    const double shape[] = { 0.0, 6.0, 12.0, 6.0 };
    Windows w;
    for (int i = 0; i < 20; ++i)
        w.emplace_back (2.0 * fs * i, shape[i % 4]);
    struct Case { double staticDelay; bool flat; };
    // The triangle centres on 6. The verdict is the same for both static delays; only the one near
    // that centre is held.
    for (const auto c : { Case { 6.0, true }, Case { 20.0, false } })
    {
        const auto f = ksm::measureDynamicCurve (w, 0.0, 38.0 * fs, c.staticDelay, fs, -1.0);
        EXPECT_EQ (verdictOf (f), "incoherent");
        EXPECT_EQ (f.curve.times.empty(), ! c.flat);
    }
}

TEST (DynamicCurve, HolesAndNoCoverage)
{
    // Two runs of windows 20 s apart: the grid between them gets no knots.
    auto w = windows (5.0, 0.5, [] (double t) { return 10.0 + t; });
    // The second run is moved to 25 to 30 s and carries on at the 15 where the first one ended.
    for (const auto& p : windows (5.0, 0.5, [] (double t) { return 15.0 + t; }))
        w.emplace_back (p.first + 25.0 * fs, p.second);
    const auto f = ksm::measureDynamicCurve (w, 0.0, 30.0 * fs, 15.0, fs, -1.0);
    ASSERT_EQ (verdictOf (f), "measured");
    // Knots may reach 1.35 s past the nearest window: up to 5 + 1.35 = 6.35 s and again from 25 -
    // 1.35 = 23.65 s.
    for (const double t : f.curve.times)
        EXPECT_TRUE (t <= 6.35 * fs + 1e-6 || t >= 23.65 * fs - 1e-6) << t / fs;

    // Every window lies beyond the span's reach.
    const auto none = ksm::measureDynamicCurve (windows (10.0, 0.5, [] (double t) { return t; }), 100.0 * fs, 110.0 * fs,
                                                5.0, fs, -1.0);
    EXPECT_EQ (verdictOf (none), "no coverage");
    EXPECT_TRUE (none.curve.times.empty());

    // Positions that are not numbers are left out.
    auto bad = windows (10.0, 0.5, [] (double) { return 2.0; });
    bad.emplace_back (std::nan (""), 50.0);
    const auto b = ksm::measureDynamicCurve (bad, 0.0, 10.0 * fs, 2.0, fs, -1.0);
    EXPECT_EQ (verdictOf (b), "flat");
    // The NaN window still counts among the points, 21 + 1 = 22, though it has no say in the
    // verdict.
    EXPECT_EQ (b.points, 22);
}

// Over more than a minute a slow drift stays static; a sway on top of it is measured.
TEST (DynamicCurve, SlowWanderAndSway)
{
    struct Case { double sway; const char* verdict; };
    // The drift alone goes from 10 to 20 around the static 15; the sway adds 3 either way every 4
    // s.
    for (const auto c : { Case { 0.0, "slow wander" }, Case { 3.0, "measured" } })
    {
        const auto w = windows (120.0, 0.5, [&] (double t) { return 10.0 + t / 12.0 + c.sway * std::sin (twoPi * t / 4.0); });
        const auto f = ksm::measureDynamicCurve (w, 0.0, 120.0 * fs, 15.0, fs, -1.0);
        EXPECT_EQ (verdictOf (f), c.verdict) << c.sway;
    }
}

TEST (DynamicCurve, WindowNoise)
{
    // The stray 100 does not blow up the noise figure, and a list of only three windows yields 0.
    EXPECT_EQ (ksm::fileWindowNoise ({ { 0.0, 1.0 }, { 1.0, 2.0 }, { 2.0, 3.0 }, { 3.0, 100.0 } }), 2.0);
    EXPECT_EQ (ksm::fileWindowNoise ({ { 0.0, 1.0 }, { 1.0, 2.0 }, { 2.0, 30.0 } }), 0.0);
}

TEST (SoloistSway, Fit)
{
    // The inner lambda copies period and amplitude, as it is called after the outer call has
    // returned and references to them would dangle.
    const auto sine = [] (double period, double amplitude) {
        return [=] (double t) { return 10.0 + amplitude * std::sin (twoPi * t / period); };
    };
    EXPECT_FALSE (ksm::soloistSwayFit (windows (3.0, 0.5, sine (4.0, 3.0)), fs).found) << "seven windows";
    EXPECT_FALSE (ksm::soloistSwayFit (windows (60.0, 0.5, [] (double) { return 4.0; }), fs).found);
    EXPECT_FALSE (ksm::soloistSwayFit (windows (60.0, 0.5, sine (4.0, 3.0)), 0.0).found);

    const auto f = ksm::soloistSwayFit (windows (120.0, 0.5, sine (4.0, 3.0)), fs);
    ASSERT_TRUE (f.found);
    // The fit picks from periods it tries, so the match is exact, while the coefficients get a
    // tolerance. The input is a pure sine starting at 0 s, so the sine term carries the whole
    // amplitude and the cosine term stays near 0.
    EXPECT_EQ (f.period, 4.0);
    EXPECT_GT (f.r2, 0.95);
    EXPECT_NEAR (f.amplitude, 3.0, 0.2);
    EXPECT_NEAR (f.sinCoef, 3.0, 0.2);
    EXPECT_NEAR (f.cosCoef, 0.0, 0.2);

    // An 8 s period is tried only when 1.25 periods fit into the span.
    struct Case { double span; bool eight; };
    // 1.25 * 8 = 10, so a span of 10 s just admits the period and 9.5 s does not.
    for (const auto c : { Case { 10.0, true }, Case { 9.5, false } })
    {
        const auto g = ksm::soloistSwayFit (windows (c.span, 0.25, sine (8.0, 3.0)), fs);
        EXPECT_EQ (g.found && g.period == 8.0, c.eight) << c.span;
        // At 9.5 s a shorter period may be found or none at all; whichever is found must obey the
        // same limit.
        if (g.found)
        {
            EXPECT_LE (1.25 * g.period, c.span);
        }
    }
}
} // namespace
