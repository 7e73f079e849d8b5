#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>
#include <vector>

namespace ksm
{
/** The upper limit of a spectral correction as a pill slider: a rainbow fill
    up to the limit, a glowing thumb, a magnetic auto position at the measured
    limit and a readout inside the pill. The owning L/R row sets `onChange`;
    the window's refresh feeds the other inputs. Message thread. */
class SpecSlider : public juce::Component, public juce::SettableTooltipClient, private juce::Timer
{
public:
    SpecSlider();
    ~SpecSlider() override;

    /** Hue source of the rainbow and colour of the thumb. */
    juce::Colour accent { 0xff2a9dc1 };
    /** The limit code shown and edited. */
    int code = 0;
    /** 1 when the correction this slider limits is not needed. */
    int summaryState = 0;
    /** A drag started by a press on this slider is in progress. */
    bool dragging = false;
    int codeAtDragStart = 0;
    /** Called with the new code on release (when it changed) and on every double click. */
    std::function<void (int)> onChange;
    /** The measured limit frequency, Hz; 0 = none. */
    double autoHz = 0.0;
    /** Identity of the slider's track (its region sequence). */
    const void* liveKey = nullptr;
    /** Drawn thumb position 0..1; -1 until placed. */
    float thumb = -1.0f;
    /** Unmagnetised drag position. */
    float dragT = 0.0f;
    float lastMouseX = 0.0f;
    /** Eased measure of the thumb lying right of the auto zone. */
    float aboveAuto = 0.0f;
    /** 0 while dragging, 1 after; keeps the timer alive until it settles. */
    float dragBlend = 1.0f;
    /** Eased frequency of the readout, Hz. */
    double hzShown = 0.0;
    /** The thumb glides to a new code. */
    bool animating = false;
    /** The drag is held at the auto position. */
    bool snapped = false;
    /** Magnetised drag position. */
    float rawPos = 0.0f;
    /** The correction is switched off: drawn at 38 % opacity with its active look. */
    bool ghost = false;

    /** The slider being dragged (its liveKey), null when none. */
    static const void* liveOwner;
    /** Set by the window: repaints the graph rows while a slider is dragged. */
    static std::function<void()> liveRepaint;

    /** A fine-scale code as text with a decimal comma in both languages:
        "200 Гц", "1,5 кГц", "20 кГц". Every other code reads as 20 kHz.
        Message thread (reads the language). */
    static juce::String hzText (int code);

    /** A code's position on this slider's scale; 101 passed here reads as the
        coarse 100, so callers holding 101 pass the auto code. */
    float fracFor (int code) const;
    /** The readout as painted: "—" when inactive, "выкл." when off, "не
        нужен" when not needed, else "авто" or "до" with the limit in kHz (in
        the chosen language). */
    juce::String readoutText() const;
    /** The thumb position; at rest first snaps the eased values to the code. */
    float handleFrac();
    /** Applies a drag position: hysteresis and magnet around auto. */
    void setFromT (float t);

    void mouseDown (const juce::MouseEvent&) override;
    void mouseDrag (const juce::MouseEvent&) override;
    void mouseUp (const juce::MouseEvent&) override;
    void mouseDoubleClick (const juce::MouseEvent&) override;
    void paint (juce::Graphics&) override;
    /** One 60 Hz step of every eased value; stops itself at rest. */
    void timerCallback() override;

    using juce::Timer::isTimerRunning;

private:
    double autoPoint() const;
    int autoCode() const;
    double scaleSplit() const;
    float trackLength() const;
    float thumbTarget() const;
    float aboveAutoTarget() const;
    void startAnimation();
    bool isActive() const;
    /** The readout's word, and its number (empty when the word stands alone). */
    juce::String readoutWord() const;
    juce::String readoutNumber() const;
};

/** Draws `text` in the context's current font with every digit in a cell of
    the widest digit's width (shrunk to fit), each character centred in its
    cell over a faint shadow, so gliding numbers do not jitter. Message thread. */
void drawTabular (juce::Graphics&, const juce::String& text, juce::Rectangle<float> area, juce::Colour colour);

/** The cell width of each character of `text` as drawTabular lays it out in
    `font` within `width`. Message thread. */
std::vector<float> tabularCells (const juce::Font& font, const juce::String& text, float width);
} // namespace ksm
