#pragma once

#include <juce_graphics/juce_graphics.h>

namespace ksm
{
// Defined with the window's other process-wide values (Globals.cpp).

/** The blurred miniature of the current theme's background, from which the
    track rows and group folder rows paint their frosted glass; null until the
    window's first background build. Message thread. */
extern juce::Image gBgBlur;
/** The size of the full background gBgBlur stands for (not the miniature's
    own size). Message thread. */
extern int gBgBlurW, gBgBlurH;

/** Where an editor point (x, y) of an editor `editorHeight` high lies in
    gBgBlur, in the miniature's pixels: exactly where the window's paint shows
    that part of the background. (0, 0) while gBgBlur is null. Message thread. */
juce::Point<float> bgBlurPoint (float x, float y, int editorHeight);

/** The part of gBgBlur under an editor rectangle, in the miniature's pixels;
    empty while gBgBlur is null. Message thread. */
juce::Rectangle<float> bgBlurArea (juce::Rectangle<float> editorArea, int editorHeight);

/** Draws the glass picture under an editor rectangle into `dest` of the
    context (typically a row's local bounds); nothing while gBgBlur is null.
    Message thread. */
void drawBgBlur (juce::Graphics& g, juce::Rectangle<float> editorArea, int editorHeight, juce::Rectangle<float> dest);
} // namespace ksm
