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
        not exist, is not WAV/AIFF, is damaged or cut short, empty, too large
        to hold, or has an unusable sample rate or sample format. */
    static bool load (const juce::File& file, LoadedAudio& out, juce::String& error);

    /** Reads only the header: channels, rate and length. The same refusals as
        `load`, except for the size: the file's end is checked against the
        length its header claims, but nothing is held in memory. */
    static bool probe (const juce::File& file, LoadedAudio& out, juce::int64& lengthInSamples,
                       juce::String& error);

    /** Writes `buffer` as a WAV file (32-bit float or 24-bit integer), replacing
        what was there. False with a reason when the file cannot be written. */
    static bool writeWav (const juce::File& file, const juce::AudioBuffer<float>& buffer,
                          double sampleRate, bool float32, juce::String& error);

    /** False with a one-line reason when `file`, of `channels` × `frames`, holds
        no samples or is larger than the host holds of one file. */
    static bool canHold (const juce::File& file, int channels, juce::int64 frames, juce::String& error);

    /** Whether the file is named as the WAV and AIFF files inFolder finds. */
    static bool hasAudioName (const juce::File& file);

    /** The WAV and AIFF files directly in `folder`, in name order. */
    static juce::Array<juce::File> inFolder (const juce::File& folder);

    /** A rate as people write it: "48000", "44100", "22050.500". */
    static juce::String rateText (double rate);

    /** Bytes `channels` × `frames` take in memory as 32-bit floats; saturates
        instead of overflowing. */
    static juce::int64 bytesInMemory (int channels, juce::int64 frames) noexcept;
    /** "1.5 GiB", "300 MiB". */
    static juce::String sizeText (juce::int64 bytes);

    /** Most the host holds of one file: an hour of 48 kHz audio in three
        channels, or eleven and a half minutes of a 16-channel recorder. */
    static constexpr juce::int64 kMaxFileBytes = (juce::int64) 2 << 30;
    /** Most the host holds of all files of one session together: six hours
        of 48 kHz audio, say sixteen mics over 23 minutes. */
    static constexpr juce::int64 kMaxSessionBytes = (juce::int64) 4 << 30;
    /** The sample rates the host takes, in Hz. */
    static constexpr double kMinRate = 1000.0, kMaxRate = 768000.0;
};
} // namespace kplat::host
