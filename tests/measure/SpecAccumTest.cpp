/*
 * Checks the summing of windowed spectra for a pair of signals and the lag, polarity, similarity
 * and sharpness read from the sums. Signals with a known delay, gain or sign go through add(),
 * which collects half-overlapping frames, and finishBand() then evaluates one frequency band.
 * Evaluating leaves the sums as they were, so one accumulator answers several bands and lag bounds
 * in turn. A second route feeds ready-made hop spectra to addFromHops() and must end in the same
 * sums as add() on the raw samples.
 */
#include "measure/SpecAccum.h"
#include "tests/measure/Signals.h"

#include <gtest/gtest.h>

namespace
{
constexpr double kFs = 48000.0;

ksm::SpecAccum accumulate (const std::vector<float>& a, const std::vector<float>& b, ksm::AnalysisSettings s = {})
{
    ksm::SpecAccum acc (s);
    acc.add (a.data(), b.data(), std::min (a.size(), b.size()));
    return acc;
}

TEST (SpecAccum, DelayPolarityAndSimilarityOfKnownPairs)
{
    const auto a = ksmtest::whiteNoise (1 << 17, 1);
    struct Case
    {
        const char* name;
        std::vector<float> b;
        double lag, lagTol;
        int polarity;
        double minSimilarity;
    };
    // A positive lag means that b is the later signal. Gain must not matter: the copy at 0.01
    // still needs 0.999999. The delayed pairs get a lower limit because a frame of a and the frame
    // of b at the same position differ by the samples that moved across the frame's edges.
    const Case cases[] = {
        { "identical", a, 0.0, 1e-9, 1, 0.999999 },
        { "negated", ksmtest::scaled (a, -1.0f), 0.0, 1e-9, -1, 0.999999 },
        { "quieter copy", ksmtest::scaled (a, 0.01f), 0.0, 1e-9, 1, 0.999999 },
        { "fractional delay", ksmtest::circularDelay (a, 10.25), 10.25, 0.05, 1, 0.95 },
        { "earlier, inverted", ksmtest::scaled (ksmtest::circularDelay (a, -37.6), -1.0f), -37.6, 0.05, -1, 0.9 },
    };
    for (const auto& c : cases)
    {
        const auto acc = accumulate (a, c.b);
        const auto r = acc.finishBand (kFs, 80, 8000, -1e9, 1e9, false);
        EXPECT_NEAR (r.lag, c.lag, c.lagTol) << c.name;
        EXPECT_EQ (r.polarity, c.polarity) << c.name;
        EXPECT_GE (r.similarity, c.minSimilarity) << c.name;
        EXPECT_LE (r.similarity, 1.0 + 1e-9) << c.name;
        EXPECT_GT (r.sharpness, 100.0) << c.name;
        // Frames of 8192 samples start every 4096: (131072 - 8192) / 4096 + 1 = 31.
        EXPECT_EQ (r.frames, 31) << c.name;
    }
}

TEST (SpecAccum, UnrelatedNoiseIsDissimilarAndBlunt)
{
    const auto a = ksmtest::whiteNoise (1 << 17, 1);
    const auto b = ksmtest::whiteNoise (1 << 17, 2);
    const auto r = accumulate (a, b).finishBand (kFs, 80, 8000, -1e9, 1e9, false);
    EXPECT_LT (r.similarity, 0.1);
    EXPECT_LT (r.sharpness, 8.0);
}

TEST (SpecAccum, LagBoundsRestrictOnlyThePeak)
{
    const auto a = ksmtest::whiteNoise (1 << 16, 3);
    const auto b = ksmtest::circularDelay (a, 20.0);
    const auto acc = accumulate (a, b);
    const auto free = acc.finishBand (kFs, 80, 8000, -1e9, 1e9, false);
    // Equal bounds pin the peak to one spot. The tolerance is half a step of 1/16 sample, 0.03125.
    // Similarity belongs to the whole band and stays the same, while sharpness is read at the
    // pinned lag, away from the true peak at 20, and so drops.
    const auto at3 = acc.finishBand (kFs, 80, 8000, 3, 3, false);
    EXPECT_NEAR (free.lag, 20.0, 0.05);
    EXPECT_NEAR (at3.lag, 3.0, 0.5 / 16 + 1e-12);
    EXPECT_DOUBLE_EQ (at3.similarity, free.similarity);
    EXPECT_LT (at3.sharpness, free.sharpness);

    // Bounds outside the ±20 ms search leave no candidate: index 0, value -1.
    const auto none = acc.finishBand (kFs, 80, 8000, 5000, 6000, false);
    EXPECT_LT (none.sharpness, 0.0);
    EXPECT_LT (std::abs (none.lag), 1.0);

    const auto coarse = acc.finishBand (kFs, 80, 8000, -1e9, 1e9, true);
    EXPECT_NEAR (coarse.lag, 20.0, 0.5);
}

TEST (SpecAccum, UnrestrictedBandWithoutBinsPicksFirstLag)
{
    const auto a = ksmtest::whiteNoise (1 << 14, 4);
    const auto acc = accumulate (a, a);
    // A band that holds no bin gives an all-zero correlation.
    const auto r = acc.finishBand (kFs, 9000, 8500, -1e9, 1e9, false);
    EXPECT_EQ (r.similarity, 0.0);
    // With every candidate equal at zero the first one stays: 20 ms before zero, 0.02 * 48000 =
    // 960 samples.
    EXPECT_DOUBLE_EQ (r.lag, -960.0);
    EXPECT_EQ (r.polarity, 1);
    EXPECT_EQ (r.sharpness, 0.0);
}

TEST (SpecAccum, FrameCounting)
{
    // Must equal the default frame size of the accumulator, since the expected counts are worked
    // out from it: 4 * N samples give (32768 - 8192) / 4096 + 1 = 7 frames.
    constexpr size_t N = 8192;
    const auto loud = ksmtest::whiteNoise (4 * N, 5);
    std::vector<float> halfSilent = loud;
    std::fill (halfSilent.begin(), halfSilent.begin() + N, 0.0f); // first frame silent in b only
    struct Case
    {
        const char* name;
        size_t n;
        const std::vector<float>* b;
        int frames;
    };
    const Case cases[] = {
        { "shorter than a frame", N - 1, &loud, 0 },
        { "exactly one frame", N, &loud, 1 },
        { "one and a half frames", N + N / 2, &loud, 2 },
        { "four frames", 4 * N, &loud, 7 },
        { "silent frame in b skipped", N, &halfSilent, 0 },
        { "a half-silent frame still counts", 4 * N, &halfSilent, 6 },
    };
    for (const auto& c : cases)
    {
        ksm::SpecAccum acc;
        acc.add (loud.data(), c.b->data(), c.n);
        EXPECT_EQ (acc.frames, c.frames) << c.name;
        // Where they start, as the group's cells find the pair's frames.
        const auto starts = acc.framesTaken (loud.data(), c.b->data(), c.n);
        EXPECT_EQ ((int) starts.size(), c.frames) << c.name;
        // The frame at 0 is silent in b, so the first one taken starts half a frame later. The
        // empty list has to be excluded before front() is called.
        if (c.b == &halfSilent && ! starts.empty())
        {
            EXPECT_EQ (starts.front(), N / 2) << c.name;
        }
        const auto r = acc.finishBand (kFs, 80, 8000, -1e9, 1e9, false);
        EXPECT_EQ (r.frames, c.frames) << c.name;
        if (c.frames == 0)
        {
            EXPECT_EQ (r.lag, 0.0) << c.name;
            EXPECT_EQ (r.polarity, 1) << c.name;
            EXPECT_EQ (r.similarity, 0.0) << c.name;
            EXPECT_EQ (r.sharpness, 0.0) << c.name;
        }
    }
}

std::vector<ksm::HopSpec> hopsOf (const std::vector<float>& x, int N)
{
    std::vector<ksm::HopSpec> hops;
    for (size_t d = 0; d + static_cast<size_t> (N) <= x.size(); d += static_cast<size_t> (N / 2))
    {
        ksm::HopSpec h;
        // Twice the frame length: the upper half stays zero, so products of two spectra correlate
        // the frames without wrapping their ends onto each other.
        h.spectrum.assign (2 * static_cast<size_t> (N), {});
        for (int i = 0; i < N; ++i)
        {
            const double v = x[d + static_cast<size_t> (i)];
            // Energy is summed from the samples before the window is applied; the window only
            // shapes the spectrum.
            h.energy += v * v;
            h.spectrum[static_cast<size_t> (i)] = v * (0.5 - 0.5 * std::cos (2.0 * M_PI * i / N));
        }
        ksm::fft (h.spectrum, false);
        hops.push_back (std::move (h));
    }
    return hops;
}

TEST (SpecAccum, AddFromHopsMatchesAddAndSkipsBadHops)
{
    ksm::AnalysisSettings s;
    s.fftSize = 1024;
    const auto a = ksmtest::whiteNoise (1024 * 8, 6);
    const auto b = ksmtest::circularDelay (a, 4.5);
    const auto ha = hopsOf (a, 1024);
    const auto hb = hopsOf (b, 1024);
    ASSERT_EQ (ha.size(), 15u);

    ksm::SpecAccum direct (s);
    direct.add (a.data(), b.data(), a.size());
    ksm::SpecAccum fromHops (s);
    fromHops.addFromHops (ha, hb);
    ASSERT_EQ (fromHops.frames, direct.frames);
    for (size_t k = 0; k <= 1024; ++k)
    {
        EXPECT_NEAR (fromHops.saa[k], direct.saa[k], 1e-9 * (1.0 + direct.saa[k]));
        EXPECT_NEAR (std::abs (fromHops.sab[k] - direct.sab[k]), 0.0, 1e-9 * (1.0 + std::abs (direct.sab[k])));
    }

    auto shortB = hb;
    shortB.resize (4);
    auto badSize = hb;
    // Half the expected 2 * 1024 bins. Only this hop drops out, 15 - 1 = 14, and the ones after it
    // still count.
    badSize[2].spectrum.resize (1024);
    auto quiet = hb;
    // The spectrum keeps its content here, so the skip has to follow from the energy field alone.
    quiet[3].energy = 0.0;
    struct Case
    {
        const char* name;
        const std::vector<ksm::HopSpec>* b;
        int frames;
    };
    const Case cases[] = {
        { "shorter list", &shortB, 4 },
        { "wrong spectrum size skipped", &badSize, 14 },
        { "silent hop skipped", &quiet, 14 },
    };
    for (const auto& c : cases)
    {
        ksm::SpecAccum acc (s);
        acc.addFromHops (ha, *c.b);
        EXPECT_EQ (acc.frames, c.frames) << c.name;
    }
}

TEST (SpecAccum, CopiesAreIndependent)
{
    const auto a = ksmtest::whiteNoise (1 << 14, 7);
    auto acc = accumulate (a, a);
    ksm::SpecAccum copy = acc;
    // Adding again continues the running sums, 3 + 3 = 6 frames, while the copy taken before must
    // keep its 3 and its own spectrum storage.
    acc.add (a.data(), a.data(), a.size());
    EXPECT_EQ (copy.frames, 3);
    EXPECT_EQ (acc.frames, 6);
    EXPECT_LT (copy.saa[100], acc.saa[100]);
}
} // namespace
