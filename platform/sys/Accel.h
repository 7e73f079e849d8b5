#pragma once

#include <juce_audio_basics/juce_audio_basics.h>

namespace kplat::accel
{
/** Sets `n` samples to zero. */
inline void clear (float* samples, int n) noexcept
{
    if (samples != nullptr && n > 0)
        juce::FloatVectorOperations::clear (samples, n);
}

/** Sets every sample of the buffer to zero. */
inline void clear (juce::AudioBuffer<float>& buffer) noexcept
{
    for (int c = 0; c < buffer.getNumChannels(); ++c)
        clear (buffer.getWritePointer (c), buffer.getNumSamples());
}
} // namespace kplat::accel
