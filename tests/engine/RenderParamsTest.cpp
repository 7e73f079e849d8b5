/*
 * Checks the delays, polarities, filters and flags that getRenderParams hands a renderer for one
 * region. Most tests fill an engine with one track and one object, change their fields directly,
 * query, and compare the record. Answers come from live state, or from a published copy while
 * publishedValid is set. A query refused because stateLock is busy or the retirement queue is full
 * leaves the caller's record as it was. Filters dropped from a record wait in retiredHandles until
 * a drain frees them.
 */
#include "tests/engine/EngineFixture.h"

#include <gtest/gtest.h>

#include <functional>

namespace
{
using Engine = ksm::AlignmentEngine;
using ksmtest::regionKey;
using ksmtest::trackKey;

/** An engine holding one track with one object. */
struct OneObject
{
    // The default initialisers of track and region run before this body, so both keys are set when
    // the maps are indexed. The object repeats the track key because a query reaches the track
    // through it, and an object with an unknown track is refused.
    OneObject (int channels = 1, double rate = 48000.0)
    {
        auto& t = e.tracks[track];
        t.name = "Snare";
        t.sampleRate = rate;
        auto& o = e.objects[region];
        o.region = region;
        o.track = track;
        o.channels = channels;
        o.sampleRate = rate;
    }

    ksm::TrackState& t() { return e.tracks[track]; }
    Engine::Source& o() { return e.objects[region]; }

    // Clearing isReference matters because a reference is answered with no shift. A second call
    // replaces the delay and polarity but leaves trim, filters and inPhase as they were.
    void makeMember (double applied, int polarity = 1)
    {
        t().alignment.grouped = true;
        t().alignment.isReference = false;
        t().delayApplied = true;
        o().appliedValid = true;
        o().appliedDelay = applied;
        o().appliedPolarity = polarity;
    }

    // The expectation is non-fatal, so after a refused query the test goes on with a default
    // record. A query made while stateLock is held elsewhere is refused.
    Engine::RenderParams query()
    {
        Engine::RenderParams p;
        EXPECT_TRUE (e.getRenderParams (region, p));
        return p;
    }

    Engine e;
    ksm::ARARegionSequence* track = trackKey (1);
    ksm::ARAPlaybackRegion* region = regionKey (1);
};

std::shared_ptr<const ksm::PhaseFir> someFir() { return std::make_shared<const ksm::PhaseFir>(); }

TEST (RenderParams, AnswersFromTheCurrentState)
{
    struct Case
    {
        const char* what;
        int channels;
        double rate;
        std::function<void (OneObject&)> setup;
        std::function<void (const Engine::RenderParams&)> check;
    };

    // Shifts come out negated. The trim limit is 20 ms at the two usual rates: 48000 * 0.02 = 960,
    // so a trim of 2000 gives -960, and 44100 * 0.02 = 882. At 800 Hz that product would be 16,
    // yet the expected limit is 960 again.
    const Case cases[] = {
        { "group reference: no shift, polarity +1, no filters, stereo pair", 2, 48000.0,
          [] (OneObject& f)
          {
              f.t().alignment.grouped = true;
              f.t().alignment.isReference = true;
              // Trim, filter and applied delay are all set, so the zeros and the null filter below
              // come from the reference role and not from missing input.
              f.t().settings.handTrim = 5.0f;
              f.o().crossFir = someFir();
              f.o().appliedDelay = 7.0;
              f.o().appliedValid = true;
          },
          [] (const Engine::RenderParams& p)
          {
              EXPECT_EQ (p.delay, 0.0);
              EXPECT_EQ (p.delayR, 0.0);
              EXPECT_EQ (p.polarity, 1);
              EXPECT_EQ (p.lrMode, 2);
              EXPECT_EQ (p.crossFir, nullptr);
          } },
        { "mono group reference: lrMode 0", 1, 48000.0,
          [] (OneObject& f)
          {
              f.t().alignment.grouped = true;
              f.t().alignment.isReference = true;
          },
          [] (const Engine::RenderParams& p) { EXPECT_EQ (p.lrMode, 0); } },
        { "member: applied 10.5 and trim 2 give -12.5", 1, 48000.0,
          [] (OneObject& f)
          {
              f.makeMember (10.5);
              f.t().settings.handTrim = 2.0f;
          },
          [] (const Engine::RenderParams& p)
          {
              EXPECT_DOUBLE_EQ (p.delay, -12.5);
              EXPECT_DOUBLE_EQ (p.delayR, -12.5);
              EXPECT_EQ (p.lrMode, 0);
              // 1e9 is what delayL2 holds while the left channel has no separate shift. The
              // shift-only case below gives it a real value.
              EXPECT_EQ (p.delayL2, 1e9);
              EXPECT_EQ (p.delayCurve, nullptr);
              EXPECT_EQ (p.curveFlag, 0);
          } },
        { "member in phase: only the trim", 1, 48000.0,
          [] (OneObject& f)
          {
              f.makeMember (10.5, -1);
              f.t().inPhase = true;
              f.t().settings.handTrim = 2.0f;
          },
          [] (const Engine::RenderParams& p)
          {
              EXPECT_DOUBLE_EQ (p.delay, -2.0);
              EXPECT_EQ (p.polarity, 1);
          } },
        { "member through a filter: its offset and polarity", 1, 48000.0,
          [] (OneObject& f)
          {
              f.makeMember (10.0, -1);
              f.o().crossFir = someFir();
              f.o().firOffset = 1024.0;
          },
          [] (const Engine::RenderParams& p)
          {
              // The filter's offset is added to the applied delay before negation: -(10 + 1024) =
              // -1034.
              EXPECT_DOUBLE_EQ (p.delay, -1034.0);
              EXPECT_EQ (p.polarity, -1);
              EXPECT_NE (p.crossFir, nullptr);
          } },
        { "spectrum off: no filter, no offset", 1, 48000.0,
          [] (OneObject& f)
          {
              f.makeMember (10.0);
              f.o().crossFir = someFir();
              f.o().firOffset = 1024.0;
              f.t().settings.spectralOff = true;
          },
          [] (const Engine::RenderParams& p)
          {
              // The offset goes when the filter goes. If the 1024 stayed, the result would be
              // -1034 with no filter to account for it.
              EXPECT_DOUBLE_EQ (p.delay, -10.0);
              EXPECT_EQ (p.crossFir, nullptr);
          } },
        { "track off: zero shifts, +1 everywhere, no filters", 2, 48000.0,
          [] (OneObject& f)
          {
              f.makeMember (10.0, -1);
              // Each setting here would move, flip or filter the sound on its own, so one that
              // slips past trackOff fails a check.
              f.t().settings.trackOff = true;
              f.t().settings.handTrim = 50.0f;
              f.t().settings.handPolarity = -1;
              f.t().settings.lrPolarityOption = 2;
              f.o().crossFir = someFir();
              f.o().lrFir = someFir();
              f.o().lrShiftMode = 3;
              f.o().lr.polarity = -1;
          },
          [] (const Engine::RenderParams& p)
          {
              EXPECT_EQ (p.delay, 0.0);
              EXPECT_EQ (p.delayR, 0.0);
              EXPECT_EQ (p.delayL2, 1e9);
              EXPECT_EQ (p.polarity, 1);
              EXPECT_EQ (p.polarityR, 1);
              EXPECT_EQ (p.polarityL2, 1);
              EXPECT_EQ (p.crossFir, nullptr);
              EXPECT_EQ (p.lrFir, nullptr);
          } },
        { "trim limit at 48 kHz is 960", 1, 48000.0, [] (OneObject& f) { f.t().settings.handTrim = 2000.0f; },
          [] (const Engine::RenderParams& p) { EXPECT_DOUBLE_EQ (p.delay, -960.0); } },
        { "trim limit at 44.1 kHz is 882", 1, 44100.0, [] (OneObject& f) { f.t().settings.handTrim = -2000.0f; },
          [] (const Engine::RenderParams& p) { EXPECT_DOUBLE_EQ (p.delay, 882.0); } },
        { "trim limit at 800 Hz is 960", 1, 800.0, [] (OneObject& f) { f.t().settings.handTrim = 2000.0f; },
          [] (const Engine::RenderParams& p) { EXPECT_DOUBLE_EQ (p.delay, -960.0); } },
        { "the object's own trim replaces the track's", 1, 48000.0,
          [] (OneObject& f)
          {
              f.t().settings.handTrim = 3.0f;
              f.o().objectTrimSet = true;
              // The object's trim replaces the track's and isn't added to it: -(-4.5) = 4.5, where
              // a sum would give 1.5.
              f.o().objectTrim = -4.5f;
          },
          [] (const Engine::RenderParams& p) { EXPECT_DOUBLE_EQ (p.delay, 4.5); } },
        { "a filter built for a trim uses it unclamped", 1, 48000.0,
          [] (OneObject& f)
          {
              f.t().settings.handTrim = 3.0f;
              f.o().crossFir = someFir();
              f.o().firTrimValid = true;
              // 1500 is over the 960 limit, yet it is used whole and in place of the track's 3.0.
              // The filter was built for that trim, so a clamped shift would no longer match it.
              f.o().firTrim = 1500.0;
          },
          [] (const Engine::RenderParams& p) { EXPECT_DOUBLE_EQ (p.delay, -1500.0); } },
        { "hand polarity -1 with option 1: left +1, right -1, second left -1", 1, 48000.0,
          [] (OneObject& f)
          {
              f.t().settings.handPolarity = -1;
              f.t().settings.lrPolarityOption = 1;
          },
          [] (const Engine::RenderParams& p)
          {
              // The hand polarity makes all three -1, then option 1 flips the left back to +1. The
              // second left keeps -1.
              EXPECT_EQ (p.polarity, 1);
              EXPECT_EQ (p.polarityR, -1);
              EXPECT_EQ (p.polarityL2, -1);
          } },
        { "two microphones, left reference: the right channel moves", 2, 48000.0,
          [] (OneObject& f)
          {
              f.makeMember (10.0);
              f.o().lrShiftMode = 3;
              f.o().lr.lag = 3.0;
              f.o().lr.polarity = -1;
              f.t().lrReferenceChannel = 1;
          },
          [] (const Engine::RenderParams& p)
          {
              EXPECT_DOUBLE_EQ (p.delay, -10.0);
              // The lag joins the right channel's delay before negation: -(10 + 3) = -13. The L/R
              // polarity lands on the channel that moves, here the right.
              EXPECT_DOUBLE_EQ (p.delayR, -13.0);
              EXPECT_EQ (p.lrMode, 1);
              EXPECT_EQ (p.polarity, 1);
              EXPECT_EQ (p.polarityR, -1);
          } },
        { "shift only, right reference: the left channel moves by trim plus lag", 2, 48000.0,
          [] (OneObject& f)
          {
              f.o().lrShiftMode = 2;
              f.o().lr.lag = 3.0;
              f.o().lr.polarity = -1;
              f.t().settings.handTrim = 1.5f;
              f.t().lrReferenceChannel = 2;
          },
          [] (const Engine::RenderParams& p)
          {
              EXPECT_EQ (p.delay, 0.0);
              EXPECT_EQ (p.delayR, 0.0);
              // Unlike delay, this value keeps its sign: 1.5 + 3.0 = 4.5. The trim is carried here
              // alone, so delay and delayR stay 0.
              EXPECT_DOUBLE_EQ (p.delayL2, 4.5);
              EXPECT_EQ (p.lrMode, 3);
              EXPECT_EQ (p.polarityL2, -1);
              EXPECT_EQ (p.polarity, 1);
          } },
        { "channels not to be aligned: stereo pair", 2, 48000.0,
          [] (OneObject& f)
          {
              f.o().lrShiftMode = 3;
              f.t().settings.alignLR = false;
          },
          [] (const Engine::RenderParams& p)
          {
              EXPECT_EQ (p.lrMode, 2);
              EXPECT_EQ (p.delayL2, 1e9);
          } },
        { "taken out of the window: removed", 1, 48000.0,
          [] (OneObject& f)
          {
              f.makeMember (10.0);
              f.t().settings.removedFromWindow = true;
          },
          [] (const Engine::RenderParams& p)
          {
              // Being removed is an answer and not a refusal: the query returns true, and the
              // applied 10 is ignored.
              EXPECT_TRUE (p.removed);
              EXPECT_EQ (p.delay, 0.0);
          } },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        OneObject f (c.channels, c.rate);
        c.setup (f);
        c.check (f.query());
    }
}

TEST (RenderParams, BusyLockGlobalSwitchAndUnknownRegions)
{
    OneObject f;
    f.makeMember (10.0);

    Engine::RenderParams p;
    // A marker value: a refused query that wrote to the record would change it.
    p.delay = 123.0;
    EXPECT_FALSE (f.e.getRenderParams (regionKey (9), p)) << "unknown region";
    EXPECT_EQ (p.delay, 123.0);

    f.o().track = trackKey (9);
    EXPECT_FALSE (f.e.getRenderParams (f.region, p)) << "unknown track";
    EXPECT_EQ (p.delay, 123.0);
    f.o().track = f.track;

    {
        ksmtest::LockHolder busy (f.e.stateLock);
        const int misses = f.e.renderMissCounter.load();
        for (int i = 0; i < 3; ++i)
            EXPECT_FALSE (f.e.getRenderParams (f.region, p));
        EXPECT_EQ (f.e.renderMissCounter.load(), misses + 3);
        EXPECT_EQ (p.delay, 123.0) << "the caller keeps what it had";

        // stateLock is still held, so an answer with no new miss shows that the switch is handled
        // without the lock. The neutral record now replaces the 123.0.
        f.e.globalApplyOff = true;
        EXPECT_TRUE (f.e.getRenderParams (f.region, p)) << "the global switch needs no lock";
        EXPECT_TRUE (p.alignmentOff);
        EXPECT_EQ (p.delay, 0.0);
        EXPECT_EQ (p.polarity, 1);
        EXPECT_EQ (p.delayL2, 1e9);
        EXPECT_EQ (f.e.renderMissCounter.load(), misses + 3);
    }
}

TEST (RenderParams, PublishedCopyMasksLaterChangesUntilTheNextPublish)
{
    OneObject f;
    f.makeMember (10.0);
    {
        const ksm::EngineScopedLock sl (f.e.stateLock);
        f.e.publishLocked();
    }
    EXPECT_FALSE (f.e.publishedValid.load()) << "a publish leaves the copy inactive";
    EXPECT_DOUBLE_EQ (f.query().delay, -10.0);

    // A pass starts: the renderer keeps playing what was published.
    f.e.publishedValid = true;
    f.t().settings.handTrim = 4.0f;
    f.o().appliedDelay = 20.0;
    auto* added = regionKey (2);
    f.e.objects[added] = f.o();
    // The copied object still carries the first region's key. Its track stays the same, so both
    // regions share one trim.
    f.e.objects[added].region = added;

    EXPECT_DOUBLE_EQ (f.query().delay, -10.0) << "a trim made meanwhile is not heard";
    Engine::RenderParams p;
    // The live map has this region but the published copy doesn't. The query still succeeds, where
    // a region unknown to the live state is refused.
    ASSERT_TRUE (f.e.getRenderParams (added, p));
    EXPECT_TRUE (p.removed) << "a region added after the publish plays dry";

    // The switch must not be stored in the published records, or turning it off would leave
    // regions unaligned until another publish.
    f.e.globalApplyOff = true;
    {
        const ksm::EngineScopedLock sl (f.e.stateLock);
        f.e.publishLocked();
    }
    f.e.globalApplyOff = false;
    EXPECT_FALSE (f.e.publishedValid.load());
    f.e.publishedValid = true;
    EXPECT_FALSE (f.query().alignmentOff) << "a published record is served with alignment on";

    f.e.publishedValid = false;
    {
        const ksm::EngineScopedLock sl (f.e.stateLock);
        f.e.publishLocked();
    }
    f.e.publishedValid = true;
    // The changes made during the pass show now: -(20 + 4) = -24.
    EXPECT_DOUBLE_EQ (f.query().delay, -24.0);
    ASSERT_TRUE (f.e.getRenderParams (added, p));
    EXPECT_FALSE (p.removed);
    EXPECT_DOUBLE_EQ (p.delay, -24.0);
}

TEST (RenderParams, TheAudioThreadNeverWaitsForTheStateLock)
{
    OneObject f;
    f.makeMember (10.0);

    int answered = 0;
    {
        // Held far longer than 10,000 queries take; a query that waited would
        // only return once the holder lets go, and then with an answer.
        ksmtest::LockHolder busy (f.e.stateLock, 20000);
        std::thread audio ([&]
        {
            Engine::RenderParams p;
            for (int i = 0; i < 10000; ++i)
                answered += f.e.getRenderParams (f.region, p) ? 1 : 0;
        });
        // Joining inside this scope keeps the lock held for all the queries. It also orders the
        // thread's writes to answered before the read below, so a plain int is enough.
        audio.join();
    }
    EXPECT_EQ (answered, 0);
    EXPECT_EQ (f.e.renderMissCounter.load(), 10000);
    EXPECT_DOUBLE_EQ (f.query().delay, -10.0) << "answers again once the lock is free";
}

TEST (RenderParams, FiltersTheRendererLetsGoOfWaitForADrainOffTheAudioThread)
{
    struct Case
    {
        const char* what;
        std::function<void (Engine&)> drain;
    };
    // Each row is a call that empties the retirement queue. Publishing needs stateLock held by the
    // caller; the other two are called without it.
    const Case cases[] = {
        { "publish", [] (Engine& e) { const ksm::EngineScopedLock sl (e.stateLock); e.publishLocked(); } },
        { "message-thread update", [] (Engine& e) { e.handleAsyncUpdate(); } },
        { "shutdown", [] (Engine& e) { e.shutdown(); } },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        OneObject f;
        f.makeMember (10.0);
        auto first = std::make_shared<const ksm::PhaseFir>();
        // Watches the filter without owning it. The move that follows leaves the object, and later
        // p, as its owners.
        const std::weak_ptr<const ksm::PhaseFir> firstAlive = first;
        f.o().crossFir = std::move (first);
        auto p = f.query();
        ASSERT_FALSE (firstAlive.expired());

        // The same filter again moves nothing.
        EXPECT_TRUE (f.e.getRenderParams (f.region, p));
        EXPECT_EQ (f.e.retiredHandles.pending(), 0u);

        // A new filter: the renderer's copy of the old one is its last reference.
        f.o().crossFir = someFir();
        {
            // Publishing drains too, so it has to come before the query: the entry counted below
            // is then the query's own.
            const ksm::EngineScopedLock sl (f.e.stateLock);
            f.e.publishLocked();
        }
        EXPECT_TRUE (f.e.getRenderParams (f.region, p));
        EXPECT_EQ (p.crossFir, f.o().crossFir);
        EXPECT_FALSE (firstAlive.expired()) << "not freed by the query";
        EXPECT_EQ (f.e.retiredHandles.pending(), 1u);

        c.drain (f.e);
        EXPECT_TRUE (firstAlive.expired());
        EXPECT_EQ (f.e.retiredHandles.pending(), 0u);
    }
}

TEST (RenderParams, AFullRetirementQueueKeepsTheOldAnswerUntilTheNextBlock)
{
    OneObject f;
    f.makeMember (10.0);
    f.o().crossFir = someFir();
    auto p = f.query();
    const auto old = p.crossFir;
    f.o().crossFir = someFir();
    // The delay changes along with the filter, so a half-done replacement would show as the new
    // -12 beside the old filter.
    f.makeMember (12.0);

    auto& queue = f.e.retiredHandles;
    // The retire that ends the loop is refused and counts as the first refusal. The query below
    // adds the second.
    while (true)
    {
        auto h = std::make_shared<const int> (1);
        if (! queue.retire (h))
            break;
    }
    ASSERT_EQ (queue.pending(), ksm::RetireQueue::kCapacity);

    EXPECT_FALSE (f.e.getRenderParams (f.region, p)) << "keep what it had";
    EXPECT_EQ (p.crossFir, old);
    EXPECT_DOUBLE_EQ (p.delay, -10.0);
    EXPECT_EQ (queue.refusals(), 2);
    EXPECT_EQ (f.e.renderMissCounter.load(), 0) << "not a busy lock";

    EXPECT_EQ (queue.drain(), (int) ksm::RetireQueue::kCapacity);
    EXPECT_TRUE (f.e.getRenderParams (f.region, p));
    EXPECT_EQ (p.crossFir, f.o().crossFir);
    EXPECT_DOUBLE_EQ (p.delay, -12.0);
}

TEST (RenderParams, ReplacingARecordHandsOverOnlyWhatLeavesIt)
{
    ksm::RetireQueue queue;
    auto shared = someFir(), leaving = someFir(), arriving = someFir();
    const auto curve = std::make_shared<const ksm::DelayCurve>();
    Engine::RenderParams out, next;
    out.crossFir = shared;
    out.lrFir = leaving;
    out.delayCurve = curve;
    next.crossFir = shared;
    next.lrFir = arriving;
    next.delay = 3.0;

    const std::weak_ptr<const ksm::PhaseFir> leavingAlive = leaving;
    const std::weak_ptr<const ksm::DelayCurve> curveAlive = curve;
    // Leaves out as the sole owner of this filter. The curve keeps its local owner, which is why
    // it outlives the drain.
    leaving.reset();
    ASSERT_TRUE (ksm::replaceRenderParams (out, std::move (next), queue));
    EXPECT_EQ (out.crossFir, shared);
    EXPECT_EQ (out.lrFir, arriving);
    EXPECT_EQ (out.delayCurve, nullptr);
    EXPECT_EQ (out.delay, 3.0);
    EXPECT_FALSE (leavingAlive.expired());
    EXPECT_EQ (queue.pending(), 1u) << "one entry for the whole hand-over";
    // pending counts entries while drain counts handles, so one entry yields two.
    EXPECT_EQ (queue.drain(), 2) << "the leaving filter and the curve";
    EXPECT_TRUE (leavingAlive.expired());
    EXPECT_FALSE (curveAlive.expired()) << "still held here";
    // The two owners are the local variable and out. A third would mean the unchanged filter was
    // queued or still held by next.
    EXPECT_EQ (shared.use_count(), 2);
}

TEST (RenderParams, PolarityCombination)
{
    struct Case
    {
        // A hand of 0 keeps base, and a non-zero one replaces it by its sign: base -1 with hand 5
        // gives +1. Type 1 puts lr on the right channel, type 2 on the second left.
        int base, hand, lr, type, option;
        ksm::RenderPolarities expected;
    };
    // Option 1 flips the left and option 2 the right, but with type 2 option 1 acts on the second
    // left. In { 1, 0, -1, 2, 1 } lr makes the second left -1 and the option turns it back to +1.
    // Zero inputs come out as +1.
    const Case cases[] = {
        { 1, 0, 1, 0, 0, { 1, 1, 1, false } },
        { -1, 0, 1, 0, 0, { -1, -1, -1, false } },
        { -1, 5, 1, 0, 0, { 1, 1, 1, false } },
        { 1, -1, 1, 0, 1, { 1, -1, -1, false } },
        { 1, 0, -1, 1, 0, { 1, -1, 1, false } },
        { -1, 0, -1, 2, 0, { -1, -1, 1, true } },
        { 1, 0, -1, 2, 1, { 1, 1, 1, true } },
        { 1, 0, 1, 1, 2, { 1, -1, 1, false } },
        { 0, 0, 0, 0, 0, { 1, 1, 1, false } },
    };
    for (const auto& c : cases)
    {
        const auto r = ksm::applyRenderPolarity (c.base, c.hand, c.lr, c.type, c.option);
        EXPECT_EQ (r.left, c.expected.left);
        EXPECT_EQ (r.right, c.expected.right);
        EXPECT_EQ (r.secondLeft, c.expected.secondLeft);
        EXPECT_EQ (r.leftShifted, c.expected.leftShifted);
    }
}
} // namespace
