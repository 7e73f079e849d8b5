#include "ui/look/SmoothViewport.h"

#include <cmath>

namespace ksm
{
void SmoothViewport::mouseWheelMove (const juce::MouseEvent& e, const juce::MouseWheelDetails& wheel)
{
    if (onWheel)
        onWheel();

    if (auto* content = getViewedComponent(); content != nullptr && ! e.mods.isShiftDown())
    {
        double from = targetY;
        if (targetY < 0.0 || ! isTimerRunning())
        {
            currentY = getViewPositionY();
            from = currentY;
        }
        const double unit = wheel.isSmooth ? 600.0 : 900.0;
        const double step = (double) wheel.deltaY * unit * (wheel.isReversed ? 1.0 : -1.0);
        const double end = juce::jmax ((double) content->getHeight() - (double) getViewHeight(), 0.0);
        targetY = juce::jlimit (0.0, end, from + step);
        if (! isTimerRunning())
            startTimerHz (60);
        return;
    }

    // The framework's own handling: it takes only events aimed at the viewport
    // itself and hands what it does not use to the nearest enabled ancestor.
    juce::Viewport::mouseWheelMove (e, wheel);
}

void SmoothViewport::timerCallback()
{
    if (std::abs (targetY - currentY) < 0.5)
    {
        currentY = targetY;
        setViewPosition (getViewPositionX(), (int) std::round (targetY));
        stopTimer();
        return;
    }
    currentY += (targetY - currentY) * 0.2;
    setViewPosition (getViewPositionX(), (int) std::round (currentY));
}
} // namespace ksm
