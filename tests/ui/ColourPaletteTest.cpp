// The colour popup driven directly: opening, field and hue strip, pointer,
// keys, fade, slide and fold, the cached field and the backdrop.
#include "tests/ui/UiFixture.h"

#include "platform/sys/Seams.h"
#include "ui/look/ColourPalette.h"

#include <vector>

namespace
{
using ksmtest::ui::mouseAt;

/** A palette opened in a window-sized parent, with its reports recorded. */
struct Popup
{
    // The callbacks are set before open() so that reports made while opening are recorded too. The
    // panel sits at window x 100, which the backdrop test counts on.
    explicit Popup (juce::uint32 colour = 0, bool linked = false, float slide = 6.0f)
    {
        window.setSize (600, 400);
        window.addAndMakeVisible (palette);
        palette.setTopLeftPosition (100, 50);
        palette.onPreview = [this] (juce::Colour c) { previews.push_back (c.getARGB()); };
        palette.onCustom = [this] (juce::Colour c) { customs.push_back (c.getARGB()); };
        palette.onClosed = [this] { ++closed; };
        palette.onResized = [this] { heights.push_back (palette.getHeight()); };
        palette.open (colour, linked, slide);
    }

    /** Steps the clock and ticks while the timer runs. */
    void run (juce::uint32 ms)
    {
        // Steps of 16 ms. The fade-in lasts 180 ms, so run (200) ends on the twelfth tick, at 192
        // ms, when the timer stops.
        for (juce::uint32 t = 0; t < ms && palette.isTimerRunning(); t += 16)
        {
            clock.clock.advance (16);
            palette.timerCallback();
        }
    }

    juce::Image picture (float scale = 1.0f)
    {
        // Calls paint() directly, so the component's alpha and transform are not applied to the
        // picture; pixels can be read right after open(), while the alpha is still 0.
        return ksmtest::ui::paintWith (palette.getWidth(), palette.getHeight(), scale, [this] (juce::Graphics& g) { palette.paint (g); });
    }

    // Declared first, so the manual clock is in place before the palette exists and until it is
    // gone.
    kplat::sys::ScopedManualClock clock;
    juce::Component window;
    ksm::ColourPalette palette;
    std::vector<juce::uint32> previews, customs;
    std::vector<int> heights;
    int closed = 0;
};

/** The centre of the colour row's icon, and a point of the field for saturation s and brightness v. */
constexpr int dotX = 22, dotY = 26;
// The field spans x 12 to 235 for saturation 0 to 1 and y 42 to 134 for brightness 1 down to 0.25.
// Saturation 0.6 and brightness 0.8 land at about (145.8, 66.5).
juce::Point<float> fieldPoint (float s, float v) { return { 12.0f + s * 223.0f, 42.0f + (1.0f - (v - 0.25f) / 0.75f) * 92.0f }; }

float hueOf (juce::uint32 argb) { return juce::Colour (argb).getHue(); }

TEST (PaletteOpen, WithoutAColourTheDotIsDarkAndTheFieldShowsTheDefaultBlue)
{
    Popup p;
    float h, s, b;
    juce::Colour (0xff5a6fd0).getHSB (h, s, b);
    EXPECT_EQ (p.palette.currentColour, 0u);
    EXPECT_FLOAT_EQ (p.palette.hue, h);
    EXPECT_FLOAT_EQ (p.palette.saturation, s);
    EXPECT_FLOAT_EQ (p.palette.brightness, b);
    EXPECT_EQ (p.palette.getWidth(), 247);
    EXPECT_EQ (p.palette.getHeight(), 176);
    ASSERT_EQ (p.palette.items.size(), 3u);
    EXPECT_EQ (p.palette.separatorY, 164);

    const auto img = p.picture();
    EXPECT_EQ (img.getPixelAt (dotX, dotY).getARGB(), 0xff2a3040u);
    // The field is drawn in the default's hue, and the marker sits at its colour.
    const auto field = img.getPixelAt (200, 60);
    EXPECT_NEAR (field.getHue(), h, 0.02f);
    const auto m = fieldPoint (s, b);
    // Five pixels right of the marker's centre lies on its ring. White is bright and hardly
    // saturated, which the default blue, at saturation 0.57, is not.
    const auto ring = img.getPixelAt ((int) m.x + 5, (int) m.y);
    EXPECT_GT (ring.getBrightness(), 0.85f) << "the white ring around the marker";
    EXPECT_LT (ring.getSaturation(), 0.35f);
}

TEST (PaletteOpen, AGreyOrVeryDarkColourOpensAtAQuarterAtLeast)
{
    const struct { juce::uint32 colour; float s, b; } cases[] = { { 0xff808080, 0.25f, 128.0f / 255.0f },
                                                                  { 0xff060302, 0.25f, 0.25f }, { 0xff101010, 0.25f, 0.25f } };
    for (const auto& c : cases)
    {
        Popup p (c.colour);
        // 0.25 is only the least saturation: 0xff060302 has (6 - 2) / 6 = 0.67 of its own and
        // keeps it, while the two greys rise from 0 to 0.25. Its brightness of 6 / 255 is lifted.
        EXPECT_FLOAT_EQ (p.palette.saturation, juce::jmax (c.s, juce::Colour (c.colour).getSaturation())) << std::hex << c.colour;
        EXPECT_FLOAT_EQ (p.palette.brightness, c.b) << std::hex << c.colour;
        EXPECT_EQ (p.picture().getPixelAt (dotX, dotY).getARGB(), c.colour) << "the dot shows the track's colour";
    }
}

TEST (PalettePointer, HoveringTheFieldPreviewsAndLeavingEndsThePreview)
{
    Popup p (0xffc04040);
    const auto at = fieldPoint (0.6f, 0.8f);
    p.palette.mouseMove (mouseAt (p.palette, at.x, at.y));
    ASSERT_EQ (p.previews.size(), 1u);
    EXPECT_EQ (p.palette.hovered, 1);
    const juce::Colour shown (p.previews[0]);
    EXPECT_NEAR (shown.getSaturation(), 0.6f, 0.01f);
    EXPECT_NEAR (shown.getBrightness(), 0.8f, 0.01f);
    // The field colour is rounded to 8 bits a channel and the panel keeps the brightness of that
    // rounded colour, so the marker matches what was reported.
    EXPECT_FLOAT_EQ (p.palette.brightness, (float) juce::jmax (shown.getRed(), shown.getGreen(), shown.getBlue()) / 255.0f)
        << "taken back from the reported bytes";
    EXPECT_EQ (p.picture().getPixelAt (dotX, dotY).getARGB(), p.previews[0]) << "the dot previews";

    const float s = p.palette.saturation, b = p.palette.brightness;
    p.palette.mouseExit (mouseAt (p.palette, -5, -5));
    ASSERT_EQ (p.previews.size(), 2u);
    EXPECT_EQ (p.previews[1], 0u) << "colour 0 ends the preview";
    EXPECT_EQ (p.palette.hovered, -1);
    EXPECT_EQ (p.picture().getPixelAt (dotX, dotY).getARGB(), 0xffc04040u);
    EXPECT_EQ (p.palette.saturation, s) << "the marker stays";
    EXPECT_EQ (p.palette.brightness, b);
    EXPECT_TRUE (p.customs.empty());

    // Hovering the hue strip or the colour row previews nothing.
    p.palette.mouseMove (mouseAt (p.palette, 100, 147));
    p.palette.mouseMove (mouseAt (p.palette, 100, 20));
    EXPECT_EQ (p.previews.size(), 2u);
    EXPECT_EQ (p.palette.hovered, 0);
}

TEST (PalettePointer, TheHueStripPreviewsAndOnlyAFieldReleaseApplies)
{
    Popup p (0xffc04040);
    // On the strip, x = 12 + hue · 223. The press previews at once and the drag previews again,
    // which makes the two reports.
    p.palette.mouseDown (mouseAt (p.palette, 12 + 0.1f * 223, 147));
    p.palette.mouseDrag (mouseAt (p.palette, 12 + 0.33f * 223, 147));
    EXPECT_NEAR (p.palette.hue, 0.33f, 0.005f);
    ASSERT_EQ (p.previews.size(), 2u);
    EXPECT_NEAR (hueOf (p.previews.back()), 0.33f, 0.01f);
    p.palette.mouseUp (mouseAt (p.palette, 12 + 0.33f * 223, 147));
    EXPECT_TRUE (p.customs.empty()) << "a release on the strip applies nothing";

    p.palette.mouseDrag (mouseAt (p.palette, 400, 147));
    EXPECT_TRUE (p.previews.size() == 2u) << "dragged off the strip: no zone, nothing";
    // The last pixel column, 222 / 223 = 0.996. Hue 1 would be the same red as hue 0, at the other
    // end.
    p.palette.mouseDown (mouseAt (p.palette, 12 + 223 - 1, 147));
    EXPECT_LE (p.palette.hue, 0.999f);

    // Sets the hue back to 0.33, since the press before left it at the red end; the field release
    // below must combine this hue with its own saturation and brightness.
    p.palette.mouseDown (mouseAt (p.palette, 12 + 0.33f * 223, 147));
    const auto at = fieldPoint (0.7f, 0.9f);
    p.palette.mouseDown (mouseAt (p.palette, at.x, at.y));
    p.palette.mouseUp (mouseAt (p.palette, at.x, at.y));
    ASSERT_EQ (p.customs.size(), 1u);
    EXPECT_NEAR (hueOf (p.customs[0]), 0.33f, 0.01f) << "the new hue applies";
    EXPECT_EQ (p.customs[0] >> 24, 0xffu);

    // A press whose release lands outside every zone applies nothing.
    p.palette.mouseDown (mouseAt (p.palette, at.x, at.y));
    // (2, 2) lies outside the zones at the corner and (100, 138) in the gap between the field,
    // which ends at y 134, and the strip.
    p.palette.mouseUp (mouseAt (p.palette, 2, 2));
    p.palette.mouseUp (mouseAt (p.palette, 100, 138));
    EXPECT_EQ (p.customs.size(), 1u);
}

TEST (PalettePointer, TheFieldSpansFullBrightnessDownToAQuarter)
{
    Popup p (0xff40c0c0);
    p.palette.track ({ 120, 42 });
    EXPECT_FLOAT_EQ (p.palette.brightness, 1.0f) << "the top row";
    // y 133 is the last row of the field: 1 - 0.75 · 91 / 92 = 0.258, just above the quarter,
    // which itself falls on y 134 outside the field.
    for (int y = 43; y < 134; ++y)
    {
        p.palette.track ({ 230, y });
        EXPECT_GE (p.palette.brightness, 0.25f) << y;
        EXPECT_LT (p.palette.brightness, 1.0f) << y;
    }
    EXPECT_LT (p.palette.brightness, 0.27f) << "the bottom row";
    const auto before = p.previews.size();
    const float b = p.palette.brightness;
    p.palette.track ({ 120, 300 });
    EXPECT_EQ (p.previews.size(), before) << "below the field: no zone";
    EXPECT_EQ (p.palette.brightness, b);
}

TEST (PaletteFold, TheColourRowFoldsTo54PixelsAndBack)
{
    Popup p;
    // Lets the fade-in finish, so the timer and the heights below belong to the fold alone.
    p.run (200);
    ASSERT_FALSE (p.palette.isTimerRunning());
    p.heights.clear();
    const auto unfolded = p.picture();
    p.palette.mouseUp (mouseAt (p.palette, 100, 20));
    EXPECT_FALSE (p.palette.expanded);
    EXPECT_TRUE (p.palette.isTimerRunning());
    // Painted before the first tick: expanded has changed but the layout has not moved, so only
    // the chevron's area may differ.
    const auto flipped = p.picture();
    int changed = 0, elsewhere = 0;
    for (int y = 0; y < 176; ++y)
        for (int x = 0; x < 247; ++x)
            if (unfolded.getPixelAt (x, y) != flipped.getPixelAt (x, y))
                ++(x >= 215 && x < 235 && y >= 12 && y < 40 ? changed : elsewhere);
    EXPECT_GT (changed, 4) << "the chevron flips at the click";
    EXPECT_EQ (elsewhere, 0);

    while (p.palette.isTimerRunning())
    {
        p.clock.clock.advance (16);
        p.palette.timerCallback();
        // The field and the strip leave the zone list as soon as the amount is at 98 % or less, so
        // a half-folded panel takes the pointer on the colour row only.
        EXPECT_EQ (p.palette.items.size(), p.palette.expandAmount > 0.98f ? 3u : 1u) << p.palette.expandAmount;
    }
    EXPECT_EQ (p.palette.getHeight(), 54);
    EXPECT_EQ (p.palette.separatorY, 42);
    EXPECT_FLOAT_EQ (p.palette.expandAmount, 0.0f);
    EXPECT_FALSE (p.palette.isTimerRunning());
    ASSERT_FALSE (p.heights.empty());
    EXPECT_EQ (p.heights.back(), 54);
    for (size_t i = 1; i < p.heights.size(); ++i)
        EXPECT_LE (p.heights[i], p.heights[i - 1]);
    // Counts one report per 16 ms tick: 12 to 15 reports, or 192 to 240 ms, pass as a fold of 220
    // ms.
    const double foldMs = (double) p.heights.size() * 16.0;
    EXPECT_NEAR (foldMs, 220.0, 32.0);
    ksmtest::ui::savePng (p.picture (1.0f), "palette_folded_x1");
    ksmtest::ui::savePng (p.picture (2.0f), "palette_folded_x2");

    // Unfolding brings the zones back only past 98 %.
    p.palette.mouseUp (mouseAt (p.palette, 100, 20));
    while (p.palette.isTimerRunning())
    {
        p.clock.clock.advance (16);
        p.palette.timerCallback();
        EXPECT_EQ (p.palette.items.size(), p.palette.expandAmount > 0.98f ? 3u : 1u) << p.palette.expandAmount;
    }
    EXPECT_EQ (p.palette.getHeight(), 176);
}

TEST (PaletteKeys, EscapeClosesOnceAndModifiedEscapePassesOn)
{
    Popup p;
    // Returning false leaves the key to whoever handles it next; Escape with Shift or Alt is not
    // taken.
    EXPECT_FALSE (p.palette.keyPressed (juce::KeyPress (juce::KeyPress::escapeKey, juce::ModifierKeys::shiftModifier, 0)));
    EXPECT_FALSE (p.palette.keyPressed (juce::KeyPress (juce::KeyPress::escapeKey, juce::ModifierKeys::altModifier, 0)));
    EXPECT_FALSE (p.palette.keyPressed (juce::KeyPress ('x')));
    EXPECT_FALSE (p.palette.closing);

    p.clock.clock.advance (50);
    EXPECT_TRUE (p.palette.keyPressed (juce::KeyPress (juce::KeyPress::escapeKey)));
    EXPECT_TRUE (p.palette.closing);
    const double started = p.palette.fadeStart;
    // Time has to move on here, or a restarted fade would have the same start and go unnoticed.
    p.clock.clock.advance (40);
    EXPECT_TRUE (p.palette.keyPressed (juce::KeyPress (juce::KeyPress::escapeKey))) << "consumed while fading";
    EXPECT_EQ (p.palette.fadeStart, started) << "not restarted";
}

TEST (PaletteFade, ItFadesInAndSlidesThenFadesOutAndReportsTheCloseOnce)
{
    Popup p (0, false, -6.0f);
    EXPECT_EQ (p.palette.getAlpha(), 0.0f) << "the first step at time 0";
    EXPECT_FLOAT_EQ (p.palette.getTransform().getTranslationX(), -6.0f);
    // Half of the 180 ms: eased as 1 - (1 - 0.5)² = 0.75, and the slide has a quarter of its 6
    // pixels left, -1.5.
    p.clock.clock.advance (90);
    p.palette.timerCallback();
    EXPECT_NEAR (p.palette.getAlpha(), 0.75f, 0.003f);
    EXPECT_NEAR (p.palette.getTransform().getTranslationX(), -1.5f, 1e-4f);
    p.clock.clock.advance (90);
    p.palette.timerCallback();
    EXPECT_EQ (p.palette.getAlpha(), 1.0f);
    EXPECT_TRUE (p.palette.getTransform().isIdentity());
    EXPECT_FALSE (p.palette.isTimerRunning());

    p.palette.close();
    // Half of the 120 ms fade-out, (1 - 0.5)² = 0.25; onClosed waits for the end, when nothing is
    // visible any more.
    p.clock.clock.advance (60);
    p.palette.timerCallback();
    EXPECT_NEAR (p.palette.getAlpha(), 0.25f, 0.003f);
    EXPECT_EQ (p.closed, 0);
    p.clock.clock.advance (60);
    p.palette.timerCallback();
    EXPECT_EQ (p.palette.getAlpha(), 0.0f);
    EXPECT_FLOAT_EQ (p.palette.getTransform().getTranslationX(), -6.0f);
    EXPECT_EQ (p.closed, 1);
    EXPECT_FALSE (p.palette.isTimerRunning());
    p.palette.close();
    EXPECT_EQ (p.closed, 1);
}

TEST (PalettePaint, TheFieldPictureIsKeptPerHueAndTheBackdropStaysStill)
{
    Popup p (0xff3fa060);
    p.picture();
    ASSERT_TRUE (p.palette.fieldImage.isValid());
    EXPECT_EQ (p.palette.fieldImage.getWidth(), 96);
    EXPECT_EQ (p.palette.fieldImage.getHeight(), 48);
    // A juce::Image copy shares its pixels and == compares that shared data, so equality below
    // means the picture was not built anew. Holding the copy also keeps the old data alive, so a
    // new picture cannot turn up at the same address.
    const auto kept = p.palette.fieldImage;
    p.picture();
    EXPECT_TRUE (p.palette.fieldImage == kept) << "same hue, same picture";
    const auto corner = p.palette.fieldImage.getPixelAt (95, 0);
    EXPECT_NEAR (corner.getBrightness(), 1.0f, 0.005f);
    EXPECT_NEAR (p.palette.fieldImage.getPixelAt (0, 47).getBrightness(), 0.25f, 0.005f);
    p.palette.mouseDown (mouseAt (p.palette, 12 + 0.7f * 223, 147));
    p.picture();
    EXPECT_FALSE (p.palette.fieldImage == kept);
    EXPECT_FLOAT_EQ (p.palette.fieldImageHue, p.palette.hue);

    // A red | blue backdrop with its edge at window x 200: while the panel
    // slides, the edge stays at window x 200.
    juce::Image back (juce::Image::ARGB, 600, 400, true);
    {
        juce::Graphics g (back);
        g.fillAll (juce::Colours::red);
        g.setColour (juce::Colours::blue);
        g.fillRect (200, 0, 400, 400);
    }
    p.palette.backdrop = back;
    p.palette.backdropArea = { 0, 0, 600, 400 };
    for (const float tx : { 0.0f, 3.0f, -4.0f })
    {
        p.palette.setTransform (juce::AffineTransform::translation (tx, 0.0f));
        const auto img = p.picture();
        // The panel starts at window x 100 and is moved by tx, so for tx = 3 the edge is at 97 and
        // for tx = -4 at 104. A backdrop that slid along with the panel would keep it at 100.
        const int edge = 200 - 100 - (int) tx; // in the panel's own coordinates
        const auto left = img.getPixelAt (edge - 2, 170), right = img.getPixelAt (edge + 2, 170);
        // A tint lies over the backdrop, so the channels are compared with each other and not with
        // pure red and blue.
        EXPECT_GT (left.getRed(), left.getBlue()) << tx;
        EXPECT_GT (right.getBlue(), right.getRed()) << tx;
    }
}

TEST (PalettePictures, UnfoldedWithABackdropAndHoveredAtScalesOneAndTwo)
{
    Popup p (0xffd0803a, true);
    juce::Image back (juce::Image::ARGB, 60, 40, true);
    for (int y = 0; y < 40; ++y)
        for (int x = 0; x < 60; ++x)
            back.setPixelAt (x, y, juce::Colour::fromHSV ((float) x / 60.0f, 0.5f, 0.3f + 0.4f * (float) y / 40.0f, 1.0f));
    p.palette.backdrop = back;
    p.palette.backdropArea = { 0, 0, 600, 400 };
    p.palette.mouseMove (mouseAt (p.palette, 100, 20));
    for (const float scale : { 1.0f, 2.0f })
    {
        const auto img = p.picture (scale);
        ksmtest::ui::savePng (img, "palette_unfolded_x" + juce::String ((int) scale));
        // Hovering the colour row sends no preview, so the dot keeps the track's colour; points
        // scale with the picture.
        EXPECT_EQ (img.getPixelAt ((int) (dotX * scale), (int) (dotY * scale)).getARGB(), 0xffd0803au);
        // x 18 is hue 6 / 223 = 0.03, still red.
        const auto strip = img.getPixelAt ((int) (18 * scale), (int) (148 * scale));
        EXPECT_GT (strip.getRed(), strip.getBlue() + 80) << "the strip starts red";
        EXPECT_EQ (img.getPixelAt ((int) (20 * scale), (int) (5 * scale)).getAlpha(), 255) << "the backdrop under the tint";
    }
}
} // namespace
