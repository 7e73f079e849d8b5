// What the track menu's commands do: which tracks and group a move stands for
// when the pick arrives, ungroup all with its colours, removal and bring back,
// the stored-result switch, links that keep their partner, and the start from
// scratch behind its confirmation.
#include "tests/ui/MenuFixture.h"

#include "tests/support/TestSupport.h"
#include "ui/TrackFacts.h"
#include "ui/rows/RowMenu.h"

namespace
{
using namespace ksmtest::menu;
using ksmtest::window::records;
using ksmtest::window::ScopedLanguage;

/** Tracks 1 and 2 in group 3 under a folder, tracks 0 and 3 alone, and the menu built for track 1. */
struct MoveWindow : MenuWindow
{
    // Four tracks with one object each. The menu is built last because its group items come from
    // the folder rows that exist at that moment; with the one folder for group 3, item 560 stands
    // for group 3 and 561 is never built.
    MoveWindow() : MenuWindow (4)
    {
        group (1, 3);
        group (2, 3);
        folder (3, 0);
        menu = menuOf (1);
    }
    juce::PopupMenu menu;
};

// True when c is near at least one of the others, by the nearness rule in ksm::colours; an empty
// list gives false.
bool anyNear (juce::uint32 c, std::initializer_list<juce::uint32> others)
{
    for (auto o : others)
        if (ksm::colours::near (c, o))
            return true;
    return false;
}
} // namespace

TEST (MenuMove, TheSelectionMovesWhenItHoldsTheRowsTrackElseTheTrackAlone)
{
    MoveWindow mw;
    // The order 3, 1, 0 is deliberately not the track order. The cases compare whole vectors, so a
    // move has to hand the selection on in its own order.
    const std::vector<ksm::KestraneEditor::TrackKey> selection { mw.key (3), mw.key (1), mw.key (0) };
    mw.w.selectedTracks = selection;
    // Each row gives the track the menu was opened on, the item picked, and the tracks and group
    // expected back. Track 1 is in the selection, so all three selected tracks move; track 2 is
    // not, so it moves alone and the selection is ignored. Item 550 gives -1, 551 gives -2, and
    // 560 gives the number of the first group item.
    const struct
    {
        size_t track;
        int id;
        std::vector<ksm::KestraneEditor::TrackKey> tracks;
        int group;
    } cases[] = {
        { 1, 550, selection, -1 },
        { 1, 551, selection, -2 },
        { 1, 560, selection, 3 },
        { 2, 550, { mw.key (2) }, -1 },
        { 2, 560, { mw.key (2) }, 3 },
    };
    for (const auto& c : cases)
    {
        std::vector<ksm::KestraneEditor::TrackKey> tracks;
        // No case expects 99, so a call that returned true without writing the group would fail.
        int g = 99;
        EXPECT_TRUE (mw.w.menuMoveChoice (mw.key (c.track), c.id, tracks, g)) << c.id;
        EXPECT_EQ (tracks, c.tracks) << c.track << " " << c.id;
        EXPECT_EQ (g, c.group) << c.track << " " << c.id;
    }
    std::vector<ksm::KestraneEditor::TrackKey> tracks;
    int g = 0;
    EXPECT_FALSE (mw.w.menuMoveChoice (mw.key (1), 561, tracks, g)) << "no second group item was built";
    // An id without an item behind it is refused by the pick as well, so the caller learns that it
    // was not a command.
    EXPECT_FALSE (mw.w.groupMenuPick (mw.key (1), 561));
    ksmtest::window::drain (mw.w);
}

TEST (MenuMove, AMoveItemStandsForTheGroupOfTheLatestBuildFoundAgainByItsMembers)
{
    MoveWindow mw;
    // A second folder makes two group items: 560 stands for group 3 and 561 for group 8.
    mw.group (0, 8);
    mw.folder (8, 1);
    mw.menuOf (1);
    ASSERT_EQ (mw.w.menuGroupIds, std::vector<int> ({ 3, 8 }));
    // With folder 3 gone, the next build starts its list anew and 560 moves on to group 8. A list
    // that grew from build to build would still give 3.
    mw.w.folderRows.erase (3);
    mw.menuOf (1);
    ASSERT_EQ (mw.w.menuGroupIds, std::vector<int> ({ 8 }));

    std::vector<ksm::KestraneEditor::TrackKey> tracks;
    // Starts at a value that is no expected group, so the 8 below has to come from the call.
    int g = -5;
    ASSERT_TRUE (mw.w.menuMoveChoice (mw.key (1), 560, tracks, g));
    EXPECT_EQ (g, 8) << "560 is the first item of the latest build";

    // A regroup while the popup was open numbers the group anew: the item follows its members.
    mw.group (0, 11);
    // No menu was built since the regroup, so the list still holds 8. Track 0, the member known
    // from the build, is now in group 11, and that number must come back.
    ASSERT_TRUE (mw.w.menuMoveChoice (mw.key (1), 560, tracks, g));
    EXPECT_EQ (g, 11);
    // Its members left every group: the item stands for nothing and the pick does nothing.
    mw.group (0, -1);
    EXPECT_FALSE (mw.w.menuMoveChoice (mw.key (1), 560, tracks, g));
    // Still true, unlike 561 in the test above: the item was built, so the pick is taken as a
    // command even though there is no group left to move into.
    EXPECT_TRUE (mw.w.groupMenuPick (mw.key (1), 560));
    ksmtest::window::drain (mw.w);
}

TEST (MenuUngroupAll, TheFirstMemberKeepsTheGroupColourTheOthersContrastRemovedTracksStay)
{
    // Tracks 0 to 2 form group 0 with track 0 as the reference, track 3 stands alone with its own
    // colour, and track 4 is removed from the window.
    MenuWindow mw (5);
    for (size_t t = 0; t < 3; ++t)
        mw.group (t, 0, t == 0);
    const juce::uint32 lone = 0xff20c040;
    mw.edit (3, [lone] (ksm::TrackSettings& s) { s.colour = lone; });
    mw.edit (4, [] (ksm::TrackSettings& s) { s.removedFromWindow = true; });
    mw.edit (1, [] (ksm::TrackSettings& s) { s.manualReference = true; });
    // The whole settings are kept, so that a change to any field of the removed track shows up at
    // the end.
    const auto removedBefore = mw.settings (4);

    // The group's colour is worked out on a copy of the list before the pick, since afterwards
    // there is no group left to take it from. Track 1 must share it, or the check on the first
    // member would prove nothing.
    auto list = ksmtest::window::currentList (mw.engine());
    ksm::assignGroupColours (list);
    const auto groupColour = list[0].second.assignedColour;
    ASSERT_NE (groupColour, 0u);
    ASSERT_EQ (list[1].second.assignedColour, groupColour);

    ksmtest::clearLog();
    EXPECT_TRUE (mw.w.groupMenuPick (mw.key (0), 528));
    ksmtest::window::drain (mw.w);
    // Four of the five tracks count: the removed one is left out, while track 3 is included though
    // it had no group.
    EXPECT_EQ (records ("user: ungroup all -> 4 track(s) stand alone, unique colours").size(), 1u);
    for (size_t t = 0; t < 4; ++t)
    {
        // -2 is the same setting that the move item 551 gives. It is written to track 3 too, and
        // the hand reference set on track 1 is cleared along with it.
        EXPECT_EQ (mw.settings (t).groupSetting, -2) << t;
        EXPECT_FALSE (mw.settings (t).manualReference) << t;
    }
    const auto c0 = mw.settings (0).colour, c1 = mw.settings (1).colour, c2 = mw.settings (2).colour;
    const auto c3 = mw.settings (3).colour;
    EXPECT_EQ (c0, groupColour);
    EXPECT_NE (c1, 0u);
    EXPECT_NE (c2, 0u);
    EXPECT_FALSE (anyNear (c1, { c0 }));
    EXPECT_FALSE (anyNear (c2, { c0, c1 }));
    // The group colour comes from assignGroupColours, so it is not known here whether it or the
    // new member colours come near track 3's own. Track 3 keeps its colour only when there is no
    // clash; the check after this block demands contrast in both cases.
    if (! anyNear (lone, { c0, c1, c2 }))
    {
        EXPECT_EQ (c3, lone);
    }
    EXPECT_FALSE (anyNear (c3, { c0, c1, c2 }));
    EXPECT_EQ (mw.settings (4), removedBefore) << "a removed track is neither changed nor counted";
    // An empty signature matches no built layout, which makes the window build its rows again.
    EXPECT_TRUE (mw.w.layoutSignature.isEmpty());
}

TEST (MenuUngroupAll, AnEmptyDocumentStillLogsItsCount)
{
    MenuWindow mw (1);
    auto& e = mw.engine();
    // The engine thread is stopped first, so that it does not work on the tracks while they are
    // swapped out. The wait is limited to ten seconds.
    e.stopThread (10000);
    decltype (e.tracks) kept;
    {
        const ksm::EngineScopedLock sl (e.stateLock);
        // The swap leaves the engine with no tracks. Its lock ends with this block, before the
        // pick needs the engine's state.
        std::swap (kept, e.tracks);
    }
    ksmtest::clearLog();
    // The key comes from the fixture's own list, so it can still be passed although the engine no
    // longer holds that track.
    EXPECT_TRUE (mw.w.groupMenuPick (mw.key (0), 528));
    ksmtest::window::drain (mw.w);
    EXPECT_EQ (records ("user: ungroup all -> 0 track(s) stand alone, unique colours").size(), 1u);
    // Resetting all logs two lines, the command itself and the number of tracks reset, and both
    // must appear even when that number is 0.
    EXPECT_TRUE (mw.w.groupMenuPick (mw.key (0), 530));
    ksmtest::window::drain (mw.w);
    EXPECT_EQ (records (juce::String::fromUTF8 ("user: «Сбросить всё» - every track back").toStdString()).size(), 1u);
    EXPECT_EQ (records ("user: reset 0 track(s) to the automatic result").size(), 1u);
    const ksm::EngineScopedLock sl (e.stateLock);
    // The tracks go back before the fixture is torn down. The lock was declared after kept, so it
    // is released before kept is destroyed.
    std::swap (kept, e.tracks);
}

TEST (MenuRemoval, RemovedTracksComeBackAndThoseGoneFromTheDocumentAreCountedAndForgotten)
{
    MenuWindow mw;
    mw.edit (1, [] (ksm::TrackSettings& s) {
        s.groupSetting = 2;
        s.alignBand = 1;
    });
    // These settings, with group 2 and band 1, are what the engine has to put aside on removal and
    // hand back later.
    const auto before = mw.settings (1);
    ksmtest::clearLog();
    EXPECT_TRUE (mw.w.groupMenuPick (mw.key (1), 531));
    ksmtest::window::drain (mw.w);
    const auto removed = mw.settings (1);
    EXPECT_TRUE (removed.removedFromWindow);
    EXPECT_TRUE (removed.trackOff);
    EXPECT_EQ (removed.groupSetting, -2);
    ASSERT_EQ (mw.engine().removedTracks.count (mw.key (1)), 1u);
    // The copy put aside holds the settings from before the removal, not the changed ones with the
    // track off and standing alone. Bringing back depends on that order: copy first, change
    // afterwards.
    EXPECT_EQ (mw.engine().removedTracks.at (mw.key (1)), before);
    EXPECT_EQ (records ("' - out of the window and the groups, plays dry").size(), 1u);
    EXPECT_TRUE (mw.w.refreshNow);

    mw.engine().removedTracks[ksmtest::window::key (99)] = {}; // a track since gone from the document
    ksmtest::clearLog();
    EXPECT_TRUE (mw.w.groupMenuPick (mw.key (0), 532));
    ksmtest::window::drain (mw.w);
    // Both entries count, track 1 and the key that the engine no longer knows. The map must then
    // be empty, so that the stale entry is not counted again the next time.
    EXPECT_EQ (records ("(2)").size(), 1u);
    EXPECT_TRUE (mw.engine().removedTracks.empty());
    const auto back = mw.settings (1);
    EXPECT_FALSE (back.removedFromWindow);
    EXPECT_FALSE (back.trackOff);
    EXPECT_EQ (back.groupSetting, 2);
    EXPECT_EQ (back.alignBand, 1);
}

TEST (MenuBand, TheBandItemsSetTheTracksBand)
{
    MenuWindow mw;
    // The band is the id less 540, so 542 gives 2 and 540 gives 0. Going down puts band 0 after
    // band 1, which shows that 0 is really written and not just left from the start.
    for (int id : { 542, 541, 540 })
    {
        // A signature that is not empty, so that finding it empty afterwards proves this pick
        // cleared it.
        mw.w.layoutSignature = "x";
        EXPECT_TRUE (mw.w.groupMenuPick (mw.key (2), id));
        ksmtest::window::drain (mw.w);
        EXPECT_EQ (mw.settings (2).alignBand, id - 540);
        EXPECT_TRUE (mw.w.layoutSignature.isEmpty());
    }
}

TEST (MenuStoredResult, AMissingStoredResultIsLoggedAndTheRowsStay)
{
    MenuWindow mw;
    // The track asks for another kind of result than the stored one, and no stored result exists
    // for it. The switch has to fail before it touches anything.
    mw.edit (0, [] (ksm::TrackSettings& s) { s.resultKind = 1; });
    // The signature and the folded track are markers: a switch that went through the row rebuild
    // in spite of the missing result would lose the "x".
    mw.w.layoutSignature = "x";
    mw.w.foldedTracks.insert (mw.key (0));
    ksmtest::clearLog();
    EXPECT_TRUE (mw.w.groupMenuPick (mw.key (0), 520));
    ksmtest::window::drain (mw.w);
    EXPECT_EQ (records ("user: switch track to the stored ARA result").size(), 1u);
    EXPECT_EQ (records ("results: no stored ARA result for 'Track 1'").size(), 1u);
    EXPECT_EQ (mw.w.layoutSignature, "x") << "no rebuild";
    EXPECT_EQ (mw.w.foldedTracks.count (mw.key (0)), 1u);
    EXPECT_EQ (mw.settings (0).resultKind, 1);
}

TEST (MenuLink, ALinkNamesItsPartnerInTheWatchAndKeepsItThoughTheListChanged)
{
    const ScopedLanguage english (true);
    MenuWindow mw;
    // Building the menu notes the partner of each link item in menuLinkTracks; the pick below
    // reads that list, not the current order of tracks.
    mw.menuOf (0);
    // The list's order changes while the popup is open: the third track now sorts first.
    {
        const ksm::EngineScopedLock sl (mw.engine().stateLock);
        mw.engine().tracks.at (mw.key (2)).index = -5;
    }
    const auto list = ksmtest::window::currentList (mw.engine());
    ASSERT_EQ (list[0].first, mw.key (2));

    ksmtest::clearLog();
    // Item 601 belongs to entry 1 of menuLinkTracks. A lookup by place in the reordered list could
    // land on another track, so the name in the log shows that the key noted at build time was
    // used.
    EXPECT_TRUE (mw.w.groupMenuPick (mw.key (0), 601)); // built as "Track 2"
    ksmtest::window::drain (mw.w);
    EXPECT_EQ (records ("user: link track 'Track 1' with 'Track 2' (group menu)").size(), 1u);
    EXPECT_EQ (records ("user: align track 'Track 1' to 'Track 2' (hand link)").size(), 1u);
    EXPECT_EQ (records ("link: pair measured if not cached").size(), 1u);
    // The watch is armed with the partner's name in its text, so the name must be found before the
    // watch starts.
    EXPECT_TRUE (mw.w.recalcWatchArmed);
    EXPECT_EQ (mw.w.recalcWatchText, juce::String::fromUTF8 ("Link with «Track 2»"));
    EXPECT_TRUE (mw.settings (0).linkPartner.isNotEmpty());

    // A partner gone from the document: nothing happens.
    mw.w.menuLinkTracks[1] = ksmtest::window::key (99);
    ksmtest::clearLog();
    EXPECT_TRUE (mw.w.groupMenuPick (mw.key (0), 601));
    ksmtest::window::drain (mw.w);
    EXPECT_TRUE (records ("user: link track").empty());
    EXPECT_FALSE (mw.w.groupMenuPick (mw.key (0), 499)) << "not a command";
    ksmtest::window::drain (mw.w);
}

namespace
{
/** A window with hand settings, removals, solos, trims and caches to lose, and the
    confirmation box taken by the test. */
struct ScratchWindow : MenuWindow
{
    // Three tracks with two objects each, which gives the 6 objects that the confirmed reset
    // counts.
    ScratchWindow() : MenuWindow (3, 2)
    {
        auto& e = engine();
        group (0, 0);
        group (1, 0);
        edit (0, [] (ksm::TrackSettings& s) {
            s.groupSetting = 4;
            s.handTrim = 3.0f;
            s.colour = 0xff336699;
            s.alignBand = 2;
            s.groupName = "Drums";
        });
        // An empty entry is enough here, as the tests look only at whether the entry is still
        // there.
        e.removedTracks[key (2)] = {};
        e.keptSoloGroups = { 0 };
        e.keptSoloTracks = { key (1) };
        {
            // The state lock is taken before the cache lock, in the same order as in the checks
            // further down. Taking them in opposite orders on two threads could deadlock.
            const ksm::EngineScopedLock sl (e.stateLock);
            object (1, 0).objectTrimSet = true;
            object (1, 0).objectTrim = 2.0f;
            const ksm::EngineScopedLock cl (e.cacheLock);
            // One entry in each of the three caches, all for the same pair; the full one also
            // carries the window in its key. Their contents do not matter, since only the counts
            // are checked.
            e.fullPairCache[{ 1, 2, 0, ksm::kFullWindowKey }] = {};
            e.coarsePairCache[{ 1, 2, 0 }] = {};
            e.heardPairCache[{ 1, 2, 0 }] = {};
        }
        w.userOrder = { key (2), key (0) };
        w.collapsedFolders = { 0 };
        w.knownFolders = { 0 };
        w.selectedTracks = { key (0), key (1) };
        // Instead of opening a box, the window hands over its answer function, and the test calls
        // it when it likes. The lambda holds this, so the fixture must stay where it was built.
        w.confirmSeam = [this] (std::function<void (int)> answer) { pending = std::move (answer); };
    }

    // Empty until the command asks for confirmation. Called with 0 it cancels, with 1 it confirms.
    std::function<void (int)> pending;
};
} // namespace

TEST (MenuStartFromScratch, CancelChangesNothing)
{
    ScratchWindow sw;
    const auto before = sw.settings (0);
    EXPECT_TRUE (sw.w.groupMenuPick (sw.key (0), 533));
    ksmtest::window::drain (sw.w);
    ASSERT_TRUE ((bool) sw.pending) << "the box is open and the pick returned";
    EXPECT_EQ (sw.settings (0), before) << "nothing before the answer";
    sw.pending (0);
    EXPECT_EQ (sw.settings (0), before);
    // The removed track, the user's order and the watch stand for the three places a reset would
    // touch: the engine, the window's lists and the progress display.
    EXPECT_EQ (sw.engine().removedTracks.size(), 1u);
    EXPECT_EQ (sw.w.userOrder.size(), 2u);
    EXPECT_FALSE (sw.w.recalcWatchArmed);
}

TEST (MenuStartFromScratch, AnAnswerAfterTheWindowClosedDoesNothing)
{
    ScratchWindow sw;
    const auto before = sw.settings (0);
    EXPECT_TRUE (sw.w.groupMenuPick (sw.key (0), 533));
    ksmtest::window::drain (sw.w);
    // The answer is copied out and called with 1 after close(), the very answer that resets
    // everything while the window is open. The engine still exists here, so its settings can show
    // that nothing was done.
    auto answer = sw.pending;
    sw.close();
    answer (1);
    EXPECT_EQ (sw.settings (0), before);
    EXPECT_EQ (sw.engine().removedTracks.size(), 1u);
}

TEST (MenuStartFromScratch, ConfirmedDuringAnAnalysisResetsEverythingButTheHeardPairsAndReadsEveryObject)
{
    const ScopedLanguage english (true);
    ScratchWindow sw;
    auto& e = sw.engine();
    // Gives the engine its real regroup back, which the fixture had replaced with an empty one.
    // Without this the groups written by hand would stay and the check on grouped below would
    // fail.
    e.regroupSeam = nullptr;
    // Only the flag is set and no pass really runs, so the branch for a running analysis is
    // reached without depending on timing.
    e.passRunning = true; // a pass stands running
    EXPECT_TRUE (sw.w.groupMenuPick (sw.key (0), 533));
    ksmtest::window::drain (sw.w);
    // Cleared after the pick and before the answer, so the counts below cover only what the
    // confirmation logs.
    ksmtest::clearLog();
    sw.pending (1);
    e.passRunning = false;

    EXPECT_EQ (records ("user: start from scratch while an analysis runs -> that pass stops now").size(), 1u);
    EXPECT_TRUE (e.restartRequested.load());
    EXPECT_EQ (records ("user: ").size(), 2u);
    EXPECT_EQ (records ("all hand settings cleared, every stored measurement dropped, 6 object(s) read again, first "
                        "analysis as on a fresh insert").size(),
               1u);
    // Comparing with default settings covers every field, including ones added later that the
    // reset might miss.
    for (size_t t = 0; t < 3; ++t)
        EXPECT_EQ (sw.settings (t), ksm::TrackSettings {}) << t;
    EXPECT_TRUE (e.removedTracks.empty());
    EXPECT_TRUE (e.keptSoloGroups.empty());
    EXPECT_TRUE (e.keptSoloTracks.empty());
    {
        const ksm::EngineScopedLock sl (e.stateLock);
        for (size_t t = 0; t < 3; ++t)
            for (int o = 0; o < 2; ++o)
            {
                EXPECT_FALSE (sw.object (t, o).analysed) << t << "/" << o << " is read again";
                EXPECT_FALSE (sw.object (t, o).objectTrimSet);
            }
        EXPECT_FALSE (e.tracks.at (sw.key (0)).alignment.grouped) << "the groups went at once";
        // The request, together with the zero times and analysedOnce being false, puts the engine
        // back in the state of a fresh insert. A last change at 0 lies far enough back that no
        // settle delay holds up the next analysis.
        EXPECT_TRUE (e.analysisRequested);
        EXPECT_EQ (e.lastChangeTime, 0);
        EXPECT_FALSE (e.analysedOnce);
        EXPECT_EQ (e.firstAnalysisTime, 0);
        // Three tracks with two objects each give 6, the same number as in the log line.
        EXPECT_EQ (e.recalcRereadCount.load(), 6);
        const ksm::EngineScopedLock cl (e.cacheLock);
        EXPECT_TRUE (e.fullPairCache.empty());
        EXPECT_TRUE (e.coarsePairCache.empty());
        EXPECT_EQ (e.heardPairCache.size(), 1u) << "the heard-window pairs stay";
    }
    EXPECT_TRUE (sw.w.userOrder.empty());
    EXPECT_TRUE (sw.w.collapsedFolders.empty());
    EXPECT_TRUE (sw.w.knownFolders.empty());
    EXPECT_TRUE (sw.w.selectedTracks.empty());
    EXPECT_TRUE (sw.w.layoutSignature.isEmpty());
    EXPECT_TRUE (sw.w.refreshNow);
    EXPECT_TRUE (sw.w.recalcWatchArmed);
    EXPECT_EQ (sw.w.recalcWatchText, "Analysis");

    // The analysis starts on the next turn without the settle delay and reads every object.
    e.restartRequested = false;
    e.cancelFlag = false;
    EXPECT_TRUE (ksmtest::window::freshTick (sw.w));
    EXPECT_EQ (sw.w.stripTitle, juce::String::fromUTF8 ("Analysis…"));
    sw.clock.clock.advance (6000); // the held clock reads as if the process had just started
    e.wake();
    // The state lock is held while all six objects are checked. The result is true only when each
    // is analysed, the first analysis is noted as done and no pass is running, so a pass halfway
    // through does not count.
    const auto allRead = [&] {
        const ksm::EngineScopedLock sl (e.stateLock);
        for (size_t t = 0; t < 3; ++t)
            for (int o = 0; o < 2; ++o)
                if (! sw.object (t, o).analysed)
                    return false;
        return e.analysedOnce && ! e.passRunning.load();
    };
    EXPECT_TRUE (ksmtest::waitUntil (allRead, 20000)) << "every object read again by the next analysis";
    // The engine thread goes on to its refit after the pass and may hold its lock at a tick: each tick
    // here waits for one that finds the state free.
    for (int i = 0; i < 8 && sw.w.recalcWatchArmed; ++i)
    {
        EXPECT_EQ (sw.w.recalcWatchText, "Analysis");
        ASSERT_TRUE (ksmtest::window::freshTick (sw.w));
        sw.clock.clock.advance (300);
    }
    EXPECT_FALSE (sw.w.recalcWatchArmed);
    EXPECT_TRUE (sw.w.completionLine.startsWith ("Analysis")) << sw.w.completionLine;
}

TEST (MenuCommands, EachCommandLogsItsLineAndArmsItsWatch)
{
    const ScopedLanguage english (true);
    MenuWindow mw;
    mw.group (0, 0);
    mw.group (1, 0);
    // Each case lists the log lines its command must write exactly once and the text of the watch
    // it arms. Commands that finish at once have no watch.
    const struct
    {
        int id;
        std::vector<std::string> lines;
        const char* watch; // null: no watch
    } cases[] = {
        { 502, { "user: unlink track 'Track 1' from its group" }, nullptr },
        { 529,
          { "user: \xc2\xab\xd0\xa1\xd0\xb1\xd1\x80\xd0\xbe\xd1\x81\xd0\xb8\xd1\x82\xd1\x8c \xd0\xb4\xd0\xbe\xd1\x80\xd0\xbe\xd0\xb6\xd0\xba\xd1\x83\xc2\xbb 'Track 1' - back to the automatic result",
            "user: reset 1 track(s) to the automatic result" },
          nullptr },
        { 505, { "user: recalculate TRACK 'Track 1'" }, "Track recalculation \xc2\xabTrack 1\xc2\xbb" },
        { 507, { "user: FULL recalculate (status menu)", "user: recalculate FULL (menu)" }, "Full recalculation" },
    };
    for (const auto& c : cases)
    {
        // The watch is reset before each case, so one armed by the command before cannot pass for
        // this one's.
        mw.w.recalcWatchArmed = false;
        mw.w.recalcWatchText = {};
        ksmtest::clearLog();
        EXPECT_TRUE (mw.w.groupMenuPick (mw.key (0), c.id)) << c.id;
        ksmtest::window::drain (mw.w);
        for (const auto& line : c.lines)
            EXPECT_EQ (records (line).size(), 1u) << c.id << ": " << line;
        EXPECT_EQ (mw.w.recalcWatchArmed, c.watch != nullptr) << c.id;
        if (c.watch != nullptr)
        {
            EXPECT_EQ (mw.w.recalcWatchText, juce::String::fromUTF8 (c.watch)) << c.id;
        }
    }

    // A track the engine does not hold: the commands that need it do nothing.
    for (int id : { 502, 529, 601, 531, 541 })
    {
        ksmtest::clearLog();
        // The pick returns true because the id is a command, yet no "user:" line may appear, since
        // there is no track to act on.
        EXPECT_TRUE (mw.w.groupMenuPick (ksmtest::window::key (77), id)) << id;
        ksmtest::window::drain (mw.w);
        EXPECT_TRUE (records ("user: ").empty()) << id;
    }
}

TEST (MenuCommands, OutsideAraOnlyTheGroupingCommandsAreTaken)
{
    ksm::KestraneProcessor processor;
    ksm::KestraneEditor w (processor);
    // A plain processor has no document controller. The menu then stays empty, and the ids fall
    // into two sets: those the pick still takes and those it refuses with false.
    ASSERT_EQ (w.docController, nullptr);
    juce::PopupMenu menu;
    w.buildGroupMenu (nullptr, menu);
    EXPECT_EQ (menu.getNumItems(), 0);
    for (int id : { 501, 550, 551, 528, 529 })
        EXPECT_TRUE (w.groupMenuPick (nullptr, id)) << id;
    for (int id : { 502, 505, 507, 520, 530, 531, 532, 533, 540, 560, 600 })
        EXPECT_FALSE (w.groupMenuPick (nullptr, id)) << id;
}

TEST (MenuByHand, ARightClickOpensTheWindowsItemsAndRemovalAndBringBackGoThroughTheRow)
{
    const ScopedLanguage english (true);
    MenuWindow mw;
    // Catches the menu and its answer function instead of showing a popup. The seam is set for the
    // whole process and points at this object, so the destructor must clear it before the object
    // goes.
    struct Catch
    {
        Catch()
        {
            ksm::setRowMenuSeam ([this] (const juce::PopupMenu& m, std::function<void (int)> d) {
                menu = m;
                done = std::move (d);
            });
        }
        ~Catch() { ksm::setRowMenuSeam ({}); }
        juce::PopupMenu menu;
        std::function<void (int)> done;
    } caught;

    using ksmtest::rows::rowsOf;
    // Presses the right button in the middle of row t, after checking that the row really shows
    // track t. The rows are fetched anew on each call because a tick may have rebuilt them. The
    // lambda returns nothing, as ASSERT needs.
    auto rightClick = [&] (size_t t) {
        auto& row = *rowsOf<ksm::TrackRow> (mw.w)[t];
        ASSERT_EQ (row.trackKey, mw.key (t));
        row.mouseDown (ksmtest::window::pressAt (row, row.getWidth() / 2, row.getHeight() / 2,
                                                 juce::ModifierKeys::rightButtonModifier));
        ASSERT_TRUE ((bool) caught.done);
    };

    rightClick (1);
    const auto items = itemsOf (caught.menu);
    ASSERT_NE (find (items, "Remove the track from the window"), nullptr);
    EXPECT_EQ (find (items, "Remove the track from the window")->id, 531);
    ksmtest::clearLog();
    // Answers as if the user had picked the item, so the command runs through the row's own path
    // and not by a direct call to groupMenuPick.
    caught.done (531);
    ksmtest::window::drain (mw.w);
    EXPECT_TRUE (mw.settings (1).removedFromWindow);
    EXPECT_EQ (records ("user: \xc2\xab").size(), 1u);
    // The pick changes only the settings; the row goes when a tick reads the new state, leaving
    // two of the three.
    ASSERT_TRUE (ksmtest::window::freshTick (mw.w));
    ASSERT_EQ (rowsOf<ksm::TrackRow> (mw.w).size(), 2u) << "the removed track left the list";

    rightClick (0);
    const auto again = itemsOf (caught.menu);
    // The number in the text counts the removed tracks, here track 1 alone.
    ASSERT_NE (find (again, "Bring back removed tracks (1)"), nullptr);
    caught.done (532);
    ksmtest::window::drain (mw.w);
    EXPECT_FALSE (mw.settings (1).removedFromWindow);
    ASSERT_TRUE (ksmtest::window::freshTick (mw.w));
    EXPECT_EQ (rowsOf<ksm::TrackRow> (mw.w).size(), 3u);
}
