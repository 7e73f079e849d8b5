#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>

namespace ksm
{
/** The track list's viewport: the wheel glides the list to a target instead of
    jumping. Message thread. */
class SmoothViewport : public juce::Viewport, private juce::Timer
{
public:
    /** The vertical position being scrolled to; -1 when no scroll is under way. */
    double targetY = -1.0;
    /** The animated position. */
    double currentY = 0.0;
    /** Called before every wheel scroll (the window hides the tooltip). */
    std::function<void()> onWheel;

    /** Moves the target by 900 px per wheel unit (600 for a trackpad), within
        the content; Shift, or no content, leaves the event to the framework. */
    void mouseWheelMove (const juce::MouseEvent&, const juce::MouseWheelDetails&) override;

    /** One 60 Hz step: 20 % of the remaining distance, snapping within half a pixel. */
    void timerCallback() override;

    using juce::Timer::isTimerRunning;
};
} // namespace ksm
