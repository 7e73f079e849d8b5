// Plain stand-ins for the look's glass buttons, links and popup.
#include "ui/LookPlaceholders.h"

#include "platform/sys/Seams.h"

namespace ksm
{
void GlassBtn::timerCallback()
{
    glow = std::abs (glowTarget - glow) < 0.02f ? glowTarget : glow + (glowTarget - glow) * 0.22f;
    repaint();
    if (glow == glowTarget)
        stopTimer();
}

void FadeBtn::timerCallback()
{
    glow = std::abs (glowTarget - glow) < 0.02f ? glowTarget : glow + (glowTarget - glow) * 0.22f;
    const double t = juce::jlimit (0.0, 1.0, (kplat::sys::nowMsHiRes() * 0.001 - fadeStart) / 0.18);
    alpha = alphaFrom + (alphaTarget - alphaFrom) * (float) t;
    setAlpha (alpha);
    if (t >= 1.0 && alpha <= 0.0f)
        setVisible (false);
    repaint();
    if (t >= 1.0 && glow == glowTarget)
        stopTimer();
}

void ClickCatcher::mouseDown (const juce::MouseEvent&)
{
    if (onDismiss)
        onDismiss();
}

bool ClickCatcher::keyPressed (const juce::KeyPress& key)
{
    if (key != juce::KeyPress (juce::KeyPress::escapeKey))
        return false;
    if (onDismiss)
        onDismiss();
    return true;
}

void TextLinkButton::paintButton (juce::Graphics& g, bool highlighted, bool)
{
    g.setColour (juce::Colours::white.withAlpha (! isEnabled() ? 0.38f : highlighted ? 1.0f : 0.86f));
    g.setFont (14.0f);
    g.drawText (getButtonText(), getLocalBounds(), juce::Justification::centred, false);
}

void ColourPalette::timerCallback()
{
    if (! closing || kplat::sys::nowMsHiRes() * 0.001 - fadeStart < 0.12)
        return;
    stopTimer();
    if (onClosed)
        onClosed();
}
} // namespace ksm
