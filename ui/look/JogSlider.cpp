/*
 * Turns horizontal pointer travel and wheel movement into steps of the slider's value. A plain
 * press sets jogging and hides the pointer, each drag step adds the travel since lastScreenX, and
 * the release undoes the press. Gestures that began as a framework press stay with the framework
 * until release. Jog, wheel and double-click changes go through applyValue.
 */
#include "ui/look/JogSlider.h"

#include "ui/look/Pointer.h"

#include <cmath>

namespace ksm
{
JogSlider::JogSlider() : juce::Slider (juce::Slider::LinearHorizontal, juce::Slider::NoTextBox) {}

JogSlider::~JogSlider() = default;

void JogSlider::applyValue (double v)
{
    v = juce::jlimit (getMinimum(), getMaximum(), v);
    // Snaps to a 0.01 grid and tells listeners before returning.
    setValue (std::round (v * 100.0) / 100.0, juce::sendNotificationSync);
}

void JogSlider::mouseDown (const juce::MouseEvent& e)
{
    if (e.mods.isCtrlDown() || e.mods.isRightButtonDown() || ! isEnabled())
    {
        juce::Slider::mouseDown (e);
        return;
    }
    if (! hasKeyboardFocus (true) && isShowing())
        grabKeyboardFocus();
    jogging = true;
    lastScreenX = e.getScreenX();
    // Lets a drag go on past the screen edge.
    e.source.enableUnboundedMouseMovement (true);
    setMouseCursor (juce::MouseCursor::NoCursor);
    repaint();
}

void JogSlider::mouseDrag (const juce::MouseEvent& e)
{
    if (! jogging)
    {
        juce::Slider::mouseDrag (e);
        return;
    }
    const int x = e.getScreenX();
    if (x == lastScreenX)
        return;
    // Ten pixels make 4.0, or 0.2 with Shift.
    const double k = e.mods.isShiftDown() ? 0.02 : 0.4;
    applyValue (getValue() + (double) (x - lastScreenX) * k);
    lastScreenX = x;
}

void JogSlider::mouseUp (const juce::MouseEvent& e)
{
    if (! jogging)
    {
        juce::Slider::mouseUp (e);
        return;
    }
    jogging = false;
    e.source.enableUnboundedMouseMovement (false);
    setMouseCursor (juce::MouseCursor::LeftRightResizeCursor);
    repaint();
}

void JogSlider::mouseDoubleClick (const juce::MouseEvent&) { applyValue (0.0); }

void JogSlider::mouseWheelMove (const juce::MouseEvent& e, const juce::MouseWheelDetails& wheel)
{
    const bool engaged = e.mods.isAnyMouseButtonDown() || hasKeyboardFocus (true);
    if (! isEnabled() || ! pointer::isOver (*this) || ! engaged)
    {
        // Passes the wheel to the parent, bypassing the slider's own handling.
        juce::Component::mouseWheelMove (e, wheel);
        return;
    }
    const float d = std::abs (wheel.deltaX) > std::abs (wheel.deltaY) ? wheel.deltaX : wheel.deltaY;
    if (d == 0.0f)
        return;
    const double step = e.mods.isShiftDown() ? 0.05 : 0.5;
    // At least one full step: a delta of 0.36 gives three, 1.5 without Shift.
    applyValue (getValue() + (d > 0.0f ? 1.0 : -1.0) * step * std::max ((double) std::abs (d) / 0.12, 1.0));
}
} // namespace ksm
