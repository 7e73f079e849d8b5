/*
 * Checks where a tooltip is placed: beside the pointer, in the free area of the hovered row or of
 * one nearby, or around the header's buttons. The fixture first measures the tip's text, so the
 * expected rectangles are built from W and H and hold for whatever font is in use. place() then
 * marks a component as hovered and asks the look-and-feel for the bounds. TestWindow supplies the
 * list and the special buttons through TipHost, and Row its free area through TipFree.
 */
#include "tests/ui/UiFixture.h"

#include "ui/look/KsmLookAndFeel.h"
#include "ui/look/TipFree.h"

namespace
{
using namespace ksm;
using ksmtest::ui::ScopedHover;

struct Row : juce::Component, TipFree
{
    // In the row's own coordinates; the expected positions add the row's place in the list and the
    // list's place in the window.
    juce::Rectangle<int> free;
    juce::Rectangle<int> tipFree() const override { return free; }
};

/** A window laid out like the plug-in's: header controls, and rows inside a
    scrolling list. */
struct TestWindow : juce::AudioProcessorEditor, TipHost
{
    explicit TestWindow (juce::AudioProcessor& p, int width = 900) : juce::AudioProcessorEditor (p)
    {
        setSize (width, 600);
        for (int i = 0; i < 3; ++i)
        {
            addAndMakeVisible (theme[i]);
            theme[i].setBounds (600 + 64 * i, 10, 60, 24);
        }
        addAndMakeVisible (recalc);
        recalc.setBounds (20, 40, 120, 30);
        addAndMakeVisible (bypass);
        bypass.setBounds (160, 40, 100, 30);
        addAndMakeVisible (plain);
        plain.setBounds (300, 40, 80, 30);

        addAndMakeVisible (list);
        // The list starts at y 110, so a row's y in the content becomes 110 more in the window
        // while nothing is scrolled. The control below ends up at y 120 to 140.
        list.setBounds (0, 110, getWidth(), 490);
        content.setSize (getWidth(), 2000);
        // false keeps the viewport from deleting the content, which is a member of this window.
        list.setViewedComponent (&content, false);
        for (auto* r : { &trackRow, &graphRow })
            content.addAndMakeVisible (r);
        trackRow.setBounds (0, 0, getWidth(), 40);
        trackRow.addAndMakeVisible (control);
        control.setBounds (100, 10, 40, 20);
    }

    juce::Component* tipListContent() const override { return const_cast<juce::Component*> (&content); }
    std::array<juce::Component*, 3> tipThemeButtons() const override
    {
        auto* self = const_cast<TestWindow*> (this);
        return { &self->theme[0], &self->theme[1], &self->theme[2] };
    }
    juce::Component* tipRecalcButton() const override { return const_cast<juce::TextButton*> (&recalc); }
    juce::Component* tipBypassTab() const override { return const_cast<juce::TextButton*> (&bypass); }

    juce::TextButton theme[3], recalc, bypass, plain;
    juce::Viewport list;
    juce::Component content, control;
    Row trackRow, graphRow;
};

class TooltipPlacement : public ::testing::Test
{
protected:
    const juce::String tip = "Delay of this track against its reference";
    int W = 0, H = 0;

    void SetUp() override
    {
        const auto layout = KsmLookAndFeel::tipLayout (tip, 560.0f);
        // The text's size plus 24 across and 14 down for the margins, cut to whole pixels as the
        // bounds are.
        W = (int) (layout.getWidth() + 24.0f);
        H = (int) (layout.getHeight() + 14.0f);
    }

    juce::Rectangle<int> place (juce::Component* hovered, juce::Point<int> mouse, juce::Rectangle<int> parent)
    {
        // The hover has to last until the bounds are worked out, so it is a named local and not a
        // temporary.
        ScopedHover hover (hovered);
        return ksmLaf().getTooltipBounds (tip, mouse, parent);
    }

    ksmtest::ui::NullProcessor processor;
};

TEST_F (TooltipPlacement, TheTipIsSizedByItsLayout)
{
    EXPECT_EQ (KsmLookAndFeel::tipLayout (tip, 560.0f).getNumLines(), 1);
    // The later tests rely on the tip being wide: a free area of 40 pixels must be too narrow for
    // it, and so must a window of 120.
    EXPECT_GT (W, 24 + 200);

    juce::String longTip;
    for (int i = 0; i < 30; ++i)
        longTip << "word" << i << " ";
    const auto wrapped = KsmLookAndFeel::tipLayout (longTip, 560.0f);
    EXPECT_GT (wrapped.getNumLines(), 1);
    EXPECT_LE (wrapped.getWidth(), 561.0f);

    // A tip far from any window sits beside the pointer.
    juce::Component loose;
    const auto r = place (&loose, { 100, 100 }, { 0, 0, 900, 600 });
    // Near the top left the tip goes 24 right of the pointer and 6 below it; at (800, 500) it ends
    // 12 left of the pointer and 6 above.
    EXPECT_EQ (r, juce::Rectangle<int> (124, 106, W, H));
    const auto r2 = place (&loose, { 800, 500 }, { 0, 0, 900, 600 });
    EXPECT_EQ (r2, juce::Rectangle<int> (800 - W - 12, 500 - H - 6, W, H));
}

TEST_F (TooltipPlacement, TheHoveredRowsOwnFreeAreaComesFirst)
{
    TestWindow win (processor);
    win.trackRow.free = { 300, 5, 560, 34 };
    const auto r = place (&win.control, { 120, 130 }, win.getLocalBounds());
    // Centred on the pointer, the tip would start left of the free area, so it is held at 300.
    // Vertically it is centred in the area, 17 being half of its 34.
    EXPECT_EQ (r, juce::Rectangle<int> (300, 110 + 5 + 17 - H / 2, W, H));
}

TEST_F (TooltipPlacement, ANearbyRowWithin140PixelsLendsItsFreeAreaAnd141IsTooFar)
{
    for (int gap : { 0, 60, 140, 141 })
    {
        SCOPED_TRACE (gap);
        TestWindow win (processor);
        win.trackRow.free = { 300, 5, 40, 30 }; // too narrow for the tip
        win.graphRow.setBounds (0, 40 + gap, 900, 80);
        win.graphRow.free = { 200, 10, 650, 60 };
        const juce::Point<int> mouse (120, 130);
        const auto r = place (&win.control, mouse, win.getLocalBounds());
        if (gap <= 140)
        {
            // The free area in window coordinates. For a gap of 60 its top is 110 + 40 + 60 + 10 =
            // 220, and the tip is centred on 250.
            const int fx = 200, fy = 110 + 40 + gap + 10;
            const int x = juce::jmax (fx, juce::jmin (mouse.x - W / 2, fx + 650 - W));
            EXPECT_EQ (r, juce::Rectangle<int> (x, fy + 30 - H / 2, W, H));
        }
        else
        {
            // Below the hovered control, keeping the whole tip.
            const int x = juce::jlimit (4, 896 - W, mouse.x - W / 2);
            EXPECT_EQ (r, juce::Rectangle<int> (x, 110 + 10 + 20 + 6, W, H));
        }
    }
}

TEST_F (TooltipPlacement, AHiddenRowOrOneWhoseTipWouldLeaveTheWindowIsPassedOver)
{
    TestWindow win (processor);
    win.graphRow.setBounds (0, 60, 900, 80);
    win.graphRow.free = { 200, 10, 650, 60 };
    // Hiding a component leaves its bounds and free area as they were, so the visible flag itself
    // has to be looked at.
    win.graphRow.setVisible (false);
    const auto hidden = place (&win.control, { 120, 130 }, win.getLocalBounds());
    // The tip falls back to 6 pixels below the hovered control, at y 146.
    EXPECT_EQ (hidden.getY(), 110 + 10 + 20 + 6);

    win.graphRow.setVisible (true);
    win.graphRow.free = { 600, 10, 900, 60 }; // centred it would reach past the right edge
    const auto outside = place (&win.control, { 120, 130 }, win.getLocalBounds());
    EXPECT_EQ (outside.getY(), 110 + 10 + 20 + 6);
}

TEST_F (TooltipPlacement, ThemeButtonsPutTheTipLeftOfTheFirstAndHeaderButtonsBelow)
{
    TestWindow win (processor);
    const int K = 900 - 8;
    for (int i = 0; i < 3; ++i)
    {
        const auto r = place (&win.theme[i], { 700, 20 }, win.getLocalBounds());
        const int y = juce::jlimit (2, juce::jmax (98 - H, 0) + 2, 10 + 12 - H / 2);
        // All three buttons give the same place, 8 pixels left of the first one, so the tip never
        // covers its neighbours.
        EXPECT_EQ (r, juce::Rectangle<int> (600 - W - 8, y, juce::jmin (K, W), juce::jmin (H, 98))) << i;
    }
    for (auto* b : { &win.recalc, &win.bypass })
    {
        const auto r = place (b, { b->getX() + 5, 50 }, win.getLocalBounds());
        const int x = juce::jlimit (4, juce::jmax (K - W, 0) + 4, b->getBounds().getCentreX() - W / 2);
        // 76 is 6 below the button's bottom edge at 70. With a tip 30 high the limit is 98 - 30 +
        // 2 = 70, so it moves up and ends at 100.
        const int y = juce::jmin (76, juce::jmax (98 - H, 0) + 2); // kept within the top 100 pixels
        EXPECT_EQ (r, juce::Rectangle<int> (x, y, W, H));
    }

    // Any other header control: below it, centred on the pointer.
    const auto r = place (&win.plain, { 340, 50 }, win.getLocalBounds());
    // TipHost does not name this button, so the limit at 100 does not apply and the tip stays at
    // 76.
    EXPECT_EQ (r, juce::Rectangle<int> (340 - W / 2, 76, W, H));
}

TEST_F (TooltipPlacement, ATipWiderThanTheWindowIsCutAtTheAllowedLeft)
{
    TestWindow win (processor, 120);
    const auto r = place (&win.plain, { 60, 50 }, win.getLocalBounds());
    EXPECT_EQ (r.getX(), 4);
    // 4 pixels stay free on either side, 120 - 8 = 112; only the width is cut, the height stays
    // that of the full layout.
    EXPECT_EQ (r.getWidth(), 112);
    EXPECT_EQ (r.getHeight(), H);
}
} // namespace
