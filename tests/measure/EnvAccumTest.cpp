/*
 * Checks two comparisons of loudness envelopes: an accumulator that adds up correlations over
 * several windows to find a delay, and a one-shot comparison of envelope shapes in three bands.
 * Bursts of noise at irregular distances serve as input, since evenly spaced hits would line up at
 * several delays. The accumulator is fed window by window and read with finish(); its first
 * counted window fixes the search range, and windows of another width are refused from then on.
 * The combined add functions must give exactly the sums of separate calls.
 */
#include "measure/EnvAccum.h"
#include "tests/measure/Signals.h"

#include <gtest/gtest.h>

namespace
{
constexpr double kFs = 48000.0;

/** Irregular hits so that the envelope has one clear alignment. */
std::vector<float> irregularHits (size_t n, unsigned seed)
{
    std::mt19937 rng (seed);
    std::uniform_real_distribution<float> u (-1.0f, 1.0f);
    // Gaps of 50 to about 290 ms. The lower limit also keeps `next` ahead of i, so no hit is
    // skipped.
    std::uniform_int_distribution<int> gap (2400, 14000);
    std::vector<float> x (n);
    size_t next = 0;
    double env = 0.0;
    for (size_t i = 0; i < n; ++i)
    {
        if (i == next)
        {
            env = 1.0;
            next += static_cast<size_t> (gap (rng));
        }
        // The level falls to about a third within 1,430 samples, roughly 30 ms, so a burst has
        // died down before the next one starts. The 0.002 added below keeps a faint noise floor
        // between hits.
        env *= 0.9993;
        x[i] = u (rng) * static_cast<float> (env + 0.002);
    }
    return x;
}

TEST (EnvAccum, FindsDelayAndNeedsThreeWindowsForConfidence)
{
    const auto a = irregularHits (6 * 48000, 11);
    const auto b = ksmtest::shifted (a, 80);
    struct Case
    {
        double ms;
        int windows;
        bool confident;
    };
    // At 20 ms two windows are not enough and three are; the 60 ms cases show the same rule on the
    // wider search.
    const Case cases[] = { { 20, 1, false }, { 20, 2, false }, { 20, 3, true }, { 20, 6, true },
                           { 60, 2, false }, { 60, 4, true } };
    for (const auto& c : cases)
    {
        ksm::EnvAccum acc;
        for (int w = 0; w < c.windows; ++w)
            acc.add (a.data() + w * 48000, b.data() + w * 48000, 48000, kFs, c.ms);
        const auto r = acc.finish();
        SCOPED_TRACE (testing::Message() << "ms " << c.ms << " windows " << c.windows);
        EXPECT_TRUE (r.ok);
        EXPECT_EQ (r.windows, c.windows);
        // The envelope moves in steps of 8 samples, so half a step of error is allowed.
        EXPECT_NEAR (r.lag, 80.0, 4.0);
        EXPECT_GE (r.zScore, 3.5);
        // Every window found the same delay, hence a share of exactly 1.
        EXPECT_DOUBLE_EQ (r.share, 1.0);
        EXPECT_EQ (r.confident, c.confident);
        // 20 ms are 960 samples or 120 steps, 60 ms are 2,880 samples or 360 steps. The
        // correlation covers that range in both directions plus zero, so it has 241 or 721
        // entries.
        EXPECT_EQ (acc.range, c.ms == 20 ? 120 : 360);
        ASSERT_EQ (acc.corr.size(), static_cast<size_t> (2 * acc.range + 1));
        for (int l : acc.lags)
            EXPECT_EQ (l, 80); // whole steps of 8 samples
    }
}

TEST (EnvAccum, ShortWindowsDoNotCount)
{
    const auto a = irregularHits (20000, 12);
    struct Case
    {
        double ms;
        size_t n;
        int windows;
    };
    // 4R envelope steps of 8 samples: 3,840 samples at 20 ms, 11,520 at 60 ms.
    const Case cases[] = { { 20, 3839, 0 }, { 20, 3840, 1 }, { 60, 11519, 0 }, { 60, 11520, 1 } };
    for (const auto& c : cases)
    {
        ksm::EnvAccum acc;
        acc.add (a.data(), a.data(), c.n, kFs, c.ms);
        EXPECT_EQ (acc.windows, c.windows) << c.ms << " ms, n " << c.n;
        EXPECT_EQ (acc.finish().ok, c.windows > 0);
    }
}

TEST (EnvAccum, EmptyAndMixedWidthInput)
{
    ksm::EnvAccum acc;
    const auto r = acc.finish();
    EXPECT_FALSE (r.ok);
    EXPECT_FALSE (r.confident);
    // Before any window the range is already that of 20 ms, so code that reads it early finds a
    // usable value.
    EXPECT_EQ (acc.range, 120);

    const auto a = irregularHits (48000, 13);
    acc.add (a.data(), a.data(), a.size(), kFs, 20);
    acc.add (a.data(), a.data(), a.size(), kFs, 60); // another width cannot join the sums
    EXPECT_EQ (acc.windows, 1);
    EXPECT_EQ (acc.corr.size(), 241u);
    // One step needs 8 whole samples: 7 give none, and 17 give two with the last sample left over.
    EXPECT_TRUE (ksm::EnvAccum::envOf (a.data(), 7).empty());
    EXPECT_EQ (ksm::EnvAccum::envOf (a.data(), 17).size(), 2u);
}

TEST (EnvAccum, AWindowOfAnotherWidthLeavesTheSumsAndTheirRange)
{
    const auto a = irregularHits (3 * 48000, 14);
    const auto b = ksmtest::shifted (a, 80);
    ksm::EnvAccum acc;
    acc.add (a.data(), b.data(), 48000, kFs, 20);
    acc.add (a.data() + 48000, b.data() + 48000, 48000, kFs, 20);
    const auto before = acc.finish();
    ASSERT_NEAR (before.lag, 80.0, 4.0);

    // Sums of different lengths cannot be added, so the refusal must happen before the range or
    // the window count is touched. A range changed too early would make finish() read the old sums
    // with the wrong centre.
    for (const double ms : { 60.0, 40.0 })
    {
        acc.add (a.data() + 96000, b.data() + 96000, 48000, kFs, ms);
        EXPECT_EQ (acc.range, 120) << ms;
        EXPECT_EQ (acc.windows, 2) << ms;
        const auto after = acc.finish();
        EXPECT_EQ (after.lag, before.lag) << ms;
        EXPECT_EQ (after.zScore, before.zScore) << ms;
    }
}

TEST (EnvAccum, SharedWindowsGiveTheSameSumsAsOneByOne)
{
    // Several widths over one window, and both directions of a pair, equal separate adds
    // to the last bit; a window too short for the wide one still joins the narrow one.
    const auto a = irregularHits (5 * 48000, 21);
    const auto b = ksmtest::mixed (ksmtest::shifted (a, 50), ksmtest::whiteNoise (a.size(), 22, 0.01f));
    // 240,000 samples are enough for both widths, 9,000 lie between the 3,840 and 11,520 that they
    // need, and 100 are too few for either.
    for (size_t n : { a.size(), size_t { 9000 }, size_t { 100 } })
    {
        SCOPED_TRACE (n);
        ksm::EnvAccum wide, narrow, wideAlone, narrowAlone, ab, ba, abAlone, baAlone;
        for (int w = 0; w < 2; ++w)
        {
            ksm::EnvAccum::addBoth (wide, 60.0, narrow, 20.0, a.data(), b.data(), n, kFs);
            wideAlone.add (a.data(), b.data(), n, kFs, 60.0);
            narrowAlone.add (a.data(), b.data(), n, kFs, 20.0);
            ksm::EnvAccum::addBothWays (ab, ba, a.data(), b.data(), n, kFs, 20.0);
            abAlone.add (a.data(), b.data(), n, kFs, 20.0);
            // The reverse direction is the same call with the signals swapped.
            baAlone.add (b.data(), a.data(), n, kFs, 20.0);
        }
        for (const auto& [x, y] : { std::pair { &wide, &wideAlone }, { &narrow, &narrowAlone }, { &ab, &abAlone }, { &ba, &baAlone } })
        {
            EXPECT_EQ (x->corr, y->corr);
            EXPECT_EQ (x->lags, y->lags);
            EXPECT_EQ (x->windows, y->windows);
            EXPECT_EQ (x->range, y->range);
        }
        if (n == 9000)
        {
            // Both rounds were too short for 60 ms but counted for 20 ms, so one width does not
            // hold up the other.
            EXPECT_EQ (wide.windows, 0);
            EXPECT_EQ (narrow.windows, 2);
        }
    }
}

TEST (EnvShape, WhichWindowsAreCompared)
{
    const auto a = irregularHits (48000, 14);
    struct Case
    {
        double fs;
        size_t n;
        bool ok;
    };
    // In order: a rate of 800 Hz is too low, 0.3 s is too short, and 0.5 s and 0.4 s are long
    // enough. The last one uses 44.1 kHz to show that the limit follows time and not the number of
    // samples.
    const Case cases[] = { { 800, 48000, false }, { 48000, 14400, false }, { 48000, 24000, true }, { 44100, 17640, true } };
    for (const auto& c : cases)
        EXPECT_EQ (ksm::envShapeCompare (a.data(), a.data(), c.n, c.fs).ok, c.ok) << c.fs << " Hz, n " << c.n;
    EXPECT_FALSE (ksm::envShapeCompare (nullptr, a.data(), a.size(), kFs).ok);
}

TEST (EnvShape, IdenticalAndDelayedWindows)
{
    const auto a = irregularHits (3 * 48000, 15);
    const auto same = ksm::envShapeCompare (a.data(), a.data(), a.size(), kFs);
    EXPECT_TRUE (same.ok);
    EXPECT_NEAR (same.correlation, 1.0, 1e-9);
    EXPECT_EQ (same.lag, 0.0);
    EXPECT_EQ (same.bands, 3);
    EXPECT_GT (same.peakRatio, 1.5);

    const auto b = ksmtest::shifted (a, 2400); // 50 ms, ten 5 ms hops
    const auto late = ksm::envShapeCompare (a.data(), b.data(), a.size(), kFs);
    // The shape is compared in hops of 5 ms, 240 samples, so the lag may be off by one hop.
    EXPECT_NEAR (late.lag, 2400.0, 240.0);
    EXPECT_GT (late.correlation, 0.85);

    const auto other = irregularHits (3 * 48000, 16);
    const auto unrelated = ksm::envShapeCompare (a.data(), other.data(), a.size(), kFs);
    EXPECT_LT (unrelated.correlation, 0.5);
}

TEST (EnvShape, TwoAgreeingBandsRaiseAModerateCorrelation)
{
    // Shared hits in the low and middle bands; the high band of b follows hits of its own,
    // which pulls the whole-band shape correlation below 0.62.
    const size_t n = 3 * 48000;
    const auto hits = irregularHits (n, 17);
    const auto own = irregularHits (n, 18);
    const auto lowA = ksmtest::sine (n, kFs, 120.0, 1.0f);
    const auto midA = ksmtest::sine (n, kFs, 900.0, 1.0f);
    std::vector<float> a (n), b (n);
    const auto hiNoiseA = ksmtest::whiteNoise (n, 19, 1.0f);
    for (size_t i = 0; i < n; ++i)
    {
        // The rectified hits act as a common loudness curve, and the 0.05 keeps the tones from
        // vanishing between them.
        const float shared = std::abs (hits[i]) + 0.05f;
        a[i] = shared * (lowA[i] + midA[i]) + 0.6f * shared * hiNoiseA[i];
        // Both signals carry the same high noise, so the difference in that band comes from its
        // loudness curve alone.
        b[i] = shared * (lowA[i] + midA[i]) + 2.3f * std::abs (own[i]) * hiNoiseA[i];
    }
    const auto m = ksm::envShapeCompare (a.data(), b.data(), n, kFs);
    ASSERT_TRUE (m.ok);
    EXPECT_GE (m.bands, 2);
    // Exactly 0.62 shows that the value was lifted to the floor for agreeing bands; a correlation
    // that was merely measured would hardly hit it.
    EXPECT_DOUBLE_EQ (m.correlation, 0.62);
}
} // namespace
