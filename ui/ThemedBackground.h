#pragma once

#include <juce_graphics/juce_graphics.h>

#include <functional>

namespace ksm
{
/** The current theme's background scaled to cover the window, shared by
    every window of the process, and its blurred miniature (gBgBlur). */
struct BackgroundCache
{
    /** The cover picture (RGB), null until the first build. */
    juce::Image scaled;
    /** The width and height `scaled` was built for, and its theme (-1: none). */
    int sw = 0, sh = 0, sth = -1;
    /** Builds so far; for tests and the benchmark. */
    int builds = 0;
};

/** The process's cache. Message thread. */
BackgroundCache& backgroundCache();

/** The decoded picture of a theme; the image cache keeps it decoded. Tests
    replace it to stand in an undecodable picture; empty restores it.
    Message thread. */
extern std::function<juce::Image (int theme)> themePictureSeam;

/** The height of the primary display's user area, 1200 without a display. Message thread. */
int userAreaHeight();

/** Layers 1 to 4 of the window: the base fill; then, when the theme's picture
    decodes, the vertical middle of the cover picture (rebuilt with gBgBlur
    when the width or theme changed or the window grew taller than it), the
    wash and the 92-pixel header band in the theme's window colour. Returns
    false when the picture did not decode (only the base is drawn).
    Message thread. */
bool paintThemedBackground (juce::Graphics& g, int theme, int W, int H);

/** Layer 4 drawn straight from the cache (built for this theme and at least
    H high): the cover's vertical middle, the wash and the band. The repaint
    keeps this in a window-sized picture. Message thread. */
void drawBackgroundView (juce::Graphics& g, int theme, int W, int H);
} // namespace ksm
