// The played-span ring and the live pump that empties it into heard masks.
#include "shell/LivePump.h"
#include "tests/document/DocFixture.h"

#include <thread>

using namespace doctest;
using Spans = std::vector<std::pair<juce::int64, juce::int64>>;

namespace
{
// Follows played spans from the ring, through a turn of the pump, into the heard mask of each
// listening session and on to the engine's masks and track statistics. Most tests call turn()
// themselves on a local pump, so the drain happens at a known point; the last one lets the
// controller's own thread do it. The ring's read and write counts live in the engine, where tests
// can read or preset them. Spans are written as start and length in samples, but masks hold start
// and end.
constexpr double kRate = 48000.0;

// Call build() first: it makes the host that dc() needs and the tracks that listen() takes.
struct Pump : DocTest
{
    std::vector<kplat::ara::RegionSequence*> tracks;

    /** A document with `n` tracks, each with one region. */
    void build (int n)
    {
        auto& h = makeHost();
        auto* s = source ("A", "a");
        for (int i = 0; i < n; ++i)
        {
            tracks.push_back (h.addTrack ("T" + juce::String (i)));
            h.addRegion (tracks.back(), s, 0.0, 0.0, 1.0);
        }
        takeLog();
    }

    /** A listening session on a track. */
    std::shared_ptr<ksm::LiveSess> listen (kplat::ara::RegionSequence* track, double rate = kRate, int state = 1)
    {
        auto s = std::make_shared<ksm::LiveSess>();
        s->track = track;
        s->sampleRate = rate;
        s->listenState = state;
        // Sessions are keyed by track, so a second one on the same track would replace the first.
        // The map is written without the engine's lock, so call this before a pump thread runs.
        // The caller shares the session and can read its mask after a turn.
        dc().engine.liveSessions[track] = s;
        return s;
    }

    void write (juce::int64 start, juce::int32 length, double rate = kRate)
    {
        // Expects room in the ring; tests that fill it call the ring's own write and check the
        // result.
        EXPECT_TRUE (dc().playedSpans.write (start, length, rate));
    }
};
} // namespace

TEST_F (Pump, SpansReachTheSessionsOfTheirSampleRate)
{
    // A session hears a span when the rates differ by less than 0.5 Hz; a difference of exactly
    // 0.5 is already too much.
    const struct { const char* what; double rate; int state; bool heard; } cases[] = {
        { "same rate", 44100.0, 1, true },
        { "0.4 Hz higher", 44100.4, 1, true },
        { "0.4 Hz lower", 44099.6, 1, true },
        { "exactly 0.5 Hz higher", 44100.5, 1, false },
        { "48 kHz", 48000.0, 1, false },
        { "computing, not listening", 44100.0, 2, false },
    };
    build ((int) std::size (cases));
    // The clock stands still, so the time of hearing can be compared exactly.
    kplat::sys::ScopedManualClock seam;
    std::vector<std::shared_ptr<ksm::LiveSess>> sessions;
    for (size_t i = 0; i < std::size (cases); ++i)
        sessions.push_back (listen (tracks[i], cases[i].rate, cases[i].state));

    write (44100, 4410, 44100.0);
    ksm::DocumentController::LivePump pump (&dc());
    pump.turn();

    auto& engine = dc().engine;
    EXPECT_EQ (dc().playedSpans.unread(), 0u);
    for (size_t i = 0; i < std::size (cases); ++i)
    {
        SCOPED_TRACE (cases[i].what);
        // 44100 + 4410 gives the end, 48510.
        EXPECT_EQ (sessions[i]->heard.spans, (cases[i].heard ? Spans { { 44100, 48510 } } : Spans {}));
        EXPECT_EQ (sessions[i]->lastHeardMs, cases[i].heard ? seam.clock.nowMsHiRes() : 0.0);
        // Every listening session is recounted once anything was heard.
        const bool listening = cases[i].state == 1;
        EXPECT_EQ (engine.heardMasks.count (tracks[i]), listening ? 1u : 0u);
        // No session here has any coverage set, so a recount gives 0; -1 marks a ratio that was
        // not counted.
        EXPECT_EQ (sessions[i]->heardRatio, listening ? 0.0 : -1.0);
    }
}

TEST_F (Pump, HeardStatisticsFollowTheMergedMask)
{
    build (2);
    auto& engine = dc().engine;
    auto s = listen (tracks[0]);
    // All in samples at 48 kHz: the track covers 480000 (10 s), the partner 960000 (20 s), and
    // each of the four candidate windows is 240000 long (5 s).
    s->trackExtent = { { 0, (juce::int64) (10 * kRate) } };
    s->totalSeconds = 10.0;
    s->pairSpans = { { 0, (juce::int64) (20 * kRate) } };
    s->candidateWindows = { { 0, 240000 }, { 240000, 480000 }, { 480000, 720000 }, { 720000, 960000 } };
    auto empty = listen (tracks[1]); // no coverage at all
    ksm::DocumentController::LivePump pump (&dc());

    // The steps build on each other, because the mask is kept between them. In the third, 48000 +
    // 432000 ends at 480000 and joins the first span, which fills two windows. In the first, 2 s
    // of a 5 s window already make it dense. The last span starts beyond both 480000 and 960000,
    // so it enters the mask but changes no statistic.
    const struct { const char* what; Spans writes; Spans mask; double seconds; int dense; } steps[] = {
        { "2 s", { { 0, 96000 } }, { { 0, 96000 } }, 2.0, 1 },
        { "the same span again", { { 0, 96000 } }, { { 0, 96000 } }, 2.0, 1 },
        { "overlapping to 10 s", { { 48000, 432000 } }, { { 0, 480000 } }, 10.0, 2 },
        { "outside the coverage and the partner", { { 1000000, 48000 } }, { { 0, 480000 }, { 1000000, 1048000 } }, 10.0, 2 },
    };
    for (const auto& k : steps)
    {
        SCOPED_TRACE (k.what);
        for (const auto& [start, length] : k.writes)
            write (start, (juce::int32) length);
        pump.turn();

        EXPECT_EQ (s->heard.spans, k.mask);
        EXPECT_DOUBLE_EQ (s->heardSeconds, k.seconds);
        EXPECT_DOUBLE_EQ (s->heardRatio, k.seconds / 10.0);
        EXPECT_EQ (s->denseHeard, k.dense);
        EXPECT_EQ (engine.tracks.at (tracks[0]).liveDenseWindows, k.dense);
        EXPECT_EQ (engine.tracks.at (tracks[0]).liveSpans, 4);
        EXPECT_EQ (engine.heardMasks.at (tracks[0]), s->heard);

        // The same rate brings the same mask, but without coverage the ratio stays 0 instead of
        // dividing by zero.
        EXPECT_EQ (empty->heard.spans, k.mask);
        EXPECT_EQ (empty->heardRatio, 0.0);
        EXPECT_EQ (empty->heardSeconds, 0.0);
    }
}

TEST_F (Pump, SpansWithoutAListenerAreDrainedAndDropped)
{
    build (1);
    listen (tracks[0], kRate, 2);
    for (int i = 0; i < 5; ++i)
        write (i * 1000, 500);
    ksm::DocumentController::LivePump pump (&dc());
    pump.turn();
    EXPECT_EQ (dc().playedSpans.unread(), 0u);
    // All five entries were taken from the ring, though no session was in the listening state.
    EXPECT_EQ (dc().engine.ringRead.load(), 5);
    EXPECT_TRUE (dc().engine.heardMasks.empty());
    EXPECT_TRUE (dc().engine.liveSessions.at (tracks[0])->heard.spans.empty());
}

TEST_F (Pump, AFullRingDropsSpansInOrderAcrossTheCountsWrap)
{
    build (1);
    auto& engine = dc().engine;
    // The counts are 32-bit and run on past their limits. 0x7FFFFFC0 lies 64 below the signed
    // overflow and -64 lies 64 below zero, so both borders are crossed during the first 128
    // writes.
    for (const juce::int32 first : { 0, 0x7FFFFFC0, -64 })
    {
        SCOPED_TRACE (first);
        // Equal counts mean an empty ring, whatever their value.
        engine.ringWrite = first;
        engine.ringRead = first;
        ksm::PlayedSpanRing ring (engine);

        for (int i = 0; i < 128; ++i)
            EXPECT_TRUE (ring.write (i, 1, kRate));
        // The ring holds 128 spans; a full one refuses the new span and keeps the old ones.
        EXPECT_FALSE (ring.write (999, 1, kRate)); // dropped
        EXPECT_EQ (ring.unread(), 128u);

        ksm::PlayedSpanRing::Span span;
        for (int i = 0; i < 100; ++i)
        {
            ASSERT_TRUE (ring.take (span));
            EXPECT_EQ (span.start, i);
        }
        // The 100 spans taken made room for 100 more: 28 left plus 100 fill the ring again.
        // Reading on from 100 to 227 shows that the order holds and that 999 left no trace.
        for (int i = 128; i < 228; ++i)
            EXPECT_TRUE (ring.write (i, 1, kRate));
        for (int i = 100; i < 228; ++i)
        {
            ASSERT_TRUE (ring.take (span));
            EXPECT_EQ (span.start, i);
        }
        EXPECT_FALSE (ring.take (span));
        EXPECT_EQ (ring.unread(), 0u);
    }
}

TEST_F (Pump, SeveralWritersLoseNoSpan)
{
    build (1);
    auto s = listen (tracks[0]);
    ksm::DocumentController::LivePump pump (&dc());

    // 8000 spans pass through 128 places, so the ring runs full unless the pump keeps up.
    constexpr int writers = 4, perWriter = 2000;
    auto& ring = dc().playedSpans;
    std::atomic<int> done { 0 };
    std::vector<std::thread> threads;
    for (int w = 0; w < writers; ++w)
        threads.emplace_back ([&, w]
                              {
                                  for (int i = 0; i < perWriter; ++i)
                                  {
                                      // Distinct, never touching spans: a torn entry would show.
                                      const juce::int64 start = ((juce::int64) w * perWriter + i) * 16;
                                      while (! ring.write (start, 8 + w % 2, kRate))
                                          std::this_thread::yield(); // full: try again once the pump drained
                                  }
                                  ++done;
                              });
    // The pump must turn before the joins, since writers facing a full ring wait for it. A writer
    // counts itself done after its last write, so once all four are done, an empty ring stays
    // empty.
    while (done.load() < writers || ring.unread() > 0)
        pump.turn();
    for (auto& t : threads)
        t.join();

    // Starts lie 16 apart and lengths are 8 or 9, so no two spans touch and none are merged.
    ASSERT_EQ (s->heard.spans.size(), (size_t) writers * perWriter);
    for (int w = 0; w < writers; ++w)
        for (int i = 0; i < perWriter; ++i)
        {
            const juce::int64 start = ((juce::int64) w * perWriter + i) * 16;
            // The mask is sorted by start, so start / 16 is the index: writer 1's first span
            // starts at 32000 and sits at 2000.
            const auto& span = s->heard.spans[(size_t) (start / 16)];
            ASSERT_EQ (span, (std::pair<juce::int64, juce::int64> { start, start + 8 + w % 2 }));
        }
}

TEST_F (Pump, ThePumpThreadDrainsTheRingUntilTheControllerGoes)
{
    build (1);
    auto s = listen (tracks[0]);
    dc().ensureLivePump();
    write (4800, 480);
    EXPECT_TRUE (host->pumpUntil ([&] { return dc().playedSpans.unread() == 0; }, 10000));
    {
        // The pump thread is still running, so the mask is read under the engine's lock.
        const ksm::EngineScopedLock sl (dc().engine.stateLock);
        EXPECT_EQ (s->heard.spans, (Spans { { 4800, 5280 } }));
    }
    // The host goes while the pump thread runs, so the controller has to end it.
    host.reset();
    EXPECT_EQ (takeControllerLines().back(), "ARA: document controller destroyed");
}
