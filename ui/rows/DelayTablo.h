#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>

namespace ksm
{
/** The delay readout of a track row: a small glass plate showing the
    analysis delay plus the hand trim in milliseconds. Dragging it up or
    down, or turning the wheel over it after a click, trims the delay; a
    double click or its menu removes the trim. Every new trim leaves through
    onChange as samples. Message thread. */
class DelayTablo : public juce::Component, public juce::SettableTooltipClient, public juce::Timer
{
public:
    DelayTablo();
    ~DelayTablo() override;

    /** The hand trim shown and edited, samples. */
    double trim = 0.0;
    /** The analysis delay the trim adds to, samples. */
    double base = 0.0;
    /** The value on the plate; glides toward base + trim. */
    double shown = 0.0;
    /** The trim's range, samples. */
    double lo = -960.0, hi = 960.0;
    /** For the conversion to milliseconds, Hz. */
    double sampleRate = 48000.0;
    /** A new trim in samples. */
    std::function<void (float)> onChange;
    /** A left-button drag is under way. */
    bool dragging = false;
    /** The pointer's screen y at the last drag step. */
    int dragY = 0;
    /** Usage hint, shown at the end of the tooltip. */
    juce::String hint;
    /** The wheel-target line, shown at the start of the tooltip. */
    juce::String targetLine;
    /** Millisecond counter at the last left press and at the last wheel step taken; 0 never. */
    juce::uint32 clickTime = 0, lastWheelTime = 0;
    /** The plate has shown a value: a new plate takes its first one at once
        instead of gliding up from zero. */
    bool settled = false;

    /** The plate's text: milliseconds limited to ±99.999, three decimals
        with a comma, a U+2212 minus, " мс" in the language in force. Message thread. */
    static juce::String text (double samples, double sampleRate);

    /** Takes the analysis delay and the trim (ignored while dragging); with
        animate the plate glides there while it is visible. */
    void setFromTrack (double newBase, double newTrim, double newSampleRate, bool animate);

    /** A new trim: when it differs from trim it is taken, reported, and the
        plate glides to it. */
    void applyTrim (double v);

    /** Sets the tooltip from base, trim, targetLine and hint (only when it changed). */
    void rebuildTip();

    /** The trim of a drag step of dy pixels (up positive), fine with ctrl or
        command; and of a wheel delta. Both rounded to 0.01 and clamped. */
    double dragStep (int dy, bool fine) const;
    double wheelStep (float delta, bool fine) const;

    /** Ends a drag under way as its release would: the trim sent last stands,
        later drag events of the same press change nothing. */
    void endDrag();

    void mouseDown (const juce::MouseEvent&) override;
    void mouseDrag (const juce::MouseEvent&) override;
    void mouseUp (const juce::MouseEvent&) override;
    void mouseDoubleClick (const juce::MouseEvent&) override;
    void mouseWheelMove (const juce::MouseEvent&, const juce::MouseWheelDetails&) override;
    void paint (juce::Graphics&) override;
    void timerCallback() override;

    /** The plate's value text in `area` (a tabular line centred in it): a
        black shadow one pixel lower, then the text, each laid out as
        drawTabular lays it out; the glyphs are laid out once and kept in
        `layout` while text, font and area stay. Message thread. */
    struct ValueLayout
    {
        juce::String text;
        float fontHeight = 0.0f;
        juce::Rectangle<float> area;
        juce::GlyphArrangement glyphs;
    };
    static void drawValue (juce::Graphics&, const juce::String& text, juce::Rectangle<float> area, ValueLayout& layout);

protected:
    /** The readout or a child holds the keyboard focus. */
    virtual bool ownsFocus() const;
    /** The pointer is over the readout itself. */
    virtual bool pointerOver() const;

private:
    double clampTrim (double v) const { return juce::jlimit (lo, hi, v); }
    ValueLayout valueLayout;

    JUCE_DECLARE_WEAK_REFERENCEABLE (DelayTablo)
};
} // namespace ksm
