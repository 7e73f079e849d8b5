/*
 * Feeds seeded noise pairs to PhaseMeasure and checks its running sums. Each add() cuts frames of
 * 8192 samples, 2048 apart, from its own input only; frames whose reference is loud enough go into
 * the totals, into one of two halves and into a block of 16, and a full block with a sum other
 * than zero adds a phasor per bin. Counts and an unfinished block carry over to the next add().
 * rotateMeasure() and half() work on a filled measure and return a new one, so they are compared
 * with the measure they came from.
 */
#include "SpectralFixtures.h"

#include <gtest/gtest.h>

using namespace ksmtest;
using ksm::PhaseMeasure;

namespace
{
// Runs over the length of a, so b must be at least as long.
double maxAbsDiff (const std::vector<std::complex<double>>& a, const std::vector<std::complex<double>>& b)
{
    double d = 0.0;
    for (size_t k = 0; k < a.size(); ++k)
        d = std::max (d, std::abs (a[k] - b[k]));
    return d;
}

double maxAbs (const std::vector<std::complex<double>>& a)
{
    double d = 0.0;
    for (const auto& v : a)
        d = std::max (d, std::abs (v));
    return d;
}
} // namespace

TEST (PhaseMeasure, FramesBlocksAndHalvesFollowTheSampleCount)
{
    struct Case
    {
        int64_t n;
        int frames, blocks, inBlock, half0, half1;
    };
    // From 8192 samples on, frames = (n - 8192) / 2048 + 1, rounded down: 10239 is one sample
    // short of a second frame, and the last case drops 2047 samples. The first 16 frames go to
    // half 0, the next 16 to half 1.
    const Case cases[] = {
        { 0, 0, 0, 0, 0, 0 },
        { 8191, 0, 0, 0, 0, 0 },
        { 8192, 1, 0, 1, 1, 0 },
        { 10239, 1, 0, 1, 1, 0 },
        { 10240, 2, 0, 2, 2, 0 },
        { 8192 + 2048 * 15, 16, 1, 0, 16, 0 },
        { 8192 + 2048 * 16, 17, 1, 1, 16, 1 },
        { 8192 + 2048 * 30, 31, 1, 15, 16, 15 },
        { 8192 + 2048 * 31 + 2047, 32, 2, 0, 16, 16 },
    };
    const auto a = noise (8192 + 2048 * 32, 1), b = noise (8192 + 2048 * 32, 2);
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.n);
        PhaseMeasure m;
        m.add (a.data(), b.data(), c.n);
        EXPECT_EQ (m.frames, c.frames);
        EXPECT_EQ (m.blocks, c.blocks);
        EXPECT_EQ (m.framesInBlock, c.inBlock);
        EXPECT_EQ (m.halfFrames[0], c.half0);
        EXPECT_EQ (m.halfFrames[1], c.half1);
        EXPECT_EQ (m.frames, 16 * m.blocks + m.framesInBlock);

        // The halves add up to the whole.
        for (size_t k = 0; k < (size_t) ksm::kPhaseBins; k += 97)
        {
            // The sums are built in a different order, so they agree only up to rounding; the
            // added 1 keeps the tolerance above 0 when the sum is tiny.
            EXPECT_NEAR (std::abs (m.halfCross[0][k] + m.halfCross[1][k] - m.cross[k]), 0.0, 1e-9 * (1.0 + std::abs (m.cross[k])));
            EXPECT_NEAR (m.halfPowRef[0][k] + m.halfPowRef[1][k], m.powRef[k], 1e-9 * (1.0 + m.powRef[k]));
            EXPECT_NEAR (m.halfPowTarget[0][k] + m.halfPowTarget[1][k], m.powTarget[k], 1e-9 * (1.0 + m.powTarget[k]));
        }
    }
}

TEST (PhaseMeasure, BlockInProgressCarriesOverBetweenCalls)
{
    const int64_t tenFrames = 8192 + 2048 * 9;
    const auto a = noise ((size_t) tenFrames, 3), b = noise ((size_t) tenFrames, 4);
    PhaseMeasure m;
    m.add (a.data(), b.data(), tenFrames);
    m.add (a.data(), b.data(), tenFrames);
    // The two calls are not joined into one signal: 53248 samples in a row would give 23 frames.
    // The first six frames of the second call complete the block of ten, and the last four open a
    // block in half 1.
    EXPECT_EQ (m.frames, 20);
    EXPECT_EQ (m.blocks, 1);
    EXPECT_EQ (m.framesInBlock, 4);
    EXPECT_EQ (m.halfFrames[0], 16);
    EXPECT_EQ (m.halfFrames[1], 4);
}

TEST (PhaseMeasure, OnlyTheReferenceLevelGatesFrames)
{
    const int64_t n = 8192 + 2048 * 15; // 16 frames, one block
    const auto loud = noise ((size_t) n, 5);
    const std::vector<float> silent ((size_t) n, 0.0f);
    // Mean square 1e-10: below the gate.
    const std::vector<float> faint ((size_t) n, 1e-5f);

    PhaseMeasure quietRef;
    quietRef.add (silent.data(), loud.data(), n);
    quietRef.add (faint.data(), loud.data(), n);
    EXPECT_EQ (quietRef.frames, 0);
    EXPECT_EQ (quietRef.blocks, 0);
    EXPECT_EQ (maxAbs (quietRef.cross), 0.0);
    // A gated frame is left out whole, so the loud target's power is missing too.
    EXPECT_EQ (quietRef.powTarget[100], 0.0);

    PhaseMeasure quietTarget;
    quietTarget.add (loud.data(), silent.data(), n);
    EXPECT_EQ (quietTarget.frames, 16);
    EXPECT_EQ (quietTarget.blocks, 1);
    EXPECT_EQ (maxAbs (quietTarget.cross), 0.0);
    EXPECT_GT (quietTarget.powRef[100], 0.0);
    // A block whose sum is exactly zero adds no phasor.
    EXPECT_EQ (maxAbs (quietTarget.blockPhasors), 0.0);
}

TEST (PhaseMeasure, LaterTargetTurnsThePhaseAndRotationUndoesIt)
{
    const int delay = 10;
    const int64_t n = 8192 + 2048 * 40;
    const auto a = noise ((size_t) (n + delay), 6);
    std::vector<float> b ((size_t) n);
    std::vector<float> ref (a.begin() + delay, a.begin() + delay + n);
    for (int64_t i = 0; i < n; ++i)
        b[(size_t) i] = a[(size_t) i]; // b(t) = ref(t - delay): b is later

    PhaseMeasure m;
    m.add (ref.data(), b.data(), n);

    // A later target: A·conj(B) turns by +2πk·d/8192.
    for (int k : { 20, 100, 300 })
    {
        const double expected = std::remainder (2.0 * M_PI * k * delay / 8192.0, 2.0 * M_PI);
        // The wrap keeps angles near ±180° comparable. The 5° leave room for the ten samples at
        // each frame's ends that the two signals do not share.
        EXPECT_NEAR (std::remainder (std::arg (m.cross[(size_t) k]) - expected, 2.0 * M_PI), 0.0, deg (5.0)) << k;
    }

    const PhaseMeasure aligned = ksm::rotateMeasure (m, delay);
    for (int k : { 20, 100, 300, 1000 })
    {
        EXPECT_NEAR (std::arg (aligned.cross[(size_t) k]), 0.0, deg (5.0)) << k;
        EXPECT_NEAR (std::arg (aligned.blockPhasors[(size_t) k]), 0.0, deg (5.0)) << k;
        EXPECT_NEAR (std::arg (aligned.halfCross[1][(size_t) k]), 0.0, deg (5.0)) << k;
    }
    EXPECT_EQ (aligned.powRef, m.powRef);
    EXPECT_EQ (aligned.frames, m.frames);
    EXPECT_EQ (aligned.blocks, m.blocks);

    const PhaseMeasure back = ksm::rotateMeasure (ksm::rotateMeasure (m, 37.25), -37.25);
    EXPECT_LT (maxAbsDiff (back.cross, m.cross), 1e-9 * maxAbs (m.cross));
    EXPECT_LT (maxAbsDiff (back.blockSum, m.blockSum), 1e-9 * (1.0 + maxAbs (m.blockSum)));
    EXPECT_LT (maxAbsDiff (back.halfCross[0], m.halfCross[0]), 1e-9 * maxAbs (m.cross));

    const PhaseMeasure same = ksm::rotateMeasure (m, 0.0);
    EXPECT_EQ (same.cross, m.cross);
    EXPECT_EQ (same.blockPhasors, m.blockPhasors);
    EXPECT_EQ (same.halfCross, m.halfCross);
}

TEST (PhaseMeasure, HalfKeepsItsSumsAndTheWholeBlocks)
{
    const int64_t n = 8192 + 2048 * 40; // 41 frames
    const auto a = noise ((size_t) n, 7), b = noise ((size_t) n, 8);
    PhaseMeasure m;
    m.add (a.data(), b.data(), n);

    for (int h : { 0, 1 })
    {
        const PhaseMeasure half = m.half (h);
        EXPECT_EQ (half.cross, m.halfCross[(size_t) h]);
        EXPECT_EQ (half.powRef, m.halfPowRef[(size_t) h]);
        EXPECT_EQ (half.powTarget, m.halfPowTarget[(size_t) h]);
        EXPECT_EQ (half.frames, m.halfFrames[(size_t) h]);
        // The phasors come from all blocks, not from those of this half, and blocks counts them
        // all, so frames = 16 · blocks + framesInBlock does not hold for both halves: 41 frames
        // cannot give 32 to each.
        EXPECT_EQ (half.blockPhasors, m.blockPhasors);
        EXPECT_EQ (half.blocks, m.blocks);
        EXPECT_EQ (half.framesInBlock, 0);
        EXPECT_EQ (maxAbs (half.blockSum), 0.0);
        EXPECT_EQ (half.halfFrames[0] + half.halfFrames[1], 0);
        // Empty halves keep their full length, so code that indexes bins still works on a half.
        EXPECT_EQ (half.halfCross[0].size(), (size_t) ksm::kPhaseBins);
    }
}
