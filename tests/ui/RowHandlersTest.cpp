// What the rows' callbacks do: trims that keep their target through a burst
// and never wait, group bypass, folding, the spectrum switch of a track and of
// its L/R rows, object clicks, apply-to-all, time views and the graph
// following the wheel.
#include "tests/ui/RowsFixture.h"

#include "tests/support/TestSupport.h"

#include <thread>

namespace
{
using namespace ksmtest::rows;
using ksmtest::window::key;
using ksmtest::window::records;
using ksmtest::window::snapshotTick;

// Copies the settings out while the state lock is held, so a test can compare fields after the
// lock is gone. It takes the lock itself, so a poll built on it leaves the engine thread room to
// run between two reads.
ksm::TrackSettings settingsOf (ksm::AlignmentEngine& e, ksm::ARARegionSequence* track)
{
    const ksm::EngineScopedLock sl (e.stateLock);
    return e.tracks.at (track).settings;
}

/** A window whose rows come from the engine's own snapshot. */
struct EngineRows : ListWindow
{
    // By default there are three tracks with one mono object each. The regroup sits in its own
    // block so that the state lock is released before the first tick asks the engine for a
    // snapshot.
    explicit EngineRows (int tracks = 3, int objects = 1, int channels = 1) : ListWindow (tracks, objects, channels)
    {
        {
            // A regroup from no pairs decides every track and gives it its object rows.
            const ksm::EngineScopedLock sl (engine().stateLock);
            engine().applyCurrentPairsLocked (true);
        }
        EXPECT_TRUE (ksmtest::window::freshTick (w));
        EXPECT_FALSE (w.analysisShown);
    }

    // The index counts rows of this type alone, not positions in the whole list, and nothing
    // checks its range here. The row is looked up anew at each call, so a test that holds the
    // reference relies on updates keeping the row.
    ksm::TrackRow& row (size_t t) { return *rowsOf<ksm::TrackRow> (w)[t]; }
    ksm::ObjectStrip& strip (size_t t) { return *rowsOf<ksm::ObjectStrip> (w)[t]; }
};
} // namespace

TEST (TrimHandler, ABurstOfWheelStepsKeepsOneTargetThoughTheHostSelectionChanges)
{
    EngineRows er (3, 2);
    auto& row = er.row (0);
    auto* first = er.regionOf (0, 0);
    auto* second = er.regionOf (0, 1);
    // Selecting in the host sets the row's wheel target at once, with no tick in between.
    er.host.select ({ first }, {});
    EXPECT_EQ (row.wheelTarget, first);

    ksmtest::clearLog();
    // The first step chooses the target. The next two follow at 100 and 200 ms, after the host
    // selection has moved to the second object, and must still go to the first.
    row.onTrim (1.0f);
    er.clock.clock.advance (100);
    er.host.select ({ second }, {});
    row.onTrim (2.0f);
    er.clock.clock.advance (100);
    row.onTrim (3.0f);
    // At once, or on the engine's next turn when its refit held the state.
    auto trimOf = [&] (int o) {
        // The lock is taken for each poll and dropped again, otherwise the engine thread could
        // never apply the trim being waited for. The result -1 means the object has no trim of its
        // own; it can't be mistaken for a step, as the steps sent are 1 to 4.
        const ksm::EngineScopedLock sl (er.engine().stateLock);
        const auto& source = er.object (0, o);
        return source.objectTrimSet ? source.objectTrim : -1.0f;
    };
    // Waiting for the last value, 3, comes before the look at the other object, so a burst that
    // had gone astray has had time to land there.
    EXPECT_TRUE (ksmtest::waitUntil ([&] { return trimOf (0) == 3.0f; }, 20000));
    EXPECT_EQ (trimOf (1), -1.0f) << "the second selection did not take the burst";
    const auto lines = records ("wheel: source ");
    // Three steps give a single line, because the source is logged when a target is chosen and not
    // for every step.
    ASSERT_EQ (lines.size(), 1u);
    EXPECT_NE (lines[0].find ("wheel: source host selection, cursor -1.000 s -> object 1 '"), std::string::npos) << lines[0];
    EXPECT_EQ (ksm::gTrimKey, er.tracks[0]);
    EXPECT_EQ (ksm::gTrimObj, first);
    EXPECT_FLOAT_EQ (ksm::gTrimLive, 3.0f);

    // Gaps of 100 ms stayed inside the burst and one of 800 ms ends it. The exact limit between
    // the two is not pinned here.
    er.clock.clock.advance (800); // the burst is over: the next step chooses again
    row.onTrim (4.0f);
    ASSERT_EQ (records ("wheel: source ").size(), 2u);
    // The host selection has been on the second object since the middle of the burst, and the new
    // choice picks it up now. Log numbers start at 1, so object index 1 reads as "object 2".
    EXPECT_NE (records ("wheel: source ").back().find ("-> object 2 '"), std::string::npos);
    EXPECT_TRUE (ksmtest::waitUntil ([&] { return trimOf (1) == 4.0f; }, 20000));
    // The first object keeps the last value of its burst; a new target does not undo the old one.
    EXPECT_EQ (trimOf (0), 3.0f);
}

TEST (TrimHandler, ATrimWhileTheStateIsBusyNeverWaitsAndIsAppliedOnTheEnginesNextTurn)
{
    EngineRows er;
    auto& engine = er.engine();
    auto& row = er.row (0);
    auto* track = er.tracks[0];
    ASSERT_EQ (row.wheelTarget, nullptr) << "one object: the wheel moves the whole track";
    // The engine thread's turn would take the pending trim while the helper holds the
    // state: this test plays that turn itself.
    engine.stopThread (10000);

    // These flags are the handshake between the two threads: the helper sets held once it owns the
    // lock, the test sets release to let it go, and gaveUp records that the cap ran out first.
    std::atomic<bool> held { false }, release { false }, gaveUp { false };
    // The lock has to be held by another thread, so that the trim meets a state lock its own
    // thread does not own.
    std::thread helper ([&] {
        const ksm::EngineScopedLock sl (engine.stateLock);
        held = true;
        // Lets go by itself after a generous cap, so a trim that waited shows as a failure, not a hang.
        gaveUp = ! ksmtest::waitUntil ([&] { return release.load(); }, 20000);
    });
    // Without this wait the trim could run before the helper has the lock and be applied directly,
    // and the busy path would not be tested.
    ASSERT_TRUE (ksmtest::waitUntil ([&] { return held.load(); }, 20000));

    row.delayTablo.applyTrim (5.0);
    EXPECT_FALSE (gaveUp.load()) << "the trim returned while the lock was still held";
    {
        // Waiting trims have a lock of their own, which can be taken while the helper still holds
        // the state.
        const ksm::EngineScopedLock pl (engine.pendingTrimLock);
        ASSERT_EQ (engine.pendingTrackTrims.count (track), 1u);
        EXPECT_FLOAT_EQ (engine.pendingTrackTrims.at (track), 5.0f);
    }
    snapshotTick (er.w); // the cached snapshot, with the waiting trim laid over it
    EXPECT_DOUBLE_EQ (er.row (0).delayTablo.trim, 5.0) << "the readout shows what was sent";
    // A second trim during the same wait overwrites the entry for this track instead of queueing
    // behind it, so the engine will apply 6 and never see 5.
    row.delayTablo.applyTrim (6.0);
    {
        const ksm::EngineScopedLock pl (engine.pendingTrimLock);
        EXPECT_FLOAT_EQ (engine.pendingTrackTrims.at (track), 6.0f) << "the newer value replaces the older";
    }

    // The release must come before the join, or the join would sit out the helper's 20 second cap.
    // The join in turn comes before the pending trims are applied, so that the state is free by
    // then.
    release = true;
    helper.join();
    engine.applyPendingTrims(); // what the engine thread does at the start of its turn
    ASSERT_EQ (settingsOf (engine, track).handTrim, 6.0f);
    // This tick has to succeed, unlike the one made under the held lock: it brings the applied
    // value back from the engine, and that ends the live trim kept in the globals.
    ASSERT_TRUE (snapshotTick (er.w));
    EXPECT_EQ (ksm::gTrimKey, nullptr) << "the snapshot reported the trim";

    ksmtest::clearLog();
    row.onTrim (7.0f);
    EXPECT_TRUE (ksmtest::waitUntil ([&] { return settingsOf (engine, track).handTrim == 7.0f; }, 20000));
    // The old value in the line is 6.000, the trim the engine had really applied.
    EXPECT_EQ (records ("trim 'Track 1': 6.000 -> 7.000 smp").size(), 1u);
}

TEST (BypassHandler, AGroupedTrackSwitchesItsWholeGroupAndALoneTrackItself)
{
    EngineRows er;
    auto& engine = er.engine();
    {
        const ksm::EngineScopedLock sl (engine.stateLock);
        for (size_t t = 0; t < 3; ++t)
        {
            // The grouping is written straight into the engine: tracks 0 and 1 share group 0,
            // while track 2 has a group number but is not marked as grouped.
            auto& a = engine.tracks.at (er.tracks[t]).alignment;
            a.grouped = t < 2;
            a.group = t < 2 ? 0 : 1;
        }
    }
    const auto undoSteps = engine.undoStack.size();
    const struct
    {
        size_t row;
        bool off;
        // The state of all three tracks after the step. The steps build on each other: the first
        // switches off tracks 0 and 1, the second adds track 2, and the third, pressed on the
        // other member of group 0, brings 0 and 1 back and leaves 2 off.
        std::array<bool, 3> trackOff;
        const char* line;
    } steps[] = {
        { 0, true, { true, true, false }, "user: group bypass on ('Track 1' group 0, grouping unchanged)" },
        { 2, true, { true, true, true }, "user: group bypass on ('Track 3' group 1, grouping unchanged)" },
        { 1, false, { false, false, true }, "user: group bypass off ('Track 2' group 0, grouping unchanged)" },
    };
    for (const auto& s : steps)
    {
        ksmtest::clearLog();
        er.w.bypassChanged (er.tracks[s.row], s.off);
        for (size_t t = 0; t < 3; ++t)
            EXPECT_EQ (settingsOf (engine, er.tracks[t]).trackOff, s.trackOff[t]) << s.line << " track " << t;
        // One press writes one line, however many tracks it switched.
        EXPECT_EQ (records (s.line).size(), 1u);
    }
    EXPECT_EQ (engine.undoStack.size(), undoSteps) << "no undo step";
    const ksm::EngineScopedLock sl (engine.stateLock);
    EXPECT_TRUE (engine.tracks.at (er.tracks[0]).alignment.grouped) << "grouping unchanged";

    ksmtest::clearLog();
    er.w.bypassChanged (key (77), true);
    EXPECT_TRUE (records ("user: group bypass").empty()) << "an unknown track changes nothing";
}

TEST (ExpandHandler, FoldedOpensEverythingGraphsClosedOpensTheGraphsOpenFolds)
{
    ListWindow lw;
    lw.show ({ decided (1, "Kick") });
    auto& row = *rowsOf<ksm::TrackRow> (lw.w)[0];
    const struct
    {
        // The first pair is the state before the press, the second the state after it. A folded
        // track opens together with its graphs whatever the second flag says. An unfolded one
        // opens closed graphs first, and folds when they are already open.
        bool folded, closed, foldedAfter, closedAfter;
    } cases[] = { { true, true, false, false }, { true, false, false, false }, { false, true, false, false }, { false, false, true, false } };
    for (const auto& c : cases)
    {
        lw.w.foldedTracks.clear();
        lw.w.graphsClosed.clear();
        if (c.folded)
            lw.w.foldedTracks.insert (key (1));
        if (c.closed)
            lw.w.graphsClosed.insert (key (1));
        // All three flags are cleared before the press, so finding them set afterwards proves that
        // this press set them and not the case before.
        lw.w.rowsAnimating = lw.w.refreshNow = lw.w.keepScroll = false;
        row.onExpand();
        EXPECT_EQ (lw.w.foldedTracks.count (key (1)) != 0, c.foldedAfter) << c.folded << c.closed;
        EXPECT_EQ (lw.w.graphsClosed.count (key (1)) != 0, c.closedAfter) << c.folded << c.closed;
        EXPECT_TRUE (lw.w.rowsAnimating && lw.w.refreshNow && lw.w.keepScroll);
        EXPECT_EQ (lw.w.anchorTrack, key (1));
        // An exact comparison works because the window runs on a manual clock: no time passes
        // between the handler's reading and this one. The anchor holds for 1.5 seconds.
        EXPECT_DOUBLE_EQ (lw.w.anchorUntil, kplat::sys::nowMsHiRes() + 1500.0);
    }
}

TEST (SpectrumHandler, TheRowButtonAndTheLeftRightButtonSwitchTheTracksCorrection)
{
    EngineRows er (1, 1, 2);
    auto& engine = er.engine();
    auto* track = er.tracks[0];
    // One stereo track gives a track row, two L/R rows, four graphs of kinds 0 to 3 and an object
    // strip. The indices into specs below rely on this order.
    ASSERT_EQ (kinds (er.w), "TLL0123O");
    auto specs = rowsOf<ksm::SpecRow> (er.w);
    // Target and amount are both set, so the graph counts as fully open with no movement left. The
    // closing animation must then start from 1.
    specs[2]->openTarget = specs[2]->openAmount = 1.0f; // a dynamics graph that was open

    er.row (0).spectrumAction();
    ksmtest::window::drain (er.w);
    auto s = settingsOf (engine, track);
    EXPECT_TRUE (s.spectralOff);
    EXPECT_FALSE (s.dynamicShift);
    EXPECT_TRUE (er.row (0).track.settings.spectralOff) << "the row's copy follows at once";
    for (int kind : { 0, 1 })
    {
        EXPECT_TRUE (specs[(size_t) kind]->track.settings.spectralOff);
        EXPECT_EQ (specs[(size_t) kind]->activeTarget, 0.0f);
    }
    EXPECT_EQ (specs[2]->openTarget, 0.0f) << "the open dynamics graph closes";
    EXPECT_EQ (specs[2]->openFrom, 1.0f);
    EXPECT_TRUE (er.w.rowsAnimating);

    // Both L/R rows' switches do what the row's own button does.
    for (auto* lr : rowsOf<ksm::LRRow> (er.w))
    {
        // The track enters the loop switched off by the row's button. The first L/R row therefore
        // turns the correction on and the graph's target goes to 1; the second turns it off and
        // the target returns to 0.
        const bool before = settingsOf (engine, track).spectralOff;
        lr->onSpectrumClick();
        ksmtest::window::drain (er.w);
        EXPECT_EQ (settingsOf (engine, track).spectralOff, ! before) << lr->channel;
        EXPECT_EQ (specs[0]->activeTarget, before ? 1.0f : 0.0f);
    }
}

TEST (ObjectClick, TheClickedObjectBecomesTheTracksShownObjectAndWheelTarget)
{
    EngineRows er (3, 2);
    // The log line checked at the end is expected in English, so the language is fixed for the
    // scope.
    const ksmtest::window::ScopedLanguage english (true);
    auto* second = er.regionOf (0, 1);
    auto& row = er.row (0);
    // The hold is a time in seconds while the clock gives milliseconds. This one lies ten seconds
    // ahead, so it cannot have run out by itself when the test finds it cleared.
    row.trimHold = kplat::sys::nowMsHiRes() * 0.001 + 10.0;
    ksmtest::clearLog();
    er.strip (0).onObjectClick (second, 0.3);

    auto* track = er.tracks[0];
    EXPECT_EQ (er.w.shownObjects[track], second);
    EXPECT_DOUBLE_EQ (er.w.clickTimes[track], 0.3);
    const auto& click = ksm::gClickSel[track];
    EXPECT_DOUBLE_EQ (click.timeSec, 0.3);
    EXPECT_EQ (click.object, second);
    EXPECT_DOUBLE_EQ (click.stampMs, kplat::sys::nowMsHiRes());
    EXPECT_EQ (row.trimHold, 0.0) << "a click lets the wheel choose again";
    EXPECT_EQ (row.wheelTarget, second);
    EXPECT_EQ (row.heldKind, 2);
    // This row is a graph and hides the track row of the same name outside the loop.
    for (auto* row : rowsOf<ksm::SpecRow> (er.w))
        if (row->trackKey == track)
        {
            EXPECT_EQ (row->shownObjectId, second);
        }
    EXPECT_EQ (er.strip (0).shownObjectId, second);
    // The neighbouring track's strip is untouched, as the choice is kept per track.
    EXPECT_EQ (er.strip (1).shownObjectId, nullptr);
    EXPECT_EQ (records ("ui: object selected on a track -> graph shows none").size(), 1u) << "no graph has data yet";
}

TEST (ApplyToAll, AnObjectsCorrectionGoesToTheTracksOtherObjectsOnly)
{
    {
        // Three calls that must do nothing: a track with a single object, no object at all, and an
        // object that belongs to a different track than the strip.
        EngineRows single;
        ksmtest::clearLog();
        single.strip (0).onApplyToAll (single.regionOf (0, 0));
        single.strip (0).onApplyToAll (nullptr);
        single.strip (0).onApplyToAll (single.regionOf (1, 0)); // another track's object
        EXPECT_TRUE (records ("applied to all").empty());
        // No language is fixed in this block, so both wordings of the line are ruled out.
        EXPECT_TRUE (records ("применены ко всем").empty());
    }

    EngineRows er (3, 3);
    auto& engine = er.engine();
    {
        const ksm::EngineScopedLock sl (engine.stateLock);
        auto& from = er.object (0, 0);
        // The four values are unlike what the other objects hold, so a field left out of the copy
        // shows up below.
        from.appliedDelay = 12.5;
        from.appliedPolarity = -1;
        from.crossAmount = 0.7;
        from.lrShiftMode = 3;
    }
    const ksmtest::window::ScopedLanguage english (true);
    ksmtest::clearLog();
    er.strip (0).onApplyToAll (er.regionOf (0, 0));
    // Taken after the handler has run, and kept to the end because the checks below read engine
    // objects by reference.
    const ksm::EngineScopedLock sl (engine.stateLock);
    for (int o : { 1, 2 })
    {
        const auto& to = er.object (0, o);
        EXPECT_DOUBLE_EQ (to.appliedDelay, 12.5) << o;
        EXPECT_EQ (to.appliedPolarity, -1);
        EXPECT_DOUBLE_EQ (to.crossAmount, 0.7);
        EXPECT_EQ (to.lrShiftMode, 3);
        EXPECT_EQ (to.region, er.regionOf (0, o)) << "identity stays";
    }
    EXPECT_DOUBLE_EQ (er.object (1, 0).appliedDelay, 0.0) << "other tracks stay";
    const auto name = er.object (0, 0).name.toStdString();
    // The count in the line is the number of receivers: three objects less the source make 2.
    EXPECT_EQ (records ("user: object settings '" + name + "' applied to all objects of the track (2) — delay, polarity, spectrum and L/R").size(),
               1u);
}

TEST (TimeViews, TheStripsViewReachesTheDynamicsGraphsAndTheGraphsViewIsKept)
{
    ListWindow lw;
    lw.show ({ decided (1, "Kick", 2) });
    auto specs = rowsOf<ksm::SpecRow> (lw.w);
    // The strip's callback is called directly with a range in seconds, as if the user had zoomed
    // there.
    rowsOf<ksm::ObjectStrip> (lw.w)[0]->onView (0.5, 1.5);
    EXPECT_EQ (lw.w.timeViews[key (1)], std::make_pair (0.5, 1.5));
    // Graphs in dynamics mode take over the strip's range. The others keep 0 and -1, an end before
    // the start, which stands for no chosen range.
    for (auto* row : specs)
        EXPECT_EQ (std::make_pair (row->viewStart, row->viewEnd),
                   row->dynamicsMode ? std::make_pair (0.5, 1.5) : std::make_pair (0.0, -1.0));
    // A graph writes to the same entry as the strip, so the latest range wins whichever of them it
    // came from.
    specs[2]->onTimeView (0.25, 0.75);
    EXPECT_EQ (lw.w.timeViews[key (1)], std::make_pair (0.25, 0.75));
    // The same data is shown again to make the window hand out the stored range. The graph
    // pointers were collected before this call, so the last check also depends on the rows being
    // reused.
    lw.show ({ decided (1, "Kick", 2) });
    EXPECT_EQ (rowsOf<ksm::ObjectStrip> (lw.w)[0]->viewLo, 0.25) << "the next update hands the range on";
    EXPECT_EQ (specs[3]->viewEnd, 0.75);
}

TEST (FollowWheel, WhileTheWholeTrackIsTrimmedTheGraphShowsAnObjectThatMovesWithIt)
{
    const struct
    {
        const char* what;
        std::vector<bool> ownTrims;
        // The wheel's target comes first. Without one, a shown object that has its own trim gives
        // way to the first object without, since it would not move with the track. With trims on
        // objects 0 and 1 and nothing shown, the choice is object 2.
        int shown, wheel, expected; // object numbers; -1 none
    } cases[] = {
        { "shown has its own trim: the first without", { true, false, false }, 0, -1, 1 },
        { "shown moves with the track: kept", { true, false, false }, 2, -1, 2 },
        { "no object has its own trim: kept", { false, false, false }, 0, -1, 0 },
        { "nothing shown yet", { true, true, false }, -1, -1, 2 },
        { "an explicit target wins", { true, false, false }, 0, 2, 2 },
    };
    for (const auto& c : cases)
    {
        ListWindow lw;
        auto t = decided (1, "Kick", 3);
        for (size_t o = 0; o < 3; ++o)
            t.second.rows[o].objectTrimSet = c.ownTrims[o];
        lw.show ({ t });
        // Set behind the window's back after the rows were built, so the graphs have not been told
        // about this object yet.
        if (c.shown >= 0)
            lw.w.shownObjects[key (1)] = region (1, c.shown);
        auto& row = *rowsOf<ksm::TrackRow> (lw.w)[0];
        row.wheelTarget = c.wheel >= 0 ? region (1, c.wheel) : nullptr;
        lw.w.followWheel (key (1), &row);
        const auto it = lw.w.shownObjects.find (key (1));
        const void* expected = c.expected >= 0 ? region (1, c.expected) : nullptr;
        EXPECT_EQ (it != lw.w.shownObjects.end() ? it->second : nullptr, expected) << c.what;
        if (expected != nullptr)
        {
            // When the shown object is kept, nothing is passed on and the graph still has null
            // from its creation. A graph that gets an id here was told by this call.
            EXPECT_EQ (rowsOf<ksm::SpecRow> (lw.w)[0]->shownObjectId, c.expected == c.shown ? nullptr : expected) << c.what;
        }
    }
}

TEST (SettingsHandler, AnEditedCopyReachesTheEngine)
{
    EngineRows er;
    auto s = er.row (1).track.settings;
    s.groupSetting = -2;
    er.row (1).onSettings (s);
    EXPECT_EQ (settingsOf (er.engine(), er.tracks[1]).groupSetting, -2);
    // Index 4 is the first graph of the second track, as the first track's four graphs come before
    // it. The check below guards that assumption.
    auto* graph = rowsOf<ksm::SpecRow> (er.w)[4];
    ASSERT_EQ (graph->trackKey, er.tracks[1]);
    // The same copy is sent again with one more field changed; a handler passes on the whole
    // settings, not a single field.
    s.spectralLimit = 5000;
    graph->onSettings (s);
    EXPECT_EQ (settingsOf (er.engine(), er.tracks[1]).spectralLimit, 5000) << "the graph row's copy of the row's handler";
}
