#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

namespace ksm
{
/** A button drawn as a text link (the status strip's stop, apply and cancel):
    its text centred in 14 px Inter over a one-pixel shadow, bold and fully
    white under the mouse, pale when disabled, with a soft white glow behind
    it while hovered or pressed. Message thread. */
class TextLinkButton : public juce::Button
{
public:
    TextLinkButton();

    /** What a state looks like. */
    struct Look
    {
        bool bold = false;
        /** Alpha of the white text and of its black shadow one pixel lower. */
        float textAlpha = 0.86f;
        juce::uint8 shadowAlpha = 0x59;
        /** Alpha at the centre of the glow; 0 draws none. */
        juce::uint8 glowAlpha = 0;
    };
    /** The look of a link that is enabled or not, under the mouse and pressed. */
    static Look lookFor (bool enabled, bool over, bool down);

    void paintButton (juce::Graphics&, bool highlighted, bool down) override;
};
} // namespace ksm
