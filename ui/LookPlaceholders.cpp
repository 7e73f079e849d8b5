// Plain stand-in for the status strip's text links.
#include "ui/LookPlaceholders.h"

namespace ksm
{
void TextLinkButton::paintButton (juce::Graphics& g, bool highlighted, bool)
{
    g.setColour (juce::Colours::white.withAlpha (! isEnabled() ? 0.38f : highlighted ? 1.0f : 0.86f));
    g.setFont (14.0f);
    g.drawText (getButtonText(), getLocalBounds(), juce::Justification::centred, false);
}
} // namespace ksm
