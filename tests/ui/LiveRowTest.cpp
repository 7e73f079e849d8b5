// The two rows of the live panel: layout, the colour tab, the flash, and their pictures.
#include "tests/ui/UiFixture.h"

#include "ui/look/KsmLookAndFeel.h"
#include "ui/rows/LiveRow.h"

namespace
{
// Calls the row's own paint only, so child components such as the lamp and the buttons do not
// appear in these images. The pixel checks below depend on that.
juce::Image paintRow (ksm::LiveRow& row, float scale = 1.0f)
{
    return ksmtest::ui::paintWith (row.getWidth(), row.getHeight(), scale, [&] (juce::Graphics& g) { row.paint (g); });
}

TEST (LiveRowLayout, AnEmptyNameKeepsTheColumnOfOneLetter)
{
    ksm::LiveRow row;
    row.setSize (900, 40);
    // 62 + 120 for the name box plus a gap of 12.
    EXPECT_EQ (row.nameColumn(), 194);
    EXPECT_EQ (row.lamp.getBounds(), juce::Rectangle<int> (18, 4, 32, 32));
    EXPECT_EQ (row.lamp.getName(), "lamp");
    EXPECT_EQ (row.lamp.colour, 0xff6fb8a0u);
    EXPECT_TRUE (row.lamp.getClickingTogglesState());
    EXPECT_FALSE (row.spectrumBtn.getClickingTogglesState());

    // The name box is 120 wide at 62, the status box starts at 194.
    const auto img = paintRow (row);
    EXPECT_GT (img.getPixelAt (100, 20).getAlpha(), 0);
    // The name box ends at 182, so 188 lies in the middle of the gap before the status box.
    EXPECT_EQ (img.getPixelAt (188, 20).getAlpha(), 0) << "between the boxes";
    EXPECT_GT (img.getPixelAt (200, 20).getAlpha(), 0);

    // A long name widens both, up to 258 + 96.
    row.rowName = juce::String::repeatedString ("W", 60);
    EXPECT_EQ (row.nameColumn(), 258 + 96);
}

TEST (LiveRowLayout, TheReadoutShowsOnlyWhenAskedAndTheStatusColumnFollows)
{
    ksm::LiveRow row;
    row.setSize (900, 40);
    row.resized();
    EXPECT_TRUE (row.readout.getBounds().isEmpty());
    EXPECT_FALSE (row.readout.isVisible());
    EXPECT_EQ (row.statusColumn(), 80) << "an empty status keeps 80 px";

    row.statusText = "Listening to the input and the sidechain";
    // Measured with the same font the row uses, so the check holds whatever the text's real width
    // is: the rounded-up width plus 22, but never under 80.
    const int sw = (int) std::ceil (ksm::fStatus().getStringWidthFloat (row.statusText));
    EXPECT_EQ (row.statusColumn(), juce::jmax (sw + 22, 80));

    row.showReadout = true;
    row.statusText = {};
    // Setting the plain fields does not lay the row out, and setting an unchanged size would not
    // either, so resized is called by hand.
    row.resized();
    EXPECT_EQ (row.statusColumn(), 188);
    // The readout begins 103 before the end of the status column, which is at 382. Being 100 wide,
    // it covers 279 to 379 and leaves 3 pixels free.
    EXPECT_EQ (row.readout.getBounds(), juce::Rectangle<int> (194 + 188 - 103, 1, 100, 38));
    EXPECT_TRUE (row.readout.isVisible());
}

TEST (LiveRowLayout, TheSpectrumButtonNeedsSeventeenPixelsInside)
{
    // The status column ends at 194 + 80; the button's space starts 12 later.
    const int left = 194 + 80 + 12;
    // Free space is the row's width less left and 8. The inner width is the free space less a pad
    // on both sides: 33 - 2 * 8 = 17, 250 - 2 * 15 = 220 and 300 - 2 * 18 = 264.
    const struct { int width; bool show; bool visible; int x, w; } cases[] = {
        { left + 8 + 16, true, false, left + 8, 0 },      // free 16: too narrow
        { left + 8 + 20, true, false, left + 8, 4 },      // free 20, inner 4
        { left + 8 + 33, true, true, left + 8, 17 },      // free 33, inner 17
        { left + 8 + 250, true, true, left + 15, 220 },   // free 250, pad 15
        { left + 8 + 300, true, true, left + 18, 264 },   // free 300 above 255: inner 264
        { left + 8 + 300, false, false, left + 18, 0 },   // not asked
    };
    for (const auto& c : cases)
    {
        // A fresh row for each case, so no bounds or visibility carry over from the one before.
        ksm::LiveRow row;
        row.showSpectrum = c.show;
        row.setSize (c.width, 40);
        row.resized();
        EXPECT_EQ (row.spectrumBtn.isVisible(), c.visible) << c.width;
        EXPECT_EQ (row.spectrumBtn.getX(), c.x) << c.width;
        // The width is set even when the button is hidden: with 20 free it is 4 wide and
        // invisible. Only a row that does not ask for the button, or has no room inside the pads,
        // gives 0.
        EXPECT_EQ (row.spectrumBtn.getWidth(), c.w) << c.width;
        EXPECT_EQ (row.spectrumBtn.getHeight(), 40);
    }
}

TEST (LiveRowPaint, FlashAndMeterDrawOnlyWhenTheyAreThere)
{
    ksm::LiveRow row;
    row.setSize (700, 40);
    // The baseline without flash or meter, compared with the later paints.
    const auto quiet = paintRow (row);
    row.flashLevel = 0.005f;
    const auto tiny = paintRow (row);
    // Three points spread over the row, at its top, right and bottom, must match the baseline
    // exactly.
    for (const auto& [x, y] : { std::pair { 300, 2 }, std::pair { 640, 20 }, std::pair { 30, 38 } })
        EXPECT_EQ (tiny.getPixelAt (x, y).getARGB(), quiet.getPixelAt (x, y).getARGB()) << "no flash at 0.005";
    row.flashLevel = 0.6f;
    const auto flash = paintRow (row);
    const auto pink = flash.getPixelAt (40, 2);
    EXPECT_GT (pink.getAlpha(), 40);
    EXPECT_GT (pink.getRed(), pink.getGreen() + 60);

    // At meter 0 the tab is 11 px wide with no glow beside it.
    row.flashLevel = 0.0f;
    EXPECT_GT (quiet.getPixelAt (10, 20).getAlpha(), 170);
    // Columns 18 to 49 belong to the lamp, yet 28 is empty here because paintRow leaves the
    // children out.
    for (const int x : { 12, 16, 28 })
        EXPECT_EQ (quiet.getPixelAt (x, 20).getAlpha(), 0) << x;
    row.meterLevel = 1.0f;
    const auto loud = paintRow (row);
    // Column 14 is the last one of a tab 15 wide, and it is empty when the tab is 11 wide. Column
    // 22 below lies past the tab, inside the glow.
    EXPECT_EQ (loud.getPixelAt (14, 20).getAlpha(), 255) << "the tab grows to 15";
    EXPECT_GT (loud.getPixelAt (22, 20).getAlpha(), 0) << "the glow reaches 30";
    EXPECT_GT (loud.getPixelAt (10, 20).getBrightness(), quiet.getPixelAt (10, 20).getBrightness());
}

TEST (LiveRowPictures, BothRowsAtScalesOneAndTwo)
{
    ksm::LiveRow input, reference;
    input.rowName = "Input";
    input.statusText = "Aligned to the sidechain";
    input.statusColour = 0xff7fe0a0;
    input.showReadout = true;
    input.showSpectrum = true;
    input.meterLevel = 0.8f;
    input.lamp.setToggleState (true, juce::dontSendNotification);
    input.spectrumBtn.setToggleState (true, juce::dontSendNotification);
    input.readout.setFromTrack (-37.0, 0.0, 48000.0, false);
    reference.rowName = "Sidechain";
    reference.referenceRow = true;
    reference.statusText = "Reference";
    reference.tabColour = 0xffd08fdc;
    reference.flashLevel = 0.4f;
    reference.showSpectrum = true;
    // The size is set after the fields, so the layout it triggers already knows about the readout
    // and the spectrum buttons.
    for (auto* r : { &input, &reference })
        r->setSize (760, 40);
    for (const float scale : { 1.0f, 2.0f })
    {
        // Two rows of 40 with a gap of 4 make 84. paintEntireComponent draws the children as well,
        // unlike paintRow.
        auto sheet = ksmtest::ui::paintWith (760, 84, scale, [&] (juce::Graphics& g) {
            g.fillAll (juce::Colour (0xff2b3446));
            input.paintEntireComponent (g, false);
            g.setOrigin (0, 44);
            reference.paintEntireComponent (g, false);
        });
        ksmtest::ui::savePng (sheet, "live_rows_x" + juce::String ((int) scale));
        // Takes logical coordinates, so one set of points serves both scales: (3, 64) is read at
        // (6, 128) at scale 2.
        const auto px = [&] (int x, int y) { return sheet.getPixelAt ((int) (x * scale), (int) (y * scale)); };
        // The lamp's centre, since its 32 pixel box starts at (18, 4).
        EXPECT_GT (px (34, 20).getGreen(), px (34, 20).getBlue()) << "the lit lamp in its teal";
        // Row 64 is the middle of the second row, which starts at 44.
        EXPECT_GT (px (3, 64).getRed(), px (3, 64).getGreen()) << "the reference row's violet tab";
    }
}
} // namespace
