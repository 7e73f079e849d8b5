// The window's geometry: list columns measured from the texts, the size the
// list asks for, graph rows opening, the Recalculate button's place, folders,
// the group button, the pair-link data, and a host's small resize after a fit.
#include "tests/ui/RowsFixture.h"

#include "ui/look/KsmLookAndFeel.h"
#include "ui/rows/TrackTexts.h"

namespace
{
using namespace ksmtest::rows;
using ksmtest::window::key;
using ksmtest::window::records;
} // namespace

// With no track the name column is as wide as the "(manual)" text plus 22, and the status column
// has neither width nor gap, so column 11 starts where column 2 does. The columns are global,
// which is why each round lays them out again before reading them.
TEST (Columns, AnEmptyListGivesTheNarrowestColumnsInEitherLanguage)
{
    for (const bool english : { false, true })
    {
        ListWindow lw;
        // Set before the layout and the measuring below, as both depend on the language's text.
        ksmtest::window::ScopedLanguage language (english);
        lw.w.layoutColumns ({});
        const int manual = textWidth (ksm::fName(), english ? "(manual)" : juce::String::fromUTF8 ("(вручную)")) + 22;
        EXPECT_EQ (ksm::colX[1], 22);
        EXPECT_EQ (ksm::colW[1], manual) << english;
        EXPECT_EQ (ksm::colW[2], 0);
        EXPECT_EQ (ksm::colX[2], 22 + manual + 12);
        EXPECT_EQ (ksm::colX[11], ksm::colX[2]);
        EXPECT_EQ (ksm::colX[15], ksm::colX[2] + 256);
        EXPECT_GE (lw.w.neededW, 574);
        // The right edge counts as at least 562, and a margin of 12 follows, hence never less than
        // 574.
        EXPECT_EQ (lw.w.neededW, std::max (ksm::colX[15], 562) + 12);
        // An empty list counts as one row of 42: 42 + 372 = 414 for the needed height and 42 + 126
        // = 168 for the content.
        EXPECT_EQ (lw.w.neededH, 414);
        EXPECT_EQ (lw.w.contentHeight, 168);
        for (int id = 3; id <= 14; ++id)
            EXPECT_EQ (ksm::colW[(size_t) id], 0) << id;
    }
}

// Checks both ends of the two text columns: their least width with short texts, then their caps
// with texts too long for them.
TEST (Columns, TheNameAndStatusColumnsFitTheirTextsUpTo325And400)
{
    ListWindow lw;
    ksmtest::window::ScopedLanguage english (true);

    auto plain = decided (1, "Kick", 1);
    lw.w.layoutColumns ({ plain });
    const int manual = textWidth (ksm::fName(), "(manual)") + 22;
    EXPECT_EQ (ksm::colW[1], manual) << "a short name takes the width of (manual)";
    const int status = textWidth (ksm::fStatus(), ksm::trackText (plain.second).status);
    // The status text with the spectral setting turned the other way is measured too, so the
    // column holds either state without changing its width.
    auto flipped = plain.second;
    flipped.settings.spectralOff = true;
    // The current status needs 114 more for the delay readout, the other two candidates only 6 for
    // spacing; the widest of the three decides.
    const int want = std::max ({ status + 114, textWidth (ksm::fStatus(), "Analysing…") + 6,
                                 textWidth (ksm::fStatus(), ksm::trackText (flipped).status) + 6 });
    EXPECT_EQ (ksm::colW[2], std::min (want, 400)) << "room for the delay readout beside the status";

    auto longName = decided (1, "A very long track name that no column could ever hold in one line", 1);
    auto longStatus = decided (2, "Tom", 1);
    longStatus.second.settings.groupSetting = 0;
    inGroup (longStatus.second, 0, false);
    longStatus.second.referenceName = "the reference track whose name is far too long for the status column of the list";
    // Makes sure that the text is really wider than the cap; with a shorter one the check for 400
    // below would prove nothing.
    ASSERT_GT (textWidth (ksm::fStatus(), ksm::trackText (longStatus.second).status), 400);
    lw.w.layoutColumns ({ longName, longStatus });
    EXPECT_EQ (ksm::colW[1], 325);
    EXPECT_EQ (ksm::colW[2], 400);
    // With both caps reached, column 2 starts at 22 + 325 + 12 = 359 and column 11 at 359 + 400 +
    // 12 = 771, so the list needs 771 + 256 + 12 = 1039.
    EXPECT_EQ (ksm::colX[2], 22 + 325 + 12);
    EXPECT_EQ (ksm::colX[11], ksm::colX[2] + 400 + 12);
    EXPECT_EQ (lw.w.neededW, ksm::colX[11] + 256 + 12);
}

// Two heights come from the same list. neededH takes one row of 42 for each track outside a folder
// and each folder, whatever is open, so folding never changes the window's size; contentHeight
// follows what is actually open.
TEST (Columns, HeightsCountEachFolderHeaderOnceAndOnlyOpenRows)
{
    ListWindow lw;
    auto graph = decided (1, "Kick", 1);
    // This state gives the track a graph row, which adds 162 while it is open.
    graph.second.rows[0].specState = 1;
    auto a = decided (2, "Tom 1", 1), b = decided (3, "Tom 2", 1);
    inGroup (a.second, 4, true);
    inGroup (b.second, 4, false);
    auto bare = decided (5, "Click", 0);
    const ksm::TrackList list { graph, a, b, bare };

    // An open track with an object takes two rows, 84, and one without objects takes 42. With
    // everything open the rows add up to 498, so contentHeight is 624; with the folder collapsed
    // they come to 330, so it is 456. neededH is 126 + 372 = 498 in every case.
    const struct
    {
        const char* what;
        std::set<int> collapsed;
        std::set<const void*> folded, closed;
        int all, open;
    } cases[] = {
        // all: kick, folder header, click; open: kick 84 + graph 162, header 42 + two members 84 each, click 42.
        { "everything open", {}, {}, {}, 3 * 42, 84 + 162 + 42 + 84 + 84 + 42 },
        { "folder collapsed", { 4 }, {}, {}, 3 * 42, 84 + 162 + 42 + 42 },
        { "kick folded", {}, { key (1) }, {}, 3 * 42, 42 + 42 + 84 + 84 + 42 },
        { "kick's graphs closed", {}, {}, { key (1) }, 3 * 42, 84 + 42 + 84 + 84 + 42 },
    };
    for (const auto& c : cases)
    {
        // Group 4 has two members; the folder's header is counted once for both.
        lw.w.folderCounts = { { 4, 2 } };
        lw.w.collapsedFolders = c.collapsed;
        lw.w.foldedTracks.clear();
        lw.w.graphsClosed.clear();
        // The keys are made-up addresses, good for comparing only, and must never be dereferenced.
        for (auto* k : c.folded)
            lw.w.foldedTracks.insert ((ksm::ARARegionSequence*) k);
        for (auto* k : c.closed)
            lw.w.graphsClosed.insert ((ksm::ARARegionSequence*) k);
        // A height chosen by the user would replace the computed one.
        lw.w.userHeight = 0;
        lw.w.layoutColumns (list);
        EXPECT_EQ (lw.w.neededH, c.all + 372) << c.what;
        EXPECT_EQ (lw.w.contentHeight, c.open + 126) << c.what;
    }
    lw.w.userHeight = 640;
    lw.w.layoutColumns (list);
    EXPECT_EQ (lw.w.neededH, 640) << "a height the user chose wins";
}

// The opening follows the curve (3 - 2c)c² over a pitch of 162, whose last 2 pixels are the gap
// below the row. At 0.5 the pitch is 81: the graph is 79 high and the strip starts at 123.
TEST (Layout, AGraphRowOpensAlongItsCurveAndTakesNoRoomUntilThreePixels)
{
    ListWindow lw;
    auto t = decided (1, "Kick", 1);
    t.second.rows[0].specState = 1;
    lw.show ({ t });
    auto* graph = rowsOf<ksm::SpecRow> (lw.w)[0];
    auto* strip = rowsOf<ksm::ObjectStrip> (lw.w)[0];
    graph->setVisible (true);
    // 0.05 gives a pitch of 1 and takes no room; 0.08 gives 3, the first that does, with a graph 1
    // pixel high. 1.4 lies beyond the end and is held to 1.
    for (const float a : { 0.0f, 0.05f, 0.08f, 0.1f, 0.25f, 0.5f, 0.9f, 1.0f, 1.4f })
    {
        graph->openAmount = a;
        lw.w.resized();
        const float c = juce::jlimit (0.0f, 1.0f, a);
        const int pitch = juce::roundToInt (162.0f * (3.0f - 2.0f * c) * c * c);
        EXPECT_EQ (graph->getY(), 42) << a;
        EXPECT_EQ (graph->getHeight(), pitch <= 2 ? 0 : pitch - 2) << a;
        EXPECT_EQ (strip->getY(), 42 + (pitch <= 2 ? 0 : pitch)) << a;
        // The fade lags behind the height: the graph stays fully transparent until the curve
        // passes 0.08 and is opaque from 0.88 on. The component keeps its alpha in steps of 1/255,
        // so half a step is the tolerance.
        const float alpha = a >= 1.0f ? 1.0f : juce::jlimit (0.0f, 1.0f, (3.0f - 2.0f * c) * c * c * 1.25f - 0.1f);
        EXPECT_NEAR (graph->getAlpha(), alpha, 0.5f / 255.0f) << a;
    }
}

// The button is d + 38 wide and prefers to end 8 pixels before the tab, at bx - d - 46. A position
// from 4 to 7 moves to 8, which still leaves at least 4 pixels before the tab; 1 to 3 stay as they
// are; 0 and less become 8.
TEST (Layout, TheRecalculateButtonKeepsEightPixelsFromTheEdge)
{
    const int d = 100;
    // For example, with bx 150 the preferred place is 4. Moved to 8, the button ends at 146, 4
    // pixels before the tab. With bx 149 only 3 would remain, so it stays at 3.
    const struct
    {
        int bx, x;
    } cases[] = {
        { 8 + d + 46, 8 },     // preferred exactly 8
        { 300, 300 - 146 },    // room enough
        { 7 + 146, 8 },        // preferred 7: the tab leaves d + 50
        { 4 + 146, 8 },        // preferred 4
        { 3 + 146, 3 },        // preferred 3: kept
        { 1 + 146, 1 },        // preferred 1
        { 146, 8 },            // preferred 0
        { 100, 8 },            // negative
    };
    for (const auto& c : cases)
        EXPECT_EQ (ksm::KestraneEditor::recalcButtonX (c.bx, d), c.x) << c.bx;

    ListWindow lw;
    lw.w.waitingForData = true;
    lw.w.resized();
    // The label's width in bold stands for d, but never counts as less than 82.
    const int bold = std::max (82, textWidth (juce::Font (16.0f, juce::Font::bold), ksm::trUi ("Пересчитать")));
    EXPECT_EQ (lw.w.recalcBtn.getBounds(), juce::Rectangle<int> (ksm::KestraneEditor::recalcButtonX (lw.w.bypassTab.getX(), bold),
                                                                 24, bold + 38, 40));
    EXPECT_TRUE (lw.w.recalcBtn.isVisible());
    lw.w.waitingForData = false;
    lw.w.resized();
    EXPECT_FALSE (lw.w.recalcBtn.isVisible());
    // Besides being hidden, the button gives up its width.
    EXPECT_EQ (lw.w.recalcBtn.getWidth(), 0);
}

// The layout pass places the folders it meets in the list and hides the others. The two folder
// rows start in the opposite state, one hidden and one visible, so the pass has to change both.
TEST (Layout, ACollapsedFolderHidesItsMembersUnderItsHeader)
{
    ListWindow lw;
    auto a = decided (2, "Tom 1", 1), b = decided (3, "Tom 2", 1);
    inGroup (a.second, 4, true);
    inGroup (b.second, 4, false);
    auto after = decided (5, "Snare", 1);
    auto* folder = new ksm::GroupFolderRow();
    folder->groupId = 4;
    lw.w.listContent.addChildComponent (folder);
    // folderRows owns the row from here on; listContent only shows it as a child.
    lw.w.folderRows[4].reset (folder);
    auto* stale = new ksm::GroupFolderRow();
    lw.w.listContent.addAndMakeVisible (stale);
    // Group 9 has no track in the list, so the pass never comes to this row.
    lw.w.folderRows[9].reset (stale);
    lw.w.folderCounts = { { 4, 2 } };
    lw.w.collapsedFolders = { 4 };
    lw.show ({ a, b, after });

    EXPECT_TRUE (folder->isVisible());
    // The width is set to 0 on both sides, so only the position and the height count: a row of 42
    // less its gap of 2.
    EXPECT_EQ (folder->getBounds().withWidth (0), juce::Rectangle<int> (0, 0, 0, 40));
    EXPECT_FALSE (folder->open);
    EXPECT_FALSE (folder->foldChevron.open);
    EXPECT_FALSE (stale->isVisible()) << "a folder not placed in this pass is hidden";
    const auto tracks = rowsOf<ksm::TrackRow> (lw.w);
    // The rows stand in list order, so those before the third track belong to the two members.
    for (auto* r : lw.w.rows)
    {
        if (r == tracks[2])
            break;
        EXPECT_EQ (r->getHeight(), 0) << "a member's rows take no room";
        EXPECT_FALSE (r->isVisible());
    }
    EXPECT_TRUE (tracks[2]->isVisible());
    EXPECT_EQ (tracks[2]->getY(), 42) << "the track after the folder comes right under its header";

    lw.w.collapsedFolders.clear();
    lw.show ({ a, b, after });
    EXPECT_TRUE (folder->open);
    EXPECT_EQ (tracks.size(), rowsOf<ksm::TrackRow> (lw.w).size());
    EXPECT_EQ (rowsOf<ksm::TrackRow> (lw.w)[0]->getY(), 42);
    // The header and four member rows, a track row and an object strip for each member, lie above
    // it: 42 + 168 = 210.
    EXPECT_EQ (rowsOf<ksm::TrackRow> (lw.w)[2]->getY(), 42 + 4 * 42);
}

// With one track selected the button lies over the row without moving its content; from two on,
// the row that carries it keeps its right side free through rightInset.
TEST (Layout, TheGroupButtonSitsOnTheLastSelectedRowAndOnlyTwoReserveItsMargin)
{
    ListWindow lw;
    lw.show ({ decided (1, "Kick"), decided (2, "Snare"), decided (3, "Tom") });
    const auto tracks = rowsOf<ksm::TrackRow> (lw.w);
    // The width comes from a sample text with a fixed number, so it does not depend on how many
    // tracks are selected.
    const int t = textWidth (juce::Font (16.0f, juce::Font::bold), ksm::trUi ("Сгруппировать (8)"));

    lw.w.selectedTracks = { key (2) };
    lw.w.resized();
    auto* r = tracks[1];
    // The button is t + 30 wide and starts t + 46 from the row's right edge, so it ends 16 pixels
    // before it, centred in height.
    EXPECT_EQ (lw.w.groupBtn.getBounds(), juce::Rectangle<int> (r->getRight() - t - 46, r->getY() + (r->getHeight() - 30) / 2, t + 30, 30));
    for (auto* row : tracks)
        EXPECT_EQ (row->rightInset, 0);

    // Named in reverse on purpose: the row lowest in the list gets the button, not the one named
    // last.
    lw.w.selectedTracks = { key (3), key (1) };
    lw.w.resized();
    r = tracks[2];
    EXPECT_EQ (lw.w.groupBtn.getY(), r->getY() + (r->getHeight() - 30) / 2) << "the last selected in list order";
    // The button's width and 24 more are kept free, on this row alone.
    EXPECT_EQ (tracks[2]->rightInset, t + 30 + 24);
    EXPECT_EQ (tracks[0]->rightInset, 0);
}

// None of the three tracks has object strips, so each takes one row: they start at 0, 42 and 84
// and are 40 high. The group's tint and band thus end at 82, before the gap.
TEST (Layout, PairLinksSpanGroupsHookMembersToTheirReferenceAndBandStereoFiles)
{
    ListWindow lw;
    auto ref = decided (1, "Kick in", 0), member = decided (2, "Kick out", 0);
    inGroup (ref.second, 0, true);
    inGroup (member.second, 0, false);
    ref.second.assignedColour = member.second.assignedColour = 0xff3366cc;
    auto lone = decided (3, "Room", 0, true);
    lone.second.stereoCount = 1;
    lone.second.lrState = 3;
    lw.show ({ ref, member, lone });

    const auto& links = lw.w.pairLinks;
    EXPECT_EQ (links.getParentComponent(), &lw.w.listContent);
    ASSERT_EQ (links.tints.size(), 1u);
    EXPECT_EQ (links.tints[0].top, 0);
    EXPECT_EQ (links.tints[0].bottom, 42 + 40);
    ASSERT_EQ (links.hooks.size(), 1u) << "the group's; the stereo file's L/R rows stay hidden and get no hook";
    const auto& hook = links.hooks[0];
    // The hook joins the rows at mid-height: 20 on the reference row and 42 + 20 = 62 on the
    // member.
    EXPECT_EQ (hook.anchorY, 20);
    EXPECT_EQ (hook.anchorTop, 0);
    EXPECT_EQ (hook.anchorBottom, 40);
    EXPECT_EQ (hook.memberYs, std::vector<int> { 42 + 20 });
    EXPECT_FLOAT_EQ (hook.anchorX, (float) (ksm::colX[1] - 2));
    EXPECT_EQ (hook.id, 0);
    ASSERT_EQ (links.bands.size(), 2u) << "the group's band, then the lone stereo file's";
    EXPECT_TRUE (links.bands[0].fromGroup);
    EXPECT_EQ (links.bands[0].bottom, 82);
    EXPECT_FALSE (links.bands[1].fromGroup);
    EXPECT_EQ (links.bands[1].top, 84);
    EXPECT_EQ (links.getHeight(), 3 * 42);
}

// Growth of at most 30 pixels less than 600 ms after a fit is not laid out or logged as a host's
// size. Either limit alone ends that: 30 pixels at 600 ms are accepted, and so are 31 at once.
TEST (Layout, AHostMakingTheWindowSlightlyTallerRightAfterAFitOnlyRepaints)
{
    ListWindow lw;
    auto& w = lw.w;
    ASSERT_TRUE (w.fittedOnce);
    const int W = w.fittedW, H = w.fittedH;
    ksmtest::clearLog();
    const auto listBefore = w.listViewport.getBounds();

    const struct
    {
        int dh, wait;
        bool accepted;
    } cases[] = { { 1, 0, false }, { 30, 599, false }, { 30, 600, true }, { 31, 0, true } };
    for (const auto& c : cases)
    {
        // Each case starts again from the fitted size, with the host's last size and the time of
        // the fit set by hand.
        w.setSize (W, H);
        w.hostW = W;
        w.hostH = H;
        w.lastFitMs = kplat::sys::nowMsHiRes();
        lw.clock.clock.advance ((juce::uint32) c.wait);
        // Cleared after the return to the fitted size, so that only the resize under test can
        // leave a record.
        ksmtest::clearLog();
        w.setSize (W, H + c.dh);
        EXPECT_EQ (records ("editor: host set ").size(), c.accepted ? 1u : 0u) << c.dh << " after " << c.wait;
        EXPECT_EQ (w.listViewport.getBounds() != listBefore, c.accepted) << "a repaint only leaves the layout";
        EXPECT_FALSE (w.isResizable());
        EXPECT_EQ (w.fittedH, H) << "outside REAPER the host's size is not taken";
    }
    // The last case's record is still in the log; it names the unchanged fitted size, although the
    // host's size before it was accepted.
    EXPECT_EQ (records ("editor: host set " + std::to_string (W) + "x" + std::to_string (H + 31) + " (fitted "
                        + std::to_string (W) + "x" + std::to_string (H) + ") - accepted")
                   .size(),
               1u);
}

// onExpand() remembers the clicked track as an anchor, and the next layouts scroll the view so
// that its row keeps its distance from the top. The saved distance is compared, not the scroll
// position.
TEST (Layout, AnExpandedRowStaysWhereItWasOnScreen)
{
    ListWindow lw;
    ksm::TrackList list;
    for (std::uintptr_t k = 1; k <= 12; ++k)
        list.push_back (decided (k, "Mic", 1));
    lw.show (list);
    auto& w = lw.w;
    w.setSize (1040, 400);
    w.listViewport.setViewPosition (0, 600);
    // Each of the eight tracks above takes 84, so the row lies at 672 and, with the view at 600,
    // 72 below the top edge.
    auto* row = rowsOf<ksm::TrackRow> (w)[8]; // at y 8 * 84
    const int onScreen = row->getY() - w.listViewport.getViewPositionY();
    row->onExpand();
    EXPECT_EQ (w.anchorTrack, key (9));
    EXPECT_TRUE (w.foldedTracks.count (key (9)));
    EXPECT_TRUE (w.rowsAnimating && w.refreshNow && w.keepScroll);
    w.listViewport.setViewPosition (0, 0); // whatever moved the view meanwhile
    // The id serves as a mark: a row built anew would not carry it.
    row->setComponentID ("expanded");
    lw.show (list);
    EXPECT_EQ (rowsOf<ksm::TrackRow> (w)[8]->getComponentID(), "expanded") << "folding needs no rebuild";
    EXPECT_EQ (row->getY() - w.listViewport.getViewPositionY(), onScreen);
    EXPECT_TRUE (w.focusShown);

    // The anchor is dropped by a layout pass and not by the clock itself, hence the call to
    // resized() after the wait.
    lw.clock.clock.advance (1501);
    w.resized();
    EXPECT_EQ (w.anchorTrack, nullptr) << "the anchor lets go after 1.5 s";
}
