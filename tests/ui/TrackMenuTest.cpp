// The window's block of a track row's popup menu: what it offers, enabled and
// ticked as the engine's current state says, and ids that stand apart however
// many groups and tracks there are.
#include "tests/ui/MenuFixture.h"

#include "tests/support/TestSupport.h"

#include <set>

namespace
{
using namespace ksmtest::menu;
using ksmtest::window::records;
using ksmtest::window::ScopedLanguage;

/** Two tracks of group 0 (the second its reference), a lone third, a folder for
    group 0 under its default name and one for a group no track shows. */
struct GroupedWindow : MenuWindow
{
    // Needs a count of at least 2, since tracks 0 and 1 are put into the group. Tracks from the
    // third on stay alone.
    explicit GroupedWindow (int count = 3) : MenuWindow (count)
    {
        group (0, 0);
        group (1, 0, true);
        folder (0, 0);
        folder (5, 1, "Drums");
    }
};

// Writes a menu as one string: a separator as |, a submenu as its text in brackets, a plain item
// as its id. Ids follow each other without a gap, so 505507 is two items. Ticks and the enabled
// state do not show and need their own checks.
std::string shape (const std::vector<Item>& items)
{
    std::string s;
    for (const auto& i : items)
        s += i.separator ? "|" : i.sub != nullptr ? "[" + i.text.toStdString() + "]" : std::to_string (i.id);
    return s;
}
} // namespace

TEST (TrackMenu, AGroupMemberWithoutSelectionGetsTheWholeBlockInOrder)
{
    // Items are looked up by their text, so the language has to be fixed before the menu is built.
    const ScopedLanguage english (true);
    GroupedWindow gw;
    const auto menu = gw.menuOf (0);
    const auto items = itemsOf (menu);
    EXPECT_EQ (shape (items), "[Move to group]550[Link to track]502528529530533531[Alignment band]|505507|");
    EXPECT_EQ (find (items, "Create a new group")->id, 550);
    EXPECT_TRUE (find (items, "Unlink from the group")->enabled);
    EXPECT_TRUE (find (items, "Alignment band")->enabled);

    const auto move = itemsOf (*find (items, "Move to group")->sub);
    ASSERT_EQ (move.size(), 3u) << "the folder without a shown track is not listed";
    EXPECT_EQ (move[0].id, 560);
    EXPECT_EQ (move[0].text, "Group A") << "an empty folder name lists the default one";
    EXPECT_FALSE (move[0].enabled) << "its own group";
    EXPECT_TRUE (move[0].ticked);
    EXPECT_TRUE (move[1].separator);
    EXPECT_EQ (move[2].id, 551);
    EXPECT_EQ (move[2].text, "No group");
    EXPECT_TRUE (move[2].enabled);
    EXPECT_FALSE (move[2].ticked);
    // The list remembers which groups the submenu offered. Group 5 has a folder but no shown
    // track, so it must be absent here as well as in the menu.
    EXPECT_EQ (gw.w.menuGroupIds, std::vector<int> ({ 0 }));

    const auto links = itemsOf (*find (items, "Link to track")->sub);
    ASSERT_EQ (links.size(), 2u);
    // A link id is 600 plus the zero-based track index, so 601 is "Track 2". The row's own track,
    // which would be 600, is left out.
    EXPECT_EQ (links[0].id, 601);
    EXPECT_EQ (links[0].text, "Track 2");
    EXPECT_TRUE (links[0].ticked) << "the same group";
    EXPECT_EQ (links[1].id, 602);
    EXPECT_FALSE (links[1].ticked);
}

TEST (TrackMenu, ASelectionOfThreeCountsInTheLabelsAndOpensEveryGroup)
{
    const ScopedLanguage english (true);
    GroupedWindow gw (4);
    // The keys are out of order and include the clicked row. Holding that row is what turns the
    // selection mode on, as the last part of this test shows.
    gw.w.selectedTracks = { gw.key (2), gw.key (0), gw.key (1) };
    const auto itemsMenu = gw.menuOf (0);
    const auto items = itemsOf (itemsMenu);
    ASSERT_FALSE (items.empty());
    EXPECT_EQ (items[0].id, 501);
    EXPECT_EQ (items[0].text, "Group the selected (3)");
    EXPECT_TRUE (items[0].enabled);
    ASSERT_NE (find (items, "Move to group (3)"), nullptr);
    ASSERT_NE (find (items, "Create a new group (3)"), nullptr);
    // The selected tracks need not share a group, so no entry is ticked or disabled, not even
    // group 0, which the clicked track belongs to. "No group" is covered by the loop too.
    for (const auto& i : itemsOf (*find (items, "Move to group (3)")->sub))
        if (! i.separator)
        {
            EXPECT_TRUE (i.enabled) << i.text;
            EXPECT_FALSE (i.ticked) << i.text;
        }

    // The selection does not hold the row's track: no selection mode.
    const auto otherMenu = gw.menuOf (3);
    const auto other = itemsOf (otherMenu);
    EXPECT_EQ (find (other, "Group the selected (3)"), nullptr);
    EXPECT_NE (find (other, "Move to group"), nullptr);
    EXPECT_NE (find (other, "Create a new group"), nullptr);
}

TEST (TrackMenu, ALoneTrackHasNothingTickedAndCannotLeaveAGroup)
{
    const ScopedLanguage english (true);
    GroupedWindow gw;
    const auto itemsMenu = gw.menuOf (2);
    const auto items = itemsOf (itemsMenu);
    EXPECT_FALSE (find (items, "Unlink from the group")->enabled);
    const auto move = itemsOf (*find (items, "Move to group")->sub);
    for (const auto& i : move)
        EXPECT_FALSE (i.ticked) << i.text;
    EXPECT_TRUE (move.front().enabled) << "another group than its own";
    // The place where the track already is cannot be chosen. For a group member that is its own
    // group, for a lone track it is "No group", which stays unticked all the same.
    EXPECT_FALSE (move.back().enabled) << "No group";
    for (const auto& i : itemsOf (*find (items, "Link to track")->sub))
        EXPECT_FALSE (i.ticked) << i.text;
}

TEST (TrackMenu, WithoutFoldersTheMoveMenuHoldsOnlyNoGroup)
{
    const ScopedLanguage english (true);
    MenuWindow mw;
    // A leftover from an earlier build. The new build must clear it, or a later pick could be
    // resolved through groups this menu never listed.
    mw.w.menuGroupIds = { 7 };
    const auto menu = mw.menuOf (0);
    // itemsOf returns a temporary list that lives to the end of this statement, so the pointer
    // from find has to be used within it.
    const auto move = itemsOf (*find (itemsOf (menu), "Move to group")->sub);
    ASSERT_EQ (move.size(), 1u);
    EXPECT_EQ (move[0].id, 551);
    EXPECT_TRUE (mw.w.menuGroupIds.empty());
}

TEST (TrackMenu, TheOnlyOtherTrackRemovedLeavesTheDisabledPlaceholder)
{
    const ScopedLanguage english (true);
    MenuWindow mw (2);
    // A removed track is no partner to link with. The submenu then gives way to a plain disabled
    // item with an id of its own.
    mw.edit (1, [] (ksm::TrackSettings& s) { s.removedFromWindow = true; });
    const auto itemsMenu = mw.menuOf (0);
    const auto items = itemsOf (itemsMenu);
    EXPECT_EQ (find (items, "Link to track"), nullptr);
    const auto* none = find (items, "Link to track (no other tracks)");
    ASSERT_NE (none, nullptr);
    EXPECT_EQ (none->id, 509);
    EXPECT_FALSE (none->enabled);
}

TEST (TrackMenu, BringBackAppearsWithItsCountOnlyWhenTracksWereRemoved)
{
    const ScopedLanguage english (true);
    MenuWindow mw;
    for (const auto& i : allItems (mw.menuOf (0)))
        EXPECT_NE (i.id, 532);
    mw.engine().removedTracks[mw.key (1)] = {};
    // The number in the label follows the entries of removedTracks, so two entries give "(2)".
    mw.engine().removedTracks[ksmtest::window::key (99)] = {};
    const auto backMenu = mw.menuOf (0);
    const auto backItems = itemsOf (backMenu);
    const auto* back = find (backItems, "Bring back removed tracks (2)");
    ASSERT_NE (back, nullptr);
    EXPECT_EQ (back->id, 532);
    EXPECT_TRUE (back->enabled);
}

TEST (TrackMenu, AReferenceSeesItsBandDisabledButTicked)
{
    const ScopedLanguage english (true);
    GroupedWindow gw;
    // The value is the position in the submenu: 2 ticks the third item. A reference cannot change
    // its band, but the stored choice must remain visible.
    gw.edit (1, [] (ksm::TrackSettings& s) { s.alignBand = 2; });
    const auto menu = gw.menuOf (1);
    const auto items = itemsOf (menu);
    const auto* band = find (items, "Alignment band");
    ASSERT_NE (band, nullptr);
    EXPECT_FALSE (band->enabled);
    const auto bands = itemsOf (*band->sub);
    ASSERT_EQ (bands.size(), 3u);
    EXPECT_EQ (bands[0].text, "Auto");
    EXPECT_FALSE (bands[0].ticked);
    EXPECT_EQ (bands[2].text, "By mids and highs");
    EXPECT_TRUE (bands[2].ticked);
}

TEST (TrackMenu, AStoredLiveResultEndsTheBlockWithTheWayBackAndOneSeparator)
{
    const ScopedLanguage english (true);
    MenuWindow mw;
    mw.edit (0, [] (ksm::TrackSettings& s) { s.resultKind = 1; });
    const auto itemsMenu = mw.menuOf (0);
    const auto items = itemsOf (itemsMenu);
    // Checked with ASSERT because items.size() - 2 is unsigned and would wrap around to a huge
    // index on a shorter list.
    ASSERT_GE (items.size(), 3u);
    EXPECT_TRUE (items.back().separator);
    EXPECT_EQ (items[items.size() - 2].id, 520);
    EXPECT_EQ (items[items.size() - 2].text, "Back to the normal result");
    EXPECT_EQ (shape (items).find ("||"), std::string::npos);
}

TEST (TrackMenu, AnUnknownTrackGetsNothingAndTheLastBuildStands)
{
    GroupedWindow gw;
    // This first build fills menuGroupIds. The call for an unknown key below must return before it
    // touches the list, so that ids of the last menu still resolve.
    gw.menuOf (0);
    ASSERT_EQ (gw.w.menuGroupIds, std::vector<int> ({ 0 }));
    juce::PopupMenu none;
    gw.w.buildGroupMenu (ksmtest::window::key (77), none);
    EXPECT_EQ (none.getNumItems(), 0);
    EXPECT_EQ (gw.w.menuGroupIds, std::vector<int> ({ 0 }));
}

TEST (TrackMenu, FortyOneFoldersKeepMoveAndLinkIdsApartAndEveryLinkItemLinks)
{
    // 41 is the smallest count at which plain numbering would clash: move ids counted up from 560
    // would reach 560 + 40 = 600, the id that links to the first track.
    constexpr int folders = 41;
    MenuWindow mw (folders + 1);
    for (int g = 0; g < folders; ++g)
    {
        mw.group ((size_t) g, g);
        mw.folder (g, g);
    }
    // The menu is built for the one track outside the groups, so each of the 41 others is a
    // possible partner.
    const auto menu = mw.menuOf (folders);
    const auto items = itemsOf (menu);
    std::set<int> moves, links;
    // Items 0 and 2 are the move and link submenus, with "Create a new group" between them. 551 is
    // "No group" and stands for no folder.
    for (const auto& i : itemsOf (*items[0].sub))
        if (! i.separator && i.id != 551)
            moves.insert (i.id);
    for (const auto& i : itemsOf (*items[2].sub))
        links.insert (i.id);
    // A set drops duplicates, so a full count also proves that the ids within each submenu differ.
    ASSERT_EQ (moves.size(), (size_t) folders);
    ASSERT_EQ (links.size(), (size_t) folders);
    for (int id : links)
        EXPECT_EQ (moves.count (id), 0u) << id;

    for (int id : links)
    {
        // The log is cleared on each round, so the single record expected below belongs to this
        // pick. The partner's name is derived from the id: 600 gives "Track 1", 640 gives "Track
        // 41".
        ksmtest::clearLog();
        EXPECT_TRUE (mw.w.groupMenuPick (mw.key (folders), id));
        ksmtest::window::drain (mw.w);
        const auto partner = "with 'Track " + std::to_string (id - 600 + 1) + "' (group menu)";
        EXPECT_EQ (records ("user: link track 'Track 42' " + partner).size(), 1u) << id;
    }
}
