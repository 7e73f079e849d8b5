#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>
#include <optional>
#include <vector>

namespace ksm
{
/** One object as a framed waveform picture: a thin rim and the outline of its
    level envelope mirrored around the centre line. `thumbnail` holds the
    object's level per column over its length (1 reaches the full half
    height; fewer than two values draw only the frame). `alpha` scales the
    envelope; `warp`, when given, maps a graphics x inside `r` to a fraction of
    the object's length. Only the part inside the clip is sampled. Message thread. */
void drawThumbBody (juce::Graphics&, juce::Rectangle<float> r, const std::vector<float>& thumbnail, juce::Colour c,
                    float alpha, bool selected, const std::function<float (float)>* warp);

/** The envelope's sample points: x positions and the levels (at least 0.03)
    that drawThumbBody draws at the pixel scale `scale` (clamped to 1..4);
    empty when only the frame is drawn. With `shown` (graphics x) only the
    points whose lines can reach it, a few pixels either side: the same
    points at the same places as the whole picture's, so that the cost
    follows what is on screen, not the object's length. Any thread. */
struct ThumbEnvelope
{
    std::vector<float> x, level;
};
ThumbEnvelope thumbEnvelope (juce::Rectangle<float> r, const std::vector<float>& thumbnail, float scale,
                             const std::function<float (float)>* warp, std::optional<juce::Range<float>> shown = {});

/** Darkens `r` into a sunken panel with inner shades at `opacity` (0..1);
    nothing at 0.001 or less. Message thread. */
void paintSunk (juce::Graphics&, juce::Rectangle<int> r, float opacity);

/** The 3-pixel strip at a row's left edge, `h` high: flat `c` when `progress`
    is negative, else a bar filled from the bottom to the smoothed progress of
    `key` in the theme's strip colours, with a shimmer rising every 1.4 s.
    Message thread. */
void drawStrip (juce::Graphics&, int h, juce::Colour c, double progress, const void* key);
} // namespace ksm
