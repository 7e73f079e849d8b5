#pragma once

#include <juce_audio_basics/juce_audio_basics.h>
#include <juce_audio_formats/juce_audio_formats.h>

namespace kplat::host
{
/** A whole audio file read into memory, channels kept. */
struct LoadedAudio
{
    juce::File file;
    juce::String formatName;
    juce::AudioBuffer<float> samples;
    double sampleRate = 0.0;
    int bitsPerSample = 0;
    bool floatingPoint = false;
};

/** Reading and writing the WAV and AIFF files that the host's tools take. */
class AudioFiles
{
public:
    /** Reads `file` whole. False with a one-line reason in `error` when it does
        not exist, is not WAV/AIFF, is damaged, empty, too long to hold, or has
        an unusable sample rate. */
    static bool load (const juce::File& file, LoadedAudio& out, juce::String& error);

    /** Reads only the header: channels, rate and length. */
    static bool probe (const juce::File& file, LoadedAudio& out, juce::int64& lengthInSamples,
                       juce::String& error);

    /** Writes `buffer` as a WAV file (32-bit float or 24-bit integer), replacing
        what was there. False with a reason when the file cannot be written. */
    static bool writeWav (const juce::File& file, const juce::AudioBuffer<float>& buffer,
                          double sampleRate, bool float32, juce::String& error);

    /** Longest file the host loads into memory, in samples per channel. */
    static constexpr juce::int64 kMaxSamples = (juce::int64) 48000 * 60 * 60;
};
} // namespace kplat::host
