// The thumbnail step: waveforms from the memo, or by a light read of four
// slices per column, throttled, with silent and unreadable objects handled.
#include "engine/AlignmentEngine.h"
#include "platform/sys/Seams.h"
#include "tests/engine/EngineFixture.h"
#include "tests/engine/HostDocument.h"
#include "tests/support/LogReader.h"

#include <gtest/gtest.h>

#include <cmath>

namespace
{
/** An engine with one object per source, none with a waveform yet; its clock is stepped. */
struct Thumbnails
{
    Thumbnails() { ksmtest::clearLog(); }

    ksm::EngineSource& add (int n, const juce::AudioBuffer<float>& audio, juce::int64 sourceStart = 0, juce::int64 length = -1)
    {
        auto* source = doc.source (audio);
        auto* region = reinterpret_cast<ksm::ARAPlaybackRegion*> (&slots[n]);
        auto& o = e.objects[region];
        o.region = region;
        o.audioSource = source;
        o.sourceId = "src-" + juce::String (n);
        o.sourceStart = sourceStart;
        o.length = length >= 0 ? length : audio.getNumSamples();
        o.sourceEnd = o.sourceStart + o.length;
        return o;
    }

    /** One step, the throttle's two seconds later. */
    void step()
    {
        clock.clock.advance (2000);
        e.envPass();
    }

    kplat::sys::ScopedManualClock clock;
    ksmtest::HostDocument doc;
    ksm::AlignmentEngine e;
    char slots[16] {};
};

juce::AudioBuffer<float> rampOf (int n)
{
    juce::AudioBuffer<float> b (1, n);
    for (int i = 0; i < n; ++i)
        b.setSample (0, i, (float) (i + 1) / (float) n);
    return b;
}

TEST (Thumbnails, AShortObjectReadsItsOneSampleOfEachColumnFourTimes)
{
    Thumbnails t;
    auto& o = t.add (0, rampOf (100));
    t.step();

    ASSERT_EQ (o.peakEnvelope.size(), 256u);
    ASSERT_EQ (o.rmsEnvelope.size(), 256u);
    for (int v = 0; v < 256; ++v)
    {
        // Column v holds sample floor(100 v / 256) alone: peak and RMS are its value.
        const double x = (double) (100 * v / 256 + 1) / 100.0;
        EXPECT_NEAR (o.peakEnvelope[(size_t) v], std::sqrt (x), 1e-6) << v;
        EXPECT_NEAR (o.rmsEnvelope[(size_t) v], std::sqrt (x), 1e-6) << v;
    }
    EXPECT_EQ (ksmtest::logLinesStarting ("thumbnails: built 1 object waveform(s) by a light read (256 columns x 4 slices, 0.00 M samples, ")
                   .size(),
               1u);

    // The memo serves the same placement without a read; the throttle holds a second step back.
    auto& copy = t.add (1, rampOf (100));
    copy.sourceId = o.sourceId;
    t.e.envPass();
    EXPECT_TRUE (copy.peakEnvelope.empty()) << "less than two seconds after the last step";
    const auto reads = t.doc.host.readCalls (copy.audioSource);
    t.step();
    EXPECT_EQ (copy.peakEnvelope, o.peakEnvelope);
    EXPECT_EQ (t.doc.host.readCalls (copy.audioSource), reads);
    EXPECT_EQ (ksmtest::logLinesStarting ("thumbnails: 1 object waveform(s) taken from the thumbnail memo").size(), 1u);
}

TEST (Thumbnails, ANegativeStartIsReadFromTheStartOfTheSource)
{
    Thumbnails t;
    // 48 samples before the source begins: 4800 - 48 samples are drawn, from sample 0.
    auto& o = t.add (0, rampOf (4800), -48, 4800);
    t.step();
    ASSERT_EQ (o.peakEnvelope.size(), 256u);
    EXPECT_NEAR (o.peakEnvelope.back(), 1.0f, 1e-6) << "the last column reaches the source's last sample";
    // Column 0 spans samples 0..17 of the usable 4752, the last column ends at sample 4751.
    EXPECT_NEAR (o.peakEnvelope.front(), std::sqrt (18.0 / 4752.0), 1e-6);
}

TEST (Thumbnails, SilenceIsLoggedOnceAndNotReadAgain)
{
    Thumbnails t;
    juce::AudioBuffer<float> zeros (1, 48000);
    zeros.clear();
    auto& o = t.add (0, zeros);
    t.step();
    EXPECT_TRUE (o.peakEnvelope.empty());
    EXPECT_EQ (ksmtest::logLinesStarting ("thumbnails: built 0 object waveform(s)").size(), 1u);
    EXPECT_NE (ksmtest::logLinesStarting ("thumbnails: built 0").front().find (", 1 silent"), std::string::npos);
    const auto reads = t.doc.host.readCalls (o.audioSource);
    t.step();
    EXPECT_EQ (t.doc.host.readCalls (o.audioSource), reads);
    EXPECT_EQ (ksmtest::logLinesStarting ("thumbnails: ").size(), 1u) << "nothing queued, nothing logged";
}

TEST (Thumbnails, AnUnreadableObjectIsTriedFiveTimes)
{
    Thumbnails t;
    auto& o = t.add (0, rampOf (48000));
    t.doc.host.failReads (o.audioSource, { 0, {}, -1 });
    const auto key = std::make_tuple (o.sourceId.toStdString(), o.sourceStart, o.sourceEnd);
    for (int round = 1; round <= 7; ++round)
    {
        SCOPED_TRACE (round);
        t.step();
        EXPECT_EQ (t.e.thumbnailFailures[key], std::min (round, 5));
        EXPECT_EQ (t.e.thumbnailTried.count (key), round >= 5 ? 1u : 0u);
    }
    const auto lines = ksmtest::logLinesStarting ("thumbnails: built 0");
    ASSERT_EQ (lines.size(), 5u);
    EXPECT_NE (lines.front().find (", 1 not readable now"), std::string::npos) << lines.front();
}

TEST (Thumbnails, NoStepWhileAnAnalysisIsDueOrTheStateIsBusy)
{
    Thumbnails t;
    auto& o = t.add (0, rampOf (4800));
    {
        const ksm::EngineScopedLock sl (t.e.stateLock);
        t.e.analysisRequested = true;
    }
    t.step();
    EXPECT_TRUE (o.peakEnvelope.empty());
    {
        const ksm::EngineScopedLock sl (t.e.stateLock);
        t.e.analysisRequested = false;
    }
    {
        ksmtest::LockHolder busy (t.e.stateLock);
        t.step();
    }
    EXPECT_TRUE (o.peakEnvelope.empty());

    // Asked to exit before the reads: the jobs are queued again for a later step.
    t.e.signalThreadShouldExit();
    t.step();
    EXPECT_TRUE (o.peakEnvelope.empty());
    EXPECT_TRUE (t.e.thumbnailTried.empty());
    EXPECT_EQ (ksmtest::logLinesStarting ("thumbnails: built 0 object waveform(s)").size(), 1u) << "the summary still";
}
} // namespace
