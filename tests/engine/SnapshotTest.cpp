/*
 * Checks the copy of the engine's state that snapshot() hands to a reader: a status and the tracks
 * in display order. The tests write tracks, objects and sessions straight into a bare engine, take
 * a snapshot and compare. Temporary rows and waiting trims are worked into the copy while the
 * engine's own records stay as they were. When stateLock is held elsewhere, the call falls back on
 * the previous copy, so an earlier call must have succeeded. The comparison of names and the
 * thinning of curves are also tested on their own.
 */
#include "engine/Snapshot.h"
#include "tests/engine/EngineFixture.h"

#include <gtest/gtest.h>

namespace
{
using Engine = ksm::AlignmentEngine;
using ksmtest::regionKey;
using ksmtest::trackKey;

// The reference stays good while further tracks are added, since e.tracks is a std::map; the tests
// rely on this when they hold several at once.
ksm::TrackState& addTrack (Engine& e, int n, const juce::String& name, int index)
{
    auto& t = e.tracks[trackKey (n)];
    t.name = name;
    t.index = index;
    t.objectCount = 1;
    return t;
}

// `start` and the length count samples, so the fixed 48000 is one second at 48 kHz. The track need
// not exist: the key alone ties an object to it.
Engine::Source& addObject (Engine& e, int n, int track, juce::int64 start, const juce::String& name = "obj")
{
    auto& o = e.objects[regionKey (n)];
    o.region = regionKey (n);
    o.track = trackKey (track);
    o.start = start;
    o.length = 48000;
    o.name = name;
    return o;
}

std::vector<juce::String> names (const std::vector<Engine::TrackEntry>& v)
{
    std::vector<juce::String> out;
    for (const auto& [seq, t] : v)
        out.push_back (t.name);
    return out;
}

TEST (Snapshot, WindowOrderOfTracks)
{
    Engine e;
    addTrack (e, 1, "track 10", 3);
    addTrack (e, 2, "Track 2", 3);
    addTrack (e, 3, "Zed", 1);
    addTrack (e, 4, "track 9", 3);

    Engine::Status st;
    std::vector<Engine::TrackEntry> v;
    ASSERT_TRUE (e.snapshot (st, v));
    // The index decides first, which puts Zed (1) on top. The three tracks with index 3 follow by
    // name, with case ignored and their numbers read as 2, 9 and 10; plain text order would put 10
    // before 9.
    EXPECT_EQ (names (v), (std::vector<juce::String> { "Zed", "Track 2", "track 9", "track 10" }));
    EXPECT_FALSE (st.noResult);
}

TEST (Snapshot, NaturalOrderOfNames)
{
    struct Case { const char* a; const char* b; int sign; };
    // Runs of digits compare as numbers, so 99 comes before 100 and 007 equals 7. Capitals,
    // leading blanks and repeated blanks make no difference, and a name that is the beginning of
    // another comes first.
    const Case cases[] = {
        { "Track 2", "track 10", -1 },
        { "track 10", "Track 2", 1 },
        { "KICK", "kick", 0 },
        { "take 007", "take 7", 0 },
        { "take 007", "take 8", -1 },
        { "Room  L", "Room L", 0 },
        { "  Room", "Room", 0 },
        { "Room", "Room L", -1 },
        { "a1b2", "a1b10", -1 },
        { "", "a", -1 },
        { "99", "100", -1 },
    };
    for (const auto& c : cases)
    {
        const int r = ksm::naturalCompare (c.a, c.b);
        EXPECT_EQ ((r > 0) - (r < 0), c.sign) << c.a << " vs " << c.b;
    }
}

TEST (Snapshot, StatusCountsAndAnEmptyDocument)
{
    Engine e;
    Engine::Status st;
    // A stale entry to start with, so the empty list afterwards shows that the call replaces what
    // it is given.
    std::vector<Engine::TrackEntry> v { { trackKey (5), {} } };
    ASSERT_TRUE (e.snapshot (st, v));
    EXPECT_TRUE (st.noResult) << "no track";
    EXPECT_TRUE (v.empty());

    auto& a = addTrack (e, 1, "A", 0);
    a.settings.removedFromWindow = true;
    auto& b = addTrack (e, 2, "B", 1);
    b.rereadPending = true;
    e.statusText = "busy here";
    e.overallProgress = 0.25;
    e.passRunning = true;
    e.analysedOnce = true;
    e.documentGrown = true;
    e.audioWaitTimeout = true;

    ASSERT_TRUE (e.snapshot (st, v));
    EXPECT_EQ (st.removedTracks, 1);
    EXPECT_EQ (st.rereadTracks, 1);
    EXPECT_FALSE (st.noResult);
    EXPECT_TRUE (st.busy);
    EXPECT_TRUE (st.updateRunning);
    EXPECT_TRUE (st.updateOffered);
    EXPECT_TRUE (st.waitingForAudio);
    EXPECT_EQ (st.statusText, "busy here");
    EXPECT_EQ (st.progress, 0.25);
}

TEST (Snapshot, PendingTrimIsVisibleFreshAndFromTheCache)
{
    Engine e;
    addTrack (e, 1, "Snare", 0).settings.handTrim = 1.0f;
    {
        // The waiting trims have a lock of their own, so snapshot() can still read them while
        // stateLock is held.
        const ksm::EngineScopedLock pl (e.pendingTrimLock);
        e.pendingTrackTrims[trackKey (1)] = 12.5f;
    }

    Engine::Status st;
    std::vector<Engine::TrackEntry> v;
    ASSERT_TRUE (e.snapshot (st, v));
    ASSERT_EQ (v.size(), 1u);
    EXPECT_EQ (v[0].second.settings.handTrim, 12.5f);
    EXPECT_EQ (e.tracks[trackKey (1)].settings.handTrim, 1.0f) << "only the copy shows it";

    {
        const ksm::EngineScopedLock pl (e.pendingTrimLock);
        e.pendingTrackTrims[trackKey (1)] = -3.0f;
    }
    e.overallProgress = 0.6;
    e.analysing = true;
    e.tracks[trackKey (1)].name = "changed meanwhile";

    // From here on snapshot() cannot get stateLock and answers from its earlier copy. The new name
    // must stay hidden, while the new trim and progress show through.
    ksmtest::LockHolder busy (e.stateLock);
    Engine::Status cached;
    std::vector<Engine::TrackEntry> fromCache;
    ASSERT_TRUE (e.snapshot (cached, fromCache));
    ASSERT_EQ (fromCache.size(), 1u);
    EXPECT_EQ (fromCache[0].second.name, "Snare") << "the previous state";
    EXPECT_EQ (fromCache[0].second.settings.handTrim, -3.0f) << "with the trim that waits now";
    EXPECT_EQ (cached.progress, 0.6) << "and a fresh progress";
    EXPECT_TRUE (cached.busy);
}

TEST (Snapshot, FirstCallWhileBusyLeavesTheArgumentsAlone)
{
    Engine e;
    addTrack (e, 1, "Snare", 0);
    ksmtest::LockHolder busy (e.stateLock);

    Engine::Status st;
    st.statusText = "mine";
    // Track 7 is unknown to the engine; finding it again shows that the list was not cleared
    // before the call gave up.
    std::vector<Engine::TrackEntry> v { { trackKey (7), {} } };
    EXPECT_FALSE (e.snapshot (st, v));
    EXPECT_EQ (st.statusText, "mine");
    ASSERT_EQ (v.size(), 1u);
    EXPECT_EQ (v[0].first, trackKey (7));
}

TEST (Snapshot, TemporaryRowsWhileAPassReadsEveryObject)
{
    Engine e;
    auto& t = addTrack (e, 1, "Kick", 0);
    t.stereoCount = 1;
    // The later object is added first, so rows in time order prove a sort by start.
    addObject (e, 1, 1, 96000, "second");
    addObject (e, 2, 1, 0, "first");
    addObject (e, 3, 2, 0, "other track");
    e.passRunning = true;
    e.waitingObjects = { regionKey (1), regionKey (2) };

    Engine::Status st;
    std::vector<Engine::TrackEntry> v;
    ASSERT_TRUE (e.snapshot (st, v));
    ASSERT_EQ (v.size(), 1u);
    const auto& copy = v[0].second;
    ASSERT_EQ (copy.rows.size(), 2u);
    EXPECT_EQ (copy.rows[0].name, "first");
    EXPECT_EQ (copy.rows[1].name, "second");
    EXPECT_DOUBLE_EQ (copy.rows[1].start, 2.0);
    EXPECT_TRUE (copy.rows[0].pending && copy.rows[1].pending);
    EXPECT_EQ (copy.objectCount, 2);
    EXPECT_EQ (copy.progress, 0.0) << "no progress record yet";
    EXPECT_EQ (copy.progressB, 0.0);
    EXPECT_EQ (copy.stage, 1);
    EXPECT_TRUE (e.tracks[trackKey (1)].rows.empty()) << "the engine's record is untouched";

    // With a progress record and the track being read.
    {
        const ksm::EngineScopedLock gl (e.progressLock);
        e.stageLo = 0.0;
        e.stageHi = 0.5;
        auto& rec = e.trackProgress[trackKey (1)];
        rec.weight = 2.0;
        rec.done = 1.0;
        rec.unitsTotal = 4.0;
        rec.unitsDone = 1.0;
        e.loadingTrack = trackKey (1);
    }
    ASSERT_TRUE (e.snapshot (st, v));
    // The stage covers 0.0 to 0.5 of the bar and 1.0 of a weight of 2.0 is done: 0.0 + 0.5 * 0.5 =
    // 0.25. The second figure comes by another way, as 1.0 of 4.0 units.
    EXPECT_DOUBLE_EQ (v[0].second.progress, 0.25);
    EXPECT_DOUBLE_EQ (v[0].second.progressB, 0.25);
    EXPECT_EQ (v[0].second.stage, 2);

    // A later stage that would show less keeps the peak.
    {
        const ksm::EngineScopedLock gl (e.progressLock);
        // This alone would give 0.5 * 0.2 / 2.0 = 0.05, so the 0.25 expected below is the peak
        // remembered from the calls before.
        e.trackProgress[trackKey (1)].done = 0.2;
    }
    ASSERT_TRUE (e.snapshot (st, v));
    EXPECT_DOUBLE_EQ (v[0].second.progress, 0.25);
}

TEST (Snapshot, LiveFiguresAndStoredResults)
{
    Engine e;
    addTrack (e, 1, "Listening", 0).sampleRate = 48000.0;
    addTrack (e, 2, "Heard before", 1).araResult = true;
    addTrack (e, 3, "Stored", 2).settings.resultKind = 1;
    addTrack (e, 4, "Plain", 3).araResult = false;

    auto sess = std::make_shared<Engine::LiveSess>();
    sess->listenState = 1;
    sess->insideFile = true;
    sess->denseHeard = 3;
    sess->candidateWindows.resize (7);
    sess->heardSeconds = 15.0;
    sess->totalSeconds = 60.0;
    sess->heardRatio = 0.25;
    sess->settleState = 2;
    sess->heard.add (0, 48000 * 15);
    e.liveSessions[trackKey (1)] = sess;

    auto& mask = e.heardMasks[trackKey (2)];
    // The mask takes a start and a length in samples: 2 s from 1 s on and 1 s from 10 s on, which
    // makes the 3.0 s and the two spans expected below.
    mask.add (48000, 96000);
    mask.add (480000, 48000);

    auto& slots = e.holds[trackKey (3)];
    slots[1].valid = true;

    Engine::Status st;
    std::vector<Engine::TrackEntry> v;
    ASSERT_TRUE (e.snapshot (st, v));
    ASSERT_EQ (v.size(), 4u);

    const auto& listening = v[0].second;
    EXPECT_EQ (listening.liveState, 1);
    EXPECT_TRUE (listening.liveLrFlag);
    EXPECT_EQ (listening.liveDenseWindows, 3);
    EXPECT_EQ (listening.liveSpans, 7);
    EXPECT_EQ (listening.liveSettle, 2);
    EXPECT_EQ (listening.progress, 0.25);
    EXPECT_TRUE (listening.heardPartial);
    EXPECT_EQ (listening.heardSpans, (std::vector<std::pair<double, double>> { { 0.0, 15.0 } }));

    const auto& before = v[1].second;
    EXPECT_EQ (before.liveState, 0);
    EXPECT_TRUE (before.heardPartial);
    EXPECT_DOUBLE_EQ (before.heardSeconds, 3.0);
    EXPECT_EQ (before.heardSpans.size(), 2u);
    EXPECT_TRUE (before.holdAra) << "the ARA kind follows the track's own result";

    const auto& stored = v[2].second;
    EXPECT_FALSE (stored.holdAra);
    EXPECT_TRUE (stored.holdLive);
    EXPECT_FALSE (stored.holdAttacks);

    EXPECT_FALSE (v[3].second.holdAra) << "no result of its own";
    EXPECT_FALSE (v[3].second.heardPartial);
}

TEST (Snapshot, PackCurve)
{
    auto curveOf = [] (size_t n)
    {
        ksm::DelayCurve c;
        for (size_t i = 0; i < n; ++i)
        {
            c.times.push_back (480.0 * (double) i);
            c.delays.push_back (1.0 + 0.001 * (double) i);
        }
        return c;
    };

    std::vector<float> t, d;
    const auto big = curveOf (10000);
    Engine::packCurve (&big, 48000.0, 1.0, t, d);
    // Of 10000 knots every third is kept, 0, 3 and so on to 9999, which is 3334; the last is then
    // added again, making 3335. A step of 2 would leave 5000, more than the 4096 that pass whole
    // below.
    ASSERT_EQ (t.size(), 3335u);
    ASSERT_EQ (d.size(), 3335u);
    EXPECT_FLOAT_EQ (t[1], (float) (3 * 480.0 / 48000.0));
    EXPECT_FLOAT_EQ (t[3333], (float) (9999 * 480.0 / 48000.0));
    EXPECT_FLOAT_EQ (t[3334], t[3333]) << "the last knot once more";
    // Knot 3 has the delay 1.003, and the base 1.0 given to the call is subtracted.
    EXPECT_FLOAT_EQ (d[1], 0.003f);

    const auto exact = curveOf (4096);
    Engine::packCurve (&exact, 48000.0, 0.0, t, d);
    EXPECT_EQ (t.size(), 4096u);
    EXPECT_FLOAT_EQ (t.back(), (float) (4095 * 480.0 / 48000.0));

    // Without a sample rate no times can be formed; both lists come back empty although they held
    // 4096 points.
    Engine::packCurve (&exact, 0.0, 0.0, t, d);
    EXPECT_TRUE (t.empty() && d.empty());

    auto uneven = curveOf (5);
    uneven.delays.resize (3);
    Engine::packCurve (&uneven, 1.0, 0.0, t, d);
    EXPECT_EQ (t.size(), 3u) << "the shorter of the two lists";
}
} // namespace
