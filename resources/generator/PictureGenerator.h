#pragma once

#include <juce_graphics/juce_graphics.h>

#include <vector>

namespace ksm::pictures
{
/** One generated picture: its file name in resources/pictures/ and its encoded bytes. */
struct Picture
{
    juce::String fileName;
    juce::MemoryBlock bytes;
};

/** The Clouds background: an overcast grey-blue sky, 1800 x 1037, baseline JPEG. */
juce::Image cloudsImage();

/** The Night background: a strongly blurred dusk with orange lights, 1800 x 1151. */
juce::Image nightImage();

/** The Air background: clouds and yellow-green foliage mirrored in water, 1800 x 1350. */
juce::Image airImage();

/** The wordmark: white condensed "KESTRANE" capitals on transparent, 209 x 78.
    `semiBold` holds the bytes of the Inter SemiBold font file. */
juce::Image logoImage (const juce::MemoryBlock& semiBold);

/** A lit panel lamp, `size` x `size` with alpha: metal bezel ring, red lens,
    warm-white hot centre, transparent outside the bezel. */
juce::Image lampImage (int size);

/** Every embedded picture, encoded (JPEG backgrounds, PNG wordmark and lamps).
    Painted from fixed seeds with no clock or other outside input, so every run
    gives the same bytes. Any thread. */
std::vector<Picture> generateAll (const juce::MemoryBlock& semiBold);
} // namespace ksm::pictures
