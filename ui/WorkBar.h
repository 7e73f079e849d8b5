#pragma once

#include <juce_graphics/juce_graphics.h>

namespace ksm
{
/** A rounded work bar in the area (x, y, w, h): its faint track, and when
    `progress` is 0 or more the smoothed share of `key` (smoothP) in the
    work-bar gradient. Message thread. */
void drawTrackWorkBar (juce::Graphics& g, int x, int y, int w, int h, double progress, const void* key);
} // namespace ksm
