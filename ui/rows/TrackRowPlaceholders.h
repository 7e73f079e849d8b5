#pragma once

// Stand-ins for the track row's delay readout and name painter until the
// track rows land: the members and calls the live row uses, behind their
// final names, drawn plainly.

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>

namespace ksm
{
/** A track's delay readout: the analysis delay plus the hand trim, in
    milliseconds. This stand-in only shows the value. Message thread. */
class DelayTablo : public juce::Component, public juce::SettableTooltipClient, public juce::Timer
{
public:
    DelayTablo();
    ~DelayTablo() override;

    /** Hand trim, analysis delay and shown value, samples; trim range; rate, Hz. */
    double trim = 0.0, base = 0.0, shown = 0.0;
    double lo = -960.0, hi = 960.0;
    double sampleRate = 48000.0;
    /** A new trim in samples. */
    std::function<void (float)> onChange;

    /** The plate's text for `samples` at `rate`: milliseconds with three
        decimals and a decimal comma. */
    static juce::String text (double samples, double rate);

    /** Takes the track's delay and trim; the stand-in shows them at once. */
    void setFromTrack (double base, double trim, double rate, bool animate);

    void paint (juce::Graphics&) override;
    void timerCallback() override {}
};

/** Draws a track name in `box`; with `reference` the reference caption
    follows when there is room. The stand-in draws the name alone. Message thread. */
void paintNameWithRole (juce::Graphics& g, const juce::String& name, juce::Rectangle<int> box, bool reference);
} // namespace ksm
