#pragma once

#include <juce_audio_basics/juce_audio_basics.h>
#include <juce_core/juce_core.h>

#include <vector>

namespace kplat::host
{
/** A synthetic multi-microphone recording of one drum pattern: what
    `kestrane-host demo` writes and what the alignment must find in it. */
class DemoSession
{
public:
    /** The demo's fixed acoustics. */
    static constexpr double kSampleRate = 48000.0;
    static constexpr double kSpeedOfSound = 343.0; // m/s
    static constexpr double kTempoBpm = 100.0;
    static constexpr double kNoiseDb = -50.0;      // per-microphone noise floor, RMS dBFS
    static constexpr double kSourceLevel = 0.15;   // direct-sound gain at 1 m
    static constexpr double kSourceHeight = 1.2;   // m, source and microphones
    static constexpr double kWallBehind = 2.6;     // m, wall behind the kit

    /** One path from the kit to a microphone capsule. */
    struct Path
    {
        double metres = 0.0;
        double gain = 0.0;       // including the 1/d spreading and the reflection loss
        double delaySamples = 0.0;
    };

    /** One capsule of a microphone: one channel of its file. */
    struct Capsule
    {
        juce::String side;       // "" for mono, "L" or "R" for the stereo pair
        double distance = 0.0;   // direct distance, m
        std::vector<Path> paths; // direct sound first, then the two reflections
    };

    /** One microphone: one file. */
    struct Mic
    {
        juce::String name;       // also the track name and the file's base name
        int polarity = 1;        // -1: the capsule is wired inverted
        std::vector<Capsule> capsules;

        juce::String fileName() const { return name + ".wav"; }
        /** The direct-sound delay of the first capsule, in samples. */
        double delaySamples() const { return capsules.empty() ? 0.0 : capsules.front().paths.front().delaySamples; }
    };

    /** What to make. */
    struct Options
    {
        int mics = 4;           // 1..4: Close, Mid, Overhead, Room in that order
        double seconds = 8.0;   // 1..600
        juce::uint32 seed = 1;
    };

    explicit DemoSession (const Options& options);

    const Options& options() const noexcept { return opts; }
    const std::vector<Mic>& mics() const noexcept { return micList; }
    int lengthInSamples() const noexcept { return length; }

    /** The dry drum pattern at the kit, `lengthInSamples()` long. */
    const juce::AudioBuffer<float>& source() const noexcept { return dry; }

    /** One microphone's recording: the paths, the polarity and its own noise. */
    juce::AudioBuffer<float> render (size_t micIndex) const;

    /** The truth file's content. */
    juce::var truth() const;

    /** Writes every microphone's WAV (24-bit) and "demo-truth.json" into
        `folder`; the files written are appended to `written`. */
    bool write (const juce::File& folder, juce::StringArray& written, juce::String& error) const;

    /** The full line-up of microphones in their fixed order. */
    static std::vector<Mic> layout();

private:
    Options opts;
    int length = 0;
    std::vector<Mic> micList;
    juce::AudioBuffer<float> dry;
};
} // namespace kplat::host
