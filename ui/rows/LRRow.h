#pragma once

#include "engine/TrackState.h"
#include "ui/look/JogSlider.h"
#include "ui/look/KnobLF.h"
#include "ui/look/RainbowBtn.h"
#include "ui/look/SpecSlider.h"
#include "ui/look/TipFree.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>

namespace ksm
{
/** One channel of a stereo track under its row: the channel's name and its
    relation to the other channel, the L/R progress strip, the L/R spectral
    limit slider with its switch and the channel trim; the menu chooses the
    reference channel. The reference channel's row looks sunken. Message thread. */
class LRRow : public juce::Component, public juce::SettableTooltipClient, public TipFree, public juce::Timer
{
public:
    LRRow();
    ~LRRow() override;

    /** The channel trim's look, owned here. */
    KnobLF knobLook;
    TrackState track;
    /** 1 left, 2 right. */
    int channel = 1;
    ARARegionSequence* trackKey = nullptr;
    std::function<void (const TrackSettings&)> onSettings;
    /** The channel trim's new value, samples. */
    std::function<void (float)> onChannelTrim;
    /** When set, replaces the row's own handling of the spectrum switch. */
    std::function<void()> onSpectrumClick;
    SpecSlider specSlider;
    RainbowBtn spectrumBtn;
    JogSlider trimSlider;
    /** The sunken look: shown, start and target level, start time (seconds), and whether the window set it once. */
    float sunkAmount = 0.0f, sunkFrom = 0.0f, sunkTarget = 0.0f;
    double sunkStart = 0.0;
    bool sunkSet = false;

    /** The trim text ("-1,50 смп") and the value typed text reads as; a U+2212 minus counts as one. Message thread. */
    static juce::String trimText (double value);
    static double readTrimText (const juce::String& text);

    /** The menu's result: 10 auto, 11 L, 12 R. */
    void menuResult (int item);
    /** The limit and spectrum actions. */
    void limitAction (int code);
    void spectrumAction();
    /** The status the row shows for its channel, and its colour. */
    juce::String statusLine (juce::Colour& colour) const;
    /** Sets the sunken look's target: at once the first time, else animated. */
    void setSunkTarget (float target);

    void mouseDown (const juce::MouseEvent&) override;
    void paint (juce::Graphics&) override;
    void paintOverChildren (juce::Graphics&) override;
    void resized() override;
    juce::Rectangle<int> tipFree() const override;
    void timerCallback() override;

private:
    JUCE_DECLARE_WEAK_REFERENCEABLE (LRRow)
};
} // namespace ksm
