// The group folders of the track list: which groups get one, how a folder
// first shows, its fold cycle, renaming with undo, its lamp and spectrum, and
// the solo inside the plug-in that folders and track rows hand to the
// renderers, also across an analysis that shows the list flat.
#include "tests/ui/RowsFixture.h"

#include "tests/support/TestSupport.h"

namespace
{
using namespace ksmtest::rows;
using ksmtest::window::key;
using ksmtest::window::records;
using Status = ksm::AlignmentEngine::Status;

/** A decided member of display group g. */
ksm::TrackList::value_type member (std::uintptr_t k, const char* name, int g, bool reference = false, int hand = -1)
{
    // Every member comes out decided; inGroup then files it under display group g, and the hand
    // setting is written last. The default of -1 leaves a track to the automatic grouping, while 0
    // and up name a hand group and -2 sets a track apart.
    auto e = decided (k, name, 1, false, 4);
    inGroup (e.second, g, reference);
    e.second.settings.groupSetting = hand;
    return e;
}

ksm::TrackList::value_type lone (std::uintptr_t k, const char* name, bool stereo = false)
{
    auto e = decided (k, name, 1, stereo, 4);
    // Each key gives a group number of its own from 101 up, so no two lone tracks share one and
    // none collides with the small numbers the tests use for real groups.
    e.second.alignment.group = 100 + (int) k;
    return e;
}

/** A snapshot as the refresh takes it: intake (with the folder sync), then the rows. */
void feed (ListWindow& lw, ksm::TrackList list, bool analysing = false)
{
    // Only busy differs between the two kinds of snapshot; with it set, the window shows the list
    // flat, without regrouping it under folders. The list parameter is a copy, so nothing the
    // window does to it reaches a test's next feed.
    Status status;
    status.busy = analysing;
    lw.w.intake (status, list);
    lw.w.updateRows (list);
}

/** Twice, so the rows made by the first rebuild get their solo wiring too. */
void feed2 (ListWindow& lw, const ksm::TrackList& list, bool analysing = false)
{
    feed (lw, list, analysing);
    feed (lw, list, analysing);
}

// A group without a folder makes at() throw, which fails the test at the call. Fetch the row again
// after a feed that may have dropped the group, since its entry leaves the map then.
ksm::GroupFolderRow& folder (ListWindow& lw, int g) { return *lw.w.folderRows.at (g); }

/** A plain click on the folder's left edge, its lamp. */
void clickLamp (ksm::GroupFolderRow& row)
{
    // The x position picks the target: 10 falls on the lamp, 200 on the body. Releasing the button
    // only notes the click, as 2 for the lamp and 3 for the body, and runPendingClick carries it
    // out at once, so the test need not wait out the double-click time.
    row.mouseUp (ksmtest::window::pressAt (row, 10, 20));
    // A failed ASSERT leaves only this helper, not the calling test; it keeps a wrong pending
    // click from being run.
    ASSERT_EQ (row.pendingClick, 2);
    row.runPendingClick();
}

/** A plain click on the folder's body, once the double-click time has passed. */
void clickBody (ksm::GroupFolderRow& row)
{
    row.mouseUp (ksmtest::window::pressAt (row, 200, 20));
    ASSERT_EQ (row.pendingClick, 3);
    row.runPendingClick();
}

// The set names the tracks that must fall silent, not the soloed ones. It is copied under the spin
// lock it is guarded by, so the comparison in a test runs after the lock is free.
std::set<ksm::ARARegionSequence*> silenced (ksm::AlignmentEngine& e)
{
    const juce::SpinLock::ScopedLockType sl (e.soloSpin);
    return e.soloSet;
}

// Returns null when no row shows the track. The tests use the result directly, so ask only for
// tracks that were just fed.
ksm::TrackRow* rowOf (ListWindow& lw, ksm::ARARegionSequence* k)
{
    for (auto* r : rowsOf<ksm::TrackRow> (lw.w))
        if (r->trackKey == k)
            return r;
    return nullptr;
}

/** The first four rows on the document's real tracks, so the engine knows their keys. */
ksm::TrackList onRealTracks (ListWindow& lw, ksm::TrackList list)
{
    // Only the keys change. Names, groups and settings stay those of the made-up list, while the
    // engine's records keep their own, which is why the log can say 'Track 1' for a row named A.
    for (size_t i = 0; i < list.size() && i < lw.tracks.size(); ++i)
        list[i].first = lw.tracks[i];
    return list;
}

// A copy taken under the state lock, so the caller can check several fields of one moment. An
// unknown track throws.
ksm::TrackSettings settingsOf (ksm::AlignmentEngine& e, ksm::ARARegionSequence* track)
{
    const ksm::EngineScopedLock sl (e.stateLock);
    return e.tracks.at (track).settings;
}
} // namespace

TEST (Folders, OnlyGroupsThatShowTwoTracksOrAHandGroupGetOne)
{
    ListWindow lw;
    // Two stereo files that only relate their own channels, though the regroup grouped them.
    auto stereoA = member (5, "OH 1", 2), stereoB = member (6, "OH 2", 2);
    for (auto* e : { &stereoA, &stereoB })
    {
        e->second.stereoCount = 1;
        e->second.lrState = 2;
        // The regroup's group number alone does not earn a folder: with these three fields set,
        // both files sit in display group 2 and still count as standing alone.
        e->second.settings.groupSetting = -2;
    }
    auto single = member (7, "Room", 3);
    // Folders are keyed by the display group, so the Click track shows under 9 although its hand
    // group is 0. A hand group gets a folder even with one track, while Room, alone in an
    // automatic group, gets none.
    const ksm::TrackList list { member (1, "Kick", 1, true), member (2, "Snare", 1), stereoA, stereoB, single,
                                member (8, "Click", 9, false, 0) };
    feed (lw, list);
    std::set<int> groups;
    for (const auto& [g, row] : lw.w.folderRows)
        groups.insert (g);
    EXPECT_EQ (groups, (std::set<int> { 1, 9 })) << "an automatic pair and a hand group of one track";
    EXPECT_EQ (folder (lw, 1).groupTracks, 2);
    EXPECT_EQ (folder (lw, 1).groupKey, "Kick") << "the reference names the folder";
    EXPECT_EQ (folder (lw, 9).groupTracks, 1);
    // Numbers start at 0 and count only groups that have a folder: groups 2 and 3 lie between 1
    // and 9 in the list but use up no number.
    EXPECT_EQ (folder (lw, 1).groupNumber, 0);
    EXPECT_EQ (folder (lw, 9).groupNumber, 1) << "folders are numbered by their first track";
}

TEST (Folders, AFolderSeenFirstIsCollapsedUnlessItHoldsTheFocusOrTheNewHandGroup)
{
    ListWindow lw;
    // The marker holds a hand group id, here that of track 5, whose display group is 3. The value
    // -1000 in newHandFolder stands for no folder.
    lw.w.newHandGroupId = 7;
    lw.w.newHandFolder = -1000;
    const ksm::TrackList list { member (1, "A", 1), member (2, "B", 1), member (3, "C", 2), member (4, "D", 2),
                                member (5, "E", 3, false, 7) };
    // The second argument is the focused track. Track 2 keeps folder 1 open, the marker keeps
    // folder 3 open, and folder 2 has neither, so it alone collapses.
    lw.w.syncFoldGroups (list, key (2));
    EXPECT_EQ (lw.w.collapsedFolders, (std::set<int> { 2 }));
    EXPECT_EQ (lw.w.newHandGroupId, -1) << "the marker is used up by the first showing";
    EXPECT_EQ (lw.w.newHandFolder, -1000);
    auto& fresh = folder (lw, 3);
    EXPECT_TRUE (fresh.open);
    EXPECT_TRUE (fresh.foldChevron.open);

    // Its rename starts 250 ms later, by the clock.
    lw.clock.clock.advance (249);
    lw.w.renameLater.timerCallback();
    EXPECT_EQ (fresh.renameEditor, nullptr);
    lw.clock.clock.advance (1);
    lw.w.renameLater.timerCallback();
    EXPECT_NE (fresh.renameEditor, nullptr);
    fresh.finishRename (false);
    lw.host.pump (1); // the closed editor is deleted on a later message

    // A group that loses its folder is forgotten: back again, it starts collapsed.
    lw.w.syncFoldGroups ({ member (1, "A", 1), member (2, "B", 1), member (5, "E", 3, false, 7) }, nullptr);
    EXPECT_EQ (lw.w.folderRows.count (2), 0u);
    EXPECT_EQ (lw.w.knownFolders.count (2), 0u);
    // There is no focus now, yet folders 1 and 3 stay open: the first-showing rule touches only
    // groups not yet known, and of these three just 2 was forgotten.
    lw.w.syncFoldGroups (list, nullptr);
    EXPECT_EQ (lw.w.collapsedFolders, (std::set<int> { 2 }));
}

// Walks one folder through the whole click cycle. The state lives in three sets of the window:
// collapsedFolders by group, foldedTracks and graphsClosed by track. Each step starts from what
// the one before left, so the order of the clicks matters.
TEST (Folders, ClicksCycleCollapsedOpenStripsFoldedAndADoubleClickOpensAll)
{
    ListWindow lw;
    const ksm::TrackList list { member (1, "A", 4, true), member (2, "B", 4), lone (3, "C") };
    feed (lw, list);
    auto& w = lw.w;
    ASSERT_EQ (w.collapsedFolders, (std::set<int> { 4 }));
    // A mixed start, with A folded and B not, lets the first click prove that opening a folder
    // leaves its members as they were.
    w.foldedTracks = { key (1) };
    w.graphsClosed.clear();

    auto& row = folder (lw, 4);
    ksmtest::clearLog();
    clickBody (row);
    EXPECT_EQ (w.collapsedFolders.count (4), 0u) << "collapsed -> open as it was";
    EXPECT_TRUE (row.open);
    EXPECT_EQ (w.foldedTracks, (std::set<ksm::ARARegionSequence*> { key (1) }));

    // A moves from foldedTracks to graphsClosed, so its strip shows without its spectrum. B was
    // not folded and enters neither set.
    clickBody (row);
    EXPECT_EQ (w.collapsedFolders.count (4), 0u) << "open with a folded member: its strip opens";
    EXPECT_TRUE (w.foldedTracks.empty());
    EXPECT_EQ (w.graphsClosed, (std::set<ksm::ARARegionSequence*> { key (1) }));
    EXPECT_EQ (records ("user: click on group 4 -> object thumbnails open").size(), 1u);

    clickBody (row);
    EXPECT_EQ (w.collapsedFolders.count (4), 1u) << "open, nothing folded: every member folds and the folder closes";
    EXPECT_EQ (w.foldedTracks, (std::set<ksm::ARARegionSequence*> { key (1), key (2) }));
    EXPECT_TRUE (w.graphsClosed.empty());
    EXPECT_FALSE (row.open);

    clickBody (row);
    EXPECT_EQ (w.collapsedFolders.count (4), 0u);
    EXPECT_EQ (w.foldedTracks.size(), 2u) << "opens with every member folded";

    // Puts the folder back to collapsed with both members still folded and B's spectrum closed, so
    // the double click has all three sets to clear, whatever stage the cycle had reached.
    w.collapsedFolders.insert (4);
    w.graphsClosed = { key (2) };
    row.mouseDoubleClick (ksmtest::window::pressAt (row, 400, 20)); // away from the name
    EXPECT_EQ (w.collapsedFolders.count (4), 0u);
    EXPECT_TRUE (row.open && row.foldChevron.open);
    EXPECT_TRUE (w.foldedTracks.empty());
    EXPECT_TRUE (w.graphsClosed.empty());
    EXPECT_EQ (records ("user: double click on group 4 -> all spectra open").size(), 1u);
}

// Covers both ways a rename can go. The list says group 4, but the engine's own records do not, so
// the first rename finds 0 tracks there and goes through the rows to their tracks one by one.
TEST (Folders, ARenameOfAGroupTheEngineNoLongerHoldsReachesTheRowsAndTheirTracks)
{
    ListWindow lw (4);
    auto& e = lw.engine();
    const auto list = onRealTracks (lw, { member (1, "A", 4, true), member (2, "B", 4), lone (3, "C"), lone (4, "D") });
    feed (lw, list);

    ksmtest::clearLog();
    auto& row = folder (lw, 4);
    row.startRename();
    ASSERT_NE (row.renameEditor, nullptr);
    row.renameEditor->setText ("  Drums ");
    row.finishRename (true);
    lw.host.pump (1); // the closed editor is deleted on a later message
    EXPECT_EQ (records ("user: group 4 renamed 'Drums' (0 track(s))").size(), 1u);
    EXPECT_EQ (records ("user: group name 'Drums' for 'Track 1'").size(), 1u);
    EXPECT_EQ (records ("user: group name 'Drums' for 'Track 2'").size(), 1u);
    EXPECT_EQ (records ("user: group name").size(), 2u) << "the other rows' tracks keep theirs";
    // The row's own copy of the settings changes along with the engine's, before any new snapshot
    // arrives. The emptied layout signature and refreshNow below ask for a rebuild on the next
    // tick.
    EXPECT_EQ (rowOf (lw, lw.tracks[0])->track.settings.groupName, "Drums");
    EXPECT_EQ (rowOf (lw, lw.tracks[2])->track.settings.groupName, "");
    EXPECT_EQ (settingsOf (e, lw.tracks[1]).groupName, "Drums");
    EXPECT_TRUE (lw.w.layoutSignature.isEmpty());
    EXPECT_TRUE (lw.w.refreshNow);

    // Undo brings the names back (the pushes came within 400 ms, so they are one step).
    ASSERT_TRUE (e.undoRedo (false));
    // One undo call has to restore both tracks; with a step per track, one of them would still be
    // called Drums.
    EXPECT_EQ (settingsOf (e, lw.tracks[0]).groupName, "");
    EXPECT_EQ (settingsOf (e, lw.tracks[1]).groupName, "");

    // Where the engine holds the group, its grouped tracks are renamed there in one go.
    {
        const ksm::EngineScopedLock sl (e.stateLock);
        for (int i : { 0, 1 })
        {
            auto& t = e.tracks.at (lw.tracks[(size_t) i]);
            // A decided result together with group 4 is what the engine looks for when it renames
            // a group. The lock covers only this edit and is released before the rename runs.
            t.araResult = true;
            t.alignment.group = 4;
        }
    }
    ksmtest::clearLog();
    // Calling onRename skips the editor. The engine now reports 2 tracks, and the absence of
    // single 'group name' lines shows that the way through the rows was not taken as well.
    folder (lw, 4).onRename ("Kit");
    EXPECT_EQ (records ("user: group 4 renamed 'Kit' (2 track(s))").size(), 1u);
    EXPECT_TRUE (records ("user: group name").empty());
    EXPECT_EQ (settingsOf (e, lw.tracks[0]).groupName, "Kit");
}

TEST (Folders, TheLampAndTheSpectrumSwitchEveryMemberAlikeAndTheLampBringsRemovedOnesBack)
{
    ListWindow lw (4);
    auto& e = lw.engine();
    auto list = onRealTracks (lw, { member (1, "A", 4, true), member (2, "B", 4), member (3, "C", 4), lone (4, "D") });
    // One member of each kind: A is the reference, B is taken out of the window, C has its
    // correction off, and D stands outside the folder to show that nothing spills over.
    list[1].second.settings.removedFromWindow = true;
    list[2].second.settings.spectralOff = true;
    feed (lw, list);
    auto& row = folder (lw, 4);
    EXPECT_TRUE (row.spectrumButton.isVisible()) << "C is a candidate: no reference, not removed";
    EXPECT_FALSE (row.spectrumButton.getToggleState()) << "and its correction is off";

    // The first click switches all three members off and returns B to the window; the second
    // switches them on. The reference is included both times.
    clickLamp (row);
    for (int i : { 0, 1, 2 })
    {
        const auto s = settingsOf (e, lw.tracks[(size_t) i]);
        EXPECT_TRUE (s.trackOff) << i;
        EXPECT_FALSE (s.removedFromWindow) << i;
    }
    EXPECT_FALSE (settingsOf (e, lw.tracks[3]).trackOff);
    clickLamp (row);
    for (int i : { 0, 1, 2 })
        EXPECT_FALSE (settingsOf (e, lw.tracks[(size_t) i]).trackOff) << i;

    // The members start out mixed, C off and B not, yet one click sends all three the same way,
    // off, and the next one on. The reference follows too, although it does not count as a
    // candidate for the button's state.
    row.spectrumButton.onClick();
    for (int i : { 0, 1, 2 })
        EXPECT_TRUE (settingsOf (e, lw.tracks[(size_t) i]).spectralOff) << i;
    EXPECT_FALSE (row.spectrumButton.getToggleState());
    row.spectrumButton.onClick();
    for (int i : { 0, 1, 2 })
        EXPECT_FALSE (settingsOf (e, lw.tracks[(size_t) i]).spectralOff) << i;
    EXPECT_TRUE (row.spectrumButton.getToggleState());
}

//==============================================================================
TEST (Solo, AGroupSoloSilencesEveryOtherTrackAndClearingItHandsOverNothing)
{
    ListWindow lw (4);
    auto& e = lw.engine();
    const ksm::TrackList list { member (1, "A", 4, true), member (2, "B", 4), lone (3, "C", true), lone (4, "D") };
    feed2 (lw, list);
    // The third argument of lone makes C stereo. A row inside a folder shows no solo button
    // because the folder carries one for the whole group.
    EXPECT_TRUE (rowOf (lw, key (3))->soloButton.isVisible()) << "a stereo track outside the folders";
    EXPECT_FALSE (rowOf (lw, key (1))->soloButton.isVisible());
    EXPECT_FALSE (e.soloOn.load());

    ksmtest::clearLog();
    folder (lw, 4).onSolo();
    EXPECT_EQ (records ("user: solo ON for group 4 (1 soloed)").size(), 1u);
    feed2 (lw, list);
    // The set is the list minus everything soloed: A and B belong to group 4, which leaves C and
    // D.
    EXPECT_EQ (silenced (e), (std::set<ksm::ARARegionSequence*> { key (3), key (4) }));
    EXPECT_TRUE (e.soloOn.load());
    EXPECT_TRUE (folder (lw, 4).soloButton.on);
    // The engine keeps a copy of the window's choice; the next window of the document takes it
    // over.
    EXPECT_EQ (e.keptSoloGroups, (std::set<int> { 4 }));

    // Solos add up: with C soloed beside group 4, only D is left to silence.
    rowOf (lw, key (3))->onSolo();
    EXPECT_EQ (records ("user: solo ON for track 'C'").size(), 1u);
    feed2 (lw, list);
    EXPECT_EQ (silenced (e), (std::set<ksm::ARARegionSequence*> { key (4) }));
    EXPECT_TRUE (rowOf (lw, key (3))->soloButton.on);

    // The same callbacks switch the solos off again. With nothing soloed the set must be empty,
    // not hold every track, and soloOn must drop.
    folder (lw, 4).onSolo();
    rowOf (lw, key (3))->onSolo();
    feed2 (lw, list);
    EXPECT_TRUE (silenced (e).empty());
    EXPECT_FALSE (e.soloOn.load());
    EXPECT_TRUE (e.keptSoloGroups.empty() && e.keptSoloTracks.empty());
}

TEST (Solo, AHandGroupOfOneTrackSoloedKeepsItsOwnTrackPlaying)
{
    ListWindow lw (4);
    // Alone in its hand group, the regroup grouped it with nothing.
    auto alone = member (1, "A", 9, false, 0);
    // A solo that went by the grouped flag would find no member here and silence A along with the
    // others. Its membership has to come from the folder.
    alone.second.alignment.grouped = false;
    const ksm::TrackList list { alone, lone (2, "B"), lone (3, "C") };
    feed2 (lw, list);
    ASSERT_EQ (lw.w.folderRows.count (9), 1u);
    folder (lw, 9).onSolo();
    feed (lw, list);
    EXPECT_EQ (silenced (lw.engine()), (std::set<ksm::ARARegionSequence*> { key (2), key (3) }));
}

TEST (Solo, VanishedFoldersAndRowsLoseTheirSolo)
{
    ListWindow lw (4);
    const ksm::TrackList list { member (1, "A", 4, true), member (2, "B", 4), lone (3, "C", true), lone (4, "D") };
    feed2 (lw, list);
    folder (lw, 4).onSolo();
    rowOf (lw, key (3))->onSolo();
    feed2 (lw, list);

    // The group splits up and track C leaves the list.
    feed2 (lw, { lone (1, "A"), lone (2, "B"), lone (4, "D") });
    // Without this clean-up the old solos would go on silencing tracks although no folder or row
    // is left to switch them off.
    EXPECT_TRUE (lw.w.soloGroups.empty());
    EXPECT_TRUE (lw.w.soloTracks.empty());
    EXPECT_TRUE (silenced (lw.engine()).empty());
    EXPECT_FALSE (lw.engine().soloOn.load());
}

TEST (Solo, AGroupSoloSurvivesAnAnalysisThatShowsTheListFlat)
{
    ListWindow lw (4);
    auto& e = lw.engine();
    const ksm::TrackList list { lone (1, "A", true), member (2, "B", 4, true), member (3, "C", 4), lone (4, "D") };
    feed2 (lw, list);
    ASSERT_EQ (lw.w.collapsedFolders, (std::set<int> { 4 }));
    folder (lw, 4).onSolo();
    feed2 (lw, list);
    // Everything outside group 4. The same set must hold before, during and after the analysis.
    const std::set<ksm::ARARegionSequence*> expected { key (1), key (4) };
    ASSERT_EQ (silenced (e), expected);

    // Repeated, because state lost in one flat pass might only show in the next. While the list is
    // flat the folder must stay known, or its group would count as seen for the first time when
    // the analysis ends.
    for (int i = 0; i < 3; ++i)
    {
        feed (lw, list, true);
        EXPECT_EQ (silenced (e), expected) << i;
        EXPECT_TRUE (e.soloOn.load()) << i;
        EXPECT_EQ (lw.w.soloGroups, (std::set<int> { 4 })) << i;
        EXPECT_EQ (e.keptSoloGroups, (std::set<int> { 4 })) << i;
        EXPECT_EQ (lw.w.folderRows.count (4), 1u) << i;
        EXPECT_EQ (lw.w.knownFolders.count (4), 1u) << i;
    }
    // A track solo during the analysis still takes effect at once.
    rowOf (lw, key (1))->onSolo();
    // A joins the soloed group, so D alone stays silent; the second press takes A back out and
    // restores the set.
    feed2 (lw, list, true);
    EXPECT_EQ (silenced (e), (std::set<ksm::ARARegionSequence*> { key (4) }));
    rowOf (lw, key (1))->onSolo();
    feed2 (lw, list, true);
    EXPECT_EQ (silenced (e), expected);

    feed2 (lw, list);
    EXPECT_EQ (silenced (e), expected);
    EXPECT_EQ (lw.w.collapsedFolders, (std::set<int> { 4 })) << "the folder is still collapsed";
    EXPECT_TRUE (folder (lw, 4).soloButton.on);
}

TEST (Solo, TheNextWindowOfTheDocumentStartsWithTheKeptChoices)
{
    ListWindow lw (4);
    const ksm::TrackList list { member (1, "A", 4, true), member (2, "B", 4), lone (3, "C", true), lone (4, "D") };
    feed2 (lw, list);
    // The choice must reach the engine before the window closes, because the engine is what
    // outlives it; the feed after the click does that.
    folder (lw, 4).onSolo();
    feed (lw, list);
    lw.close();
    auto& again = lw.open();
    // The steps of feed, done by hand on the new window. One pass is enough here, since the
    // button's state is checked and no callback is called.
    Status status;
    auto copy = list;
    again.intake (status, copy);
    again.updateRows (copy);
    EXPECT_EQ (again.soloGroups, (std::set<int> { 4 }));
    EXPECT_TRUE (again.folderRows.at (4)->soloButton.on);
}
