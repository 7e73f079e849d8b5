// Telling the host which audio changed: the debounce, one notice per source,
// the scopes, and the log of the host's polls.
#include "shell/HostNotifier.h"
#include "tests/document/DocFixture.h"

using namespace doctest;
using kplat::host::HostEvent;

namespace
{
/** Source a plays 4 regions on two tracks, b 3, c none. */
struct Notify : DocTest
{
    // Counts in the log lines follow from these regions: a batch of a names 4 objects, one of b 3,
    // and one of both 7. Source c has a modification but no region, which tells the two kinds of
    // notice apart.
    kplat::ara::AudioSource *a = nullptr, *b = nullptr, *c = nullptr;

    void build (kplat::host::HostOptions options = {})
    {
        auto& h = makeHost (options);
        a = source ("A", "a");
        b = source ("B", "b");
        c = source ("C", "c");
        auto* t1 = h.addTrack ("Kick");
        auto* t2 = h.addTrack ("Snare");
        // One edit cycle holds all the regions, so the document is complete when it ends.
        h.edit ([&] {
            for (int i = 0; i < 2; ++i)
            {
                h.addRegion (t1, a, i * 0.5, i * 0.5, 0.25);
                h.addRegion (t2, a, i * 0.5, i * 0.5, 0.25);
            }
            for (int i = 0; i < 3; ++i)
                h.addRegion (t2, b, 1.0 + i * 0.25, i * 0.25, 0.2);
        });
        takeLog();
    }

    /** What the engine's update does after a publish: each source, then null. */
    void update (std::initializer_list<kplat::ara::AudioSource*> sources)
    {
        for (auto* s : sources)
            dc().engine.changeCallback (s);
        dc().engine.changeCallback (nullptr);
    }

    /** The timer fires. */
    void fire()
    {
        ASSERT_NE (dc().notifyDebounce, nullptr);
        // Called directly, so no test waits out the real delay.
        dc().notifyDebounce->timerCallback();
    }

    // Here n counts the regions only, although each source's modification is notified too; polls
    // is the number of host polls before this batch.
    static std::string batch (int n, int polls, bool present = true)
    {
        return "ARA: notify host content changed for " + std::to_string (n) + " object(s); host model update controller "
               + (present ? "present" : "MISSING (host ignores content changes)") + ", polls so far " + std::to_string (polls);
    }

    // The number waiting is what the log lines counted since the last poll, without the batch that
    // is about to follow.
    static std::string warning (int waiting)
    {
        return "ARA WARNING: host has not polled notifyModelUpdates since the previous change (" + std::to_string (waiting)
               + " update(s) waiting) - host may play a cached render";
    }
};
} // namespace

TEST_F (Notify, UpdatesSettleInOneBatch350msAfterTheLast)
{
    // Set before the controller exists, so that the restart times can be compared with a clock the
    // test moves.
    kplat::sys::ScopedManualClock seam;
    build();
    auto& d = dc();
    EXPECT_EQ (d.notifyDebounce, nullptr); // made with the first change

    // Each update restarts the full 350 ms, as the restart time moving on by 100 shows. Source a
    // comes twice but stands in the set once.
    for (auto* s : { a, b, a })
    {
        update ({ s });
        ASSERT_NE (d.notifyDebounce, nullptr);
        EXPECT_TRUE (d.notifyDebounce->isTimerRunning());
        EXPECT_EQ (d.notifyDebounce->getTimerInterval(), 350);
        EXPECT_EQ (d.notifyDebounce->lastRestartMs(), seam.clock.nowMs32());
        seam.clock.advance (100);
    }
    // Until the timer fires, sources are only collected and nothing is queued for the host.
    EXPECT_EQ (d.getPendingHostNotificationCount(), 0);
    EXPECT_EQ (d.pendingSources, (std::set<ksm::ARAAudioSource*> { a, b }));

    fire();
    EXPECT_FALSE (d.notifyDebounce->isTimerRunning());
    EXPECT_TRUE (d.pendingSources.empty());
    EXPECT_EQ (takeControllerLines(), (Lines { batch (7, 0) }));

    // Every modification and region once, with the samples-only scopes, at the host's poll.
    host->clearNotifications();
    // Queued notices reach the host only when it polls. Two modifications and 4 + 3 regions
    // arrive, nine objects in all.
    host->poll();
    std::map<const void*, int> seen;
    int modifications = 0, regions = 0;
    for (const auto& n : host->receivedNotifications())
    {
        EXPECT_EQ (n.scopes, 30);
        ++seen[n.object];
        modifications += n.kind == HostEvent::Kind::notifyModification ? 1 : 0;
        regions += n.kind == HostEvent::Kind::notifyRegion ? 1 : 0;
    }
    EXPECT_EQ (modifications, 2);
    EXPECT_EQ (regions, 7);
    for (const auto& [object, times] : seen)
        EXPECT_EQ (times, 1);
}

TEST_F (Notify, TheLogShowsWhetherTheHostPolls)
{
    build();
    // The steps share one controller, so their order matters. The warning comes once between two
    // polls: the second batch finds 4 waiting and warns, the third stays silent. The first poll
    // then delivers 4 + 3 + 3 = 10 and allows a new warning. Source c has no region, so its batch
    // writes no line and adds nothing to the count.
    const struct { const char* what; std::function<void()> step; Lines lines; } steps[] = {
        { "first batch", [&] { update ({ a }); fire(); }, { batch (4, 0) } },
        { "second batch, no poll", [&] { update ({ b }); fire(); }, { warning (4), batch (3, 0) } },
        { "third batch, no poll", [&] { update ({ b }); fire(); }, { batch (3, 0) } },
        { "first poll", [&] { host->poll(); },
          { "ARA: host polls notifyModelUpdates (first call) - content-changed notifications can reach the host",
            "ARA: host polled -> delivered content-changed for 10 object(s)" } },
        { "poll with nothing pending", [&] { host->poll(); }, {} },
        { "batch after a poll", [&] { update ({ b }); fire(); }, { batch (3, 2) } },
        { "batch without a poll warns again", [&] { update ({ a }); fire(); }, { warning (3), batch (4, 2) } },
        { "once between two polls", [&] { update ({ a }); fire(); }, { batch (4, 2) } },
        { "modifications without regions", [&] { update ({ c }); fire(); }, {} },
        { "a batch of nothing", [&] { update ({}); fire(); }, {} },
    };
    for (const auto& s : steps)
    {
        SCOPED_TRACE (s.what);
        s.step();
        // Reading the lines also clears the log, so each step is compared with its own records
        // only.
        EXPECT_EQ (takeControllerLines(), s.lines);
    }
    EXPECT_EQ (dc().pollCount, 2);
    // The three batches with regions since the last poll: 3 + 4 + 4.
    EXPECT_EQ (dc().notifiedSincePoll, 11);
}

TEST_F (Notify, AHostWithoutModelUpdatesIsNamedInTheBatchLine)
{
    kplat::host::HostOptions o;
    o.modelUpdateController = false;
    build (o);
    update ({ b, c });
    fire();
    EXPECT_EQ (takeControllerLines(), (Lines { batch (3, 0, false) }));
    // Two modifications and the three regions of b; the log line above counts just the regions.
    EXPECT_EQ (dc().getPendingHostNotificationCount(), 5); // the framework still queues them
}

TEST_F (Notify, ASourceTheHostDestroysIsNotNotified)
{
    build();
    update ({ a, b });
    host->removeSource (a);
    // The set holds plain pointers, so the entry has to go with its source, before the timer
    // fires.
    EXPECT_EQ (dc().pendingSources, (std::set<ksm::ARAAudioSource*> { b }));
    takeLog();
    fire();
    // Only the 3 regions of b are left of the 7 that were waiting.
    EXPECT_EQ (takeControllerLines(), (Lines { batch (3, 0) }));
}
