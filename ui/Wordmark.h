#pragma once

#include <juce_graphics/juce_graphics.h>

#include <vector>

namespace ksm
{
/** One run of logo columns that hold ink: first column, end column
    (exclusive), first ink row, end row (exclusive). */
struct Span
{
    int x0 = 0, x1 = 0, y0 = 0, y1 = 0;
};

/** The ink runs of a logo: columns with a pixel of alpha 0x11 or more. Any thread. */
std::vector<Span> inkSpans (const juce::Image& logo);

/** The logo with its click ripple at `flash` (0..1): a band of a third of
    each letter group's height sweeps down as the flash falls, shifting rows
    inside it by one pixel; at 1 and at 0 the copy is unchanged. Any thread. */
juce::Image rippledLogo (const juce::Image& logo, float flash);

/** The embedded logo decoded once per process; null when it does not decode. Message thread. */
const juce::Image& decodedLogo();

/** The wordmark at its fixed place (24, 12) at 0.82 of the logo's size,
    rippled while `flash` is above 0.001; the vector wordmark when the logo
    does not decode. Message thread. */
void drawWordmark (juce::Graphics& g, float flash);

/** The vector wordmark of the product name in the logo's place. Message thread. */
void drawVectorWordmark (juce::Graphics& g);
} // namespace ksm
