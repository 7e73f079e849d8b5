#pragma once

#include <juce_audio_processors/juce_audio_processors.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include <gtest/gtest.h>

namespace ksmtest::ui
{
/** Paints `c` (children included) into a fresh transparent image at the pixel
    scale `scale`, the way a display of that scale would. */
juce::Image paintAt (juce::Component& c, float scale);

/** Paints with a callback into a transparent image of `w` x `h` logical pixels. */
juce::Image paintWith (int w, int h, float scale, const std::function<void (juce::Graphics&)>& paint);

/** The pixel at physical coordinates, as a straight (unpremultiplied) colour. */
juce::Colour px (const juce::Image& img, int x, int y);

/** Writes `img` as build/tests/ui/png/<name>.png for a look by eye. */
void savePng (const juce::Image& img, const juce::String& name);

/** Where `img` strays from `ref`: a pixel is off when a channel differs by more than
    `tolerance`, and the picture strays when an 8 x 8 square holds more than 2 off
    pixels or more than 16 are off in all, whatever the picture's size, so that one
    changed glyph fails. Empty when alike. */
juce::String strayFrom (const juce::Image& img, const juce::Image& ref, int tolerance);

/** Compares `img` with the committed reference tests/ui/reference/<name>.png
    (strayFrom), and fails when the reference is missing. With the environment
    variable KSM_UI_WRITE_REFERENCES=1 it writes the reference instead: run so
    by hand, once the picture (in build/tests/ui/png/) looks right. */
void expectLikeReference (const juce::Image& img, const juce::String& name, int tolerance = 8);

/** A hand-made mouse event on `c` at (x, y) in its coordinates. */
juce::MouseEvent mouseAt (juce::Component& c, float x, float y, juce::ModifierKeys mods = {}, int clicks = 1);

/** A wheel turn. */
juce::MouseWheelDetails wheel (float dy, bool smooth = false, bool reversed = false, float dx = 0.0f);

/** Makes the pointer seam report `c` (null: nothing) for the scope. */
struct ScopedHover
{
    explicit ScopedHover (juce::Component* c);
    ~ScopedHover();
};

/** A processor with nothing in it, so that a test window can be a real
    juce::AudioProcessorEditor. */
class NullProcessor : public juce::AudioProcessor
{
public:
    const juce::String getName() const override { return "null"; }
    void prepareToPlay (double, int) override {}
    void releaseResources() override {}
    void processBlock (juce::AudioBuffer<float>&, juce::MidiBuffer&) override {}
    double getTailLengthSeconds() const override { return 0.0; }
    bool acceptsMidi() const override { return false; }
    bool producesMidi() const override { return false; }
    juce::AudioProcessorEditor* createEditor() override { return nullptr; }
    bool hasEditor() const override { return false; }
    int getNumPrograms() override { return 1; }
    int getCurrentProgram() override { return 0; }
    void setCurrentProgram (int) override {}
    const juce::String getProgramName (int) override { return {}; }
    void changeProgramName (int, const juce::String&) override {}
    void getStateInformation (juce::MemoryBlock&) override {}
    void setStateInformation (const void*, int) override {}
};
} // namespace ksmtest::ui
