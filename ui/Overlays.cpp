/*
 * Paints three things over the window: the old theme's fading picture, the veil with its note, and
 * the marks of a row drag. The functions keep no state of their own; sizes, alpha and drag data
 * come in with each call. veilLayout works out the note's boxes and paintAraVeil draws into them,
 * so text and boxes cannot drift apart.
 */
#include "ui/Overlays.h"

#include "base/Language.h"

namespace ksm
{
VeilLayout veilLayout (int W, int H)
{
    // Title, gap and body share the height m, which starts at y 122 and ends 30 px above the
    // bottom. At 800 x 600, m is 448, the title is 720 x 40 at x 40 and the body is 640 x 396 at
    // (80, 174). At a height of 152 or less m is 0 and both boxes are empty.
    VeilLayout v;
    v.m = juce::jmax (60, H - 92) - 60;
    const int A = juce::jmax (0, W - 80), T = juce::jmin (40, v.m), G = juce::jmin (12, v.m - T);
    const int BW = juce::jmin (640, A);
    v.title = { 40, 122, A, T };
    v.body = { 40 + (A - BW) / 2, 122 + T + G, BW, v.m - T - G };
    return v;
}

void paintThemeFade (juce::Graphics& g, const juce::Image& shot, float alpha, int W, int H)
{
    if (alpha <= 0.0f || ! shot.isValid())
        return;
    // Values above 1 count as 1. The curve eases both ends: 0.25 gives about 0.16, 0.5 gives 0.5.
    const float f = juce::jmin (1.0f, alpha);
    juce::Graphics::ScopedSaveState save (g);
    g.setOpacity (f * f * (3.0f - 2.0f * f));
    g.setImageResamplingQuality (juce::Graphics::highResamplingQuality);
    g.drawImage (shot, juce::Rectangle<float> (0.0f, 0.0f, (float) W, (float) H));
    g.setOpacity (1.0f);
}

void paintAraVeil (juce::Graphics& g, int W, int H)
{
    g.fillAll (juce::Colour (0xcc05070c));
    const auto v = veilLayout (W, H);

    if (v.title.isEmpty())
        return;
    const auto title = trUi ("Эта версия работает только как ARA-плагин");
    g.setFont (juce::Font (22.0f, juce::Font::bold));
    g.setColour (juce::Colour (0xb8000000));
    g.drawText (title, v.title.translated (0, 1), juce::Justification::centred, false);
    g.setColour (juce::Colours::white);
    g.drawText (title, v.title, juce::Justification::centred, false);

    const auto body = trUi ("Здесь плагин подключён как обычный эффект, поэтому звук проходит без изменений.\n")
                      + trUi ("Подключите Kestrane как ARA-плагин. Для Pro Tools нужна версия AAX.");
    // The text is not laid out when the repainted area misses the body box.
    if (body.isEmpty() || v.body.isEmpty() || ! g.clipRegionIntersects (v.body))
        return;
    juce::AttributedString text;
    text.setJustification (juce::Justification::horizontallyCentred | juce::Justification::top);
    text.setWordWrap (juce::AttributedString::byWord);
    text.append (body, juce::Font (15.0f), juce::Colour (0xe6ffffff));
    juce::TextLayout layout;
    layout.createLayout (text, (float) v.body.getWidth());
    juce::Graphics::ScopedSaveState save (g);
    // Text taller than the box is cut at its edge.
    g.reduceClipRegion (v.body);
    layout.draw (g, v.body.toFloat());
}

void paintDropMarks (juce::Graphics& g, const DropMarks& d, int W)
{
    if (! d.dragging || d.lineY < 0 || ! d.buttonDown)
        return;
    const float LW = (float) (juce::jmax (36, W) - 28);
    g.setColour (juce::Colour (0x73000000));
    g.fillRoundedRectangle (14.0f, (float) d.lineY - 1.0f, LW, 2.0f, 1.0f);
    g.setColour (juce::Colour (0x1affffff));
    g.fillRect (14.0f, (float) d.lineY + 1.0f, LW, 1.0f);

    const auto& r = d.target;
    // Without a target only the line is shown.
    if (r.getWidth() <= 0 || r.getHeight() <= 0)
        return;
    const juce::Rectangle<float> R ((float) r.getX() + 2.0f, (float) r.getY() + 1.0f, (float) juce::jmax (0, r.getWidth() - 4),
                                    (float) juce::jmax (0, r.getHeight() - 2));
    g.setColour (juce::Colour (0x29000000));
    g.fillRoundedRectangle (R, 8.0f);
    g.setGradientFill (juce::ColourGradient (juce::Colour (0x4c000000), 0.0f, (float) r.getY() + 1.0f, juce::Colour (0x00000000), 0.0f,
                                             (float) r.getY() + 8.0f, false));
    g.fillRoundedRectangle (R.withHeight (7.0f), 6.0f);
    g.setColour (d.group == -2 ? juce::Colour (0xbfb8b8c4) : juce::Colour (d.colour).withAlpha ((juce::uint8) 0xbf));
    g.drawRoundedRectangle (R, 8.0f, 1.4f);
}
} // namespace ksm
