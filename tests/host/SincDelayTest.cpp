// The host's own fractional delay, and the demo session built on it.
#include "platform/host/DemoSession.h"
#include "platform/host/SincDelay.h"

#include <gtest/gtest.h>

#include <cmath>

using namespace kplat::host;

TEST (SincDelay, DelaysBandLimitedSignalsToTheFractionOfASample)
{
    const int n = 4096;
    const double w = juce::MathConstants<double>::twoPi * 1234.5 / 48000.0;
    std::vector<float> in ((size_t) n);
    for (int i = 0; i < n; ++i)
        in[(size_t) i] = (float) std::sin (w * i);

    struct Case
    {
        double delay;
        float gain;
        double tolerance;
    };
    const Case cases[] = {
        { 0.0, 1.0f, 1.0e-6 }, { 5.0, 1.0f, 1.0e-6 }, { 41.983, 1.0f, 2.0e-4 },
        { -3.5, 0.5f, 2.0e-4 }, { 286.875, -1.0f, 2.0e-4 },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.delay);
        std::vector<float> out ((size_t) n, 0.0f);
        SincDelay::addDelayed (in.data(), n, out.data(), n, c.delay, c.gain);
        // Away from both ends, where the kernel sees the whole signal.
        double worst = 0.0;
        for (int i = 400; i < n - 400; ++i)
            worst = std::max (worst, std::abs (out[(size_t) i] - c.gain * std::sin (w * (i - c.delay))));
        EXPECT_LT (worst, c.tolerance);
    }
}

TEST (SincDelay, AddsIntoTheOutputAndStaysInsideIt)
{
    std::vector<float> in { 1.0f, 2.0f, 3.0f };
    std::vector<float> out (6, 10.0f);
    SincDelay::addDelayed (in.data(), 3, out.data(), 6, 2.0, 1.0f);
    const std::vector<float> expected { 10.0f, 10.0f, 11.0f, 12.0f, 13.0f, 10.0f };
    for (size_t i = 0; i < out.size(); ++i)
        EXPECT_NEAR (out[i], expected[i], 1.0e-6) << i;
    SincDelay::addDelayed (in.data(), 3, out.data(), 6, std::nan (""), 1.0f); // ignored
    SincDelay::addDelayed (in.data(), 3, out.data(), 6, 1.0e9, 1.0f);        // lands outside
    EXPECT_NEAR (out[2], 11.0f, 1.0e-6);
}

TEST (DemoSession, GeometryAndTruth)
{
    DemoSession::Options o;
    o.seconds = 2.0;
    const DemoSession s (o);
    ASSERT_EQ (s.mics().size(), 4u);
    EXPECT_EQ (s.lengthInSamples(), 96000);

    struct Expect
    {
        const char* name;
        int channels, polarity;
        double metres;
    };
    const Expect expect[] = { { "Close", 1, 1, 0.30 }, { "Mid", 1, 1, 1.25 }, { "Overhead", 2, 1, 1.80 }, { "Room", 1, -1, 4.10 } };
    for (size_t i = 0; i < 4; ++i)
    {
        const auto& m = s.mics()[i];
        EXPECT_EQ (m.name, expect[i].name);
        EXPECT_EQ ((int) m.capsules.size(), expect[i].channels);
        EXPECT_EQ (m.polarity, expect[i].polarity);
        EXPECT_NEAR (m.delaySamples(), expect[i].metres / 343.0 * 48000.0, 1.0e-9);
        for (const auto& c : m.capsules)
        {
            ASSERT_EQ (c.paths.size(), 3u); // direct and two reflections
            EXPECT_NEAR (c.paths[0].gain * c.distance, DemoSession::kSourceLevel, 1.0e-12); // 1/d
            EXPECT_GT (c.paths[1].delaySamples, c.paths[0].delaySamples);
            EXPECT_LT (c.paths[1].gain, c.paths[0].gain);
        }
    }
    EXPECT_NEAR (s.mics()[2].capsules[1].distance, 2.05, 1.0e-12);

    const auto truth = s.truth();
    EXPECT_EQ ((double) truth["sampleRate"], 48000.0);
    EXPECT_EQ ((int) truth["mics"][3]["polarity"], -1);
    EXPECT_NEAR ((double) truth["mics"][2]["lrShiftSamples"], 0.25 / 343.0 * 48000.0, 1.0e-3);

    // Fewer microphones keep the order.
    DemoSession::Options two = o;
    two.mics = 2;
    EXPECT_EQ (DemoSession (two).mics().back().name, "Mid");
}

TEST (DemoSession, TheRoomMicHearsTheCloseMicLateAndInverted)
{
    DemoSession::Options o;
    o.seconds = 2.0;
    const DemoSession s (o);
    const auto close = s.render (0);
    const auto room = s.render (3);
    ASSERT_LT (close.getMagnitude (0, 0, close.getNumSamples()), 1.0f); // no clipping at the closest mic

    // The strongest cross-correlation lies at the direct-path difference, negative.
    const double expectedLag = s.mics()[3].delaySamples() - s.mics()[0].delaySamples();
    const float* a = close.getReadPointer (0);
    const float* b = room.getReadPointer (0);
    int bestLag = 0;
    double best = 0.0;
    for (int lag = 0; lag < 800; ++lag)
    {
        double acc = 0.0;
        for (int i = 0; i + lag < close.getNumSamples(); ++i)
            acc += (double) a[i] * b[i + lag];
        if (std::abs (acc) > std::abs (best))
        {
            best = acc;
            bestLag = lag;
        }
    }
    EXPECT_NEAR (bestLag, expectedLag, 1.0);
    EXPECT_LT (best, 0.0);

    // Same seed, same files; another seed, another recording.
    EXPECT_EQ (s.render (1).getSample (0, 5000), DemoSession (o).render (1).getSample (0, 5000));
    DemoSession::Options other = o;
    other.seed = 2;
    EXPECT_NE (s.render (1).getSample (0, 5000), DemoSession (other).render (1).getSample (0, 5000));
}
