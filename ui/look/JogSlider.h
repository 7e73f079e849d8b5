#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

namespace ksm
{
/** A horizontal slider turned like a jog wheel: a press hides the pointer and
    every pixel of travel moves the value by 0.4 (0.02 with Shift), on a 0.01
    grid. Ctrl or the right button gets the framework's own slider press.
    Message thread. */
class JogSlider : public juce::Slider
{
public:
    JogSlider();
    ~JogSlider() override;

    /** Pointer x on screen at the last press or drag step. */
    int lastScreenX = 0;
    /** A jog drag is in progress. */
    bool jogging = false;

    void mouseDown (const juce::MouseEvent&) override;
    void mouseDrag (const juce::MouseEvent&) override;
    void mouseUp (const juce::MouseEvent&) override;
    /** Sets 0, or the nearest end of the range when 0 lies outside it. */
    void mouseDoubleClick (const juce::MouseEvent&) override;
    /** 0.5 per notch (0.05 with Shift), more for large deltas; only while the
        pointer is over the slider and a button is held or it has focus. */
    void mouseWheelMove (const juce::MouseEvent&, const juce::MouseWheelDetails&) override;

private:
    void applyValue (double v);
};
} // namespace ksm
