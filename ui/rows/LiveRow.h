#pragma once

#include "ui/look/Lamp.h"
#include "ui/look/RainbowBtn.h"
#include "ui/rows/DelayTablo.h"
#include "ui/rows/RowPaint.h"

#include <juce_gui_basics/juce_gui_basics.h>

namespace ksm
{
/** One row of the live panel of the insert outside ARA: the lamp that
    switches processing, the signal's name, its status line, optionally a
    delay readout and a spectrum button, and a colour tab at the left edge
    that glows with the signal's level; a pink flash marks an event. A
    passive display: the owner writes its fields and repaints or lays it out.
    Message thread. */
class LiveRow : public juce::Component, public juce::SettableTooltipClient
{
public:
    LiveRow();
    ~LiveRow() override;

    /** Processing on or off; toggles itself on a click. */
    Lamp lamp { "lamp" };
    /** The signal's delay, shown only with showReadout. */
    DelayTablo readout;
    /** The spectral correction's switch; the owner handles its clicks. */
    RainbowBtn spectrumBtn;
    juce::String rowName, statusText;
    juce::uint32 statusColour = 0xffd8d2de, tabColour = 0xff8fb0dc;
    /** The second row (the reference signal); the row itself ignores it. */
    bool referenceRow = false;
    bool showReadout = false, showSpectrum = false;
    /** While set the owner leaves meterLevel alone; the row ignores it. */
    bool meterHeld = false;
    /** The signal's level and the flash's strength, 0..1. */
    float meterLevel = 0.0f, flashLevel = 0.0f;

    /** Width of the name column (the lamp and the name box) and of the
        status column, from the current texts and flags. */
    int nameColumn() const;
    int statusColumn() const;

    void paint (juce::Graphics&) override;
    void resized() override;

private:
    int nameWidth() const;
    int statusWidth() const;
};
} // namespace ksm
