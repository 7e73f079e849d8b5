#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

namespace ksm
{
/** The jog slider's look: the bar is a drum of polished lapis lazuli that
    turns with the value, so the stone under the pointer follows it exactly.
    Owned by the L/R row. Message thread. */
class KnobLF : public juce::LookAndFeel_V4
{
public:
    ~KnobLF() override;

    /** Highlight of text editing and of the rotary knob. */
    juce::Colour accent { 0xff7fc4ff };
    /** This look's drum pixels, reallocated when the size changes. */
    juce::Image drumImage;

    void drawLinearSlider (juce::Graphics&, int x, int y, int width, int height, float sliderPos, float minSliderPos,
                           float maxSliderPos, juce::Slider::SliderStyle, juce::Slider&) override;
    void drawRotarySlider (juce::Graphics&, int x, int y, int width, int height, float sliderPosProportional,
                           float rotaryStartAngle, float rotaryEndAngle, juce::Slider&) override;
    juce::Label* createSliderTextBox (juce::Slider&) override;
    juce::Slider::SliderLayout getSliderLayout (juce::Slider&) override;

    /** The stone: one RGB turn of the drum, 1024 x 112, built on first use and
        kept for the process. Message thread. */
    static const juce::Image& lapisTexture();
    /** Builds the stone afresh (what lapisTexture keeps). Any thread. */
    static juce::Image buildLapisTexture();
    /** Drops the kept stone; the next lapisTexture builds it again. For tests. */
    static void resetLapisTexture();

    /** Renders the drum for a bar `barW` x `barH` logical pixels at pixel scale
        `scale` and slider value `value` into drumImage. Message thread. */
    void renderDrum (float barW, float barH, float scale, double value);
};
} // namespace ksm
