// Grouping by hand on the document's own tracks: the selection into one hand
// group, moves into and out of shown groups, group plans with their hand
// references and unlink colours, a broken clasp, and the row drag that
// reorders the list and drops tracks onto groups.
#include "tests/ui/RowsFixture.h"

#include "tests/support/TestSupport.h"

namespace
{
using namespace ksmtest::rows;
using ksmtest::window::records;
using ksmtest::window::freshTick;
using Key = ksm::ARARegionSequence*;

/** The window on four tracks whose engine records the test shapes. */
struct Groups : ListWindow
{
    // Four real tracks, so every key is one the engine has a record for.
    Groups() : ListWindow (4) {}

    /** Track i as the regroup would have left it: decided, in display group g. */
    void shape (size_t i, int g, bool grouped, int hand = -1, bool reference = false)
    {
        {
            // The inner block releases the state lock before keepSnapshot asks the engine for its
            // list.
            const ksm::EngineScopedLock sl (engine().stateLock);
            auto& t = engine().tracks.at (tracks[i]);
            t.araResult = true;
            t.alignment.group = g;
            t.alignment.grouped = grouped;
            t.alignment.isReference = reference;
            t.settings.groupSetting = hand;
        }
        keepSnapshot();
    }

    /** A tick that finds the engine thread holding the lock shows the snapshot kept last: keep
        one of the state as the test leaves it. */
    void keepSnapshot() { ksmtest::window::currentList (engine()); }

    // Changes settings only and leaves the alignment alone. The function runs with the state lock
    // held, so keep it to plain assignments.
    void edit (size_t i, const std::function<void (ksm::TrackSettings&)>& fn)
    {
        {
            const ksm::EngineScopedLock sl (engine().stateLock);
            fn (engine().tracks.at (tracks[i]).settings);
        }
        keepSnapshot();
    }

    ksm::TrackSettings settings (size_t i)
    {
        const ksm::EngineScopedLock sl (engine().stateLock);
        return engine().tracks.at (tracks[i]).settings;
    }

    // The lock is taken anew for each track, so call this after drain, when no change is still
    // under way.
    std::vector<int> hands()
    {
        std::vector<int> out;
        for (size_t i = 0; i < tracks.size(); ++i)
            out.push_back (settings (i).groupSetting);
        return out;
    }

    ksm::TrackList snapshot()
    {
        // The colours have to be assigned here, because the tests read assignedColour and the
        // unlink contrasts from this list.
        auto list = ksmtest::window::currentList (engine());
        ksm::assignGroupColours (list);
        return list;
    }

    ksm::TrackRow& row (size_t i)
    {
        // Throws because the result is a reference and an ASSERT cannot be used in a function that
        // returns a value. Call it again after a rebuild instead of keeping the row.
        for (auto* r : rowsOf<ksm::TrackRow> (w))
            if (r->trackKey == tracks[i])
                return *r;
        throw std::runtime_error ("no row");
    }
};

juce::MouseEvent event (juce::Component& c, juce::Point<int> at, juce::Point<int> down, bool dragged)
{
    // Both positions are relative to c, which is the event's component and its origin. The last
    // argument tells a drag from a click that merely moved.
    const juce::Time now;
    return juce::MouseEvent (juce::Desktop::getInstance().getMainMouseSource(), at.toFloat(),
                             juce::ModifierKeys (juce::ModifierKeys::leftButtonModifier), 0.0f, 0.0f, 0.0f, 0.0f, 0.0f, &c, &c, now,
                             down.toFloat(), now, 1, dragged);
}

/** Presses `from` in its name column, drags it to 5 px above the middle of `onto` and lets go. */
void dragOnto (ksm::TrackRow& from, juce::Component& onto)
{
    const juce::Point<int> down (60, 20);
    from.mouseDown (event (from, down, down, false));
    // JUCE sends drag and release to the component that was pressed, so the target point is
    // converted to its coordinates. Being above the middle means the dragged track lands before
    // the target, not after it.
    const auto at = from.getLocalPoint (&onto, juce::Point<int> (200, onto.getHeight() / 2 - 5));
    from.mouseDrag (event (from, at, down, true));
    from.mouseUp (event (from, at, down, true));
}
} // namespace

TEST (HandGrouping, TheSelectionJoinsItsFirstHandGroupOrTheNextNewOne)
{
    // Hands and after are in track order, selected is in the order of clicking. In the first case
    // tracks 2, 1 and 0 are picked and only track 1 has a hand group, so all three take its 4. In
    // the third the highest id in use is 0, so the new group is 1.
    const struct
    {
        const char* what;
        std::vector<int> hands;
        std::vector<size_t> selected;
        std::vector<int> after;
        const char* line;
    } cases[] = {
        { "the second has hand group 4", { -1, 4, -1, -1 }, { 2, 1, 0 }, { 4, 4, 4, -1 }, "user: grouped 3 track(s) by hand (group 4)" },
        { "no hand group anywhere", { -1, -1, -1, -1 }, { 0, 1 }, { 0, 0, -1, -1 }, "user: grouped 2 track(s) by hand (group 0)" },
        { "the next new one", { 0, 0, -2, -1 }, { 2, 3 }, { 0, 0, 1, 1 }, "user: grouped 2 track(s) by hand (group 1)" },
        { "one track selected", { -1, -1, -1, -1 }, { 1 }, { -1, -1, -1, -1 }, nullptr },
    };
    for (const auto& c : cases)
    {
        // A fresh window for each case, so ids, selection and removed marks cannot carry over.
        Groups g;
        for (size_t i = 0; i < 4; ++i)
            g.edit (i, [&] (ksm::TrackSettings& s) { s.groupSetting = c.hands[i]; });
        // Track 2 is out of the window in every case, so the ones that select it also check that
        // grouping brings it back.
        g.edit (2, [] (ksm::TrackSettings& s) { s.removedFromWindow = true; });
        for (auto i : c.selected)
            g.w.selectedTracks.push_back (g.tracks[i]);
        ksmtest::clearLog();
        g.w.groupBtn.onClick();
        ksmtest::window::drain (g.w);
        EXPECT_EQ (g.hands(), c.after) << c.what;
        // One track makes no group: nothing may change or be logged, and the checks on the cleared
        // selection below do not apply.
        if (c.line == nullptr)
        {
            EXPECT_TRUE (records ("user: grouped").empty()) << c.what;
            continue;
        }
        EXPECT_EQ (records (c.line).size(), 1u) << c.what;
        // Fails only for a track 2 that has a hand group and is still removed. Where it was not
        // selected, it may stay out.
        EXPECT_FALSE (g.settings (2).removedFromWindow && c.after[2] >= 0) << c.what;
        EXPECT_TRUE (g.w.selectedTracks.empty()) << c.what;
        EXPECT_TRUE (g.w.layoutSignature.isEmpty()) << c.what;
    }
}

TEST (HandGrouping, AMoveOntoAnAutomaticGroupGivesTheWholeGroupANewHandId)
{
    Groups g;
    // Track 0 stands alone, 1 and 2 form automatic group 3, and 3 sits in hand group 5, shown as
    // 7.
    g.shape (0, 10, false);
    g.shape (1, 3, true, -1, true);
    g.shape (2, 3, true);
    g.shape (3, 7, false, 5);
    g.edit (0, [] (ksm::TrackSettings& s) {
        s.manualReference = true;
        s.removedFromWindow = true;
    });
    ksmtest::clearLog();
    // The target is a display number. Group 3 has no hand id yet, so it gets one past the highest
    // in use, 5 + 1 = 6, and its two members take it along with track 0. Left automatic, they
    // would not share a hand group with the newcomer.
    g.w.moveToGroup ({ g.tracks[0] }, 3);
    ksmtest::window::drain (g.w);
    EXPECT_EQ (g.hands(), (std::vector<int> { 6, 6, 6, 5 }));
    EXPECT_FALSE (g.settings (0).manualReference);
    EXPECT_FALSE (g.settings (0).removedFromWindow) << "into a group brings it back";
    EXPECT_EQ (records ("user: moved 1 track(s) to group 6 (known pairs only, no analysis)").size(), 1u);
    EXPECT_TRUE (g.w.refreshNow);
}

TEST (HandGrouping, AMoveOutOfTheGroupsKeepsRemovedAndSkipsTracksTakenOutOfTheWindow)
{
    Groups g;
    g.edit (0, [] (ksm::TrackSettings& s) {
        s.groupSetting = 2;
        s.manualReference = true;
        s.removedFromWindow = true;
    });
    // Marks track 1 as taken out of the window. The move passes it over, so its setting stays -1
    // and the log counts 1 track, not 2.
    g.engine().removedTracks[g.tracks[1]] = {};
    ksmtest::clearLog();
    // As a target, -2 means out of all groups and -1 means a new group. Unlike a move into a
    // group, this one leaves the removed mark as it was; the hand reference goes either way.
    g.w.moveToGroup ({ g.tracks[0], g.tracks[1] }, -2);
    ksmtest::window::drain (g.w);
    EXPECT_EQ (g.hands(), (std::vector<int> { -2, -1, -1, -1 }));
    EXPECT_TRUE (g.settings (0).removedFromWindow);
    EXPECT_FALSE (g.settings (0).manualReference);
    EXPECT_EQ (records ("user: moved 1 track(s) out of the groups (known pairs only, no analysis)").size(), 1u);

    // A new group is marked so its folder opens and renames when it first shows.
    g.w.moveToGroup ({ g.tracks[2] }, -1);
    ksmtest::window::drain (g.w);
    // Only -2 and -1 were in use, so the first hand id is 0.
    EXPECT_EQ (g.settings (2).groupSetting, 0);
    EXPECT_EQ (g.w.newHandGroupId, 0);
    // No folder exists for the group yet; the value stays at none until the group is first shown.
    EXPECT_EQ (g.w.newHandFolder, -1000);
    // The entry was put in by the test, so it is taken out before the window goes.
    g.engine().removedTracks.clear();
}

TEST (HandGrouping, ALinkPlanKeepsAHandReferenceOnlyWhereItIsTheOnlyOne)
{
    Groups g;
    for (size_t i : { 0, 1, 2 })
        g.edit (i, [] (ksm::TrackSettings& s) { s.manualReference = true; });
    ksmtest::clearLog();
    // Plans match tracks by position, so two entries for four tracks cannot be assigned and
    // nothing may change.
    g.w.applyGroupModel ({ 0, 0 }, nullptr, "link");
    ksmtest::window::drain (g.w);
    EXPECT_TRUE (records ("user: group change").empty()) << "a plan for another list is dropped";

    // Tracks 0 and 1 both bring a hand reference into group 0 and neither can be preferred, so
    // both lose it. Track 2 is the only one in group 1 that has one.
    g.w.applyGroupModel ({ 0, 0, 1, 1 }, nullptr, "link");
    ksmtest::window::drain (g.w);
    EXPECT_EQ (g.hands(), (std::vector<int> { 0, 0, 1, 1 }));
    EXPECT_FALSE (g.settings (0).manualReference) << "two hand references in group 0";
    EXPECT_FALSE (g.settings (1).manualReference);
    EXPECT_TRUE (g.settings (2).manualReference) << "the only one in group 1";
    EXPECT_EQ (records ("user: group change (link): 4 track(s) changed").size(), 1u);

    // Only tracks 2 and 3 change from the plan before, which is why the log counts 2. A null
    // reason leaves the brackets empty.
    g.w.applyGroupModel ({ 0, 0, -1, -1 }, nullptr, nullptr);
    ksmtest::window::drain (g.w);
    EXPECT_FALSE (g.settings (2).manualReference) << "only a link keeps one";
    EXPECT_EQ (records ("user: group change (): 2 track(s) changed").size(), 1u);
}

TEST (HandGrouping, UnlinkedTracksWhoseContrastsClashGetDistinctColours)
{
    Groups g;
    const juce::uint32 blue = 0xff3366cc, red = 0xffcc3333, green = 0xff33cc33;
    // Tracks 0 and 1 share group 3 and one colour, so their contrasts clash; 2 and 3 each have a
    // hand group and a colour of their own.
    g.shape (0, 3, true, 0, true);
    g.shape (1, 3, true, 0);
    g.shape (2, 5, false, 1);
    g.shape (3, 6, false, 2);
    const juce::uint32 user[] = { blue, blue, red, green };
    for (size_t i = 0; i < 4; ++i)
        g.edit (i, [&] (ksm::TrackSettings& s) { s.colour = user[i]; });

    // Taken before the unlink, because the contrasts depend on the groups and colours the tracks
    // still have at that point.
    const auto before = g.snapshot();
    const auto c0 = ksm::contrastColourForUnlink (before, g.tracks[0]);
    const auto c1 = ksm::contrastColourForUnlink (before, g.tracks[1]);
    const auto c2 = ksm::contrastColourForUnlink (before, g.tracks[2]);
    const auto c3 = ksm::contrastColourForUnlink (before, g.tracks[3]);
    ASSERT_TRUE (ksm::colours::near (c0, c1)) << "one group, one colour: the same contrast";
    // The replacement is worked out from the track's own contrast against those given to earlier
    // tracks, so the list order decides who keeps the first choice.
    const auto second = ksm::colours::contrastAgainst (c1, { c0 });
    ASSERT_FALSE (ksm::colours::near (second, c0));
    // These ASSERTs check the chosen colours, not the unlink. If the colour functions change so
    // that another pair clashes, the test stops here and does not blame the plan.
    for (const auto earlier : { c0, second })
        ASSERT_FALSE (ksm::colours::near (c2, earlier) || ksm::colours::near (c3, earlier));
    ASSERT_FALSE (ksm::colours::near (c2, c3));

    ksmtest::clearLog();
    g.w.applyGroupModel ({ -2, -2, -2, -2 }, nullptr, "unlink");
    ksmtest::window::drain (g.w);
    EXPECT_EQ (g.hands(), (std::vector<int> { -2, -2, -2, -2 }));
    EXPECT_EQ (g.settings (0).colour, c0);
    EXPECT_EQ (g.settings (1).colour, second) << "too near the first: replaced";
    EXPECT_EQ (g.settings (2).colour, c2) << "far from the others: kept";
    EXPECT_EQ (g.settings (3).colour, c3);
    EXPECT_EQ (records ("user: group change (unlink): 4 track(s) changed").size(), 1u);
}

TEST (HandGrouping, AnUnlinkContrastWithinTheWeightedDistance9074OfAnEarlierOneIsReplaced)
{
    // A squared distance with weights 2, 4 and 3 for red, green and blue; the alpha byte is left
    // out.
    auto weighted = [] (juce::uint32 a, juce::uint32 b) {
        const int dr = (int) ((a >> 16) & 255) - (int) ((b >> 16) & 255), dg = (int) ((a >> 8) & 255) - (int) ((b >> 8) & 255),
                  db = (int) (a & 255) - (int) (b & 255);
        return 2 * dr * dr + 4 * dg * dg + 3 * db * db;
    };
    // Two tracks of hand groups of their own whose contrasts (the opposite hues) lie 9074 and 9075 apart.
    for (const auto& [second, distance, replaced] : { std::tuple { 0xff96544bu, 9074, true }, std::tuple { 0xff934138u, 9075, false } })
    {
        // The contrast of (200, 100, 50) is (50, 150, 200). In the first case (150, 84, 75) gives
        // (75, 141, 150), with differences of 25, 9 and 50: 1250 + 324 + 7500 = 9074, still too
        // near. In the second (147, 65, 56) gives (56, 138, 147), with 6, 12 and 53: 72 + 576 +
        // 8427 = 9075, just far enough.
        Groups g;
        g.shape (0, 3, false, 0);
        g.shape (1, 5, false, 1);
        g.shape (2, 6, false);
        g.shape (3, 7, false);
        const juce::uint32 user[] = { 0xffc86432u, second, 0xff40c040u, 0xffe0e0e0u };
        for (size_t i = 0; i < 4; ++i)
            g.edit (i, [&] (ksm::TrackSettings& s) { s.colour = user[i]; });
        const auto list = g.snapshot();
        const auto c0 = ksm::contrastColourForUnlink (list, g.tracks[0]);
        const auto c1 = ksm::contrastColourForUnlink (list, g.tracks[1]);
        ASSERT_EQ (weighted (c0, c1), distance);

        // Tracks 2 and 3 already have -1, so the plan changes nothing for them and they get no
        // contrast colour.
        g.w.applyGroupModel ({ -2, -2, -1, -1 }, nullptr, "unlink");
        ksmtest::window::drain (g.w);
        EXPECT_EQ (g.settings (0).colour, c0) << distance;
        EXPECT_EQ (g.settings (1).colour, replaced ? ksm::colours::contrastAgainst (c1, { c0 }) : c1) << distance;
        EXPECT_NE (g.settings (1).colour, c0) << distance;
        EXPECT_EQ (g.settings (2).colour, 0xff40c040u) << "a track the plan leaves alone keeps its colour";
    }
}

TEST (HandGrouping, ABrokenClaspSetsTheMembersApartWithColoursOfTheirOwn)
{
    Groups g;
    // Track 0 is the reference of automatic group 3 and the first in the list; the hand reference
    // on track 1 below must not survive the break.
    for (size_t i : { 0, 1, 2 })
        g.shape (i, 3, true, -1, i == 0);
    g.shape (3, 8, false);
    g.edit (0, [] (ksm::TrackSettings& s) { s.colour = 0xff3366cc; });
    g.edit (1, [] (ksm::TrackSettings& s) { s.manualReference = true; });
    const auto before = g.snapshot();
    // Track 3 has no colour of its own choosing, so what it shows is the assigned one, and the new
    // colours must keep clear of that too.
    const auto lone = before[3].second.assignedColour;

    ksmtest::clearLog();
    // The clasp reports the display group, here 3. All its members get -2, because -1 would let
    // the automatic grouping join them again.
    g.w.pairLinks.onClaspBroken (3);
    ksmtest::window::drain (g.w);
    EXPECT_EQ (g.hands(), (std::vector<int> { -2, -2, -2, -1 }));
    EXPECT_FALSE (g.settings (1).manualReference);
    EXPECT_EQ (g.settings (0).colour, 0xff3366cc) << "the first keeps its colour";
    // Tracks 1 and 2 had no chosen colour before; each must now have one that differs from the
    // first member's, from track 3's and from the other's.
    const juce::uint32 mine[] = { g.settings (0).colour, g.settings (1).colour, g.settings (2).colour };
    for (int i : { 1, 2 })
    {
        EXPECT_NE (mine[i], 0u) << i;
        EXPECT_FALSE (ksm::colours::near (mine[i], mine[0])) << i;
        EXPECT_FALSE (ksm::colours::near (mine[i], lone)) << i;
    }
    EXPECT_FALSE (ksm::colours::near (mine[1], mine[2]));
    // 0 means no chosen colour: the break writes only to members of the group.
    EXPECT_EQ (g.settings (3).colour, 0u);
    EXPECT_EQ (records ("user: group clasp broken by hand -> 3 track(s) stand alone, unique colours (none switched off)").size(), 1u);
}

//==============================================================================
namespace
{
/** Track 0 alone, tracks 1 and 2 in display group 4 (1 its reference), track 3 alone; the rows from the engine. */
struct DragRows : Groups
{
    explicit DragRows (bool open = true)
    {
        // The engine records come first, since the tick below builds the rows and the folder from
        // them.
        shape (0, 10, false);
        shape (1, 4, true, -1, true);
        shape (2, 4, true);
        shape (3, 11, false);
        // An EXPECT, because an ASSERT cannot be used in a constructor.
        EXPECT_TRUE (freshTick (w));
        // The folder first shows collapsed, so it is opened here to make the rows of tracks 1 and
        // 2 visible for dragging.
        if (open)
            w.folderRows.at (4)->onFold();
        // Lays the rows out anew, as a drag works out its drop place from their positions.
        w.resized();
    }

    std::vector<Key> order (std::initializer_list<size_t> at)
    {
        std::vector<Key> out;
        for (auto i : at)
            out.push_back (tracks[i]);
        return out;
    }
};
} // namespace

TEST (RowDrag, ADropOnItsOwnGroupOrALoneTrackOnALoneOneOnlyReorders)
{
    DragRows d;
    ksmtest::clearLog();
    // Track 2 lands before track 1, giving 0, 2, 1, 3. Both are in group 4 already, so no hand
    // group may come of it.
    dragOnto (d.row (2), d.row (1));
    ksmtest::window::drain (d.w);
    EXPECT_EQ (d.w.userOrder, d.order ({ 0, 2, 1, 3 }));
    EXPECT_EQ (records ("user: dragged a track to a new place in the list").size(), 1u);
    // Track 0 goes before track 3. Neither belongs to a shown group, so dropping one on the other
    // must not create one.
    dragOnto (d.row (0), d.row (3));
    ksmtest::window::drain (d.w);
    EXPECT_EQ (d.w.userOrder, d.order ({ 2, 1, 0, 3 }));
    EXPECT_TRUE (records ("user: moved").empty());
    EXPECT_EQ (d.hands(), (std::vector<int> { -1, -1, -1, -1 }));
    // The values of a window with no drag under way: no track, no drop line, no target group.
    EXPECT_EQ (d.w.dragTrack, nullptr);
    EXPECT_EQ (d.w.dropLineY, -1);
    EXPECT_EQ (d.w.dropGroup, -1000);
}

TEST (RowDrag, ASelectionDroppedOnAFolderMovesTogetherRightAfterTheDraggedTrack)
{
    DragRows d;
    d.w.selectedTracks = { d.tracks[0], d.tracks[3] };
    // Passes the selection, set directly above, on to the rows.
    d.w.syncSelection();
    ksmtest::clearLog();
    // Track 3 lands before track 2 and the other selected track, 0, follows it: 1, 3, 0, 2. Group
    // 4 was automatic and no hand id was in use, so its two members and the two newcomers all take
    // 0, while the log counts only the two that moved.
    dragOnto (d.row (3), d.row (2));
    ksmtest::window::drain (d.w);
    EXPECT_EQ (d.w.userOrder, d.order ({ 1, 3, 0, 2 }));
    EXPECT_EQ (d.hands(), (std::vector<int> { 0, 0, 0, 0 })) << "the shown group became hand group 0 with them";
    EXPECT_EQ (records ("user: moved 2 track(s) to group 0 (known pairs only, no analysis)").size(), 1u);
    EXPECT_TRUE (d.w.selectedTracks.empty());
}

TEST (RowDrag, ADragKeepsTheTracksOfACollapsedFolderInTheirPlace)
{
    // Leaves folder 4 collapsed, so tracks 1 and 2 have rows that are not visible.
    DragRows d (false);
    ASSERT_EQ (d.w.collapsedFolders, (std::set<int> { 4 }));
    ASSERT_FALSE (d.row (1).isVisible());
    dragOnto (d.row (3), d.row (0));
    ksmtest::window::drain (d.w);
    // The hidden tracks take no part in the drag but must stay in the order; built from the
    // visible rows alone, it would lose 1 and 2.
    EXPECT_EQ (d.w.userOrder, d.order ({ 3, 0, 1, 2 }));
    // A new tick rebuilds the list, which shows that the order holds beyond the drop itself.
    ASSERT_TRUE (freshTick (d.w));
    std::vector<Key> shown;
    for (auto* r : rowsOf<ksm::TrackRow> (d.w))
        shown.push_back (r->trackKey);
    // The rows of the collapsed folder are listed as well, so all four keys are compared.
    EXPECT_EQ (shown, d.order ({ 3, 0, 1, 2 }));
    // Reordering around a folder must not open it.
    EXPECT_EQ (d.w.collapsedFolders, (std::set<int> { 4 }));
}
