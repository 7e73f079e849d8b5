#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

namespace ksm
{
/** A track row's expand chevron, drawn for a 20 x 20 area centred in its
    bounds. Message thread. */
class Chevron : public juce::Button
{
public:
    Chevron() : juce::Button ("chevron") {}

    /** True points down (open), false points right. */
    bool open = false;

    void paintButton (juce::Graphics&, bool highlighted, bool down) override;
};
} // namespace ksm
