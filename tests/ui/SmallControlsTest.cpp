/*
 * Checks small controls one by one, without opening the plug-in's window. Mouse and wheel events
 * are built by hand, the scrolling list's timer callback is called by the tests, and painting goes
 * to images whose pixels are then compared with expected alphas and colours. Where a test runs at
 * scales 1 and 2, the pixel read is the logical position times k. The saved PNGs are for looking
 * at and take no part in the checks.
 */
#include "tests/ui/UiFixture.h"

#include "ui/look/Chevron.h"
#include "ui/look/KsSoloBtn.h"
#include "ui/look/RecalcIcon.h"
#include "ui/look/SmoothViewport.h"
#include "ui/look/TextLinkButton.h"

namespace
{
using namespace ksm;
using ksmtest::ui::mouseAt;
using ksmtest::ui::px;
using ksmtest::ui::wheel;

// A list 300 px high over taller content, driven without a message loop: turn() feeds in one wheel
// event and settle() plays the timer ticks that would follow it.
struct ListFixture
{
    SmoothViewport viewport;
    juce::Component content;
    int wheels = 0;

    explicit ListFixture (int contentHeight = 3000)
    {
        viewport.setBounds (0, 0, 400, 300);
        content.setSize (400, contentHeight);
        // The false keeps ownership here: content is a member, so the viewport must not delete it.
        viewport.setViewedComponent (&content, false);
        viewport.onWheel = [this] { ++wheels; };
    }

    void turn (float dy, juce::ModifierKeys mods = {}, bool smooth = false, bool reversed = false)
    {
        viewport.mouseWheelMove (mouseAt (viewport, 10, 10, mods), wheel (dy, smooth, reversed));
    }

    // Runs a glide to its end and returns the number of ticks it took. The limit of 1000 turns a
    // glide that never stops into a failed check instead of a test that hangs.
    int settle()
    {
        int ticks = 0;
        while (viewport.isTimerRunning() && ticks < 1000)
        {
            viewport.timerCallback();
            ++ticks;
        }
        return ticks;
    }
};

TEST (SmoothViewport, AWheelNotchSetsATargetThatTheListGlidesTo)
{
    struct Case { float dy; bool smooth, reversed; double target; };
    ListFixture probe;
    // The view height is asked of a real viewport rather than taken as 300, because a scroll bar
    // could take some of it.
    const double end = 3000.0 - probe.viewport.getViewHeight();
    // A plain wheel moves 900 px per unit, so -0.25 gives 225; a smooth one moves 600, which gives
    // 150. Reversed flips the sign, so +0.25 also ends at 225. An upward turn at the top is held
    // at 0, and -10, which would be 9000 px, is held at the end of the content.
    const Case cases[] = { { -0.25f, false, false, 225.0 }, { -0.25f, true, false, 150.0 },
                           { 0.25f, false, true, 225.0 },   { 0.25f, false, false, 0.0 },
                           { -10.0f, false, false, end } };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.target);
        ListFixture f;
        f.turn (c.dy, {}, c.smooth, c.reversed);
        EXPECT_EQ (f.wheels, 1);
        EXPECT_DOUBLE_EQ (f.viewport.targetY, c.target);
        // The list is already at the top, so there is no glide to follow.
        if (c.target == 0.0)
            continue;
        EXPECT_TRUE (f.viewport.isTimerRunning());
        f.viewport.timerCallback();
        // A tick covers a fifth of the way that is left: with a target of 225 the first one ends
        // at 45. The exact position is kept as a double and rounded for the view, so that small
        // steps are not lost.
        EXPECT_NEAR (f.viewport.currentY, 0.2 * c.target, 1e-9);
        EXPECT_EQ (f.viewport.getViewPositionY(), (int) std::round (0.2 * c.target));
        f.settle();
        EXPECT_FALSE (f.viewport.isTimerRunning());
        EXPECT_EQ (f.viewport.getViewPositionY(), (int) c.target);
    }
}

TEST (SmoothViewport, NotchesDuringAGlideAddUpAndStayWithinTheContent)
{
    ListFixture f;
    f.turn (-0.25f);
    f.viewport.timerCallback();
    // Comes while the list is at 45 on its way to 225. The new notch is added to the old target,
    // which gives 450; adding it to the current position would give 270 and swallow part of fast
    // scrolling.
    f.turn (-0.25f);
    EXPECT_DOUBLE_EQ (f.viewport.targetY, 450.0);
    f.settle();
    EXPECT_EQ (f.viewport.getViewPositionY(), 450);

    // A new scroll after the glide starts from where the view is.
    f.viewport.setViewPosition (0, 100);
    // The finished glide left its target at 450, but the view was moved to 100 since. The result
    // has to be 100 + 225, not 450 + 225.
    f.turn (-0.25f);
    EXPECT_DOUBLE_EQ (f.viewport.targetY, 325.0);

    // Content of 200 px in a view of 300 leaves a negative scroll range, and the target must come
    // out as 0 rather than below it.
    ListFixture shortList (200);
    shortList.turn (-1.0f);
    EXPECT_DOUBLE_EQ (shortList.viewport.targetY, 0.0);
    shortList.settle();
    EXPECT_EQ (shortList.viewport.getViewPositionY(), 0);
}

TEST (SmoothViewport, ShiftLeavesTheWheelToTheFramework)
{
    ListFixture f;
    f.turn (-0.25f, juce::ModifierKeys::shiftModifier);
    EXPECT_EQ (f.wheels, 1);
    // Still -1.0, the value of a viewport that has not glided yet. The wheel callback has run all
    // the same, so a listener hears of shifted turns too.
    EXPECT_DOUBLE_EQ (f.viewport.targetY, -1.0);
    EXPECT_FALSE (f.viewport.isTimerRunning());
    EXPECT_EQ (f.viewport.getViewPositionY(), 0);
}

TEST (RecalcIcon, OnlyAReleaseInsideCountsAndTheRightButtonAsksForTheMenu)
{
    RecalcIcon icon;
    icon.setSize (20, 20);
    std::vector<bool> clicks;
    icon.onClick = [&] (bool menu) { clicks.push_back (menu); };

    struct Case { float x, y; juce::ModifierKeys mods; int calls; bool menu; };
    // The icon covers 0 up to but not including 20, so a release at x = 20 is outside. The -0.5
    // case guards against cutting the position to an integer first, which would turn it into 0 and
    // count it as inside. Ctrl with the left button asks for the menu like the right button does.
    const Case cases[] = { { 10, 10, juce::ModifierKeys::leftButtonModifier, 1, false },
                           { 10, 10, juce::ModifierKeys::rightButtonModifier, 1, true },
                           { 10, 10, juce::ModifierKeys::leftButtonModifier | juce::ModifierKeys::ctrlModifier, 1, true },
                           { 20, 10, juce::ModifierKeys::leftButtonModifier, 0, false },
                           { 10, -1, juce::ModifierKeys::rightButtonModifier, 0, false },
                           { -0.5f, 5, juce::ModifierKeys::leftButtonModifier, 0, false } };
    for (const auto& c : cases)
    {
        clicks.clear();
        icon.mouseUp (mouseAt (icon, c.x, c.y, c.mods));
        ASSERT_EQ ((int) clicks.size(), c.calls) << c.x << "," << c.y;
        if (c.calls == 1)
        {
            EXPECT_EQ (clicks[0], c.menu);
        }
    }

    icon.disabled = true;
    clicks.clear();
    icon.mouseUp (mouseAt (icon, 10, 10, juce::ModifierKeys::leftButtonModifier));
    EXPECT_TRUE (clicks.empty());

    // Enabled again but with no handler set: the release has to check for that, since calling an
    // empty std::function throws.
    icon.disabled = false;
    icon.onClick = nullptr;
    icon.mouseUp (mouseAt (icon, 10, 10, juce::ModifierKeys::leftButtonModifier));
}

TEST (RecalcIcon, TheArcBrightensUnderThePointerAndFadesWhenDisabled)
{
    RecalcIcon icon;
    icon.setSize (20, 20);
    // The top of the arc: centre (10, 10), radius 0.31 * 18.
    const int ax = 10, ay = (int) (10 - 0.31 * 18);
    auto alphaAt = [&] (float scale, bool hover, bool disabled, int x, int y)
    {
        icon.disabled = disabled;
        ksmtest::ui::ScopedHover h (hover ? &icon : nullptr);
        const auto img = ksmtest::ui::paintAt (icon, scale);
        ksmtest::ui::savePng (img, juce::String ("recalc_") + (hover ? "hover" : disabled ? "disabled" : "normal") + "_x"
                                       + juce::String ((int) scale));
        return img.getPixelAt (x, y);
    };
    for (float s : { 1.0f, 2.0f })
    {
        const int k = (int) s;
        const auto normal = alphaAt (s, false, false, ax * k, ay * k);
        const auto hover = alphaAt (s, true, false, ax * k, ay * k);
        // The pointer is over the icon here as well, so this also shows that hovering does not
        // brighten a disabled icon.
        const auto disabled = alphaAt (s, true, true, ax * k, ay * k);
        EXPECT_GT (hover.getAlpha(), normal.getAlpha());
        EXPECT_GT (normal.getAlpha(), disabled.getAlpha());
        // Hover lays a faint disc behind; none otherwise.
        EXPECT_NEAR (alphaAt (s, true, false, 2 * k, 10 * k).getAlpha(), 0x29, 3);
        // The point (2, 10) lies left of the arc, which reaches no further than about x = 4.4, so
        // anything found there comes from the disc.
        EXPECT_EQ (alphaAt (s, false, false, 2 * k, 10 * k).getAlpha(), 0);
        EXPECT_EQ (alphaAt (s, true, true, 2 * k, 10 * k).getAlpha(), 0);
        // The gap at the bottom of the arc.
        EXPECT_LT (alphaAt (s, false, false, 10 * k, (int) (10 + 0.31 * 18) * k).getAlpha(), 40);
    }
}

TEST (Chevron, PointsRightClosedAndDownOpen)
{
    Chevron c;
    c.setSize (24, 24);
    for (float s : { 1.0f, 2.0f })
    {
        const int k = (int) s;
        c.open = false;
        const auto closed = ksmtest::ui::paintAt (c, s);
        c.open = true;
        const auto open = ksmtest::ui::paintAt (c, s);
        // o = (2, 2): the closed stroke starts at (8, 4), the open one at (4, 8).
        EXPECT_GT (px (closed, 8 * k, 4 * k).getAlpha(), 200);
        // Each start point is also read in the other state, where it has to be almost clear. A
        // chevron that turned the wrong way or drew both shapes would fail here.
        EXPECT_LT (px (open, 8 * k, 4 * k).getAlpha(), 30);
        EXPECT_GT (px (open, 4 * k, 8 * k).getAlpha(), 200);
        EXPECT_LT (px (closed, 4 * k, 8 * k).getAlpha(), 30);
        EXPECT_EQ (px (open, 4 * k, 8 * k).getBrightness(), 1.0f);
        // Highlighted, the button lies on a faint pill, brighter while pressed.
        auto pill = [&] (bool down) {
            // Painted through paintButton directly, so that the pressed state can be asked for
            // without a real mouse. The point (21, 3) is on the pill but away from the stroke.
            Chevron p;
            p.setSize (24, 24);
            return ksmtest::ui::paintWith (24, 24, s, [&] (juce::Graphics& g) { p.paintButton (g, true, down); });
        };
        EXPECT_NEAR (px (pill (false), 21 * k, 3 * k).getAlpha(), 0x1a, 2);
        EXPECT_NEAR (px (pill (true), 21 * k, 3 * k).getAlpha(), 0x2e, 2);
        ksmtest::ui::savePng (closed, "chevron_closed_x" + juce::String (k));
        ksmtest::ui::savePng (open, "chevron_open_x" + juce::String (k));
    }
}

// Lets a test paint the button in a chosen hover and pressed state without mouse events.
struct SoloPainter : KsSoloBtn
{
    juce::Image draw (float scale, bool highlighted, bool down)
    {
        return ksmtest::ui::paintWith (getWidth(), getHeight(), scale, [&] (juce::Graphics& g) { paintButton (g, highlighted, down); });
    }
};

TEST (KsSoloBtn, TheFillFollowsTheStateAndTheLetterOnlyTheHover)
{
    SoloPainter b;
    b.setSize (22, 20);
    b.colour = 0xff3366ccu;
    // A fill pixel away from the letter.
    const int fx = 4, fy = 10;
    for (float s : { 1.0f, 2.0f })
    {
        const int k = (int) s;
        // Colours read back from a translucent pixel have been through premultiplied storage,
        // where rounding costs a step or so, hence the small tolerances.
        auto expectColour = [] (juce::Colour got, juce::uint32 want) {
            const juce::Colour w (want);
            EXPECT_NEAR (got.getAlpha(), w.getAlpha(), 1);
            EXPECT_NEAR (got.getRed(), w.getRed(), 2);
            EXPECT_NEAR (got.getGreen(), w.getGreen(), 2);
            EXPECT_NEAR (got.getBlue(), w.getBlue(), 2);
        };
        b.on = true;
        expectColour (px (b.draw (s, false, false), fx * k, fy * k), 0xeb3366ccu);
        // Hovering leaves the fill of a button that is on as it was; pressing is what thins it,
        // from 0xeb to 0xbf. When the button is off, hover and press each make it denser.
        expectColour (px (b.draw (s, true, false), fx * k, fy * k), 0xeb3366ccu);
        expectColour (px (b.draw (s, true, true), fx * k, fy * k), 0xbf3366ccu);
        b.on = false;
        EXPECT_NEAR (px (b.draw (s, false, false), fx * k, fy * k).getAlpha(), 0x1a, 1);
        EXPECT_NEAR (px (b.draw (s, true, false), fx * k, fy * k).getAlpha(), 0x29, 1);
        EXPECT_NEAR (px (b.draw (s, true, true), fx * k, fy * k).getAlpha(), 0x38, 1);
        b.on = true;
        ksmtest::ui::savePng (b.draw (s, false, false), "solo_on_x" + juce::String (k));
        ksmtest::ui::savePng (b.draw (s, true, false), "solo_on_hover_x" + juce::String (k));
        b.on = false;
        ksmtest::ui::savePng (b.draw (s, false, false), "solo_off_x" + juce::String (k));
        ksmtest::ui::savePng (b.draw (s, true, true), "solo_off_down_x" + juce::String (k));
    }

    // The letter's alpha, read where the glyph covers a whole pixel at scale 4:
    // composite = a * white + (1 - a) * fill.
    auto letterAlpha = [&] (bool on, bool highlighted)
    {
        b.on = on;
        const auto withLetter = b.draw (4.0f, highlighted, false);
        float best = 0.0f;
        // At scale 4 this area is x 7 to 15 and y 6 to 14 of the button, around the letter. The
        // highest value in it is kept, since pixels at the glyph's edge are partly covered and
        // read too low.
        for (int y = 24; y < 56; ++y)
            for (int x = 28; x < 60; ++x)
            {
                const auto c = withLetter.getPixelAt (x, y);
                const auto bg = withLetter.getPixelAt (fx * 4, fy * 4);
                // Straight alpha of white over the fill, from the red channel.
                const float total = c.getFloatAlpha();
                // Both reds are multiplied by their alpha first, as the blend formula holds for
                // those values. On the lit fill br is about 0.2 * 0.92 = 0.184; a letter of alpha
                // 0.82 gives r = 0.853, and (0.853 - 0.184) / 0.816 leads back to 0.82.
                const float r = c.getFloatRed() * total, br = bg.getFloatRed() * bg.getFloatAlpha();
                const float a = (r - br) / (1.0f - br);
                best = std::max (best, a);
            }
        return best;
    };
    // Run for both states, because the letter must depend on hovering alone, whatever fill lies
    // under it.
    for (bool on : { false, true })
    {
        EXPECT_NEAR (letterAlpha (on, true), 0xf2 / 255.0f, 0.02f) << on;
        EXPECT_NEAR (letterAlpha (on, false), 0xd1 / 255.0f, 0.02f) << on;
    }
}

//==============================================================================
struct LinkPainter : TextLinkButton
{
    juce::Image draw (bool highlighted, bool down)
    {
        return ksmtest::ui::paintWith (getWidth(), getHeight(), 1.0f, [&] (juce::Graphics& g) { paintButton (g, highlighted, down); });
    }
};

/** Ink of the white text: pixels whose straight colour is near white and fairly opaque. */
struct Ink
{
    int pixels = 0, maxAlpha = 0, lowest = -1;
};
// The red limit keeps the black shadow out and the alpha limit drops faint edge pixels, so the
// count reflects how heavy the letters are.
Ink inkOf (const juce::Image& img)
{
    Ink ink;
    for (int y = 0; y < img.getHeight(); ++y)
        for (int x = 0; x < img.getWidth(); ++x)
            if (const auto c = px (img, x, y); c.getRed() > 200 && c.getAlpha() > 60)
            {
                ++ink.pixels;
                ink.maxAlpha = juce::jmax (ink.maxAlpha, (int) c.getAlpha());
                ink.lowest = juce::jmax (ink.lowest, y);
            }
    return ink;
}

TEST (TextLinkButton, TextBrightensAndBoldensUnderTheMouseAndPalesWhenDisabled)
{
    LinkPainter link;
    link.setSize (92, 22);
    link.setButtonText ("Apply");
    // At rest the most opaque pixel should be about 232: 219 from the white text and some 12 from
    // the shadow showing through the remaining 14 percent.
    const auto rest = inkOf (link.draw (false, false));
    const auto over = inkOf (link.draw (true, false));
    link.setEnabled (false);
    const auto disabled = inkOf (link.draw (false, false));

    // White at 0.86 over its own shadow, at 1.0, and at 0.38 (no white-ish pixel is that opaque then).
    EXPECT_NEAR (rest.maxAlpha, 0.86 * 255 + 0.35 * 0.14 * 255, 4);
    EXPECT_EQ (over.maxAlpha, 255);
    EXPECT_LT (disabled.maxAlpha, 0.38 * 255 + 0.2 * 0.62 * 255 + 3);
    // Integer arithmetic: 100 pixels at rest ask for more than 110 here, so brightening alone,
    // without heavier strokes, is not meant to pass.
    EXPECT_GT (over.pixels, rest.pixels * 11 / 10) << "bold under the mouse";

    // The shadow one pixel lower shows as black ink at its own alpha: 0x59, 0x33 when disabled.
    const auto shadow = [&link] {
        int most = 0;
        const auto img = link.draw (false, false);
        for (int y = 0; y < img.getHeight(); ++y)
            for (int x = 0; x < img.getWidth(); ++x)
                if (const auto c = px (img, x, y); c.getRed() < 40)
                    most = juce::jmax (most, (int) c.getAlpha());
        return most;
    };
    // The link is still disabled from the checks above, so the weaker shadow is measured first and
    // the normal one after enabling it again.
    EXPECT_NEAR (shadow(), 0x33, 3);
    link.setEnabled (true);
    EXPECT_NEAR (shadow(), 0x59, 3);
}

TEST (TextLinkButton, AGlowFadesOutwardBehindAHoveredOrPressedLink)
{
    LinkPainter link;
    link.setSize (92, 22);
    // Away from the text, 26 px left of the centre: the glow is at 1 - 26/46 of its centre strength.
    const int x = 20, y = 11;
    // The half puts the sample at the pixel's centre: 25.5 px from the middle leaves a share of
    // about 0.45. A hovered glow of 31 should then read about 14 and a pressed one of 51 about 23.
    const double share = 1.0 - (46.0 - (x + 0.5)) / 46.0;
    link.setButtonText ("Apply");
    EXPECT_EQ (px (link.draw (false, false), x, y).getAlpha(), 0) << "no glow at rest";
    EXPECT_NEAR (px (link.draw (true, false), x, y).getAlpha(), 0x1f * share, 2);
    EXPECT_NEAR (px (link.draw (true, true), x, y).getAlpha(), 0x33 * share, 2);
    EXPECT_EQ (px (link.draw (true, true), 1, 1).getAlpha(), 0) << "outside the ellipse";
    link.setEnabled (false);
    // Asks for the look directly with hover and press both set, so that being disabled has to win
    // over the two.
    EXPECT_EQ (TextLinkButton::lookFor (false, true, true).glowAlpha, 0) << "a disabled link never glows";
}
} // namespace
