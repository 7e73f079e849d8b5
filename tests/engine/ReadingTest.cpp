/*
 * Pins down four reading steps from the outside: placing windows over a span of samples, hashing
 * sample content, reading a source in chunks and keeping read windows in a budgeted cache. The
 * window and hash tests call plain functions with fixed expectations. The reading tests go through
 * a HostDocument, whose host counts the reads per source and can fail them or withdraw access, so
 * a test can tell a cached answer from a fresh read. The last test joins the parts: readWin of the
 * engine takes an object's content hash, an open reader and the cache together.
 */
#include "engine/AlignmentEngine.h"
#include "measure/ObjectReading.h"
#include "tests/support/LogReader.h"
#include "tests/engine/HostDocument.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace
{
// Both constants describe one second at the same rate, so they must change together; s1 is an
// integer to keep expected window starts exact.
constexpr double fs = 48000.0;
constexpr juce::int64 s1 = 48000;

TEST (WindowsOver, PlacesFiveSecondWindowsOverASpan)
{
    struct Case
    {
        const char* what;
        juce::int64 span;
        ksm::WindowList expected;
    };
    // Each window is a start and a length. At 7 s one 5 s window leaves 2 s over, and half of that
    // puts its start at 1 s. At 12 s the last window starts at 12 - 5 = 7 s, so the stretch from 5
    // to 7 s stays unread here.
    const Case cases[] = {
        { "0.5 s: none", s1 / 2, {} },
        { "1 s: the span", s1, { { 0, s1 } } },
        { "3 s: the span", 3 * s1, { { 0, 3 * s1 } } },
        { "5 s: the span", 5 * s1, { { 0, 5 * s1 } } },
        { "7 s: one centred", 7 * s1, { { s1, 5 * s1 } } },
        { "10 s: two adjacent", 10 * s1, { { 0, 5 * s1 }, { 5 * s1, 5 * s1 } } },
        { "12 s: first and last", 12 * s1, { { 0, 5 * s1 }, { 7 * s1, 5 * s1 } } },
    };
    for (const auto& c : cases)
        EXPECT_EQ (ksm::windowsOver (0, c.span, fs, 60, 5.0), c.expected) << c.what;
}

// The group's cells read a short take whole: one window more where the spread ones leave a gap.
TEST (WindowsOver, CoveringWindowsLeaveNoSampleOfTheSpanUnread)
{
    struct Case
    {
        const char* what;
        juce::int64 span;
        int maxCount;
        ksm::WindowList expected;
    };
    // The starts are spread evenly from 0 to the span less one window. For 12 s, three windows
    // share 7 s in two steps of 3.5 s, hence 7 * s1 / 2. A limit of two leaves no room for the
    // third.
    const Case cases[] = {
        { "5 s: the span", 5 * s1, 60, { { 0, 5 * s1 } } },
        { "7 s: two, overlapping", 7 * s1, 60, { { 0, 5 * s1 }, { 2 * s1, 5 * s1 } } },
        { "10 s: two adjacent, as over", 10 * s1, 60, { { 0, 5 * s1 }, { 5 * s1, 5 * s1 } } },
        { "12 s: three", 12 * s1, 60, { { 0, 5 * s1 }, { 7 * s1 / 2, 5 * s1 }, { 7 * s1, 5 * s1 } } },
        { "12 s, at most two: as over", 12 * s1, 2, { { 0, 5 * s1 }, { 7 * s1, 5 * s1 } } },
    };
    for (const auto& c : cases)
    {
        const auto w = ksm::windowsCovering (0, c.span, fs, c.maxCount, 5.0);
        EXPECT_EQ (w, c.expected) << c.what;
        // The case limited to two windows is left out, because its first window ends at 5 s and
        // the next starts at 7 s.
        if (c.maxCount == 60)
        {
            for (size_t i = 1; i < w.size(); ++i)
            {
                EXPECT_LE (w[i].first, w[i - 1].first + w[i - 1].second) << c.what << ": a gap before window " << i;
            }
        }
    }
    EXPECT_TRUE (ksm::windowsCovering (0, s1 / 2, fs, 60, 5.0).empty()) << "shorter than a second";
}

TEST (WindowsOver, LongSpanGetsSixtyEvenlySpreadWindows)
{
    // Eighty windows of 5 s would fit into 400 s, so the limit of 60 decides. Their starts divide
    // 395 s into 59 steps.
    const auto w = ksm::windowsOver (0, 400 * s1, fs, 60, 5.0);
    ASSERT_EQ (w.size(), 60u);
    EXPECT_EQ (w.front(), (ksm::SampleWindow { 0, 5 * s1 }));
    // Starts are whole samples, so the quotient is met only approximately; 1e-4 s is 4.8 samples.
    EXPECT_NEAR ((double) w[1].first / fs, 395.0 / 59.0, 1e-4); // about 6.695 s
    EXPECT_EQ (w.back(), (ksm::SampleWindow { 395 * s1, 5 * s1 }));
    for (size_t i = 1; i < w.size(); ++i)
        EXPECT_GT (w[i].first, w[i - 1].first);
}

TEST (WindowsOver, DegenerateArgumentsPlaceNothing)
{
    EXPECT_TRUE (ksm::windowsOver (0, 400 * s1, fs, 0, 5.0).empty());
    // Without the zero count this span would get one window, so the count has to be refused for
    // short spans as well as long ones.
    EXPECT_TRUE (ksm::windowsOver (0, 3 * s1, fs, 0, 5.0).empty());
    EXPECT_TRUE (ksm::windowsOver (0, 3 * s1, 0.0, 60, 5.0).empty());
    // The second argument is the end of the span and not its length: 10 to 5 runs backwards.
    EXPECT_TRUE (ksm::windowsOver (10, 5, fs, 60, 5.0).empty());
    // Offsets carry through.
    EXPECT_EQ (ksm::windowsOver (1000, 1000 + 7 * s1, fs, 60, 5.0), (ksm::WindowList { { 1000 + s1, 5 * s1 } }));
}

TEST (ContentHash, GoldenValueOfTwoSamples)
{
    const float samples[] = { 0.5f, -0.25f };
    // The hash is seeded with the sample count and then fed the samples. Checking the value after
    // each step shows which of the two has changed.
    auto h = ksm::contentHashStart (2);
    EXPECT_EQ (h, 0x14650FB0739D0381ull);
    h = ksm::contentHashAdd (h, samples, 2);
    EXPECT_EQ (h, 0x1A61D70B32C2F2A9ull);
}

// Each channel is the same sawtooth of 1000 samples, scaled by its number: sample 1234 of the
// second channel is 2 * 0.234 = 0.468. Swapped channels or a shifted position therefore give other
// values.
juce::AudioBuffer<float> ramp (int channels, int n)
{
    juce::AudioBuffer<float> b (channels, n);
    for (int c = 0; c < channels; ++c)
        for (int i = 0; i < n; ++i)
            b.setSample (c, i, (float) (c + 1) * 0.001f * (float) (i % 1000));
    return b;
}

TEST (ReadChunked, MixesToMonoAndCopiesTheFirstTwoChannels)
{
    // 70000 samples span three chunks.
    ksmtest::HostDocument doc;
    const auto audio = ramp (3, 70000);
    auto* src = doc.source (audio);
    ksm::ARAAudioSourceReader r (src);
    std::vector<float> mono, ch1, ch2;
    ASSERT_TRUE (ksm::readChunked (r, 100, 69000, mono, &ch1, &ch2, nullptr));
    ASSERT_EQ (mono.size(), 69000u);
    ASSERT_EQ (ch1.size(), 69000u);
    EXPECT_EQ (doc.host.readCalls (src), 3);
    // These are both ends of the read and the two samples around index 32768. With chunks of that
    // size 69000 samples take three reads, the last one of 3464.
    for (int i : { 0, 32767, 32768, 68999 })
    {
        const auto pos = 100 + i;
        // The mix is a mean rounded in float, so it is compared with a tolerance, while the
        // channel copies must match exactly.
        const float expected = audio.getSample (0, pos) / 3.0f + audio.getSample (1, pos) / 3.0f
                               + audio.getSample (2, pos) / 3.0f;
        EXPECT_FLOAT_EQ (mono[(size_t) i], expected) << i;
        EXPECT_EQ (ch1[(size_t) i], audio.getSample (0, pos));
        EXPECT_EQ (ch2[(size_t) i], audio.getSample (1, pos));
    }
}

TEST (ReadChunked, EdgeCases)
{
    juce::AudioBuffer<float> opposite (2, 4);
    for (int i = 0; i < 4; ++i)
    {
        opposite.setSample (0, i, 1.0f);
        opposite.setSample (1, i, -1.0f);
    }
    ksmtest::HostDocument doc;
    auto* stereoSource = doc.source (opposite);
    ksm::ARAAudioSourceReader stereo (stereoSource);
    // The old content must be replaced and not appended to.
    std::vector<float> mono { 9.0f };
    ASSERT_TRUE (ksm::readChunked (stereo, 0, 4, mono, nullptr, nullptr, nullptr));
    EXPECT_EQ (mono, std::vector<float> (4, 0.0f)) << "(1, -1) mixes to 0";

    ASSERT_TRUE (ksm::readChunked (stereo, 0, 0, mono, nullptr, nullptr, nullptr));
    EXPECT_TRUE (mono.empty()) << "n = 0 reads nothing and succeeds";
    // Still the one read of the call before: an empty request never reaches the host.
    EXPECT_EQ (doc.host.readCalls (stereoSource), 1);

    ksm::ARAAudioSourceReader single (doc.source (ramp (1, 100)));
    std::vector<float> ch1 { 7.0f }, ch2 { 8.0f };
    ASSERT_TRUE (ksm::readChunked (single, 0, 100, mono, &ch1, &ch2, nullptr));
    EXPECT_EQ (ch1, std::vector<float> { 7.0f }) << "one channel leaves the channel outputs alone";
    EXPECT_EQ (ch2, std::vector<float> { 8.0f });
}

TEST (ReadChunked, StopsOnCancelAndOnAFailedRead)
{
    ksmtest::HostDocument doc;
    auto* src = doc.source (ramp (1, 100000));
    ksm::ARAAudioSourceReader r (src);
    std::vector<float> mono;
    std::atomic<bool> cancel { true };
    EXPECT_FALSE (ksm::readChunked (r, 0, 100000, mono, nullptr, nullptr, &cancel));
    EXPECT_EQ (doc.host.readCalls (src), 0) << "checked before the first chunk";

    cancel = false;
    // The first read goes through and the second fails, which ends the loop; the count of two
    // shows that no further chunk was tried.
    doc.host.failReads (src, { 1, {}, 1 });
    EXPECT_FALSE (ksm::readChunked (r, 0, 100000, mono, nullptr, nullptr, &cancel));
    EXPECT_EQ (doc.host.readCalls (src), 2);
}

//==============================================================================
TEST (WindowReadCache, KeepsEachWindowOnceAndHonoursItsBudget)
{
    ksm::WindowReadCache cache (4000);
    const std::vector<float> kb (250, 1.0f); // 1000 bytes
    // The four keys differ only in their start, and together they fill the budget of 4000 bytes
    // exactly.
    for (int i = 0; i < 4; ++i)
        cache.store ({ 1, i * 100, 250 }, kb);
    EXPECT_EQ (cache.bytesHeld(), 4000u);

    std::vector<float> out;
    // A find counts as use. It moves the window at 0 to the front, so the one at 100 is the oldest
    // when the fifth window needs room.
    ASSERT_TRUE (cache.find ({ 1, 0, 250 }, out)); // now the most recent
    cache.store ({ 2, 0, 250 }, kb);
    EXPECT_EQ (cache.size(), 4u);
    EXPECT_TRUE (cache.contains ({ 1, 0, 250 }));
    EXPECT_FALSE (cache.contains ({ 1, 100, 250 })) << "the least recently used went";

    // The replacement has 2000 bytes. With the three other windows that makes 5000, so an older
    // window has to go.
    cache.store ({ 2, 0, 250 }, std::vector<float> (500, 0.0f));
    EXPECT_LE (cache.bytesHeld(), 4000u);
    EXPECT_TRUE (cache.contains ({ 2, 0, 250 })) << "a replaced window is the newest";

    cache.store ({ 3, 0, 2000 }, std::vector<float> (2000, 0.0f));
    EXPECT_FALSE (cache.contains ({ 3, 0, 2000 })) << "larger than the whole budget";

    cache.setBudget (1000);
    EXPECT_LE (cache.bytesHeld(), 1000u);
}

TEST (WindowReadCache, ReadWinReadsEachWindowOnce)
{
    ksmtest::HostDocument doc;
    const auto audio = ramp (1, 100000);
    auto* src = doc.source (audio);
    ksm::AlignmentEngine e;
    const auto opened = e.sourceReaders.open (src);
    ASSERT_NE (opened, nullptr);
    auto& r = *opened;
    ksm::AlignmentEngine::Source object;
    // The hash is part of the cache key. Giving the same object another hash below makes its
    // windows unknown to the cache, though the audio is unchanged.
    object.contentHash = 77;

    std::vector<float> a, b;
    ASSERT_TRUE (e.readWin (object, r, 1000, 5000, a));
    ASSERT_TRUE (e.readWin (object, r, 1000, 5000, b));
    EXPECT_EQ (doc.host.readCalls (src), 1);
    EXPECT_EQ (a, b);
    EXPECT_EQ (a[0], audio.getSample (0, 1000));

    // Nothing is cached under 79, so this call must go to the host and meets the arranged failure.
    object.contentHash = 79;
    doc.host.failReads (src, { 0, {}, 1 });
    EXPECT_FALSE (e.readWin (object, r, 0, 10, a));
    EXPECT_FALSE (e.windowReadCache.contains ({ 79, 0, 10 })) << "a failed read stores nothing";

    object.contentHash = 78;
    doc.host.withdrawSampleAccess (src);
    EXPECT_FALSE (e.readWin (object, r, 1000, 5000, a)) << "a reader that is no longer valid";
    object.contentHash = 77;
    EXPECT_TRUE (e.readWin (object, r, 1000, 5000, a)) << "a cached window needs no reader";
    doc.host.restoreSampleAccess (src);

    std::atomic<bool> cancel { true };
    ksm::AlignmentEngine::tlsCancel = &cancel;
    EXPECT_FALSE (e.readWin (object, r, 1000, 5000, a)) << "cancelled before the cache";
    // The pointer is static and outlives this test, while the flag it points to is a local. Left
    // set, it would dangle for later calls.
    ksm::AlignmentEngine::tlsCancel = nullptr;
}
} // namespace
