/*
 * Lays out and paints one row from fields that are written from outside. The column widths come
 * from measuring the current texts, and both resized() and paint() use them, so the child
 * components and the painted boxes line up only when a layout follows a change of text or flags.
 * The two levels affect nothing but painting, so a repaint is enough for them. Painting goes from
 * back to front: flash, glow, tab, highlight, boxes, texts.
 */
#include "ui/rows/LiveRow.h"

#include "base/Language.h"
#include "ui/look/KsmLookAndFeel.h"

#include <cmath>

namespace ksm
{
namespace
{
    // Rounded and clamped, so 0.5 becomes 128 and a strength above 1 stays at 255 instead of
    // wrapping.
    juce::uint8 alphaByte (float a) { return (juce::uint8) juce::jlimit (0, 255, (int) std::lround (a * 255.0f)); }
    juce::Colour at (juce::Colour c, float a) { return c.withAlpha (alphaByte (a)); }

    /** Each of red, green and blue through `f`, truncated; alpha kept. */
    template <typename F>
    juce::Colour perChannel (juce::Colour c, F f)
    {
        // The clamp comes before the narrowing cast, so a function that leaves 0..255 cannot wrap
        // to a wrong colour.
        const auto ch = [&] (juce::uint8 v) { return (juce::uint8) juce::jlimit (0, 255, (int) f ((float) v)); };
        return juce::Colour (ch (c.getRed()), ch (c.getGreen()), ch (c.getBlue()), c.getAlpha());
    }

    /** Each channel moved toward 255: 255 - (255 - c) * k. */
    juce::Colour toWhite (juce::Colour c, float k)
    {
        return perChannel (c, [k] (float v) { return 255.0f - (255.0f - v) * k; });
    }
} // namespace

LiveRow::LiveRow()
{
    lamp.colour = 0xff6fb8a0;
    lamp.setClickingTogglesState (true);
    addAndMakeVisible (lamp);
    addChildComponent (readout);
    spectrumBtn.setClickingTogglesState (false);
    spectrumBtn.setTooltip (trUi ("Спектр: радуга яркая — коррекция включена, бледная — выключена"));
    addChildComponent (spectrumBtn);
}

LiveRow::~LiveRow() = default;

int LiveRow::nameWidth() const
{
    return (int) std::ceil (fName().getStringWidthFloat (rowName.isEmpty() ? juce::String ("M") : rowName));
}

int LiveRow::statusWidth() const
{
    // With the readout shown, the extra 114 pixels hold its 100 pixels and the gaps.
    return (int) std::ceil (fStatus().getStringWidthFloat (statusText)) + (showReadout ? 114 : 22);
}

int LiveRow::nameColumn() const
{
    const int nw = nameWidth();
    // The column grows without a jump: 98 + 96 is also 194. Names wider than 258 pixels stop at
    // 354.
    return nw < 98 ? 194 : juce::jmin (nw, 258) + 96;
}

int LiveRow::statusColumn() const
{
    const int sw = statusWidth();
    return showReadout ? juce::jmax (sw, 188) : juce::jmax (sw, 80);
}

void LiveRow::resized()
{
    lamp.setBounds (18, 4, 32, 32);
    const int nameCol = nameColumn(), statusCol = statusColumn();

    // The readout ends 3 pixels before the status column does: columns of 194 and 188 put it at
    // 279..379 of 382.
    readout.setBounds (showReadout ? juce::Rectangle<int> (nameCol + juce::jmax (statusCol, 111) - 103, 1, 100, 38)
                                   : juce::Rectangle<int>());
    readout.setVisible (showReadout);

    const int left = nameCol + statusCol + 12;
    const int free = juce::jmax (getWidth() - left - 8, 0);
    int inner;
    // In this range the button aims at 220 pixels but keeps at least 8 free on each side: 240
    // gives 220, 100 gives 84. Wider space leaves 36 in total, so 256 again gives 220.
    if (free >= 17 && free <= 255)
    {
        const int pad = juce::jmax ((free - 220) / 2, 8);
        inner = free - 2 * pad;
    }
    else
        inner = free - 36;
    const int iw = juce::jmax (inner, 0);
    spectrumBtn.setBounds (left + (free - iw) / 2, 0, showSpectrum ? iw : 0, 40);
    spectrumBtn.setVisible (inner >= 17 && showSpectrum);
}

void LiveRow::paint (juce::Graphics& g)
{
    const float w = (float) getWidth(), h = (float) getHeight();
    const juce::Colour pink (0xffff5ea8);

    // The flash colours start at alpha 0.06 and 0.1, not at zero, so a faded flash has to be
    // skipped or the row would stay tinted.
    if (flashLevel > 0.005f)
    {
        g.setColour (at (pink, 0.06f + 0.16f * flashLevel));
        g.fillRect (getLocalBounds());
        g.setGradientFill (juce::ColourGradient (at (pink, 0.1f + 0.34f * flashLevel), 0.0f, h / 2.0f, at (pink, 0.0f),
                                                 0.55f * w, h / 2.0f, false));
        g.fillRect (getLocalBounds());
    }

    const auto base = juce::Colour (tabColour).withMultipliedSaturation (1.12f);
    // The floor at zero matters because a negative base with a fractional exponent gives NaN. The
    // exponent lifts quiet signals: 0.25 becomes about 0.47.
    const float level = juce::jlimit (0.0f, 1.0f, std::pow (juce::jmax (meterLevel, 0.0f), 0.55f));
    const auto dark = perChannel (base.withMultipliedSaturation (0.7f), [] (float v) { return v * 0.8196721f; });
    const auto light = toWhite (base, 1.0f / (1.28f + 0.45f * level));
    // Silence still mixes in 18 % of the light shade; full level uses it entirely.
    const auto tab = dark.interpolatedWith (light, 0.82f * level + 0.18f);
    const float tabAlpha = 0.7f + 0.3f * level;

    if (level > 0.02f)
    {
        const float gw = 20.0f + 10.0f * level;
        g.setGradientFill (juce::ColourGradient (at (base, 0.22f + 0.7f * level), 0.0f, 0.0f, at (base, 0.0f), gw, 0.0f, false));
        g.fillRect (juce::Rectangle<float> (0.0f, 0.0f, gw, h));
    }

    {
        const float tw = 11.0f + 4.0f * level;
        juce::Path p;
        // The right corners alone are rounded, as the tab sits flush with the row's left edge.
        p.addRoundedRectangle (0.0f, 1.0f, tw, h - 2.0f, 2.5f, 2.5f, false, true, false, true);
        const auto light2 = at (toWhite (tab, 0.7692308f), tabAlpha);
        const auto dark2 = at (perChannel (tab, [] (float v) { return v * 0.9090909f; }), tabAlpha);
        g.setGradientFill (juce::ColourGradient (light2, 0.0f, 0.0f, dark2, tw, 0.0f, false));
        g.fillPath (p);
    }

    g.setGradientFill (juce::ColourGradient (at (juce::Colours::white, 0.42f * (0.45f + 0.55f * level)), 0.0f, 1.0f,
                                             at (juce::Colours::white, 0.0f), 0.0f, 0.55f * h, false));
    g.fillRect (juce::Rectangle<float> (0.8f, 2.0f, 1.4f, 0.55f * h));

    const int nw = nameWidth();
    // Must stay in step with nameColumn(), which equals nb + 74: 120 gives 194. The status box
    // starts there.
    const int nb = nw < 98 ? 120 : juce::jmin (nw, 258) + 22;
    const int sb = statusColumn();
    for (const auto box : { juce::Rectangle<int> (62, 4, nb, 32), juce::Rectangle<int> (nb + 74, 4, sb, 32) })
    {
        g.setColour (juce::Colour (0x38000000));
        g.fillRoundedRectangle (box.toFloat(), 6.0f);
        g.setColour (juce::Colour (0x24ffffff));
        g.drawRoundedRectangle (box.toFloat(), 6.0f, 1.0f);
    }

    paintNameWithRole (g, rowName, { 68, 4, juce::jmax (nb, 20) - 12, 32 }, false);

    // The text width depends on where the last resized() put the readout.
    const int swText = juce::jmax (showReadout ? readout.getX() - nb - 78 : sb - 12, 8);
    const juce::Rectangle<int> st (nb + 80, 4, swText, 32);
    g.setFont (fStatus());
    g.setColour (juce::Colour (0xb8000000));
    g.drawFittedText (statusText, st.translated (0, 1), juce::Justification::centredLeft, 1, 0.88f);
    g.setColour (toWhite (juce::Colour (statusColour), 0.8695652f));
    g.drawFittedText (statusText, st, juce::Justification::centredLeft, 1, 0.88f);
}
} // namespace ksm
