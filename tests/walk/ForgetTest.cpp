// What the host removes leaves the engine: objects, parked objects, tracks,
// and the removed tracks' places in the grouping's order and pair matrix.
#include "tests/walk/WalkFixture.h"

using namespace walktest;

namespace
{
/** Kick (k1, k2 of A), Snare (s1 of B) and Room (c1, c2, c3 of C), analysed,
    with the grouping listing all three tracks. */
struct Forget : Walk
{
    ara::AudioSource *a = nullptr, *b = nullptr, *c = nullptr;
    ara::RegionSequence *kick = nullptr, *snare = nullptr, *room = nullptr;
    ara::PlaybackRegion *k1 = nullptr, *k2 = nullptr, *s1 = nullptr, *c1 = nullptr, *c2 = nullptr, *c3 = nullptr;

    void SetUp() override
    {
        Walk::SetUp();
        a = source ("A", "a.wav");
        b = source ("B", "b.wav");
        c = source ("C", "c.wav");
        host->edit ([&] {
            kick = host->addTrack ("Kick");
            snare = host->addTrack ("Snare");
            room = host->addTrack ("Room");
            k1 = host->addRegion (kick, a, 0.0, 0.0, 1.0, juce::String ("k1"));
            k2 = host->addRegion (kick, a, 2.0, 2.0, 1.0, juce::String ("k2"));
            s1 = host->addRegion (snare, b, 0.0, 0.0, 1.0, juce::String ("s1"));
            c1 = host->addRegion (room, c, 0.0, 0.0, 1.0, juce::String ("c1"));
            c2 = host->addRegion (room, c, 1.0, 1.0, 1.0, juce::String ("c2"));
            c3 = host->addRegion (room, c, 2.0, 2.0, 1.0, juce::String ("c3"));
        });
        analyse();
        listInGrouping();
    }

    /** What applying the cached pairs leaves: every track in the order, and
        pair (i, j) of the matrix marked with the lag 10 i + j. */
    void listInGrouping()
    {
        auto& e = engine();
        e.applyCurrentPairsLocked (false);
        const auto n = e.trackOrder.size();
        ASSERT_EQ (e.pairMatrix.size(), n * n);
        for (size_t i = 0; i < n; ++i)
            for (size_t j = 0; j < n; ++j)
                e.pairMatrix[i * n + j].lag = 10.0 * (double) i + (double) j;
        takeLog();
    }

    /** The lag that marks pair (x, y) as listInGrouping left it. */
    double mark (ara::RegionSequence* x, ara::RegionSequence* y) const
    {
        const std::vector<ara::RegionSequence*> order { kick, snare, room };
        const auto pos = [&] (auto* t) { return (double) (std::find (order.begin(), order.end(), t) - order.begin()); };
        return 10.0 * pos (x) + pos (y);
    }

    /** The matrix as (row track, column track) → lag. */
    std::map<std::pair<ara::RegionSequence*, ara::RegionSequence*>, double> matrix() const
    {
        std::map<std::pair<ara::RegionSequence*, ara::RegionSequence*>, double> out;
        const auto& e = engine();
        const auto n = e.trackOrder.size();
        EXPECT_EQ (e.pairMatrix.size(), n * n);
        for (size_t i = 0; i < n && e.pairMatrix.size() == n * n; ++i)
            for (size_t j = 0; j < n; ++j)
                out[{ e.trackOrder[i], e.trackOrder[j] }] = e.pairMatrix[i * n + j].lag;
        return out;
    }

    /** Only the forget and prune lines. */
    static Lines forgetLines (const Lines& lines)
    {
        Lines out;
        for (const auto& l : lines)
            if (l.rfind ("object removed", 0) == 0 || l.rfind ("track removed", 0) == 0 || l.rfind ("pruned", 0) == 0)
                out.push_back (l);
        return out;
    }

    /** A window row as the regroup builds it. */
    static ksm::ObjectInfo row (const char* name, double start)
    {
        ksm::ObjectInfo r;
        r.name = name;
        r.start = start;
        return r;
    }
};
} // namespace

TEST_F (Forget, OneOfTwoObjectsLeavesTheTrackWithItsOtherRows)
{
    auto& e = engine();
    // k2 starts at 2.0 s; rows within 1 ms of it with its name stand for it.
    track (kick).rows = { row ("k1", 0.0), row ("k2", 1.9996), row ("k2", 2.0004), row ("k2", 2.002), row ("other", 2.0) };
    const auto orderBefore = e.trackOrder;
    const auto matrixBefore = matrix();
    e.cancelPendingUpdate();

    host->removeRegion (k2);

    EXPECT_EQ (forgetLines (takeLog()), Lines { "object removed by host" });
    EXPECT_EQ (e.objects.count (k2), 0u);
    EXPECT_EQ (track (kick).objectCount, 1);
    Lines rows;
    for (const auto& r : track (kick).rows)
        rows.push_back (r.name.toStdString() + "@" + juce::String (r.start, 4).toStdString());
    EXPECT_EQ (rows, (Lines { "k1@0.0000", "k2@2.0020", "other@2.0000" }));
    EXPECT_EQ (e.trackOrder, orderBefore);
    EXPECT_EQ (matrix(), matrixBefore);
    EXPECT_TRUE (e.isUpdatePending());
}

TEST_F (Forget, TheLastObjectOfAListedTrackTakesTheTrackOutOfTheGrouping)
{
    auto& e = engine();
    const struct { const char* what; ara::RegionSequence* gone; std::function<void()> remove; Lines lines; } cases[] = {
        { "the region through the host", snare, [&] { host->removeRegion (s1); },
          { "object removed by host (track removed)", "pruned removed track(s) from results; 2 remain" } },
        { "an audio source of three objects", room, [&] { e.forget (c); },
          { "object removed by host", "object removed by host", "object removed by host (track removed)",
            "pruned removed track(s) from results; 1 remain" } },
    };
    std::vector<ara::RegionSequence*> remaining { kick, snare, room };
    for (const auto& k : cases)
    {
        SCOPED_TRACE (k.what);
        auto* gone = k.gone;
        k.remove();
        EXPECT_EQ (forgetLines (takeLog()), k.lines);
        remaining.erase (std::find (remaining.begin(), remaining.end(), gone));
        EXPECT_EQ (e.trackOrder, remaining);
        for (const auto& [pair, lag] : matrix())
            EXPECT_EQ (lag, mark (pair.first, pair.second)); // the remaining pairs keep their measurements
        for (const auto& [region, o] : e.objects)
            EXPECT_NE (o.track, gone);
    }
}

TEST_F (Forget, ParkedObjectsGoWithTheirRegionOrTheirTrack)
{
    auto& e = engine();
    auto& ctl = dc();
    for (auto* r : { k1, k2, s1, c1, c2 })
        ctl.rendererRegion (r, true);
    walk(); // c3 has no renderer: parked
    ASSERT_EQ (e.objectsSeen.count (c3), 1u);
    takeLog();

    // A region that only has a parked record: it goes, nothing is logged.
    e.cancelPendingUpdate();
    e.forgetRegion (c3);
    EXPECT_EQ (e.objectsSeen.count (c3), 0u);
    EXPECT_EQ (forgetLines (takeLog()), Lines {});
    EXPECT_TRUE (e.isUpdatePending());

    // A track with parked objects: the parked records go with the counted ones.
    ctl.rendererRegion (c2, false);
    walk();
    ASSERT_EQ (e.objectsSeen.count (c2), 1u);
    takeLog();
    e.forgetTrack (room);
    EXPECT_EQ (forgetLines (takeLog()), (Lines { "track removed by host", "pruned removed track(s) from results; 2 remain" }));
    EXPECT_TRUE (e.objectsSeen.empty());
    EXPECT_EQ (e.objects.count (c1), 0u);
    EXPECT_EQ (e.tracks.count (room), 0u);

    // The engine has no record of these any more; the update still tells the host.
    for (const auto& [what, op] : std::vector<std::pair<const char*, std::function<void()>>> {
             { "region", [&] { e.forgetRegion (c1); } }, { "track", [&] { e.forgetTrack (room); } } })
    {
        SCOPED_TRACE (what);
        e.cancelPendingUpdate();
        op();
        EXPECT_EQ (forgetLines (takeLog()), Lines {});
        EXPECT_TRUE (e.isUpdatePending());
    }
}

TEST_F (Forget, AnAudioSourceWithoutObjectsChangesNothing)
{
    auto& e = engine();
    auto* unused = source ("D", "d.wav");
    takeLog();
    e.cancelPendingUpdate();
    const auto objects = e.objects.size();
    e.forget (unused);
    EXPECT_EQ (forgetLines (takeLog()), Lines {});
    EXPECT_FALSE (e.isUpdatePending());
    EXPECT_EQ (e.objects.size(), objects);
}

TEST_F (Forget, RemovingATrackThroughTheHostTakesEveryTraceOfIt)
{
    auto& e = engine();
    host->removeTrack (room);
    const auto lines = forgetLines (takeLog());
    EXPECT_EQ (lines, (Lines { "object removed by host", "object removed by host", "object removed by host (track removed)",
                               "pruned removed track(s) from results; 2 remain" }));
    EXPECT_EQ (e.tracks.count (room), 0u);
    EXPECT_EQ (e.trackOrder, (std::vector<ara::RegionSequence*> { kick, snare }));
    for (const auto& [region, o] : e.objects)
        EXPECT_NE (o.track, room);
}

TEST_F (Forget, PruneKeepsOrderAndMatrixUnlessATrackWent)
{
    auto& e = engine();
    const auto matrixBefore = matrix();
    const struct { const char* what; std::function<void()> state; size_t order; Lines lines; } cases[] = {
        { "every listed track known", [] {}, 3, {} },
        { "no tracks known any more", [&] { e.tracks.clear(); }, 0, { "pruned removed track(s) from results; 0 remain" } },
        { "nothing listed", [] {}, 0, {} },
    };
    for (const auto& k : cases)
    {
        SCOPED_TRACE (k.what);
        k.state();
        e.pruneLocked();
        EXPECT_EQ (forgetLines (takeLog()), k.lines);
        EXPECT_EQ (e.trackOrder.size(), k.order);
        EXPECT_EQ (e.pairMatrix.size(), k.order * k.order);
        if (k.order == 3)
        {
            EXPECT_EQ (matrix(), matrixBefore);
        }
    }
}
