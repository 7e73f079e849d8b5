/*
 * Paints a rounded box with a centred S, filled with the track or group colour when solo is on and
 * with a faint white wash when it is off. The state is read from plain fields at paint time, so
 * whoever changes them must also call repaint.
 */
#include "ui/look/KsSoloBtn.h"

namespace ksm
{
void KsSoloBtn::paintButton (juce::Graphics& g, bool highlighted, bool down)
{
    // The 1.5 inset keeps the 1 wide outline inside the bounds, and jmax stops a tiny button from
    // giving a negative size.
    const juce::Rectangle<float> r (1.5f, 1.5f, juce::jmax ((float) getWidth() - 3.0f, 0.0f),
                                    juce::jmax ((float) getHeight() - 3.0f, 0.0f));
    const juce::Colour c (colour);
    if (on)
    {
        g.setColour (c.withAlpha ((juce::uint8) (down ? 0xbf : 0xeb)));
        g.fillRoundedRectangle (r, 5.0f);
        g.setColour (c.brighter (0.35f).withAlpha ((juce::uint8) 0x99));
    }
    else
    {
        g.setColour (juce::Colours::white.withAlpha ((juce::uint8) (down ? 0x38 : (highlighted ? 0x29 : 0x1a))));
        g.fillRoundedRectangle (r, 5.0f);
        g.setColour (juce::Colours::white.withAlpha ((juce::uint8) (highlighted ? 0x6b : 0x42)));
    }
    g.drawRoundedRectangle (r, 5.0f, 1.0f);

    g.setFont (juce::Font (13.0f, juce::Font::bold));
    g.setColour (juce::Colours::white.withAlpha ((juce::uint8) (highlighted ? 0xf2 : 0xd1)));
    g.drawText ("S", getLocalBounds(), juce::Justification::centred, false);
}
} // namespace ksm
