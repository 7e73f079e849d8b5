/*
 * Paints a button as a line of text whose weight, opacity and glow follow its state. Each repaint
 * passes the button's state to lookFor, which has no side effects, and draws the result back to
 * front: glow, shadow, then text.
 */
#include "ui/look/TextLinkButton.h"

namespace ksm
{
TextLinkButton::TextLinkButton() : juce::Button ({}) {}

TextLinkButton::Look TextLinkButton::lookFor (bool enabled, bool over, bool down)
{
    Look look;
    if (! enabled)
    {
        look.textAlpha = 0.38f;
        look.shadowAlpha = 0x33;
        return look;
    }
    look.bold = over;
    look.textAlpha = over ? 1.0f : 0.86f;
    // A press outranks hovering for the glow: 0x33 while down, 0x1f when merely over.
    if (over || down)
        look.glowAlpha = down ? 0x33 : 0x1f;
    return look;
}

void TextLinkButton::paintButton (juce::Graphics& g, bool highlighted, bool down)
{
    // The framework reports a disabled button as neither over nor down.
    const auto look = lookFor (isEnabled(), highlighted, down);
    const auto bounds = getLocalBounds().toFloat();
    // The empty check also keeps the scale below from dividing by a zero width.
    if (look.glowAlpha != 0 && ! bounds.isEmpty())
    {
        // A circle as wide as the link, squeezed to its height: the glow fades to nothing at the rim.
        const auto c = bounds.getCentre();
        const float r = bounds.getWidth() / 2.0f;
        // Undoes the squeeze at the end of this block, so the text is drawn unscaled.
        juce::Graphics::ScopedSaveState save (g);
        g.addTransform (juce::AffineTransform::scale (1.0f, bounds.getHeight() / bounds.getWidth(), c.x, c.y));
        g.setGradientFill ({ juce::Colours::white.withAlpha (look.glowAlpha), c, juce::Colours::transparentWhite,
                             { c.x + r, c.y }, true });
        g.fillEllipse (c.x - r, c.y - r, 2.0f * r, 2.0f * r);
    }

    g.setFont (juce::Font (14.0f, look.bold ? juce::Font::bold : juce::Font::plain));
    const auto text = getButtonText();
    // The uint8 alpha picks the 0..255 overload of withAlpha; the float textAlpha below picks the
    // 0..1 one.
    g.setColour (juce::Colours::black.withAlpha (look.shadowAlpha));
    g.drawText (text, getLocalBounds().translated (0, 1), juce::Justification::centred, false);
    g.setColour (juce::Colours::white.withAlpha (look.textAlpha));
    g.drawText (text, getLocalBounds(), juce::Justification::centred, false);
}
} // namespace ksm
