/*
 * Checks the look and feel in three ways: which typeface a font resolves to, the sizes it hands to
 * menus, buttons and combo boxes, and the pixels it draws for menus and tooltips. Most tests share
 * the one object from ksmLaf, while the colour test builds its own. The font helpers need the look
 * to be installed first, because fonts resolve through the framework's typeface cache. Drawing
 * tests paint into an image with paintWith and read single pixels back; the PNGs they save are not
 * compared with anything here.
 */
#include "tests/ui/UiFixture.h"

#include "ui/look/KsmLookAndFeel.h"

namespace
{
using namespace ksm;
using ksmtest::ui::px;

TEST (LookAndFeel, FontsWithoutAFamilyResolveToTheEmbeddedFaces)
{
    auto& laf = ksmLaf();
    const auto regular = KsmLookAndFeel::interRegular(), semi = KsmLookAndFeel::interSemiBold();
    struct Case { juce::String name, style; bool semiBold; };
    // Bold must be a whole word of the style, in either case: "bold" and "Bold Italic" take the
    // semi-bold face, "Boldish" does not. The framework's default sans-serif name is treated like
    // an empty one.
    const Case cases[] = {
        { "", "Bold", true },           { "", "Regular", false },      { "", "Italic", false },
        { "", "Bold Italic", true },    { "", "bold", true },          { "", "Boldish", false },
        { juce::Font::getDefaultSansSerifFontName(), "Bold", true },
        { juce::Font::getDefaultSansSerifFontName(), "Regular", false },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE ((c.name + "/" + c.style).toStdString());
        juce::Font f (c.name, c.style, 14.0f);
        // Compares the typeface objects themselves, so a second copy of the same face would not
        // pass.
        EXPECT_EQ (laf.getTypefaceForFont (f).get(), (c.semiBold ? semi : regular).get());
    }

    // Another family is the framework's business.
    const auto other = laf.getTypefaceForFont (juce::Font ("DejaVu Sans", "Bold", 14.0f));
    // The test does not ask which face comes back, only that it is neither embedded one, so it
    // does not depend on DejaVu Sans being installed.
    EXPECT_NE (other.get(), semi.get());
    EXPECT_NE (other.get(), regular.get());
}

TEST (LookAndFeel, TheSixFontsMeasureInInterOnceInstalled)
{
    // The framework caches typefaces by name, so installing also empties that cache.
    EXPECT_EQ (fName().getTypefacePtr().get(), KsmLookAndFeel::interSemiBold().get());
    EXPECT_EQ (fStatus().getTypefacePtr().get(), KsmLookAndFeel::interSemiBold().get());
    for (const auto& f : { fCaption(), fSmall(), fXS(), fBody() })
        EXPECT_EQ (f.getTypefacePtr().get(), KsmLookAndFeel::interRegular().get());

    struct Case { juce::Font font; float height; bool bold; };
    const Case cases[] = { { fName(), 16, true }, { fStatus(), 16, true }, { fCaption(), 14, false },
                           { fSmall(), 14, false }, { fXS(), 12, false }, { fBody(), 16, false } };
    for (const auto& c : cases)
    {
        EXPECT_EQ (c.font.getHeight(), c.height);
        EXPECT_EQ (c.font.isBold(), c.bold);
    }
    juce::ComboBox box;
    EXPECT_EQ (ksmLaf().getComboBoxFont (box), fBody());
}

TEST (LookAndFeel, ButtonFontsFollowThePropertiesInTheOrderSmallMainBig)
{
    struct Case { std::vector<const char*> props; float height; bool bold; };
    // The first match wins: small with main stays at 12 and regular, main with big stays at 16 and
    // bold. Big counts only when it stands alone.
    const Case cases[] = { { {}, 16, false },
                           { { "small" }, 12, false },
                           { { "small", "main" }, 12, false },
                           { { "main" }, 16, true },
                           { { "main", "big" }, 16, true },
                           { { "big" }, 18, true } };
    for (const auto& c : cases)
    {
        juce::TextButton b;
        for (auto* p : c.props)
            b.getProperties().set (p, true);
        // The button height of 77 is deliberately unlike any expected size, so a font height
        // derived from it would show up.
        const auto f = ksmLaf().getTextButtonFont (b, 77);
        EXPECT_EQ (f.getHeight(), c.height);
        EXPECT_EQ (f.isBold(), c.bold);
    }
}

TEST (LookAndFeel, PopupItemsAre21HighAndAtLeast168Wide)
{
    auto& laf = ksmLaf();
    const auto font = laf.getPopupMenuFont();
    EXPECT_EQ (font.getHeight(), 12.0f);

    const juce::String shortText = "Copy";
    juce::String longText = "A much longer popup menu item text than any short one";
    // Lengthens the text until it measures at least 200, so the long case is above the minimum
    // width whatever the font's metrics.
    while (font.getStringWidthFloat (longText) < 200.0f)
        longText += " more";
    // The minimum of 168 includes 28 of padding, so only text under 140 wide is sure to fall back
    // to it.
    ASSERT_LT (font.getStringWidthFloat (shortText), 140.0f);

    int w = 0, h = 0;
    laf.getIdealPopupMenuItemSize (shortText, false, 50, w, h);
    EXPECT_EQ (w, 168);
    EXPECT_EQ (h, 21);
    // The suggested height is 10 here and 50 above, and both give 21, so the caller's value has no
    // effect.
    laf.getIdealPopupMenuItemSize (longText, false, 10, w, h);
    EXPECT_EQ (w, (int) std::ceil (font.getStringWidthFloat (longText)) + 28);
    EXPECT_GE (w, 228);
    EXPECT_EQ (h, 21);
    // A separator ignores both the text and the minimum width and comes out as 40 by 6.
    laf.getIdealPopupMenuItemSize ({}, true, 50, w, h);
    EXPECT_EQ (w, 40);
    EXPECT_EQ (h, 6);

    EXPECT_EQ (laf.getPopupMenuBorderSize(), 4);
    juce::Component menuWindow;
    menuWindow.setOpaque (true);
    laf.preparePopupMenuWindow (menuWindow);
    // The panel has rounded corners, and an opaque window could not let what is behind them show
    // through.
    EXPECT_FALSE (menuWindow.isOpaque());
}

TEST (LookAndFeel, ANarrowTickedItemWithASubMenuGivesTheTickItsTenPixelsAndNoText)
{
    auto& laf = ksmLaf();
    auto draw = [&] (int width, bool ticked, bool sub, bool highlighted)
    {
        return ksmtest::ui::paintWith (width, 21, 1.0f, [&] (juce::Graphics& g) {
            laf.drawPopupMenuItem (g, { 0, 0, width, 21 }, false, true, highlighted, ticked, sub, "Wide text here", {},
                                   nullptr, nullptr);
        });
    };
    const auto narrow = draw (30, true, true, false);
    int tickInk = 0, elsewhere = 0;
    // Counts pixels with alpha above 40 in columns 12 to 19 and everywhere else. At 30 wide, all
    // the ink must fall in the tick's columns, so neither text nor a submenu mark may appear.
    for (int y = 0; y < 21; ++y)
        for (int x = 0; x < 30; ++x)
            (x >= 12 && x < 20 ? tickInk : elsewhere) += narrow.getPixelAt (x, y).getAlpha() > 40 ? 1 : 0;
    EXPECT_GT (tickInk, 8);
    EXPECT_EQ (elsewhere, 0);

    // A highlighted active item lies on a faint white pill in the item's text colour.
    const auto wide = draw (200, false, false, true);
    // Read near the top edge, away from the text, so only the pill is measured: alpha 0x1a is 26
    // of 255, about a tenth.
    EXPECT_NEAR (px (wide, 150, 2).getAlpha(), 0x1a, 2);
    int textInk = 0;
    // Row 10 is the middle of the 21 pixel item. Requiring alpha above 150 leaves out the pill,
    // which is just as white but faint.
    for (int x = 10; x < 100; ++x)
        textInk += px (wide, x, 10).getBrightness() > 0.8f && px (wide, x, 10).getAlpha() > 150 ? 1 : 0;
    EXPECT_GT (textInk, 2);
    ksmtest::ui::savePng (narrow, "popup_item_narrow_ticked_sub");
    ksmtest::ui::savePng (wide, "popup_item_highlighted");
}

TEST (LookAndFeel, TheComboTextSitsInsetAndTakesTheBodyFont)
{
    juce::ComboBox box;
    box.setSize (120, 30);
    juce::Label label;
    ksmLaf().positionComboBoxText (box, label);
    // The text starts at 6 and is 96 wide, which leaves 18 of the 120 pixels free on the right.
    // One pixel stays free above and below.
    EXPECT_EQ (label.getBounds(), juce::Rectangle<int> (6, 1, 96, 28));
    EXPECT_EQ (label.getFont(), fBody());
}

TEST (LookAndFeel, TheConstructorSetsFourControlColours)
{
    // A new instance, not the shared one, so the values can only come from the constructor.
    KsmLookAndFeel laf;
    EXPECT_EQ (laf.findColour (0x1000b00).getARGB(), 0xff222838u);
    EXPECT_EQ (laf.findColour (0x1000c00).getARGB(), 0xff3d4660u);
    EXPECT_EQ (laf.findColour (0x1000700).getARGB(), 0xd012161cu);
    EXPECT_EQ (laf.findColour (0x1000100).getARGB(), 0xff3a2830u);
}

TEST (LookAndFeel, MenusAndTipsAreDarkGlassPanels)
{
    auto& laf = ksmLaf();
    for (float scale : { 1.0f, 2.0f })
    {
        const auto menu = ksmtest::ui::paintWith (160, 120, scale, [&] (juce::Graphics& g) { laf.drawPopupMenuBackground (g, 160, 120); });
        const auto s = (int) scale;
        EXPECT_EQ (px (menu, 0, 0).getAlpha(), 0) << "rounded corner";
        const auto mid = px (menu, 80 * s, 60 * s);
        // 0xdc is 220, so anything from 212 to 228 passes.
        EXPECT_NEAR (mid.getAlpha(), 0xdc, 8);
        EXPECT_LT (mid.getBrightness(), 0.15f);
        // The sheen brightens the top.
        EXPECT_GT (px (menu, 80 * s, 4 * s).getBrightness(), px (menu, 80 * s, 100 * s).getBrightness());
        ksmtest::ui::savePng (menu, "popup_background_x" + juce::String (s));

        const auto tip = ksmtest::ui::paintWith (150, 34, scale, [&] (juce::Graphics& g) { laf.drawTooltip (g, "Tooltip text", 150, 34); });
        EXPECT_EQ (px (tip, 0, 0).getAlpha(), 0);
        int white = 0;
        // Scans the middle row of the 34 high tip. Its start and end grow with the scale, so the
        // same stretch of text is covered at both sizes.
        for (int x = 12 * s; x < 80 * s; ++x)
            white += px (tip, x, 17 * s).getBrightness() > 0.85f ? 1 : 0;
        EXPECT_GT (white, 2) << "the text is drawn in white";
        ksmtest::ui::savePng (tip, "tooltip_x" + juce::String (s));
    }
}
} // namespace
