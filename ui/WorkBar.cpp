// The work bar of the status strip and of the track rows.
#include "ui/WorkBar.h"

#include "ui/SmoothProgress.h"

namespace ksm
{
void drawTrackWorkBar (juce::Graphics& g, int x, int y, int w, int h, double progress, const void* key)
{
    const float len = (float) juce::jmax (8, w);
    const float inner = (float) juce::jmax (0, h - 1);
    // A bar thinner than 4 px is thickened about its own centre: h = 3 gives inner 2 and bh 4, so
    // top is y - 0.5.
    const float bh = juce::jmax (4.0f, inner);
    const float top = (float) y + 0.5f + inner / 2.0f - bh / 2.0f;
    const float r = bh / 2.0f;
    g.setColour (juce::Colour (0x1affffff));
    g.fillRoundedRectangle ((float) x, top, len, bh, r);
    if (progress < 0.0)
        return;
    const float fill = len * (float) smoothP (key, juce::jmin (1.0, progress));
    if (fill <= 1.0f)
        return;
    // The gradient spans the whole track, not the filled part, so a given point keeps its colour
    // as the bar grows.
    juce::ColourGradient grad (juce::Colour (0xff2a4a78), (float) x, 0.0f, juce::Colour (0xffd6ecff), (float) x + len, 0.0f, false);
    grad.addColour (0.72, juce::Colour (0xff6aa8e8));
    g.setGradientFill (grad);
    g.fillRoundedRectangle ((float) x, top, fill, bh, r);
}
} // namespace ksm
