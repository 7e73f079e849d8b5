// The colour popup as the window opens, places and closes it, its preview on
// the row and its header, and the colour it stores for a track and the linked
// members of its group.
#include "tests/ui/MenuFixture.h"

#include "tests/support/TestSupport.h"

namespace
{
using namespace ksmtest::menu;
using ksmtest::rows::rowsOf;
using ksmtest::window::records;

/** Tracks 0 to 2 in group 0 under a shown header, track 3 alone, rows up to date. */
struct PaletteWindow : MenuWindow
{
    // The groups are set before the tick so that the rows it refreshes already have them, and
    // folder runs before the header is read from folderRows.
    PaletteWindow() : MenuWindow (4)
    {
        for (size_t t = 0; t < 3; ++t)
            group (t, 0, t == 0);
        EXPECT_TRUE (ksmtest::window::freshTick (w));
        folder (0, 0);
        // folderRows keeps ownership; header is a borrowed pointer and lasts only as long as that
        // entry does.
        header = w.folderRows[0].get();
        w.listContent.addAndMakeVisible (header);
        header->setBounds (0, 0, 400, 28);
    }

    // Looks the row up anew on each call, so it stays right after the window has rebuilt its rows,
    // which a kept reference may not. The index is not checked.
    ksm::TrackRow& row (size_t t) { return *rowsOf<ksm::TrackRow> (w)[t]; }
    ksm::GroupFolderRow* header = nullptr;
};

juce::KeyPress escape() { return juce::KeyPress (juce::KeyPress::escapeKey); }
} // namespace

TEST (PaletteOpen, ThePopupKeepsFourPixelsInsideTheWindowAtTheRightEdgeAndTheBottom)
{
    PaletteWindow pw;
    auto& w = pw.w;
    const int W = w.getWidth(), H = w.getHeight();
    // Leaves room for the first case: the popup runs from y 64 to 240 and keeps 4 px below it, 244
    // in all.
    ASSERT_GE (H, 260);
    juce::Component anchor;
    w.addAndMakeVisible (anchor);
    // With an anchor at 100, 40 and 20 px high, x is 100 + 18 = 118 and y is 40 + 20 + 4 = 64. In
    // the last case neither side has room: below would start at H - 36 and above at 60 - 4 - 176 =
    // -120, so y stops at 4.
    const struct
    {
        juce::Rectangle<int> anchor;
        int x, y;
        const char* what;
    } cases[] = {
        { { 100, 40, 20, 20 }, 118, 64, "below, 18 px in from the anchor's left edge" },
        { { W - 30, 40, 20, 20 }, W - 4 - 247, 64, "clamped at the right edge" },
        { { 100, H - 30, 20, 20 }, 118, H - 30 - 4 - 176, "above when it does not fit below" },
        { { 100, 60, 20, H - 100 }, 118, 4, "never above y 4" },
    };
    for (const auto& c : cases)
    {
        // The popup of the previous case is still open here, so every pass after the first also
        // replaces one.
        anchor.setBounds (c.anchor);
        w.openPalette (pw.row (0), true, &anchor);
        ASSERT_NE (w.palette, nullptr);
        EXPECT_EQ (w.palette->getBounds(), juce::Rectangle<int> (c.x, c.y, 247, 176)) << c.what;
        EXPECT_EQ (w.palette->getParentComponent(), &w);
        EXPECT_EQ (w.paletteCatcher.getParentComponent(), &w);
        EXPECT_EQ (w.paletteCatcher.getBounds(), w.getLocalBounds());
        EXPECT_TRUE (w.palette->backdrop.isValid());
        EXPECT_TRUE (w.palette->backdropArea.contains (w.palette->getBounds())) << c.what;
        EXPECT_EQ (w.paletteTrack, pw.key (0));
    }
    auto* first = w.palette.get();
    w.openPalette (pw.row (3), true, nullptr);
    EXPECT_NE (w.palette.get(), first) << "a second popup replaces the first at once";
    EXPECT_FALSE (w.palette->closing);
}

TEST (PaletteApply, AHeaderPopupColoursEveryLinkedMemberInOneUndoStep)
{
    PaletteWindow pw;
    auto& w = pw.w;
    w.openPalette (pw.row (1), true, pw.header);
    ASSERT_NE (w.palette, nullptr);
    EXPECT_TRUE (w.palette->linked) << "the caption says group colour";
    // Counted after opening and just before applying, so the difference is what the choice alone
    // adds.
    const auto undoSteps = pw.engine().undoStack.size();
    ksmtest::clearLog();
    w.palette->onCustom (juce::Colour (0xff3366ccu));

    EXPECT_EQ (records ("user: track colour ff3366cc for '").size(), 3u);
    // This prefix does not match the lines for single tracks, which begin with "user: track
    // colour", so it finds just the summary.
    const auto line = records ("user: colour ");
    ASSERT_EQ (line.size(), 1u);
    EXPECT_NE (line[0].find ("user: colour ff3366cc for 'Track 2' and its group (3 tracks)"), std::string::npos) << line[0];
    EXPECT_EQ (pw.engine().undoStack.size(), undoSteps + 1) << "the three colours are one step";
    for (size_t t = 0; t < 3; ++t)
    {
        EXPECT_EQ (pw.settings (t).colour, 0xff3366ccu) << t;
        EXPECT_EQ (pw.row (t).track.assignedColour, 0xff3366ccu) << t;
    }
    EXPECT_EQ (pw.settings (3).colour, 0u);
    // An empty signature makes the next snapshot tick rebuild the rows; the preview test below
    // clears it by hand for that effect.
    EXPECT_TRUE (w.layoutSignature.isEmpty());
    // The popup object lives on while it fades, but the catcher leaves the window at once and so
    // takes no more clicks.
    EXPECT_TRUE (w.palette->closing);
    EXPECT_EQ (w.paletteCatcher.getParentComponent(), nullptr);
}

TEST (PaletteApply, ATrackOutsideAFolderGetsItsColourAlone)
{
    PaletteWindow pw;
    pw.w.openPalette (pw.row (3), true, nullptr);
    EXPECT_FALSE (pw.w.palette->linked);
    ksmtest::clearLog();
    pw.w.palette->onCustom (juce::Colour (0xff00ff00u));
    const auto line = records ("user: colour ");
    ASSERT_EQ (line.size(), 1u);
    EXPECT_EQ (line[0].find (" and its group"), std::string::npos) << line[0];
    EXPECT_EQ (records ("user: track colour ").size(), 1u);
    EXPECT_EQ (pw.settings (3).colour, 0xff00ff00u);
}

TEST (PalettePreview, HoveringShowsTheColourOnTheRowAndHeaderAndLeavingRestoresIt)
{
    PaletteWindow pw;
    auto& w = pw.w;
    auto& row = pw.row (1);
    // Read before the popup opens, so no preview can have changed it yet.
    const auto opened = row.track.assignedColour;
    const auto headerBefore = pw.header->colour;
    w.openPalette (row, true, nullptr);
    ksmtest::clearLog();
    w.palette->onPreview (juce::Colour (0xffaa2211u));
    EXPECT_EQ (row.track.assignedColour, 0xffaa2211u);
    EXPECT_EQ (pw.header->colour, 0xffaa2211u);
    EXPECT_NE (pw.header->colour, headerBefore);
    // Colour 0 stands for leaving the swatches: the row gets back the colour it had when the popup
    // opened.
    w.palette->onPreview (juce::Colour ((juce::uint32) 0));
    EXPECT_EQ (row.track.assignedColour, opened);
    EXPECT_EQ (pw.settings (1).colour, 0u) << "a preview never reaches the engine";
    EXPECT_TRUE (records ("user: ").empty());

    // The rows are rebuilt while the popup is open: previews do nothing, the colour still applies.
    w.layoutSignature = {};
    // The rebuild may replace the row component, so row is not used after this and the result is
    // read from the settings.
    ksmtest::window::snapshotTick (w);
    w.palette->onPreview (juce::Colour (0xff123456u));
    w.palette->onCustom (juce::Colour (0xff123456u));
    EXPECT_EQ (pw.settings (1).colour, 0xff123456u);
}

TEST (PaletteClose, EscapeClosesThePopupFirstAndThenClearsTheSelection)
{
    PaletteWindow pw;
    auto& w = pw.w;
    w.selectedTracks = { pw.key (0), pw.key (1) };
    w.openPalette (pw.row (0), true, nullptr);

    EXPECT_TRUE (w.keyPressed (escape()));
    ASSERT_NE (w.palette, nullptr);
    EXPECT_TRUE (w.palette->closing);
    EXPECT_EQ (w.paletteCatcher.getParentComponent(), nullptr);
    EXPECT_EQ (w.selectedTracks.size(), 2u) << "the selection stays";
    // A second escape that restarted the fade would move this value on by the 50 ms the clock
    // advances.
    const double started = w.palette->fadeStart;
    pw.clock.clock.advance (50);
    EXPECT_TRUE (w.keyPressed (escape())) << "used while it fades";
    EXPECT_EQ (w.palette->fadeStart, started);

    // The clock now stands 250 ms after the first escape. Moving it by hand fires no timer, so the
    // callback is called directly.
    pw.clock.clock.advance (200);
    w.palette->timerCallback(); // the fade ends; the popup goes on a later message
    // The callback runs on the popup itself, which therefore has to outlive the call; pumping
    // messages then lets the deletion through.
    ASSERT_NE (w.palette, nullptr);
    pw.host.pump (50);
    EXPECT_EQ (w.palette, nullptr);

    // With the popup gone the same key reaches the selection. Once that is empty too, keyPressed
    // returns false and the key is left unused.
    EXPECT_TRUE (w.keyPressed (escape()));
    EXPECT_TRUE (w.selectedTracks.empty());
    EXPECT_FALSE (w.keyPressed (escape()));
}

TEST (PaletteClose, AClickOnTheCatcherClosesThePopup)
{
    PaletteWindow pw;
    auto& w = pw.w;
    w.openPalette (pw.row (0), true, nullptr);
    w.paletteCatcher.mouseDown (ksmtest::window::pressAt (w.paletteCatcher, 5, 5));
    EXPECT_TRUE (w.palette->closing);
    EXPECT_EQ (w.paletteCatcher.getParentComponent(), nullptr);
    // The callback is dropped along with the popup, so the catcher keeps no reference to a popup
    // that is going away.
    EXPECT_FALSE ((bool) w.paletteCatcher.onDismiss);
}

TEST (PaletteByHand, ARightClickOnTheEdgeAndAReleaseInTheFieldColourTheTrackOnScreen)
{
    PaletteWindow pw;
    auto& w = pw.w;
    auto& row = pw.row (3);
    ASSERT_GT (row.getHeight(), 0);
    // The strip is converted to window coordinates because the picture it is cut from shows the
    // whole window.
    const auto edge = w.getLocalArea (&row, juce::Rectangle<int> (0, 0, 16, row.getHeight()));
    const auto paintEdge = [&] {
        juce::Image img (juce::Image::ARGB, w.getWidth(), w.getHeight(), true);
        juce::Graphics g (img);
        w.paintEntireComponent (g, false);
        // A clipped image shares its pixels with the full picture; the copy makes the result
        // independent of it.
        return img.getClippedImage (edge).createCopy();
    };
    const auto before = paintEdge();

    row.mouseDown (ksmtest::window::pressAt (row, 5, row.getHeight() / 2, juce::ModifierKeys::rightButtonModifier));
    ASSERT_NE (w.palette, nullptr) << "the edge zone's popup click opens the colour popup";
    auto& p = *w.palette;
    // at throws if the item is missing, and the kind is checked next, so a changed item order
    // fails here and not as a wrong colour later.
    const auto& field = p.items.at (1);
    ASSERT_EQ (field.kind, ksm::ColourPalette::field);
    // Two pixels in from the field's right and top edges, and the same event serves for press and
    // release, so the pointer does not move between them.
    const auto at = ksmtest::window::pressAt (p, field.x + field.w - 2, field.y + 2);
    ksmtest::clearLog();
    p.mouseDown (at);
    p.mouseUp (at);

    const auto line = records ("user: colour ");
    ASSERT_EQ (line.size(), 1u);
    EXPECT_NE (line[0].find ("for 'Track 4'"), std::string::npos) << line[0];
    // The exact colour depends on how the field maps positions, so the test asks only that one was
    // stored and that the row shows the same.
    const auto chosen = pw.settings (3).colour;
    EXPECT_NE (chosen, 0u);
    EXPECT_EQ (row.track.assignedColour, chosen);
    EXPECT_TRUE (p.closing);

    // The row's lamp tab shows the new colour.
    const auto after = paintEdge();
    // Summed over red, green and blue of the whole strip; one changed channel in one pixel is
    // enough.
    double change = 0.0;
    for (int y = 0; y < after.getHeight(); ++y)
        for (int x = 0; x < after.getWidth(); ++x)
        {
            const auto a = after.getPixelAt (x, y), b = before.getPixelAt (x, y);
            change += std::abs (a.getRed() - b.getRed()) + std::abs (a.getGreen() - b.getGreen()) + std::abs (a.getBlue() - b.getBlue());
        }
    EXPECT_GT (change, 0.0);
}

TEST (PaletteApply, OutsideAraThePopupOpensAndApplyingOnlyClosesIt)
{
    ksm::KestraneProcessor processor;
    // Built on a bare processor with a handmade row, so there is no track behind the row to store
    // a colour for.
    ksm::KestraneEditor w (processor);
    ksm::TrackRow row;
    row.track.assignedColour = 0xff804020;
    w.addAndMakeVisible (row);
    row.setBounds (20, 100, 600, 40);
    w.openPalette (row, true, nullptr);
    ASSERT_NE (w.palette, nullptr);
    EXPECT_FALSE (w.palette->linked);
    EXPECT_EQ (w.palette->currentColour, 0xff804020u);
    w.palette->onCustom (juce::Colour (0xff00ff00u));
    EXPECT_TRUE (w.palette->closing);
    EXPECT_EQ (row.track.assignedColour, 0xff804020u) << "nothing stored, nothing shown";
    // Dropped by hand because locals are destroyed in reverse order: row would go before w, while
    // w still held a popup opened for it.
    w.palette.reset();
}
