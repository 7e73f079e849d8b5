#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>

namespace ksm
{
/** A transparent layer that the window stretches over itself behind a popup:
    any press or a plain Escape dismisses the popup. Paints nothing.
    Message thread. */
class ClickCatcher : public juce::Component
{
public:
    /** Called on a dismissing press or key; cleared when the popup closes. */
    std::function<void()> onDismiss;

    /** Any button dismisses. */
    void mouseDown (const juce::MouseEvent&) override;
    /** Escape without Shift, Ctrl, Alt or Command dismisses and is handled
        when onDismiss is set; any other key, or none set, is not handled. */
    bool keyPressed (const juce::KeyPress&) override;
};
} // namespace ksm
