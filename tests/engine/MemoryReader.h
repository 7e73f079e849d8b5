/*
 * Serves float samples from its own copy of a buffer through juce::AudioFormatReader, counting the
 * calls so that reads can be made to fail from a chosen one on.
 */
#pragma once

#include <juce_audio_formats/juce_audio_formats.h>

#include <atomic>

namespace ksmtest
{
/** An in-memory audio reader over a buffer; it can be told to fail reads
    from the k-th call on. */
class MemoryReader : public juce::AudioFormatReader
{
public:
    MemoryReader (const juce::AudioBuffer<float>& source, double rate)
        : juce::AudioFormatReader (nullptr, "memory"), audio (source)
    {
        sampleRate = rate;
        numChannels = (unsigned) audio.getNumChannels();
        lengthInSamples = audio.getNumSamples();
        bitsPerSample = 32;
        usesFloatingPointData = true;
    }

    bool readSamples (int* const* dest, int numDest, int startOffsetInDest, juce::int64 startInFile, int n) override
    {
        // fetch_add returns the count before this call, so a failFromCall of 0 fails the first
        // read and 2 lets two through.
        if (calls.fetch_add (1) >= failFromCall)
            return false;
        for (int c = 0; c < numDest; ++c)
        {
            if (dest[c] == nullptr)
                continue;
            auto* out = reinterpret_cast<float*> (dest[c]) + startOffsetInDest;
            for (int i = 0; i < n; ++i)
            {
                const auto pos = startInFile + i;
                // Channels and positions outside the buffer read as silence, and the read still
                // succeeds.
                out[i] = (c < audio.getNumChannels() && pos >= 0 && pos < audio.getNumSamples())
                             ? audio.getSample (c, (int) pos) : 0.0f;
            }
        }
        return true;
    }

    juce::AudioBuffer<float> audio;
    std::atomic<int> calls { 0 };
    int failFromCall = 1 << 30;
};
} // namespace ksmtest
