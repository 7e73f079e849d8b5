// The track row: what update shows and hides, the settings actions, the
// wheel target, pointer and menu, and the face painted at scales 1 and 2.
#include "tests/ui/TextFixtures.h"
#include "tests/ui/UiFixture.h"

#include "platform/sys/Seams.h"
#include "ui/Globals.h"
#include "ui/SmoothProgress.h"
#include "ui/look/KsmLookAndFeel.h"
#include "ui/rows/RowMenu.h"
#include "ui/rows/TrackRow.h"
#include "ui/rows/TrackTexts.h"

namespace
{
using namespace ksmtest::ui;

// Distinct non-null addresses, 0x1000 for region 0 and 0x2000 for region 1, used for comparing
// targets. They must not be dereferenced.
ksm::ARAPlaybackRegion* fakeRegion (int i) { return reinterpret_cast<ksm::ARAPlaybackRegion*> ((std::uintptr_t) (0x1000 * (i + 1))); }
ksm::ARARegionSequence* fakeTrack() { return reinterpret_cast<ksm::ARARegionSequence*> ((std::uintptr_t) 0x77000); }

/** Columns as the window lays them out, the host's selection and the strip
    clicks cleared, and the menus caught, for a test's scope. */
struct RowScope
{
    // The column positions, selections and play position are globals the row reads, so a test must
    // declare its RowScope before its rows. With these values the name column covers x 20 to 200
    // and the status column x 210 to 470, which is why the pointer tests press at 100 and 220.
    RowScope()
    {
        ksm::installKsmLaf();
        savedX = ksm::colX;
        savedW = ksm::colW;
        ksm::colX = {};
        ksm::colW = {};
        ksm::colX[1] = 20;
        ksm::colW[1] = 180;
        ksm::colX[2] = 210;
        ksm::colW[2] = 260;
        ksm::gHostSel = {};
        ksm::gClickSel.clear();
        // A negative time stands for no play cursor. Otherwise retarget could pick the object
        // under a cursor left by another test.
        ksm::gPlaySec = -1.0;
        ksm::gTrimKey = ksm::gTrimObj = nullptr;
        // Instead of a menu on screen, the seam keeps a copy of the menu and its callback. A test
        // then plays the user's choice by calling menuDone with an id, at the moment it likes.
        // Each new menu replaces the previous one, so menuDone belongs to the row opened last.
        ksm::setRowMenuSeam ([this] (const juce::PopupMenu& m, std::function<void (int)> done) {
            menu = m;
            menuDone = std::move (done);
            ++menus;
        });
    }
    ~RowScope()
    {
        // The seam's lambda captures this scope, so it has to be taken out before the scope's
        // members are destroyed.
        ksm::setRowMenuSeam ({});
        ksm::colX = savedX;
        ksm::colW = savedW;
        ksm::gHostSel = {};
        ksm::gClickSel.clear();
    }

    /** The ids of the menu's items, submenus included, in order. */
    std::vector<int> ids() const
    {
        std::vector<int> out;
        // The recursion goes through a std::function because a lambda cannot name itself. A
        // submenu contributes its items but not its own id, and entries with id 0, such as
        // separators, are skipped.
        std::function<void (const juce::PopupMenu&)> walk = [&] (const juce::PopupMenu& m) {
            for (juce::PopupMenu::MenuItemIterator it (m); it.next();)
            {
                const auto& item = it.getItem();
                if (item.subMenu != nullptr)
                    walk (*item.subMenu);
                else if (item.itemID != 0)
                    out.push_back (item.itemID);
            }
        };
        walk (menu);
        return out;
    }
    // Gives false for an id that is not in the menu as well as for an unticked item, so only a
    // true result proves that the item is there.
    bool ticked (int id) const
    {
        bool t = false;
        std::function<void (const juce::PopupMenu&)> walk = [&] (const juce::PopupMenu& m) {
            for (juce::PopupMenu::MenuItemIterator it (m); it.next();)
            {
                if (it.getItem().subMenu != nullptr)
                    walk (*it.getItem().subMenu);
                else if (it.getItem().itemID == id)
                    t = it.getItem().isTicked;
            }
        };
        walk (menu);
        return t;
    }

    std::array<int, 16> savedX {}, savedW {};
    juce::PopupMenu menu;
    std::function<void (int)> menuDone;
    int menus = 0;
};

/** A member row of a group, 900 x 40, with fake regions and its callbacks counted. */
struct RowRig
{
    // Regions are filled in before update hands the state to the row, which gives each object its
    // own identity to compare wheelTarget with. The callbacks are also set before update, so
    // anything the row sent from there would be counted.
    explicit RowRig (ksm::TrackState t = alignedMember())
    {
        for (size_t i = 0; i < t.rows.size(); ++i)
            t.rows[i].region = fakeRegion ((int) i);
        row.setBounds (0, 0, 900, 40);
        row.onSettings = [this] (const ksm::TrackSettings& s) { sent.push_back (s); };
        row.onCommand = [this] (int id) {
            commands.push_back (id);
            return true;
        };
        row.onPalette = [this] (bool side) { palette.push_back (side); };
        row.onSelect = [this] (const juce::ModifierKeys&) { ++selects; };
        row.onFocus = [this] { ++focuses; };
        row.onExpand = [this] { ++expands; };
        // Counts the call but adds nothing, so the ids a test reads from the caught menu are the
        // row's own items.
        row.onFillMenu = [this] (juce::PopupMenu&) { ++fills; };
        row.onRowDrag = [this] (const juce::MouseEvent&, int phase) { drags.push_back (phase); };
        row.update (fakeTrack(), t, false);
    }

    ksm::TrackRow row;
    std::vector<ksm::TrackSettings> sent;
    std::vector<int> commands, drags;
    std::vector<bool> palette;
    int selects = 0, focuses = 0, expands = 0, fills = 0;
};

juce::MouseEvent press (juce::Component& c, int x, int y, juce::ModifierKeys mods = juce::ModifierKeys::leftButtonModifier)
{
    return mouseAt (c, (float) x, (float) y, mods);
}

// An event with a separate press point, which gives the row its drag distance: x 107 with downX
// 100 is 7 pixels. The dragged flag is passed on its own, since no real mouse moves and JUCE
// cannot work it out.
juce::MouseEvent moved (juce::Component& c, int x, int y, int downX, int downY, bool dragged,
                        juce::ModifierKeys mods = juce::ModifierKeys::leftButtonModifier)
{
    const juce::Time now;
    return juce::MouseEvent (juce::Desktop::getInstance().getMainMouseSource(), { (float) x, (float) y }, mods, 0.0f, 0.0f, 0.0f,
                             0.0f, 0.0f, &c, &c, now, { (float) downX, (float) downY }, now, 1, dragged);
}

//==============================================================================
TEST (TrackRow, TheReadoutRangeFollowsTheSampleRate)
{
    RowScope scope;
    // The range is 20 ms in samples: 48000 * 0.02 = 960 and 44100 * 0.02 = 882. A rate of 1000
    // would give just 20, but the row falls back to the range of 48000.
    for (auto [rate, range] : { std::pair { 48000.0, 960.0 }, { 44100.0, 882.0 }, { 1000.0, 960.0 } })
    {
        auto t = alignedMember();
        t.sampleRate = rate;
        RowRig rig (t);
        EXPECT_NEAR (rig.row.delayTablo.hi, range, 1e-3) << rate;
        EXPECT_NEAR (rig.row.delayTablo.lo, -range, 1e-3) << rate;
        EXPECT_TRUE (rig.row.delayTablo.isVisible());
    }
}

TEST (TrackRow, ARemovedTrackIsOffWithoutReadoutSpectrumOrIconAndItsLampBringsItBack)
{
    RowScope scope;
    Language ru (false);
    auto t = alignedMember();
    t.settings.removedFromWindow = true;
    t.settings.trackOff = true;
    t.settings.handTrim = 6.5f;
    RowRig rig;
    // A non-zero trim is put in while the readout is still visible, so that the reset to 0 on
    // hiding can be seen.
    rig.row.delayTablo.trim = 7.0;
    rig.row.update (fakeTrack(), t, false);
    EXPECT_TRUE (rig.row.getTooltip().startsWith (u8 ("Guitar · Выключена"))) << rig.row.getTooltip();
    EXPECT_FALSE (rig.row.delayTablo.isVisible());
    EXPECT_EQ (rig.row.delayTablo.trim, 0.0) << "hiding resets the trim";
    EXPECT_FALSE (rig.row.spectrumButton.isVisible());
    EXPECT_FALSE (rig.row.recalcIcon.isVisible());
    // x 5 lies in the left lamp zone, and x 895 further down in the right one at the end of the
    // 900 pixel row.
    rig.row.mouseDown (press (rig.row, 5, 20));
    ASSERT_EQ (rig.sent.size(), 1u);
    EXPECT_FALSE (rig.sent[0].removedFromWindow);
    EXPECT_FALSE (rig.sent[0].trackOff) << "the lamp clears both flags";
    // The readout holds 0 after the reset. Sending that value would wipe out the 6.5 the user had
    // set.
    EXPECT_EQ (rig.sent[0].handTrim, 6.5f) << "a hidden readout leaves the track's hand trim as it is";

    // trackOff is still true in t. The row only sends settings, and its state changes when the
    // next update brings them back.
    t.settings.removedFromWindow = false;
    rig.row.update (fakeTrack(), t, false);
    rig.row.mouseDown (press (rig.row, 895, 20));
    ASSERT_EQ (rig.sent.size(), 2u);
    EXPECT_FALSE (rig.sent[1].trackOff) << "off only: the lamp flips it";
}

TEST (TrackRow, MakingAnAutomaticReferenceTheReferenceSendsNothing)
{
    RowScope scope;
    RowRig rig (groupReference());
    // The action flips manualReference, with one exception. An automatic reference already is the
    // reference, so there is nothing to send; a manual one sends false, a member sends true.
    rig.row.referenceAction();
    EXPECT_TRUE (rig.sent.empty());
    auto t = groupReference();
    t.settings.manualReference = true;
    rig.row.update (fakeTrack(), t, false);
    rig.row.referenceAction();
    ASSERT_EQ (rig.sent.size(), 1u);
    EXPECT_FALSE (rig.sent[0].manualReference);
    RowRig member;
    member.row.referenceAction();
    ASSERT_EQ (member.sent.size(), 1u);
    EXPECT_TRUE (member.sent[0].manualReference);
}

TEST (TrackRow, AnEmptyShortNameStartsTheTooltipWithTrack)
{
    RowScope scope;
    auto t = alignedMember();
    t.name = "";
    {
        // The inner block ends the Russian scope before the English one begins, and a new row is
        // built in each so that its tooltip is made in that language.
        Language ru (false);
        RowRig rig (t);
        EXPECT_TRUE (rig.row.getTooltip().startsWith (u8 ("Дорожка · "))) << rig.row.getTooltip();
    }
    Language en (true);
    RowRig rig (t);
    EXPECT_TRUE (rig.row.getTooltip().startsWith ("Track · ")) << rig.row.getTooltip();
}

TEST (TrackRow, AWheelTargetKeepsTheHandTrimElseTheClampedTrimGoesOut)
{
    RowScope scope;
    auto t = alignedMember();
    t.settings.handTrim = 3.0f;
    RowRig rig (t);
    rig.row.delayTablo.trim = 5000.0; // beyond the range, as a glide may leave it
    // Choice 3 is the inverted polarity, -1. The settings go out as a whole, so this action also
    // has to decide which hand trim to send along.
    rig.row.polarityAction (3);
    ASSERT_EQ (rig.sent.size(), 1u);
    EXPECT_EQ (rig.sent[0].handTrim, 960.0f) << "no target: the readout's trim, clamped";
    EXPECT_EQ (rig.sent[0].handPolarity, -1);
    // With an object as the target the readout no longer speaks for the track. It still holds
    // 5000, yet the track's stored 3.0 must go out.
    rig.row.wheelTarget = fakeRegion (1);
    rig.row.polarityAction (2);
    ASSERT_EQ (rig.sent.size(), 2u);
    EXPECT_EQ (rig.sent[1].handTrim, 3.0f) << "an object target leaves the track's trim";
}

TEST (TrackRow, ADragEndsWithItsLastTrimWhenItsReadoutIsHidden)
{
    RowScope scope;
    RowRig rig;
    std::vector<float> trims;
    rig.row.onTrim = [&trims] (float v) { trims.push_back (v); };
    auto& tablo = rig.row.delayTablo;
    ASSERT_TRUE (tablo.isVisible());
    // Calls the readout's mouseDrag directly with the press point fixed at y 16, so a smaller y is
    // an upward drag.
    const auto step = [&tablo] (int y) {
        const juce::Time now;
        tablo.mouseDrag (juce::MouseEvent (juce::Desktop::getInstance().getMainMouseSource(), { 10.0f, (float) y },
                                           juce::ModifierKeys::leftButtonModifier, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f, &tablo, &tablo,
                                           now, { 10.0f, 16.0f }, now, 1, true));
    };
    tablo.mouseDown (press (tablo, 10, 16));
    // Ten pixels up from 16 to 6 come out as a trim of 4.0.
    step (6);
    ASSERT_EQ (trims, std::vector<float> { 4.0f });

    // A snapshot hides the readout in mid-drag (an analysis starts on the track).
    auto t = alignedMember();
    // A progress of 0.2 means work is running on the track, and the row hides its readout for that
    // time.
    t.progress = 0.2;
    rig.row.update (fakeTrack(), t, false);
    ASSERT_FALSE (tablo.isVisible());
    EXPECT_FALSE (tablo.dragging);
    // The button is still held, so further drag events arrive at the hidden readout. Its trim has
    // been reset, and a value computed from that would overwrite the user's 4.0.
    step (1);
    step (-4);
    tablo.mouseUp (press (tablo, 10, -4));
    EXPECT_EQ (trims, std::vector<float> { 4.0f }) << "the last trim stands: nothing starts again from the reset readout";
}

TEST (TrackRow, TheHostSelectionBeatsAnOlderStripClickAndALaterClickWins)
{
    RowScope scope;
    kplat::sys::ScopedManualClock clock;
    RowRig rig;
    // Both choices carry the stamp 5000, so the tie rule decides. One millisecond more on the
    // click, set further down, is enough to turn the result.
    ksm::gHostSel.regions = { fakeRegion (0) };
    ksm::gHostSel.stampMs = 5000.0;
    ksm::gClickSel[fakeTrack()] = { 11.0, fakeRegion (1), 5000.0 };
    rig.row.retarget();
    EXPECT_EQ (rig.row.wheelTarget, fakeRegion (0)) << "same age: the host wins";
    EXPECT_EQ (rig.row.heldKind, 1);
    ksm::gClickSel[fakeTrack()].stampMs = 5001.0;
    rig.row.retarget();
    EXPECT_EQ (rig.row.wheelTarget, fakeRegion (1));
    EXPECT_EQ (rig.row.heldKind, 2);
    // heldIndex counts from 1 for display: fakeRegion (1) is the second object, and the target
    // line shows 2.
    EXPECT_EQ (rig.row.heldIndex, 2);
    EXPECT_TRUE (rig.row.delayTablo.targetLine.contains ("2")) << rig.row.delayTablo.targetLine;
}

TEST (TrackRow, NoRetargetWithinTheHoldOfATrim)
{
    RowScope scope;
    kplat::sys::ScopedManualClock clock;
    RowRig rig;
    ksm::gPlaySec = 1.0;
    rig.row.retarget();
    EXPECT_EQ (rig.row.wheelTarget, fakeRegion (0)) << "the cursor's object";
    // heldKind tells where the target came from: 1 the host's selection, 2 a click on the strip, 3
    // the play cursor.
    EXPECT_EQ (rig.row.heldKind, 3);
    // trimHold is a point in time in seconds, while the clock counts milliseconds. The hold ends
    // 0.8 s from now, so the advance of 801 ms below passes it by one.
    rig.row.trimHold = clock.clock.nowMsHiRes() * 0.001 + 0.8;
    ksm::gPlaySec = 12.0;
    // The cursor is already over the second object, but the target must stay put, or the next
    // wheel step would trim another object than the one the user began with.
    EXPECT_FALSE (rig.row.retarget());
    EXPECT_EQ (rig.row.wheelTarget, fakeRegion (0)) << "the cursor moved on while the user wheels";
    clock.clock.advance (801);
    EXPECT_TRUE (rig.row.retarget());
    EXPECT_EQ (rig.row.wheelTarget, fakeRegion (1));
}

//==============================================================================
TEST (TrackRowPointer, ARightClickOnALampZoneOpensThePaletteAndNoMenu)
{
    RowScope scope;
    RowRig rig;
    rig.row.mouseDown (press (rig.row, 10, 20, juce::ModifierKeys::rightButtonModifier));
    // Ctrl with the left button has to count as a right click as well, here on the lamp zone at
    // the other end of the row.
    rig.row.mouseDown (press (rig.row, 890, 20, juce::ModifierKeys::ctrlModifier | juce::ModifierKeys::leftButtonModifier));
    EXPECT_EQ (rig.palette, (std::vector<bool> { true, true }));
    EXPECT_EQ (scope.menus, 0);
    EXPECT_EQ (rig.selects, 0);
    EXPECT_TRUE (rig.sent.empty()) << "no lamp";
}

TEST (TrackRowPointer, ARightClickSelectsAnUnselectedRowThenOpensTheMenu)
{
    RowScope scope;
    RowRig rig;
    rig.row.mouseDown (press (rig.row, 100, 20, juce::ModifierKeys::rightButtonModifier));
    EXPECT_EQ (rig.selects, 1);
    EXPECT_EQ (scope.menus, 1);
    EXPECT_EQ (rig.fills, 1) << "the window's items first";
    // The rig's onSelect only counts, so the row does not become selected by the first click. The
    // level is set by hand to show it as selected for the second.
    rig.row.selectLevel = 1.0f;
    rig.row.mouseDown (press (rig.row, 100, 20, juce::ModifierKeys::rightButtonModifier));
    EXPECT_EQ (rig.selects, 1) << "a selected row keeps the selection";
    EXPECT_EQ (scope.menus, 2);
}

TEST (TrackRowPointer, APlainPressOnTheStatusOpensTheMenuAndWithShiftFocuses)
{
    RowScope scope;
    RowRig rig;
    rig.row.mouseDown (press (rig.row, 220, 20));
    EXPECT_EQ (scope.menus, 1);
    EXPECT_EQ (rig.focuses, 0);
    rig.row.mouseDown (press (rig.row, 220, 20, juce::ModifierKeys::leftButtonModifier | juce::ModifierKeys::shiftModifier));
    EXPECT_EQ (scope.menus, 1);
    EXPECT_EQ (rig.focuses, 1);

    for (bool removed : { false, true })
    {
        auto t = alignedMember();
        // Each round has one reason to refuse the menu: first a track without a result that is in
        // the window, then one with a result that was removed from it.
        t.araResult = removed;
        t.settings.removedFromWindow = removed;
        RowRig other (t);
        other.row.mouseDown (press (other.row, 100, 20, juce::ModifierKeys::rightButtonModifier));
        EXPECT_EQ (scope.menus, 1) << "no menu without a result or out of the window";
        other.row.mouseDown (press (other.row, 220, 20));
        // With no menu to open, both presses end as focus, the right click as well as the one on
        // the status.
        EXPECT_EQ (other.focuses, 2);
    }
}

TEST (TrackRowPointer, TheMenuOffersWhatTheTrackHas)
{
    RowScope scope;
    RowRig ref (groupReference());
    ref.row.mouseDown (press (ref.row, 100, 20, juce::ModifierKeys::rightButtonModifier));
    EXPECT_EQ (scope.ids(), std::vector<int> {}) << "automatic reference: a header, no polarity";
    ref.row.mouseDown (press (ref.row, 100, 20));
    EXPECT_EQ (ref.focuses, 0) << "a group reference takes no focus";

    RowRig mono;
    mono.row.mouseDown (press (mono.row, 100, 20, juce::ModifierKeys::rightButtonModifier));
    EXPECT_EQ (scope.ids(), (std::vector<int> { 1, 201, 202, 203 }));
    EXPECT_TRUE (scope.ticked (201));
    // The first polarity item is the current one, so picking it changes nothing and must not send
    // settings.
    scope.menuDone (201);
    EXPECT_TRUE (mono.sent.empty()) << "the ticked polarity sends nothing";
    scope.menuDone (203);
    ASSERT_EQ (mono.sent.size(), 1u);
    EXPECT_EQ (mono.sent[0].handPolarity, -1);

    auto t = alignedMember();
    // Two channels with an L/R state add the items 11, 12 and 10 and two more polarities, 204 and
    // 205.
    t.stereoCount = 2;
    t.lrState = 3;
    RowRig stereo (t);
    stereo.row.mouseDown (press (stereo.row, 100, 20, juce::ModifierKeys::rightButtonModifier));
    EXPECT_EQ (scope.ids(), (std::vector<int> { 1, 11, 12, 10, 201, 202, 203, 204, 205 }));
    EXPECT_TRUE (scope.ticked (10));
    // Picked twice while ticked. Each pick must send the settings and then command 505, unlike the
    // ticked polarity, which is ignored.
    scope.menuDone (10);
    scope.menuDone (10);
    EXPECT_EQ (stereo.sent.size(), 2u) << "an L/R item always sends, also when ticked";
    EXPECT_EQ (stereo.commands, (std::vector<int> { 505, 505 }));
    scope.menuDone (507);
    EXPECT_EQ (stereo.commands.back(), 507) << "the window's own items pass through";
}

TEST (TrackRowPointer, AMenuChoiceAfterTheRowIsGoneIsIgnored)
{
    RowScope scope;
    auto rig = std::make_unique<RowRig>();
    // Counted outside the row: a choice that reached the deleted row would still count here.
    auto sent = std::make_shared<int> (0);
    rig->row.onSettings = [sent] (const ksm::TrackSettings&) { ++*sent; };
    rig->row.onCommand = [sent] (int) { ++*sent; return true; };
    rig->row.mouseDown (press (rig->row, 100, 20, juce::ModifierKeys::rightButtonModifier));
    ASSERT_TRUE (scope.menuDone);
    // The scope still holds the callback after the row is deleted, as an open menu would. The
    // callback has to notice that the row is gone instead of calling into it.
    rig.reset();
    scope.menuDone (203); // "Invert": would send the settings
    scope.menuDone (507); // a window item: would go to onCommand
    EXPECT_EQ (*sent, 0);

    // The same choices on a row that is still there do arrive.
    RowRig kept;
    auto arrived = std::make_shared<int> (0);
    kept.row.onSettings = [arrived] (const ksm::TrackSettings&) { ++*arrived; };
    kept.row.onCommand = [arrived] (int) { ++*arrived; return true; };
    kept.row.mouseDown (press (kept.row, 100, 20, juce::ModifierKeys::rightButtonModifier));
    scope.menuDone (203);
    scope.menuDone (507);
    EXPECT_EQ (*arrived, 2);
}

TEST (TrackRowPointer, SevenPixelsDoNotDragEightDoAndADragDoesNotExpand)
{
    RowScope scope;
    RowRig rig;
    rig.row.mouseDown (press (rig.row, 100, 20));
    // Seven pixels from the press point are still a click with an unsteady hand. The eighth starts
    // the drag, reported as phase 1, and the release ends it with phase 2.
    rig.row.mouseDrag (moved (rig.row, 107, 20, 100, 20, true));
    EXPECT_TRUE (rig.drags.empty());
    rig.row.mouseDrag (moved (rig.row, 108, 20, 100, 20, true));
    EXPECT_EQ (rig.drags, std::vector<int> { 1 });
    rig.row.mouseUp (moved (rig.row, 108, 20, 100, 20, true));
    EXPECT_EQ (rig.drags, (std::vector<int> { 1, 2 }));
    EXPECT_EQ (rig.expands, 0);
    rig.row.mouseDown (press (rig.row, 100, 20));
    // The graphs open on release, not on press, because only then is it known that the press did
    // not become a drag.
    rig.row.mouseUp (moved (rig.row, 100, 20, 100, 20, false));
    EXPECT_EQ (rig.expands, 1) << "a plain click opens the graphs";
    rig.row.recalcIcon.onClick (true);
    rig.row.recalcIcon.onClick (false);
    EXPECT_EQ (rig.commands, (std::vector<int> { 507, 505 })) << "the icon's right click recalculates everything";
}

//==============================================================================
juce::Colour pixel (ksm::TrackRow& row, float scale, int x, int y)
{
    // Takes coordinates in the row's own units and scales them to the image, so a test can use the
    // same point at both scales. The row is painted anew on each call, so a field changed just
    // before shows up.
    return px (paintAt (row, scale), (int) (x * scale), (int) (y * scale));
}

TEST (TrackRowFace, GlowFlashAndVeil)
{
    RowScope scope;
    for (float scale : { 1.0f, 2.0f })
    {
        RowRig rig;
        // x 600 lies to the right of the status column, which ends at 470, so the colour there is
        // that of the row's face.
        const auto rest = pixel (rig.row, scale, 600, 20);
        rig.row.listenGlow = 0.005f;
        rig.row.doneFlash = 0.005f;
        EXPECT_EQ (pixel (rig.row, scale, 600, 20), rest) << "0.005 draws nothing";
        rig.row.doneFlash = 0.0f;
        rig.row.listenGlow = 0.5f;
        const auto img = paintAt (rig.row, scale);
        savePng (img, "track-row-glow-x" + juce::String ((int) scale));
        // The glow is measured at x 60, near the left of the name column, while the flash below is
        // measured at 600.
        const auto glow = px (img, (int) (60 * scale), (int) (20 * scale));
        EXPECT_GT (glow.getRed(), glow.getGreen() + 40) << "pink";
        rig.row.listenGlow = 0.0f;
        rig.row.doneFlash = 1.0f;
        const auto flash = pixel (rig.row, scale, 600, 20);
        EXPECT_GT (flash.getGreen(), flash.getRed() + 20) << "green";
        rig.row.doneFlash = 0.0f;

        auto t = alignedMember();
        t.settings.trackOff = true;
        rig.row.update (fakeTrack(), t, false);
        const auto off = paintAt (rig.row, scale);
        savePng (off, "track-row-off-x" + juce::String ((int) scale));
        const auto veiled = px (off, (int) (600 * scale), (int) (20 * scale));
        EXPECT_GE (veiled.getAlpha(), 0x47) << "the veil from x 18";
        // x 16 is just left of the veil's edge at 18, and y 39 is the last line of the 40 pixel
        // row.
        EXPECT_LT (px (off, (int) (16 * scale), (int) (39 * scale)).getAlpha(), 0x47) << "the lamp zone stays clear";
    }
}

TEST (TrackRowFace, WorkTextsAndBars)
{
    RowScope scope;
    Language en (true);
    auto t = alignedMember();
    t.stage = 3;
    t.progress = 0.5;
    RowRig rig (t);
    EXPECT_FALSE (rig.row.delayTablo.isVisible()) << "no readout while the track is worked on";
    // The bar and the percentage show the row's glided progress: let it arrive.
    kplat::sys::ScopedManualClock clock;
    const auto glide = [&] (double target) {
        // 150 steps of 20 ms make three seconds on the manual clock, enough for the value to
        // settle. The progress is kept per row, hence the row's address as the key.
        for (int i = 0; i < 150; ++i, clock.clock.advance (20))
            ksm::smoothP (&rig.row, target);
    };
    glide (0.5);
    savePng (paintAt (rig.row, 2.0f), "track-row-stage3-x2");
    const auto img = paintAt (rig.row, 1.0f);
    // The work bar runs from colX[1] + 6 at y h - 7: filled left, empty right.
    EXPECT_GT (px (img, 30, 35).getBlue(), 100);
    // The bar starts at x 20 + 6 = 26 and y 40 - 7 = 33, so the point (30, 35) lies just inside
    // its filled left end.
    EXPECT_GT (px (img, 30, 35).getAlpha(), 150);
    // The progress strip replaces the lamp tab.
    t.progress = -1.0;
    t.stage = 4;
    rig.row.update (fakeTrack(), t, false);
    // At stage 4 without a progress value the bar counts as full, so the glided value has to
    // arrive at 1.0 before x 300 is filled.
    glide (1.0);
    const auto done = paintAt (rig.row, 1.0f);
    EXPECT_GT (px (done, 300, 35).getBlue(), 150) << "stage 4 at -1: a full bar";
}

TEST (TrackRowFace, AGroupReferenceShowsNoWorkBarOrHook)
{
    RowScope scope;
    auto t = groupReference();
    // Stage 4 would give a member a full bar, and crossCheckKind 2 a hook, so their absence here
    // is due to the reference alone.
    t.stage = 4;
    t.crossCheckKind = 2;
    RowRig rig (t);
    const auto img = paintAt (rig.row, 1.0f);
    savePng (img, "track-row-reference-x1");
    // Compares the bar's height with the middle of the row in the same column, so the row's own
    // tint drops out. The bytes are promoted to int, and a darker strip simply gives a negative
    // number.
    EXPECT_LT (px (img, 500, 35).getBlue() - px (img, 500, 20).getBlue(), 30) << "no work bar";
    EXPECT_TRUE (rig.row.crossTipArea.isEmpty());
    // Widened so that the status line and the hook both fit; the member below must then get an
    // area.
    ksm::colW[2] = 460;
    RowRig member;
    auto m = alignedMember();
    m.crossCheckKind = 2;
    member.row.update (fakeTrack(), m, false);
    // The image is not needed, but the painting is: crossTipArea is read after it.
    paintAt (member.row, 1.0f);
    EXPECT_FALSE (member.row.crossTipArea.isEmpty()) << "a member's hook " << ksm::trackText (m).status << " " << member.row.crossMark;
    ksm::colW[2] = 150; // a status box narrower than the status line and its hook
    member.row.update (fakeTrack(), m, false);
    // The same row is painted again, so the area left from the wide column has to be emptied and
    // not merely left unset.
    paintAt (member.row, 1.0f);
    EXPECT_TRUE (member.row.crossTipArea.isEmpty()) << "too long for the hook: no area";
}

TEST (TrackRowFace, SelectionSinksTheRow)
{
    RowScope scope;
    for (float scale : { 1.0f, 2.0f })
    {
        RowRig rig;
        const auto rest = pixel (rig.row, scale, 600, 20);
        rig.row.selectLevel = 1.0f;
        const auto sunk = pixel (rig.row, scale, 600, 20);
        // A selected row covers its background more and must not get lighter. The 0.01 allows for
        // rounding in the colour bytes.
        EXPECT_GT (sunk.getAlpha(), rest.getAlpha());
        EXPECT_LE (sunk.getBrightness(), rest.getBrightness() + 0.01f);
    }
}
} // namespace
