#pragma once

#include <juce_graphics/juce_graphics.h>

namespace ksm
{
/** The boxes of the note over a window without an ARA document. */
struct VeilLayout
{
    int m = 0;
    juce::Rectangle<int> title, body;
};

/** The note's boxes in a window W x H. Any thread. */
VeilLayout veilLayout (int W, int H);

/** The old theme's picture fading out over the new one at `alpha` (smoothstep); nothing without a picture. Message thread. */
void paintThemeFade (juce::Graphics& g, const juce::Image& shot, float alpha, int W, int H);

/** The dark veil, its title and its two-paragraph body. Message thread. */
void paintAraVeil (juce::Graphics& g, int W, int H);

/** The drop marks of a row drag. */
struct DropMarks
{
    bool dragging = false, buttonDown = false;
    int lineY = -1, group = -1000;
    juce::Rectangle<int> target;
    juce::uint32 colour = 0;
};

/** The drop line and the drop target outline while the row drag is held. Message thread. */
void paintDropMarks (juce::Graphics& g, const DropMarks& d, int W);
} // namespace ksm
