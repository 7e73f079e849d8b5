#pragma once

// Stand-in for the status strip's text links until the look's own lands: the
// members and calls the window uses, drawn plainly.

#include <juce_gui_basics/juce_gui_basics.h>

namespace ksm
{
/** A text link of the status strip. Message thread. */
class TextLinkButton : public juce::Button
{
public:
    TextLinkButton() : juce::Button ({}) {}
    void paintButton (juce::Graphics&, bool highlighted, bool down) override;
};
} // namespace ksm
