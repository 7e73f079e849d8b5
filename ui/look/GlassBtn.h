#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

namespace ksm
{
/** The window's glass button: a translucent rounded plate with a soft drop
    shadow, a top sheen and white text. Its look follows the component
    properties read at every paint: "pill" (the glow drives the lit look; a
    lamp before the text unless "nolamp"), "theme" with "themeOn", and
    "bypasstab" with its end-tab colour "tabcol". The glow eases toward its
    target at 60 Hz so that state changes fade in. Message thread. */
class GlassBtn : public juce::TextButton, public juce::Timer
{
public:
    GlassBtn();
    ~GlassBtn() override;

    /** Current glow level 0..1 and the level it eases toward. */
    float glow = 0.0f, glowTarget = 0.0f;

    /** Sets glowTarget and starts the easing when the glow is more than
        0.001 away from it. */
    void setGlowTarget (float target);

    /** Where a paint puts things, for the highlighted and down flags. */
    struct Layout
    {
        bool pill = false, nolamp = false, theme = false, themeOn = false, bypass = false;
        /** Plate size, lit level, pressed level and its complement. */
        float W = 0.0f, H = 0.0f, G = 0.0f, p = 0.0f, q = 1.0f;
        /** The lamp's rectangle (empty without one), lit, hover, and its pixel size. */
        juce::Rectangle<float> lampArea;
        bool lampOn = false;
        float lampHover = 0.0f;
        int lampPixels = 0;
        juce::Rectangle<float> textArea;
        float textAlpha = 0.0f;
        juce::Colour tabColour;
    };

    /** The layout a paint at the pixel scale `scale` would use. */
    Layout layoutFor (bool highlighted, bool down, float scale) const;

    void paintButton (juce::Graphics&, bool highlighted, bool down) override;

    /** One 60 Hz step: 0.22 of the way to glowTarget, snapping within 0.02;
        stops on the target. */
    void timerCallback() override;
};
} // namespace ksm
