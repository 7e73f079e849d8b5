/*
 * Checks how an object's audio is read, hashed, drawn as a 256-column thumbnail and, when stereo,
 * measured between its channels. Each loading test puts a synthetic buffer behind a HostDocument
 * source, calls loadObject through the load() helper, and compares the returned fields, the host's
 * read count or the log lines. Expected hashes and thumbnails are rebuilt here from the same
 * samples, so a change in the window layout or the hashing order shows as a mismatch. Tests that
 * read the log clear it first, because it is one file that outlasts a single test.
 */
#include "engine/AlignmentEngine.h"
#include "measure/ObjectReading.h"
#include "tests/support/LogReader.h"
#include "tests/engine/HostDocument.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

namespace
{
constexpr double fs = 48000.0;

// Sawtooth that climbs over 1000 samples and starts again, scaled by the channel number: sample
// 1500 is 0.5 on channel 0 and 1.0 on channel 1.
juce::AudioBuffer<float> ramp (int channels, int n)
{
    juce::AudioBuffer<float> b (channels, n);
    for (int c = 0; c < channels; ++c)
        for (int i = 0; i < n; ++i)
            b.setSample (c, i, (float) (c + 1) * 0.001f * (float) (i % 1000));
    return b;
}

//==============================================================================
// Loading an object from any reader.

struct Load
{
    bool ok = false;
    ksm::RobustResult lr;
    bool stereo = false;
    juce::uint64 hash = 0;
    std::shared_ptr<const ksm::SpecAccum> spectrum;
    // Window centre in samples, then the lag found there: a window from 0 s to 5 s has its centre
    // at 2.5 * 48000.
    std::vector<std::pair<double, double>> points;
    std::vector<float> peak, rms;
};

// Asks for every optional output. A null mask leaves the object unrestricted, which is not the
// same as a mask with nothing in it.
Load load (ksm::AlignmentEngine& e, ksm::ARAAudioSource* source, juce::int64 start, juce::int64 length,
           const ksm::araLive::HeardMask* mask = nullptr, juce::int64 maskPosition = 0)
{
    Load l;
    l.ok = e.loadObject (source, start, length, fs, l.lr, l.stereo, l.hash, l.spectrum, &l.points, &l.peak, &l.rms,
                         mask, maskPosition);
    return l;
}

// Fits only mono audio that is read in one piece. A windowed object starts from its full length
// too, but adds each window in turn.
juce::uint64 hashOf (const std::vector<float>& mono)
{
    return ksm::contentHashAdd (ksm::contentHashStart ((juce::int64) mono.size()), mono.data(), mono.size());
}

TEST (LoadObject, ShortObjectIsReadWholeHashedAndDrawn)
{
    juce::AudioBuffer<float> two (1, 2);
    two.setSample (0, 0, 0.5f);
    two.setSample (0, 1, -0.25f);
    ksmtest::HostDocument doc;
    ksm::AlignmentEngine e;
    auto l = load (e, doc.source (two), 0, 2);
    ASSERT_TRUE (l.ok);
    // A literal rather than hashOf(), which would change along with the hash functions and so hide
    // a change in them.
    EXPECT_EQ (l.hash, 0x1A61D70B32C2F2A9ull);
    EXPECT_FALSE (l.stereo);

    // Half a second: no window, one read of the whole object.
    const auto halfAudio = ramp (1, 24000);
    auto* half = doc.source (halfAudio);
    l = load (e, half, 0, 24000);
    ASSERT_TRUE (l.ok);
    EXPECT_EQ (doc.host.readCalls (half), 1);
    std::vector<float> whole (halfAudio.getReadPointer (0), halfAudio.getReadPointer (0) + 24000);
    EXPECT_EQ (l.hash, hashOf (whole));
    ASSERT_EQ (l.peak.size(), 256u);
    ASSERT_EQ (l.rms.size(), 256u);
    // The ramp tops out at 0.999, yet the highest column is 1.0, because the curve is scaled to
    // its own loudest column.
    EXPECT_FLOAT_EQ (*std::max_element (l.peak.begin(), l.peak.end()), 1.0f);
}

TEST (LoadObject, WindowsOfALongObjectFeedTheHash)
{
    // 12 s of mono: two 5 s windows at 0 s and 7 s.
    ksmtest::HostDocument doc;
    const auto audio = ramp (1, 12 * 48000);
    ksm::AlignmentEngine e;
    const auto l = load (e, doc.source (audio), 0, 12 * 48000);
    ASSERT_TRUE (l.ok);
    const float* x = audio.getReadPointer (0);
    auto h = ksm::contentHashStart (12 * 48000);
    h = ksm::contentHashAdd (h, x, 5 * 48000);
    // The samples from 5 s to 7 s lie in neither window and do not enter the hash. They span
    // columns 107 to 148, which get no samples of their own.
    h = ksm::contentHashAdd (h, x + 7 * 48000, 5 * 48000);
    EXPECT_EQ (l.hash, h);
    EXPECT_EQ (l.peak.size(), 256u) << "empty columns are filled in between";
}

TEST (LoadObject, OutOfRangeIsClampedAndLogged)
{
    ksmtest::clearLog();
    ksmtest::HostDocument doc;
    const auto audio = ramp (1, 900);
    auto* r = doc.source (audio);
    ksm::AlignmentEngine e;
    // A start of -100 with length 1000 ends at 900, just at the end of the file, so only the front
    // is cut off.
    const auto l = load (e, r, -100, 1000);
    ASSERT_TRUE (l.ok);
    const auto clamped = ksmtest::logLinesStarting ("   load: range clamped");
    ASSERT_EQ (clamped.size(), 1u);
    EXPECT_EQ (clamped[0], "   load: range clamped -100+1000 -> 0+900");
    std::vector<float> whole (audio.getReadPointer (0), audio.getReadPointer (0) + 900);
    EXPECT_EQ (l.hash, hashOf (whole)) << "900 samples read";

    ksmtest::clearLog();
    // Nothing is left of a range that starts at 2000 in a file of 900 samples. That is a failure,
    // unlike the empty mask below, which succeeds.
    EXPECT_FALSE (load (e, r, 2000, 10).ok);
    EXPECT_EQ (ksmtest::logLinesStarting ("   load: empty range").size(), 1u);
}

TEST (LoadObject, EmptyHeardMaskReadsNothing)
{
    ksmtest::HostDocument doc;
    auto* r = doc.source (ramp (2, 3 * 48000));
    ksm::AlignmentEngine e;
    const ksm::araLive::HeardMask nothingHeard;
    const auto l = load (e, r, 0, 3 * 48000, &nothingHeard, 0);
    ASSERT_TRUE (l.ok);
    // With nothing read, the hash stays at its starting value for the length. Stereo is reported
    // all the same, so it does not depend on samples.
    EXPECT_EQ (l.hash, ksm::contentHashStart (3 * 48000));
    EXPECT_EQ (doc.host.readCalls (r), 0);
    EXPECT_TRUE (l.peak.empty());
    EXPECT_TRUE (l.stereo);
    EXPECT_EQ (l.lr.frames, 0);
}

TEST (LoadObject, FailedReadIsLoggedAndFails)
{
    ksmtest::clearLog();
    ksmtest::HostDocument doc;
    auto* r = doc.source (ramp (1, 12 * 48000));
    doc.host.failReads (r, { 8, {}, 1 }); // the first chunk of the second window
    ksm::AlignmentEngine e;
    EXPECT_FALSE (load (e, r, 0, 12 * 48000).ok);
    const auto failed = ksmtest::logLinesStarting ("   load: read FAILED at ");
    ASSERT_EQ (failed.size(), 1u);
    // 336000 is 7 s and 240000 is 5 s: the line names the whole window, not the chunk that failed.
    EXPECT_EQ (failed[0], "   load: read FAILED at 336000+240000");
}

TEST (LoadObject, CancelStopsBeforeTheNextWindow)
{
    ksmtest::HostDocument doc;
    auto* r = doc.source (ramp (1, 12 * 48000));
    ksm::AlignmentEngine e;
    // Set before the load begins, so even the first window must not be read.
    e.cancelFlag = true;
    EXPECT_FALSE (load (e, r, 0, 12 * 48000).ok);
    EXPECT_EQ (doc.host.readCalls (r), 0);
}

TEST (LoadObject, ThumbnailColumns)
{
    using Col = ksm::AlignmentEngine::EnvColumn;
    std::vector<Col> cols (256);
    // A column is its peak, its sum of squares and its sample count. Here the rms is sqrt (1.0 /
    // 4) = 0.5.
    cols[10] = { 0.5f, 0.25 * 4, 4 };  // peak 0.5, rms 0.5
    cols[20] = { 0.25f, 0.0625, 1 };   // peak 0.25, rms 0.25
    std::vector<float> peak, rms;
    ksm::AlignmentEngine::finishEnv (cols, peak, &rms);
    ASSERT_EQ (peak.size(), 256u);
    EXPECT_FLOAT_EQ (peak[0], 1.0f) << "before the first filled column: its value";
    EXPECT_FLOAT_EQ (peak[10], 1.0f);
    // Columns are interpolated and scaled before the square root: (0.5 + 0.25) / 2 = 0.375, then
    // sqrt (0.375 / 0.5) = 0.866. Taking the roots first would give 0.854.
    EXPECT_FLOAT_EQ (peak[15], std::sqrt (0.375f / 0.5f)) << "halfway between";
    EXPECT_FLOAT_EQ (peak[255], std::sqrt (0.5f));
    EXPECT_FLOAT_EQ (rms[10], 1.0f);

    std::vector<Col> silent (256);
    // Ten samples of pure silence leave a maximum of 0, so there is nothing to scale by. Both
    // vectors still hold 256 values from the call above and must be emptied.
    silent[3] = { 0.0f, 0.0, 10 };
    ksm::AlignmentEngine::finishEnv (silent, peak, &rms);
    EXPECT_TRUE (peak.empty() && rms.empty());
}


TEST (LoadObject, ThumbnailIsTheSampleBySampleColumnWalk)
{
    // Lengths that split unevenly into the 256 columns, with and without analysis windows.
    for (const int n : { 300, 24000 + 7, 12 * 48000 + 131, 61 * 48000 + 255 })
    {
        SCOPED_TRACE (n);
        juce::AudioBuffer<float> audio (1, n);
        juce::Random random (n);
        for (int i = 0; i < n; ++i)
            audio.setSample (0, i, random.nextFloat() * 2.0f - 1.0f);
        ksmtest::HostDocument doc;
        ksm::AlignmentEngine e;
        const auto l = load (e, doc.source (audio), 0, n);
        ASSERT_TRUE (l.ok);

        // Every read sample into column t·256/n, one at a time.
        std::vector<ksm::AlignmentEngine::EnvColumn> cols (256);
        // An empty list means the object is short enough to be read whole, so one window over all
        // of it takes its place.
        auto windows = ksm::windowsOver (0, n, fs, 60, 5.0);
        if (windows.empty())
            windows.push_back ({ 0, n });
        const float* x = audio.getReadPointer (0);
        for (const auto& [start, length] : windows)
            for (juce::int64 t = start; t < start + length; ++t)
            {
                // The division drops the remainder: with n = 300, sample 1 falls into column 0 and
                // sample 2 into column 1.
                auto& c = cols[(size_t) juce::jlimit<juce::int64> (0, 255, t * 256 / n)];
                c.peak = juce::jmax (c.peak, std::abs (x[t]));
                c.sumSquares += (double) x[t] * (double) x[t];
                c.count += 1;
            }
        std::vector<float> peak, rms;
        ksm::AlignmentEngine::finishEnv (cols, peak, &rms);
        // Compared exactly, so the load has to give the same floats as this walk, rounding
        // included.
        EXPECT_EQ (l.peak, peak);
        EXPECT_EQ (l.rms, rms);
    }
}


/** Two channels: a fixture signal and the same signal `delay` samples later. */
juce::AudioBuffer<float> stereoPair (double seconds, int delay)
{
    const auto left = kplat::host::fixtures::signal (seconds, 1, 5);
    juce::AudioBuffer<float> b (2, left.getNumSamples());
    // A new AudioBuffer holds undefined samples, and the copy into channel 2 leaves its first
    // `delay` samples untouched.
    b.clear();
    b.copyFrom (0, 0, left, 0, 0, left.getNumSamples());
    b.copyFrom (1, delay, left, 0, 0, left.getNumSamples() - delay);
    return b;
}

TEST (LoadObject, StereoObjectGetsTheRelationOfItsChannels)
{
    ksmtest::clearLog();
    ksmtest::HostDocument doc;
    ksm::AlignmentEngine e;
    const auto l = load (e, doc.source (stereoPair (12.0, 5)), 0, 12 * 48000);
    ASSERT_TRUE (l.ok);
    EXPECT_TRUE (l.stereo);
    EXPECT_NEAR (l.lr.lag, 5.0, 0.25) << "channel 2 later than channel 1";
    EXPECT_EQ (l.lr.polarity, 1);
    EXPECT_EQ (l.lr.pairClass, 2);
    EXPECT_TRUE (l.lr.attackOrder.measured);
    ASSERT_NE (l.spectrum, nullptr);
    EXPECT_GT (l.spectrum->frames, 0);
    ASSERT_EQ (l.points.size(), 2u) << "one point per confident window";
    // The windows run from 0 s to 5 s and from 7 s to 12 s, which puts their centres at 2.5 s and
    // 9.5 s.
    EXPECT_EQ (l.points[0].first, 2.5 * 48000);
    EXPECT_EQ (l.points[1].first, 9.5 * 48000);
    EXPECT_NEAR (l.points[0].second, 5.0, 0.5);

    EXPECT_EQ (ksmtest::logLinesStarting ("   load: audio read, L/R analysis stereo").size(), 1u);
    EXPECT_EQ (ksmtest::logLinesStarting ("   load: L/R attack side: ").size(), 1u);
    EXPECT_EQ (ksmtest::logLinesStarting ("   load: L/R time ").size(), 1u);
    EXPECT_TRUE (ksmtest::logLinesStarting ("   load: short object").empty());
    EXPECT_EQ (ksmtest::logLinesStarting ("   load: done").size(), 1u);
}

TEST (LoadObject, ShortStereoObjectIsMeasuredOnTheFileAroundIt)
{
    ksmtest::clearLog();
    ksmtest::HostDocument doc;
    ksm::AlignmentEngine e;
    const auto l = load (e, doc.source (stereoPair (10.0, 5)), 4 * 48000, 2 * 48000);
    ASSERT_TRUE (l.ok);
    const auto around = ksmtest::logLinesStarting ("   load: short object (2.00 s): L/R measured on the source file around it 10.00 s -> delay ");
    ASSERT_EQ (around.size(), 1u);
    EXPECT_NEAR (l.lr.lag, 5.0, 0.25);
    EXPECT_EQ (l.lr.pairClass, 2);
    EXPECT_TRUE (l.points.empty()) << "a sure result from the file replaces the in-object points";

    // At the file's start there is too little around it.
    ksmtest::clearLog();
    // The object fills the first 2 s of a 2.2 s file, so only 0.2 s lies outside it.
    ASSERT_TRUE (load (e, doc.source (stereoPair (2.2, 5)), 0, 2 * 48000).ok);
    EXPECT_TRUE (ksmtest::logLinesStarting ("   load: short object").empty());
}
} // namespace
