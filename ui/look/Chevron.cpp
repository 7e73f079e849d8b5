/*
 * Draws the expand arrow as a thick white line over a rounded highlight that is stronger while
 * pressed.
 */
#include "ui/look/Chevron.h"

namespace ksm
{
void Chevron::paintButton (juce::Graphics& g, bool highlighted, bool down)
{
    const float w = (float) getWidth(), h = (float) getHeight();
    if (highlighted)
    {
        g.setColour (juce::Colour (down ? 0x2effffffu : 0x1affffffu));
        g.fillRoundedRectangle (1.0f, 1.0f, juce::jmax (w - 2.0f, 0.0f), juce::jmax (h - 2.0f, 0.0f), 4.0f);
    }

    // Offset that centres the 20 x 20 area; it goes negative in smaller bounds, and the arrow
    // keeps its size. In 28 x 24 it is (4, 2), which puts the open arrow's tip at (14, 18).
    const juce::Point<float> o ((w - 20.0f) / 2.0f, (h - 20.0f) / 2.0f);
    juce::Path p;
    if (open)
    {
        p.startNewSubPath (o + juce::Point<float> (2.0f, 6.0f));
        p.lineTo (o + juce::Point<float> (10.0f, 16.0f));
        p.lineTo (o + juce::Point<float> (18.0f, 6.0f));
    }
    else
    {
        p.startNewSubPath (o + juce::Point<float> (6.0f, 2.0f));
        p.lineTo (o + juce::Point<float> (16.0f, 10.0f));
        p.lineTo (o + juce::Point<float> (6.0f, 18.0f));
    }
    g.setColour (juce::Colours::white);
    g.strokePath (p, juce::PathStrokeType (3.2f, juce::PathStrokeType::curved, juce::PathStrokeType::rounded));
}
} // namespace ksm
