// The host-sync proof and the output fade, on their own.
#include "render/HostSync.h"
#include "render/OutputFade.h"
#include "tests/render/RenderFixture.h"

using namespace ksmtest::render;
using ksm::HostSync;

namespace
{
/** Pushes whole windows: the host plays x(t + hostAhead) on each channel (or
    the other channel when crossed), the renderer reads x(t + offset + 128). */
struct ProofRun
{
    HostSync sync;
    juce::AudioBuffer<float> x = stereoPair (400000);
    juce::int64 t = 10000;

    /** Added to what the host plays, when not empty. */
    juce::AudioBuffer<float> hostNoise;

    void window (int hostAhead, bool hostCrossed = false, bool hostSilent = false, int channels = 2)
    {
        std::vector<float> h[2], r[2];
        for (int c = 0; c < 2; ++c)
        {
            h[c].resize (HostSync::kWindow);
            r[c].resize (HostSync::kWindow);
            for (int j = 0; j < HostSync::kWindow; ++j)
            {
                const int hc = hostCrossed && channels == 2 ? 1 - c : c;
                h[c][(size_t) j] = hostSilent ? 0.0f : x.getSample (hc, (int) (t + j + hostAhead));
                if (hostNoise.getNumSamples() > 0)
                    h[c][(size_t) j] += hostNoise.getSample (c, (int) (t + j));
                r[c][(size_t) j] = x.getSample (c, (int) (t + j + sync.offset + 128));
            }
        }
        const float* first[2] = { h[0].data(), h[1].data() };
        const float* second[2] = { r[0].data(), r[1].data() };
        sync.push (first, second, HostSync::kWindow);
        t += HostSync::kWindow;
    }
};
} // namespace

TEST (HostSync, IdenticalInputsAreVerifiedAtLagZero)
{
    ProofRun run;
    run.sync.reset (2);
    run.window (0);
    EXPECT_EQ (run.sync.windows, 0) << "the first window only fills the history";
    EXPECT_FALSE (run.sync.verified);
    run.window (0);
    EXPECT_EQ (run.sync.windows, 1);
    EXPECT_TRUE (run.sync.verified);
    EXPECT_TRUE (run.sync.changed);
    EXPECT_EQ (run.sync.lastLag, 0);
    EXPECT_EQ (run.sync.fineLag[0], 0);
    EXPECT_NEAR (run.sync.correlation, 1.0, 1e-9);
    EXPECT_EQ (run.sync.offset, 0);
}

TEST (HostSync, AHostFortySamplesAheadMovesTheReadOffset)
{
    ProofRun run;
    run.sync.reset (2);
    run.window (40); // history
    for (int w = 1; w <= 4; ++w)
    {
        run.window (40);
        EXPECT_EQ (run.sync.lastLag, 40) << "window " << w;
        EXPECT_FALSE (run.sync.verified);
        EXPECT_EQ (run.sync.offset, w < 4 ? 0 : 40) << "window " << w;
    }
    run.window (40); // the move restarts: history only
    EXPECT_FALSE (run.sync.verified);
    run.window (40);
    EXPECT_TRUE (run.sync.verified);
    EXPECT_EQ (run.sync.lastLag, 0);
    EXPECT_EQ (run.sync.offset, 40);
}

TEST (HostSync, TheLagSearchEqualsThePlainSums)
{
    // A host 40 samples ahead with noise of its own: the correlation is well below 1.
    ProofRun run;
    run.hostNoise = noise (400000, 2, 9, 0.2f);
    run.sync.reset (2);
    run.window (40);
    const auto t = run.t;
    run.window (40);

    // The plain sums over the window: the host at t + i, the renderer's read at t - 128 + index.
    const auto host = [&] (int c, int i) { return (double) run.x.getSample (c, (int) (t + i + 40)) + run.hostNoise.getSample (c, (int) (t + i)); };
    const auto read = [&] (int c, int index) { return (double) run.x.getSample (c, (int) (t - 128 + index)); };
    const auto sum = [&] (int c, int lag) {
        double v = 0.0;
        for (int i = 0; i < HostSync::kWindow; ++i)
            v += host (c, i) * read (c, 128 + lag + i);
        return v;
    };
    int best = 0;
    double top = -1e300;
    for (int lag = -128; lag <= 128; ++lag)
        if (const double v = sum (0, lag) + sum (1, lag); v > top)
        {
            top = v;
            best = lag;
        }
    double norm = 0.0;
    for (int c = 0; c < 2; ++c)
    {
        double ef = 0.0, es = 0.0;
        for (int i = 0; i < HostSync::kWindow; ++i)
        {
            ef += host (c, i) * host (c, i);
            es += read (c, 128 + best + i) * read (c, 128 + best + i);
        }
        norm += std::sqrt (ef * es);
    }
    EXPECT_EQ (best, 40);
    EXPECT_EQ (run.sync.lastLag, best);
    EXPECT_LT (run.sync.correlation, 0.99);
    EXPECT_NEAR (run.sync.correlation, top / norm, 1e-5) << "float lanes, to their rounding";
}

TEST (HostSync, WhatItCannotFindOrHearLeavesItUnverified)
{
    // Beyond 128 samples: never found, the offset stays.
    ProofRun far;
    far.sync.reset (2);
    for (int w = 0; w < 12; ++w)
        far.window (200);
    EXPECT_FALSE (far.sync.verified);
    EXPECT_EQ (far.sync.offset, 0);

    // Silence on one side leaves every result as it was.
    ProofRun quiet;
    quiet.sync.reset (2);
    quiet.window (0);
    quiet.window (0);
    ASSERT_TRUE (quiet.sync.verified);
    const auto windows = quiet.sync.windows;
    const auto corr = quiet.sync.correlation;
    for (int w = 0; w < 3; ++w)
        quiet.window (0, false, true);
    EXPECT_EQ (quiet.sync.windows, windows);
    EXPECT_TRUE (quiet.sync.verified);
    EXPECT_EQ (quiet.sync.correlation, corr);
}

TEST (HostSync, SwappedChannelsAreFollowedAfterTwoCrossedWindows)
{
    ProofRun run;
    run.sync.reset (2);
    run.window (0, true);
    run.window (0, true);
    EXPECT_TRUE (run.sync.crossed);
    EXPECT_FALSE (run.sync.swapped);
    EXPECT_GT (run.sync.crossCorrelation, 0.9);
    run.window (0, true);
    EXPECT_TRUE (run.sync.swapped);
    EXPECT_FALSE (run.sync.crossed);
    run.window (0, true); // history after the swap
    run.window (0, true);
    EXPECT_TRUE (run.sync.verified);
    EXPECT_EQ (run.sync.lastLag, 0);

    // One channel: no crossed test, the crossed correlation keeps its value.
    ProofRun mono;
    mono.sync.reset (1);
    mono.sync.crossCorrelation = 0.123;
    mono.window (0, false, false, 1);
    mono.window (0, false, false, 1);
    EXPECT_TRUE (mono.sync.verified);
    EXPECT_FALSE (mono.sync.crossed);
    EXPECT_EQ (mono.sync.crossCorrelation, 0.123);
}

TEST (OutputFade, OutAndInAtTheirLengths)
{
    const auto ones = [] (int n) { return std::vector<float> ((size_t) n, 1.0f); };

    // At 48 kHz: out over 240 samples, in over 480.
    ksm::OutputFade fade;
    auto block = ones (512);
    float* ch[1] = { block.data() };
    fade.process (ch, 1, 512, true, 240, 480);
    EXPECT_FLOAT_EQ (block[0], 239.0f / 240.0f);
    EXPECT_EQ (block[239], 0.0f);
    for (int i = 240; i < 512; ++i)
        ASSERT_EQ (block[(size_t) i], 0.0f);
    EXPECT_EQ (fade.gain, 0.0f);

    // In blocks of 128 the fade-in spans four blocks and then leaves the block alone.
    for (int k = 0; k < 5; ++k)
    {
        auto b = ones (128);
        float* c[1] = { b.data() };
        fade.process (c, 1, 128, false, 240, 480);
        if (k < 3)
        {
            EXPECT_LT (fade.gain, 1.0f) << k;
        }
        if (k == 3)
        {
            EXPECT_EQ (fade.gain, 1.0f);
            EXPECT_LT (b[94], 1.0f);
            EXPECT_EQ (b[127], 1.0f);
        }
        if (k == 4)
        {
            EXPECT_EQ (b, ones (128)) << "a fade-in at gain 1 changes nothing";
        }
    }

    // A block shorter than the fade-out: a partial ramp, and the next fade-in starts from 0.
    ksm::OutputFade partial;
    partial.gain = 0.5f;
    auto shortBlock = ones (100);
    float* s[1] = { shortBlock.data() };
    partial.process (s, 1, 100, true, 240, 480);
    EXPECT_FLOAT_EQ (shortBlock[0], 0.5f * 239.0f / 240.0f);
    EXPECT_GT (shortBlock[99], 0.0f);
    EXPECT_EQ (partial.gain, 0.0f);
    auto next = ones (4);
    float* n[1] = { next.data() };
    partial.process (n, 1, 4, false, 240, 480);
    EXPECT_FLOAT_EQ (next[0], 1.0f / 480.0f);
}
