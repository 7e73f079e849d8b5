// A track's stored results (ARA, live, ARA with attacks): capture, putting one
// back, switching what is shown; and the state before a pass with the way back
// to it after a stop.
#include "engine/AlignmentEngine.h"
#include "engine/ObjectRows.h"
#include "engine/StoredKinds.h"
#include "tests/engine/EngineFixture.h"
#include "tests/support/LogReader.h"

#include <gtest/gtest.h>

namespace
{
using Engine = ksm::AlignmentEngine;
using ksmtest::regionKey;
using ksmtest::trackKey;

/** One track "Kick" with one read object and its row, showing an ARA result of 12.5 samples. */
struct OneTrack
{
    // Member initialisers run before this body, so the keys are already set here. The 12.5 goes
    // into the track, its object and its row because the tests read each of the three separately.
    OneTrack()
    {
        // The tests count exact log lines, and the log lives outside the engine, so a new engine
        // alone would not empty it.
        ksmtest::clearLog();
        auto& t = e.tracks[track];
        t.name = "Kick";
        // Marks the track as having a result. Leaving this kind then captures it into slot 0; the
        // forced ARA test clears the flag and expects no capture.
        t.araResult = true;
        t.delay = 12.5;
        t.alignment.group = 0;
        t.alignment.grouped = true;

        auto& o = e.objects[region];
        o.region = region;
        o.track = track;
        o.name = "kick take";
        // Compared with the stored copy's hash when a result is put back by a switch; a different
        // value keeps the object out.
        o.contentHash = 0xAB;
        o.length = 48000;
        o.analysed = true;
        o.appliedDelay = 12.5;

        ksm::ObjectInfo row;
        row.region = region;
        row.name = "kick take";
        row.appliedDelay = 12.5;
        t.rows.push_back (row);
    }

    /** A live result of 20 samples in the live slot, heard over 0..48000, labelled. */
    void storeLive()
    {
        // The second index is the result kind: 0 is ARA, 1 live, 2 ARA with attacks.
        auto& slot = e.holds[track][1];
        // Starts as a copy of what is shown, so only the delays tell the stored result from the
        // current one. The row must exist already, since front() is used on it.
        slot.state = e.tracks.at (track);
        slot.state.delay = 20.0;
        slot.state.rows.front().appliedDelay = 20.0;
        slot.objects[region] = e.objects.at (region);
        slot.objects[region].appliedDelay = 20.0;
        slot.valid = true;
        slot.heard.add (0, 48000);
        slot.label = "live analysis";
    }

    ksm::TrackState& state() { return e.tracks.at (track); }

    Engine e;
    ksm::ARARegionSequence* track = trackKey (1);
    ksm::ARAPlaybackRegion* region = regionKey (1);
};

TEST (StoredResults, SwitchingKinds)
{
    OneTrack f;
    // The methods ending in Locked are called with this lock held. It is declared after the
    // fixture, so it is released before the engine owning the mutex is destroyed.
    const ksm::EngineScopedLock sl (f.e.stateLock);

    // The live slot has not been filled yet, so the unforced switch is refused, logs why and
    // leaves the kind at 0.
    EXPECT_FALSE (f.e.switchResultLocked (f.track, 1, false));
    EXPECT_EQ (ksmtest::logLinesStarting ("results: no stored live result for 'Kick'").size(), 1u);
    EXPECT_EQ (f.state().settings.resultKind, 0);
    EXPECT_FALSE (f.e.switchResultLocked (f.track, 2, false));
    EXPECT_EQ (ksmtest::logLinesStarting ("results: no stored ARA+attacks result for 'Kick'").size(), 1u);
    // Forcing does not help with a kind outside 0 to 2.
    for (const int kind : { -1, 3, 7 })
        EXPECT_FALSE (f.e.switchResultLocked (f.track, kind, true)) << kind << " is no kind";
    EXPECT_FALSE (f.e.switchResultLocked (trackKey (9), 0, true)) << "no such track";

    f.storeLive();
    // The switch first captures the shown ARA result into slot 0, then copies slot 1 over the
    // track, its object and its row, so 12.5 becomes 20 in all three.
    ASSERT_TRUE (f.e.switchResultLocked (f.track, 1, false));
    EXPECT_EQ (f.state().delay, 20.0);
    EXPECT_EQ (f.e.objects.at (f.region).appliedDelay, 20.0);
    EXPECT_EQ (f.state().rows.front().appliedDelay, 20.0);
    EXPECT_EQ (f.state().settings.resultKind, 1);
    EXPECT_TRUE (f.state().settings.storedResultOn);
    EXPECT_EQ (f.state().liveNote, "live analysis");
    EXPECT_EQ (ksmtest::logLinesStarting ("results: 'Kick' switched to the stored live result: 1/1 object filter(s), "
                                          "1 object row(s), 0 with a graph (held 0), shift 20.000 smp")
                   .size(),
               1u);
    // The ARA result shown before went into its slot.
    ASSERT_TRUE (f.e.holds[f.track][0].valid);
    EXPECT_EQ (f.e.holds[f.track][0].state.delay, 12.5);

    // Back to ARA and to live again: the live slot is captured anew but keeps its heard time and label.
    ASSERT_TRUE (f.e.switchResultLocked (f.track, 0, false));
    // 12.5 can only come from slot 0, which the first switch filled.
    EXPECT_EQ (f.state().delay, 12.5);
    EXPECT_TRUE (f.state().liveNote.isEmpty());
    EXPECT_FALSE (f.state().settings.storedResultOn);
    ASSERT_TRUE (f.e.switchResultLocked (f.track, 1, false));
    // Leaving live wrote slot 1 again from the track's state. The heard spans and the label sit
    // beside that state in the slot, so the capture has to carry them over.
    const auto& live = f.e.holds[f.track][1];
    EXPECT_EQ (live.heard.spans, (std::vector<std::pair<juce::int64, juce::int64>> { { 0, 48000 } }));
    EXPECT_EQ (live.label, "live analysis");

    // The kind already shown: put back without capturing first.
    f.state().delay = 99.0;
    // 99 is a marker. Had the switch captured first, the slot would now hold 99 and hand it back;
    // getting 20 shows the slot was left alone.
    ASSERT_TRUE (f.e.switchResultLocked (f.track, 1, false));
    EXPECT_EQ (f.state().delay, 20.0);
}

TEST (StoredResults, ForcedAraWithoutAStoredOneChangesOnlyTheKind)
{
    OneTrack f;
    const ksm::EngineScopedLock sl (f.e.stateLock);
    // Sets up by hand a track that shows live while having no result of its own, with slot 0 never
    // filled.
    f.state().settings.resultKind = 1;
    f.state().settings.storedResultOn = true;
    f.state().liveNote = "live analysis";
    f.state().araResult = false;

    // Forcing lets the switch succeed with nothing to put back: kind, flag and note are reset,
    // while the delay of 12.5 is not touched.
    ASSERT_TRUE (f.e.switchResultLocked (f.track, 0, true));
    EXPECT_EQ (f.state().settings.resultKind, 0);
    EXPECT_FALSE (f.state().settings.storedResultOn);
    EXPECT_TRUE (f.state().liveNote.isEmpty());
    EXPECT_EQ (f.state().delay, 12.5) << "the state stays";
    EXPECT_FALSE (f.e.holds[f.track][1].valid) << "nothing to capture without a result";
}

TEST (StoredResults, PuttingBackKeepsWhatTheUserAndTheDocumentOwn)
{
    OneTrack f;
    const ksm::EngineScopedLock sl (f.e.stateLock);
    f.storeLive();
    auto& slot = f.e.holds[f.track][1];
    // Each of these differs from the track's own value, so the checks below tell which side won:
    // name, trim 1 against 3, group 4 against 0.
    slot.state.name = "old name";
    slot.state.settings.handTrim = 1.0f;
    slot.state.alignment.group = 4;

    f.state().settings.handTrim = 3.0f;
    auto& o = f.e.objects.at (f.region);
    // Set after storeLive() copied the object, so the stored copy lacks the trim and the envelope.
    // A plain copy back would wipe them.
    o.objectTrimSet = true;
    o.objectTrim = -2.0f;
    o.peakEnvelope = { 0.5f };

    // Called directly, so nothing is captured first. The null text suppresses the log line, and
    // the last argument decides whether objects with changed audio are put back too.
    f.e.restoreHoldLocked (f.track, slot, nullptr, false);
    EXPECT_EQ (f.state().delay, 20.0) << "the stored result";
    EXPECT_EQ (f.state().name, "Kick");
    EXPECT_EQ (f.state().settings.handTrim, 3.0f);
    EXPECT_EQ (f.state().alignment.group, 0) << "the grouping stays";
    EXPECT_EQ (o.appliedDelay, 20.0);
    EXPECT_TRUE (o.objectTrimSet) << "an object's hand trim is the user's too";
    EXPECT_EQ (o.objectTrim, -2.0f);
    EXPECT_EQ (o.peakEnvelope, std::vector<float> { 0.5f });
    EXPECT_TRUE (ksmtest::logLinesStarting ("results: ").empty()) << "no text, no line";

    // Audio that changed is not put back by a switch, but is by the restore after a stop.
    o.contentHash = 0xCD;
    // Neither the stored 20 nor the original 12.5, so an object that was skipped can be
    // recognised.
    o.appliedDelay = 1.0;
    f.e.restoreHoldLocked (f.track, slot, "switched", false);
    EXPECT_EQ (o.appliedDelay, 1.0);
    EXPECT_EQ (ksmtest::logLinesStarting ("results: 'Kick' switched: 0/1 object filter(s)").size(), 1u);
    // With true the hash is not a condition, and it is put back along with the delay: 0xCD becomes
    // 0xAB again.
    f.e.restoreHoldLocked (f.track, slot, nullptr, true);
    EXPECT_EQ (o.appliedDelay, 20.0);
    EXPECT_EQ (o.contentHash, 0xABu);
}

TEST (StoredResults, RowSourceFindsGluedPiecesByNameAndStart)
{
    std::map<ksm::ARAPlaybackRegion*, ksm::EngineSource> objects;
    // Starts are given in seconds and stored as samples at 48000 per second, so 1.0 becomes 48000.
    auto add = [&] (int n, int track, const char* name, double startSeconds)
    {
        auto& o = objects[regionKey (n)];
        o.region = regionKey (n);
        o.track = trackKey (track);
        o.name = name;
        o.start = (juce::int64) (startSeconds * 48000.0);
    };
    add (1, 1, "Kick", 1.0);
    add (2, 1, "Snare", 2.0);
    // Same name and start as object 1, so only the track keeps the two apart.
    add (3, 2, "Kick", 1.0);

    ksm::ObjectInfo row;
    row.region = regionKey (2);
    // The row's name and start are still unset here, so the region alone has to find the object.
    EXPECT_EQ (ksm::araLive::rowSource (objects, trackKey (1), row, " · joined"), &objects[regionKey (2)]);

    row.region = nullptr;
    row.name = juce::String::fromUTF8 ("Kick · joined from 3");
    // Without a region, the name before the suffix ("Kick") and the start decide. 1.0005 s is 24
    // samples from the object's start and still matches; 1.002 s below is 96 samples away and does
    // not.
    row.start = 1.0005;
    EXPECT_EQ (ksm::araLive::rowSource (objects, trackKey (1), row, juce::String::fromUTF8 (" · joined")),
               &objects[regionKey (1)]);
    row.start = 1.002;
    EXPECT_EQ (ksm::araLive::rowSource (objects, trackKey (1), row, juce::String::fromUTF8 (" · joined")), nullptr);
    // The start fits exactly again, so the empty suffix alone causes the miss.
    row.start = 1.0;
    EXPECT_EQ (ksm::araLive::rowSource (objects, trackKey (1), row, {}), nullptr) << "no suffix, no base name";
}

//==============================================================================
/** Three tracks with results, ordered and with a pair matrix. */
struct ThreeTracks
{
    ThreeTracks()
    {
        ksmtest::clearLog();
        // Delays come out as 0, 10 and 20, with track 0 as the reference for the other two.
        for (int i = 0; i < 3; ++i)
        {
            auto* t = trackKey (i);
            auto& s = e.tracks[t];
            s.name = "T" + juce::String (i);
            s.index = i;
            s.araResult = true;
            s.delay = 10.0 * i;
            s.alignment.group = 0;
            s.alignment.grouped = true;
            s.alignment.isReference = i == 0;
            s.referenceName = i == 0 ? "" : "T0";
            auto& o = e.objects[regionKey (i)];
            o.region = regionKey (i);
            o.track = t;
            o.analysed = true;
            o.appliedDelay = 10.0 * i;
            e.trackOrder.push_back (t);
        }
        // Three tracks give 3 x 3 = 9 entries. Only entry 1 gets a lag, which marks this matrix
        // against a freshly assigned one.
        e.pairMatrix.assign (9, ksm::RobustResult {});
        e.pairMatrix[1].lag = 10.0;
    }

    /** What a pass does to every track before it is stopped. */
    void passChangesEverything()
    {
        // None of these values occurs in the fixture, so anything the restore misses shows up.
        for (auto& [t, s] : e.tracks)
        {
            s.delay = -1.0;
            s.alignment.group = 5;
            s.referenceName = "someone";
        }
        for (auto& [r, o] : e.objects)
            o.appliedDelay = -1.0;
        // The size stays 9 and only the marker lag is lost, so the checks have to look at the
        // content.
        e.pairMatrix.assign (9, ksm::RobustResult {});
    }

    Engine e;
};

TEST (PassState, AStopPutsTheResultBackAndKeepsTheUsersChanges)
{
    ThreeTracks f;
    const ksm::EngineScopedLock sl (f.e.stateLock);
    // Must be taken before the pass changes anything, as this is the state the stop returns to.
    const auto pre = f.e.capturePreLocked();
    f.passChangesEverything();
    auto& t1 = f.e.tracks.at (trackKey (1));
    // Set after the capture, like a user working during the pass, so the snapshot holds older
    // settings that must not win.
    t1.settings.handTrim = 4.0f;
    t1.settings.trackOff = true;
    f.e.tracks.at (trackKey (2)).settings.groupSetting = 1;

    f.e.restorePreLocked (pre, "analysis stopped by the user");
    for (int i = 0; i < 3; ++i)
    {
        const auto& s = f.e.tracks.at (trackKey (i));
        EXPECT_EQ (s.delay, 10.0 * i);
        EXPECT_EQ (s.alignment.group, 0);
        EXPECT_EQ (s.referenceName, i == 0 ? "" : "T0");
        EXPECT_EQ (f.e.objects.at (regionKey (i)).appliedDelay, 10.0 * i);
    }
    EXPECT_EQ (t1.settings.handTrim, 4.0f);
    EXPECT_TRUE (t1.settings.trackOff);
    EXPECT_EQ (f.e.tracks.at (trackKey (2)).settings.groupSetting, 1) << "the new group choice stays";
    // The restored group 0 predates the new group choice, so the restore requests a regroup
    // instead of deriving the groups itself.
    EXPECT_TRUE (f.e.regroupRequested) << "and is derived on the next turn";
    EXPECT_EQ (f.e.pairMatrix[1].lag, 10.0) << "the same tracks: the matrix goes back";
    EXPECT_EQ (ksmtest::logLinesStarting ("results: analysis stopped by the user -> every track back to its previous result").size(), 1u);
}

TEST (PassState, TheMatrixGoesBackOnlyForTheSameTracks)
{
    struct Case
    {
        const char* what;
        // Runs between the pass and the restore, changing the set of tracks the snapshot was taken
        // from.
        std::function<void (Engine&)> meanwhile;
        bool restored;
    };
    const Case cases[] = {
        { "nothing changed", [] (Engine&) {}, true },
        { "a track was added", [] (Engine& e) { e.tracks[trackKey (7)].name = "new"; }, false },
        { "a track went", [] (Engine& e) { e.tracks.erase (trackKey (2)); }, false },
        { "as many tracks, another set", [] (Engine& e)
          {
              // One out and one in leaves the count at three, so comparing sizes would not notice;
              // the tracks themselves must be compared.
              e.tracks.erase (trackKey (2));
              e.tracks[trackKey (7)].name = "new";
          },
          false },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        // A new fixture for each case gives a fresh engine and an empty log, which the last check
        // of the loop relies on.
        ThreeTracks f;
        const ksm::EngineScopedLock sl (f.e.stateLock);
        const auto pre = f.e.capturePreLocked();
        f.passChangesEverything();
        // Reversed so that the front element shows the outcome: track 0 if the captured order came
        // back, track 2 if it was left alone.
        f.e.trackOrder = { trackKey (2), trackKey (1), trackKey (0) };
        c.meanwhile (f.e);

        f.e.restorePreLocked (pre, nullptr);
        // Matrix and order go together: both return for the same set of tracks, otherwise both
        // stay as the pass left them, with the lag at its default 0.
        EXPECT_EQ (f.e.pairMatrix[1].lag, c.restored ? 10.0 : 0.0);
        EXPECT_EQ (f.e.trackOrder.front(), c.restored ? trackKey (0) : trackKey (2));
        if (f.e.tracks.count (trackKey (7)) != 0)
        {
            EXPECT_EQ (f.e.tracks.at (trackKey (7)).name, "new") << "a new track is not touched";
        }
        EXPECT_TRUE (ksmtest::logLinesStarting ("results: ").empty()) << "no reason, no line";
    }
}
} // namespace
