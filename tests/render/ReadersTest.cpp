// The reader chain's own parts: the lock-free read-ahead reader, the head
// cache and its fill, the document lock, the meter bank and the line buffer.
#include "render/DocumentLock.h"
#include "render/HeadCachedReader.h"
#include "render/MeterBank.h"
#include "tests/render/RenderFixture.h"

#include <thread>

using namespace ksmtest::render;
using ksm::HeadCachedReader;
using ksm::HeadSpan;
using ksm::ReadAheadReader;

namespace
{
/** A read-ahead reader over a buffer whose thread is never started: the test fills it. */
struct Chain
{
    juce::TimeSliceThread thread { "test read-ahead" };
    BufferReader* source;
    std::unique_ptr<HeadCachedReader> head;

    explicit Chain (int samples, int channels = 2)
    {
        source = new BufferReader (music (samples, channels, 5));
        auto ahead = std::make_unique<ReadAheadReader> (source, thread, 4 * 48000);
        head = std::make_unique<HeadCachedReader> (std::move (ahead));
    }

    /** Reads n samples of both channels through the head cache. */
    bool read (juce::int64 start, int n, juce::AudioBuffer<float>& out)
    {
        out.setSize (2, n);
        out.clear();
        return head->read (&out, 0, n, start, true, true);
    }

    float at (int channel, juce::int64 p) const { return source->data.getSample (channel, (int) p); }
};

HeadSpan spanOf (const juce::AudioBuffer<float>& x, juce::int64 start, int length, int channels)
{
    HeadSpan s { start, length, {} };
    for (int c = 0; c < channels; ++c)
        s.channels.emplace_back (x.getReadPointer (c) + start, x.getReadPointer (c) + start + length);
    return s;
}
} // namespace

TEST (ReadAhead, BlocksAreFilledWhereTheLastReadAsked)
{
    Chain chain (300000);
    auto& ahead = chain.head->buffered();
    EXPECT_EQ (ahead.blockCount(), 1 + 192000 / 32768);

    // Nothing buffered and no time to wait: zeros and false, and the position is noted.
    juce::AudioBuffer<float> out;
    EXPECT_FALSE (chain.read (100000, 256, out));
    EXPECT_EQ (out.getMagnitude (0, 256), 0.0f);

    while (ahead.fillNext())
    {
    }
    ASSERT_TRUE (chain.read (100000, 40000, out)); // across two blocks
    for (int c = 0; c < 2; ++c)
        for (int i = 0; i < 40000; i += 11)
            ASSERT_EQ (out.getSample (c, i), chain.at (c, 100000 + i));

    // Past the end of the source: zeros, and true.
    chain.read (299900, 200, out);
    while (ahead.fillNext())
    {
    }
    ASSERT_TRUE (chain.read (299900, 200, out));
    EXPECT_EQ (out.getSample (0, 99), chain.at (0, 299999));
    EXPECT_EQ (out.getMagnitude (100, 100), 0.0f);

    // A failed source read is kept as a failed block.
    chain.source->failing = true;
    chain.source->failFrom = 0;
    chain.source->failTo = 40000;
    chain.read (1000, 16, out);
    while (ahead.fillNext())
    {
    }
    EXPECT_FALSE (chain.read (1000, 16, out));
}

TEST (ReadAhead, AReadWaitsForTheThreadUpToItsTimeout)
{
    Chain chain (200000);
    chain.thread.startThread();
    chain.head->setTimeouts (10000); // far above what the fill needs: a bound, not a measurement
    juce::AudioBuffer<float> out;
    ASSERT_TRUE (chain.read (150000, 1000, out));
    EXPECT_EQ (out.getSample (1, 999), chain.at (1, 150999));
    chain.thread.stopThread (5000);
}

TEST (HeadCache, ReadsThatStartInsideAHeadAreServedFromMemory)
{
    Chain chain (100000);
    const auto& x = chain.source->data;
    chain.head->addSpan (spanOf (x, 20000, 1000, 2));
    auto& ahead = chain.head->buffered();

    struct Case
    {
        const char* what;
        juce::int64 start;
        int n;
        int served;     // servedReads added
        bool fromMemory; // the first sample is right without any buffering
    };
    const Case cases[] = { { "inside", 20100, 200, 1, true },
                           { "ten before the head", 19990, 100, 0, false },
                           { "at its last sample", 20999, 50, 1, true },
                           { "after it", 21000, 50, 0, false } };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        const int before = chain.head->servedReads.load();
        juce::AudioBuffer<float> out;
        chain.read (c.start, c.n, out);
        EXPECT_EQ (chain.head->servedReads.load() - before, c.served);
        EXPECT_EQ (out.getSample (1, 0) == chain.at (1, c.start), c.fromMemory);
    }

    // The read served from the head's last sample nudged the buffering there; the rest comes from it.
    while (ahead.fillNext())
    {
    }
    juce::AudioBuffer<float> out;
    EXPECT_TRUE (chain.read (20999, 50, out));
    for (int i = 0; i < 50; ++i)
        ASSERT_EQ (out.getSample (0, i), chain.at (0, 20999 + i));

    // A one-channel head serves both channels with its samples.
    chain.head->addSpan (spanOf (x, 60000, 500, 1));
    chain.read (60010, 10, out);
    EXPECT_EQ (out.getSample (1, 3), chain.at (0, 60013));
}

TEST (HeadCache, EightHeadsAtMostAndACoveringHeadReplacesWhatItCovers)
{
    Chain chain (100000);
    const auto& x = chain.source->data;
    chain.head->addSpan (spanOf (x, 1000, 100, 2));
    chain.head->addSpan (spanOf (x, 900, 400, 2)); // covers the first
    auto spans = chain.head->spansNow();
    ASSERT_EQ (spans.size(), 1u);
    EXPECT_EQ (spans[0].start, 900);

    for (int i = 1; i <= 8; ++i)
        chain.head->addSpan (spanOf (x, 2000 * i, 100, 2));
    spans = chain.head->spansNow();
    ASSERT_EQ (spans.size(), 8u);
    EXPECT_EQ (spans.front().start, 2000) << "the oldest went";
    EXPECT_TRUE (chain.head->covers (16000, 100));
    EXPECT_FALSE (chain.head->covers (15990, 100));
    EXPECT_TRUE (chain.head->inMemory (16099));
    EXPECT_FALSE (chain.head->inMemory (950));
}

struct HeadQueue : RenderHost
{
};

TEST_F (HeadQueue, TheHeadOfEachRegionIsQueuedOnceAndFilledOnTheReadAheadThread)
{
    auto samples = music (200000);
    auto* source = host.addSourceFromBuffer ("S", "S", samples, kRate);
    auto* t = host.addTrack ("T");
    // Starts at source sample 1000: the head is 0 .. 59240 (its start clamps to 0).
    auto* r = host.addRegion (t, source, 2.0, 1000 / kRate, 2.0);
    const int inst = host.addInstance (t, kplat::ara::roles::playbackRenderer, { r });
    auto& pr = renderer (inst);
    pr.sampleRate = kRate; // as a prepared renderer, before its readers exist
    pr.queueHead (r);
    EXPECT_TRUE (pr.headJobs.empty()) << "no head cache, no job";

    prepare (inst, 1, 512, true);
    auto* head = dynamic_cast<HeadCachedReader*> (pr.playReaderOf (source));
    ASSERT_NE (head, nullptr);
    EXPECT_EQ (head->getFormatName(), "ksm head cache");
    ASSERT_TRUE (ksmtest::waitUntil ([&] { return head->inMemory (1000); }));
    const auto spans = head->spansNow();
    ASSERT_EQ (spans.size(), 1u);
    EXPECT_EQ (spans[0].start, 0);
    EXPECT_EQ (spans[0].length, 59240);
    EXPECT_EQ (spans[0].channels[0][1000], samples.getSample (0, 1000));

    // Held already: nothing more is queued; with nothing queued the fill asks again in 500 ms.
    pr.queueHead (r);
    {
        const juce::ScopedLock sl (pr.lock);
        EXPECT_TRUE (pr.headJobs.empty());
    }
    EXPECT_EQ (pr.headFill.useTimeSlice(), 500);

    // Twice before the fill can take it (the fill waits for the renderer's lock): one job.
    // The removed region's jobs go with it.
    auto* later = host.addRegion (t, source, 8.0, 100000 / kRate, 1.0);
    const juce::ScopedLock sl (pr.lock);
    host.giveRegion (inst, later);
    pr.queueHead (later);
    pr.queueHead (later);
    ASSERT_EQ (pr.headJobs.size(), 1u);
    EXPECT_EQ (pr.headJobs[0].start, 100000 - 12000 - 1280);
    EXPECT_EQ (pr.headJobs[0].length, 12000 + 1280 + 48000 + 10240);
    host.takeRegion (inst, later);
    EXPECT_TRUE (pr.headJobs.empty());
}

TEST_F (HeadQueue, AnOfflineOnlyHostGetsPlainReadersAndNoThread)
{
    const int inst = track ("T", music (50000));
    prepare (inst, 1, 512, false);
    auto& pr = renderer (inst);
    EXPECT_FALSE (pr.readAheadThread.isThreadRunning());
    ASSERT_EQ (pr.chainCount(), 1u);
    const auto* chain = pr.chains.begin()->second.latest();
    EXPECT_EQ (chain->head(), nullptr);
    EXPECT_EQ (chain->direct, nullptr);
    EXPECT_TRUE (pr.headJobs.empty());

    // Prepared again with the same settings: the buffers and readers stay.
    auto* reader = chain->play.get();
    const float* render = pr.renderBuffer.getReadPointer (0);
    prepare (inst, 1, 512, false);
    EXPECT_EQ (pr.chains.begin()->second.latest()->play.get(), reader);
    EXPECT_EQ (pr.renderBuffer.getReadPointer (0), render);
    EXPECT_EQ (pr.renderBuffer.getNumChannels(), 2) << "a mono bus still gets two-channel scratch";
}

TEST (DocumentLock, ReadersNeverWaitAndTheWriterWaitsForThem)
{
    ksm::DocumentLock lock;
    const auto otherReads = [&lock]
    {
        bool got = false;
        std::thread ([&] {
            got = lock.tryEnterRead();
            if (got)
                lock.exitRead();
        }).join();
        return got;
    };

    EXPECT_TRUE (otherReads());
    lock.enterWrite();
    EXPECT_FALSE (otherReads());
    EXPECT_TRUE (lock.tryEnterRead()) << "the writing thread may read";
    lock.exitRead();
    lock.enterWrite(); // nests
    lock.exitWrite();
    EXPECT_FALSE (otherReads());
    lock.exitWrite();
    EXPECT_TRUE (otherReads());

    // A reader inside: no write until it leaves.
    std::atomic<bool> inside { false }, leave { false }, written { false };
    std::thread reader ([&] {
        ASSERT_TRUE (lock.tryEnterRead());
        inside = true;
        while (! leave.load())
            std::this_thread::yield();
        lock.exitRead();
    });
    ASSERT_TRUE (ksmtest::waitUntil ([&] { return inside.load(); }));
    EXPECT_FALSE (lock.tryEnterWrite());
    std::thread writer ([&] {
        lock.enterWrite();
        written = true;
        lock.exitWrite();
    });
    EXPECT_FALSE (written.load());
    leave = true;
    reader.join();
    writer.join();
    EXPECT_TRUE (written.load());
}

TEST (MeterBank, TracksClaimSlotsAndPeaksOnlyRise)
{
    namespace meters = ksm::meters;
    const auto keyOf = [] (int i) { return (juce::int64) 0x5000 + i; };
    const int a = meters::claim (keyOf (1));
    ASSERT_GE (a, 0);
    EXPECT_EQ (meters::claim (keyOf (1)), a);
    meters::raise (a, 0.25f);
    meters::raise (a, 0.125f);
    EXPECT_EQ (meters::take (a), 0.25f);
    EXPECT_EQ (meters::take (a), 0.0f);

    // A full bank gives no meter to a new track.
    std::vector<int> taken;
    for (int i = 2; i < 300; ++i)
        if (const int s = meters::claim (keyOf (i)); s >= 0)
            taken.push_back (s);
    EXPECT_EQ (meters::claim (keyOf (1000)), -1);
    EXPECT_EQ (meters::claim (keyOf (1)), a);
    for (auto& slot : meters::bank.slots) // the bank lives for the process: give the slots back for other tests
        slot.key = 0;
}

TEST (MeterBank, ASlotIsFreedWhenItsLastHolderLetsGo)
{
    namespace meters = ksm::meters;
    const juce::int64 track = 0x6001, other = 0x6002;
    meters::hold (track);
    meters::hold (track); // two renderers play it
    const int slot = meters::claim (track);
    ASSERT_GE (slot, 0);
    EXPECT_EQ (meters::find (track), slot);
    EXPECT_EQ (meters::find (other), -1) << "a lookup claims nothing";
    meters::raise (slot, 0.5f);

    meters::letGo (track);
    EXPECT_EQ (meters::find (track), slot) << "one renderer still plays it";
    meters::freeIfUnheld (track);
    EXPECT_EQ (meters::find (track), slot);

    meters::letGo (track);
    EXPECT_EQ (meters::find (track), -1);
    EXPECT_EQ (meters::bank.slots[(size_t) slot].peakBits.load(), 0u) << "the next track starts from silence";
    EXPECT_EQ (meters::claim (other), slot) << "free for another track";

    // A slot a renderer used without holding it goes when asked, unless someone holds it.
    meters::hold (other);
    meters::freeIfUnheld (other);
    EXPECT_EQ (meters::find (other), slot);
    meters::letGo (other);
    EXPECT_EQ (meters::find (other), -1);
    const int unheld = meters::claim (track);
    meters::freeIfUnheld (track);
    EXPECT_EQ (meters::find (track), -1);
    EXPECT_GE (unheld, 0);
}

TEST (LogLine, NumbersNamesAndTheLineSize)
{
    ksm::LogLine l;
    l << "a ";
    l.fixed (1.0005, 3) << " ";
    l.fixed (-0.00001, 3) << " ";
    l.fixed (2.5, 0) << " " << -42 << " ";
    l.name ("x\ny\rz");
    l << " ";
    l.decibels (0.0, 10.0, 1e-12) << " ";
    l.decibels (10.0, 10.0, 1e-12);
    EXPECT_STREQ (l.c_str(), (juce::String ("a ") + juce::String (1.0005, 3) + " " + juce::String (-0.00001, 3)
                              + " 2 -42 x\\ny\\rz -inf 0.0").toRawUTF8());

    // Cut at the async line size, never inside a character.
    ksm::LogLine longLine;
    for (size_t i = 0; i < ksm::kAsyncLogLineBytes; ++i)
        longLine << "\xd0\x96"; // a two-byte letter
    EXPECT_LT (longLine.size(), ksm::kAsyncLogLineBytes);
    EXPECT_EQ (longLine.size() % 2, 0u);
}
