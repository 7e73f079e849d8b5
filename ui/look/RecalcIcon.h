#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>

namespace ksm
{
/** A track row's recalculate icon: a circular arrow that lights under the
    pointer. Message thread. */
class RecalcIcon : public juce::Component, public juce::SettableTooltipClient
{
public:
    /** Called on a release inside the icon; true for a popup-menu click
        (right button or Ctrl). */
    std::function<void (bool)> onClick;
    /** A disabled icon is drawn faint and ignores clicks. */
    bool disabled = false;

    void mouseUp (const juce::MouseEvent&) override;
    void paint (juce::Graphics&) override;
};
} // namespace ksm
