#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

// Drawing pieces that the track row shares with the live row and the window:
// a track name with its reference caption, a name shortened to fit, the thin
// work bar and the baseline offset between two fonts. Message thread.

namespace ksm
{
/** A track name in `box`; with `reference` set it appends " · опорная" when
    there is room, else the name alone, else the name shortened. Message thread. */
void paintNameWithRole (juce::Graphics&, const juce::String& name, juce::Rectangle<int> box, bool reference);

/** A name shortened to fit `box` (whole, then cut with "…", then cut, at
    least its first character), measured in the context's current font and
    drawn shadowed in `colour`. Message thread. */
void oneName (juce::Graphics&, const juce::String& name, juce::Rectangle<int> box, juce::Colour colour);

/** The text oneName draws for `name` in a box `width` wide with `font`. Message thread. */
juce::String oneNameText (const juce::Font& font, const juce::String& name, int width);

/** The whole pixels by which a text in `b` moves down to share the baseline
    of a text in `a` drawn in the same box. Message thread. */
int baselineDrop (const juce::Font& a, const juce::Font& b);

/** Draws `text` shadowed (black 0xb8 one pixel lower) and fitted on one line,
    left-aligned and vertically centred, squeezed down to `minScale`. Message thread. */
void drawShadowedFit (juce::Graphics&, const juce::String& text, juce::Rectangle<int> box, juce::Colour colour,
                      float minScale = 0.88f);
} // namespace ksm

namespace ksm
{
/** Draws the part of the window's blurred background (gBgBlur) that lies
    behind `row` into (inset, 0, width, height) of the row, with high
    resampling quality; nothing without the image or without an ancestor
    window. Message thread. */
void drawBlurBehind (juce::Graphics&, const juce::Component& row, int inset, float width, int height);
} // namespace ksm
