/*
 * Draws the window's status strip and the red test badge from the values passed in, keeping no
 * state of its own. stripGeometry fixes the widths and boxes first; paintStatusStrip then lays
 * down the plate, the texts and the work bar on top. Modes 2 and 4 have no plate and may show a
 * bar with a text at the right, while the settle label belongs to mode 1. The badge is measured
 * and painted from the same text and font, so those must change together.
 */
#include "ui/StripPaint.h"

#include "base/Language.h"
#include "ui/SmoothProgress.h"
#include "ui/WorkBar.h"
#include "ui/look/KsmLookAndFeel.h"

#include <cmath>

namespace ksm
{
namespace
{
    constexpr juce::uint32 kShadow = 0xb8000000;

    // The shadow goes first, one pixel lower, so that the coloured text lies over it.
    void shadowedText (juce::Graphics& g, const juce::String& text, juce::Rectangle<int> box, juce::Justification j,
                       juce::Colour colour, bool ellipsis)
    {
        g.setColour (juce::Colour (kShadow));
        g.drawText (text, box.translated (0, 1), j, ellipsis);
        g.setColour (colour);
        g.drawText (text, box, j, ellipsis);
    }

    void paintPlate (juce::Graphics& g, const StripGeometry& s, int mode)
    {
        const float L = (float) s.L, B = (float) s.B;
        const juce::Rectangle<float> plate (L + 22.0f, 34.0f, juce::jmax (0.0f, B + 4.0f), 54.0f);
        if (mode == 6)
        {
            g.setGradientFill (juce::ColourGradient (juce::Colour (0x9e9a4a46), 0.0f, 34.0f, juce::Colour (0x9e5e2c30), 0.0f, 88.0f, false));
            g.fillRoundedRectangle (plate, 8.0f);
            g.setColour (juce::Colour (0x1affffff));
            g.fillRoundedRectangle (L + 23.5f, 35.5f, juce::jmax (0.0f, B + 1.0f), 22.68f, 6.5f);
            g.setColour (juce::Colour (0x73d9a49c));
        }
        else
        {
            g.setGradientFill (juce::ColourGradient (juce::Colour (0x38ffffff), 0.0f, 34.0f, juce::Colour (0x1abfe6ff), 0.0f, 88.0f, false));
            g.fillRoundedRectangle (plate, 8.0f);
            g.setGradientFill (juce::ColourGradient (juce::Colour (0x29ffffff), 0.0f, 34.0f, juce::Colour (0x00ffffff), 0.0f, 61.0f, false));
            g.fillRoundedRectangle (L + 23.0f, 35.0f, juce::jmax (0.0f, B + 2.0f), 52.0f, 7.0f);
            g.setColour (juce::Colour (0x5cffffff));
        }
        // The outline takes the colour that either branch sets as its last step.
        g.drawRoundedRectangle (plate, 8.0f, 1.0f);
    }

    const char* badgeFirst (int kind)
    {
        return kind == 2 ? "ТЕСТ: моно-выход дорожки" : kind == 3 ? "ТЕСТ: правый канал и моно-выход" : "ТЕСТ: правый канал";
    }
} // namespace

StripGeometry stripGeometry (const StripLook& look)
{
    StripGeometry s;
    s.L = juce::jmax (196, look.bypassRight);
    s.B = juce::jmax (200, look.width - s.L - 32);
    s.X = s.L + 34;
    const bool work = look.mode == 2 || look.mode == 4;
    s.plate = ! work;
    // The title leaves room for the right text and an 8-pixel gap: with B 772 the right text takes
    // 300, the title is 444 wide, and the right text starts at X + 452.
    s.titleW = work && look.right.isNotEmpty() ? s.B - juce::jmin (300, (s.B - 20) / 2) - 28 : s.B - 20;

    // D is at least 40, even when the Apply link lies left of X.
    int D = juce::jmax (50, look.applyLeft - s.X) - 10;
    if (look.mode == 1 && (look.settleState == 1 || look.settleState == 2))
    {
        // The label takes at most half of the lower line, at its right end, so settleX must be
        // computed before D shrinks. With D 460 it is 170 wide at X + 290, and 284 remain for the
        // detail line.
        s.settleW = juce::jmin (170, D / 2);
        s.settleX = s.X + D - s.settleW;
        D -= s.settleW;
        D -= juce::jmin (6, D);
    }
    s.lowerW = D;
    s.progressShown = work && D >= 161;
    s.detail = s.progressShown ? juce::Rectangle<int> (s.X, 64, D, 23) : juce::Rectangle<int> (s.X, 66, D, 20);
    return s;
}

juce::String stripPercent (double shown)
{
    // The small addition keeps binary rounding from losing a percent: 100 * 0.29 comes out just
    // under 29 and would floor to 28. Nothing clamps a negative value here; paintStatusStrip takes
    // this path only for progress of 0 or more.
    return juce::String ((int) std::floor (juce::jmin (100.0, 100.0 * shown) + 0.000001)) + " %";
}

void paintStatusStrip (juce::Graphics& g, const StripLook& look)
{
    if (look.mode == 0)
        return;
    const auto s = stripGeometry (look);
    if (s.plate)
        paintPlate (g, s, look.mode);

    g.setFont (fCaption().boldened());
    shadowedText (g, look.title, { s.X, 36, s.titleW, 16 }, juce::Justification::centredLeft, juce::Colours::white, true);

    g.setFont (fXS());
    if (s.settleW > 0)
    {
        const auto text = look.settleState == 1 ? trUi ("результат ещё меняется") : trUi ("результат устоялся");
        const int x = s.settleX;
        const float v = look.settleGlow;
        g.setFont (juce::Font (12.0f));
        if (v > 0.01f)
        {
            g.setColour (juce::Colours::white.withAlpha (juce::jlimit (0.0f, 1.0f, 0.1f * v)));
            g.drawText (text, x, 67, s.settleW, 20, juce::Justification::centredRight, true);
        }
        // The glow raises the opacity from 0.55 at 0 to 0.9 at 1.
        g.setColour (juce::Colour (0xffdfe6ee).withAlpha (juce::jlimit (0.0f, 1.0f, 0.55f + 0.35f * v)));
        g.drawText (text, x, 66, s.settleW, 20, juce::Justification::centredRight, true);
        g.setFont (fXS());
    }

    if (s.progressShown)
    {
        // A null pointer counts as negative progress, and then the strip shows `right` instead of
        // a percentage.
        const double p = look.progress != nullptr ? *look.progress : -1.0;
        const auto text = p >= 0.0 ? stripPercent (smoothP (look.progress, juce::jmin (1.0, p))) : look.right;
        // This is the width stripGeometry reserved beside the title; change both together.
        const int RW = juce::jmin (300, (s.B - 20) / 2);
        const juce::Rectangle<int> box (s.X + s.B - 20 - RW, 36, RW, 16);
        g.setColour (juce::Colour (kShadow));
        g.drawText (text, box.translated (0, 1), juce::Justification::centredRight, true);
        g.setColour (juce::Colour (0xdbffffff));
        g.drawText (text, box, juce::Justification::centredRight, true);
        drawTrackWorkBar (g, s.X, 54, s.lowerW, 9, p, look.progress);
    }

    shadowedText (g, look.detail, s.detail, juce::Justification::centredLeft, juce::Colour (0xb8ffffff), true);
}

juce::String testBadgeText (int kind)
{
    return trUi (badgeFirst (kind)) + trUi (kind == 3 ? " выключены" : " выключен") + trUi (" · Shift+логотип — вернуть");
}

juce::Rectangle<int> testBadgeBox (int kind, juce::Rectangle<int> tab, int width)
{
    const int TX = (int) std::ceil (fBody().getStringWidthFloat (testBadgeText (kind)));
    const int BW = TX + 30;
    const int c = tab.getX() + tab.getWidth() / 2 - BW / 2;
    // The badge is centred under the tab, then kept 8 pixels inside the window's right edge, but
    // never left of 204. With TX 270, width 780 and c 500 the limit is 472, so the badge ends at
    // 772.
    const int left = c < 204 ? 204 : juce::jmin (juce::jmax (204, width - TX - 38), c);
    return { left, tab.getBottom() + 6, BW, 24 };
}

void paintTestBadge (juce::Graphics& g, int kind, juce::Rectangle<int> tab, int width)
{
    const auto box = testBadgeBox (kind, tab, width);
    const auto f = box.toFloat();
    g.setColour (juce::Colour (0xf2c0392b));
    g.fillRoundedRectangle (f, 13.0f);
    // The cast picks the byte overload of withAlpha; the float one expects 0..1.
    g.setColour (juce::Colours::white.withAlpha ((juce::uint8) 0xd9));
    g.drawRoundedRectangle (f.getX() + 0.5f, f.getY() + 0.5f, juce::jmax (0.0f, f.getWidth() - 1.0f), 23.0f, 13.0f, 1.2f);
    g.setFont (fBody());
    shadowedText (g, testBadgeText (kind), box, juce::Justification::centred, juce::Colours::white, false);
}
} // namespace ksm
