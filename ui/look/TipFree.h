#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <array>

namespace ksm
{
/** A row that offers a free area where a tooltip may lie without hiding
    anything. Implemented beside juce::Component by the track, L/R and graph
    rows. */
class TipFree
{
public:
    virtual ~TipFree() = default;

    /** The free area in the row's own coordinates; empty when the row offers
        none at the moment. Message thread. */
    virtual juce::Rectangle<int> tipFree() const = 0;
};

/** What tooltip placement asks of the plug-in window (the window implements it
    beside juce::AudioProcessorEditor). A window without it still gets tips in
    its rows' free areas and beside the hovered control. Message thread. */
class TipHost
{
public:
    virtual ~TipHost() = default;

    /** The component inside the track-list viewport that holds every row. */
    virtual juce::Component* tipListContent() const = 0;

    /** The three theme buttons, left to right. */
    virtual std::array<juce::Component*, 3> tipThemeButtons() const = 0;

    /** The Recalculate button and the Bypass tab. */
    virtual juce::Component* tipRecalcButton() const = 0;
    virtual juce::Component* tipBypassTab() const = 0;
};
} // namespace ksm
