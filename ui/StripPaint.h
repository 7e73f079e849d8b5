#pragma once

#include <juce_graphics/juce_graphics.h>

namespace ksm
{
/** What the window's status strip paints from: the strip members and the
    places of the controls around it. */
struct StripLook
{
    int mode = 0;
    juce::String title, detail, right;
    /** The progress shown (negative: none); its address keys the glide. */
    const double* progress = nullptr;
    int settleState = 0;
    float settleGlow = 0.0f;
    /** The window's width, the bypass tab's right edge, the Apply link's left edge. */
    int width = 0, bypassRight = 0, applyLeft = 0;
};

/** Where the strip's parts fall, decided before painting. */
struct StripGeometry
{
    int L = 0, B = 0, X = 0;
    /** The title's width; the lower line's width after the settle label; the settle label's width (0 none). */
    int titleW = 0, lowerW = 0, settleW = 0;
    /** The settle label's left edge. */
    int settleX = 0;
    bool plate = false, progressShown = false;
    /** The detail line's box. */
    juce::Rectangle<int> detail;
};

/** The strip's geometry for a look. Message thread. */
StripGeometry stripGeometry (const StripLook& look);

/** The strip's plate, title, settle label, right text and work bar, and
    detail line. Nothing in mode 0. Message thread. */
void paintStatusStrip (juce::Graphics& g, const StripLook& look);

/** The percentage text of a smoothed progress: the whole percent, " %". Any thread. */
juce::String stripPercent (double shown);

/** The test badge's text for the engine's test word. Message thread. */
juce::String testBadgeText (int kind);

/** The badge's box under the bypass tab `tab` in a window `width` wide. Message thread. */
juce::Rectangle<int> testBadgeBox (int kind, juce::Rectangle<int> tab, int width);

/** The red badge of the test output mode. Message thread. */
void paintTestBadge (juce::Graphics& g, int kind, juce::Rectangle<int> tab, int width);
} // namespace ksm
