#pragma once

#include "platform/ara/Model.h"

#include <juce_audio_basics/juce_audio_basics.h>
#include <juce_core/juce_core.h>

#include <vector>

namespace kplat::host
{
class Host;

/** A synthetic recording of one performance in a room, heard by several microphones: every
    source reaches every capsule directly and by a floor and a back-wall reflection, each
    path at its own distance (1/d level, d/c delay), then through the microphone's wiring
    (polarity), its converter's latency and its own noise. A stereo microphone is two
    capsules, one channel each. Sessions for tests and benchmarks are built in code from it. */
class MicSession
{
public:
    static constexpr double kSampleRate = 48000.0;
    static constexpr double kSpeedOfSound = 343.0; // m/s

    /** A position in the room, metres; z is the height above the floor. */
    struct Point
    {
        double x = 0.0, y = 0.0, z = 1.2;
    };

    /** What a source plays. */
    enum class Sound
    {
        drums,      ///< kick, snare and hats of one drummer
        plucks,     ///< plucked notes of a guitar amp
        bass,       ///< a bass line
        pianoLeft,  ///< a piano's left hand, on its bass strings
        pianoRight, ///< the same piece's right hand, on the treble strings (both hands follow the session's seed)
        voice       ///< a singer
    };

    /** An amplifier and its speaker between the player's line signal and the room: what a
        line input (a DI) takes stays dry, the room hears it clipped and band-limited. Neither
        takes any time, so that the distance alone sets when a microphone hears it. */
    struct Amp
    {
        /** 0: no amplifier, the source radiates its line signal as it is. */
        double drive = 0.0;
        /** The speaker's band. */
        double lowHz = 70.0, highHz = 5000.0;
    };

    struct Source
    {
        juce::String name;
        Sound sound = Sound::drums;
        Point at;
        /** Direct-sound gain at 1 m. */
        double level = 0.15;
        /** What stands between the player and the room. */
        Amp amp {};
    };

    struct Mic
    {
        /** Also the track's name. */
        juce::String name;
        /** One channel per capsule. */
        std::vector<Point> capsules;
        /** -1: wired inverted. */
        int polarity = 1;
        /** The converter's latency on this input, samples. */
        double latencySamples = 0.0;
        /** RMS of the microphone's own noise, dBFS. */
        double noiseDb = -60.0;
        /** A line input (a DI box) of this source, not a microphone: one channel of the source's
            line signal at unit gain, before any amplifier or room, heard at no distance; its
            capsules are not used. -1: a microphone. */
        int lineOf = -1;

        bool isLine() const noexcept { return lineOf >= 0; }
    };

    struct Options
    {
        double seconds = 20.0;
        juce::uint32 seed = 1;
        /** The wall behind the sources, at this y (metres), and its and the floor's losses. */
        double wallY = -3.0;
        double wallLoss = 0.35, floorLoss = 0.5;
    };

    MicSession (const Options& options, std::vector<Source> sources, std::vector<Mic> mics);

    const Options& options() const noexcept { return opts; }
    const std::vector<Source>& sources() const noexcept { return sourceList; }
    const std::vector<Mic>& mics() const noexcept { return micList; }
    int lengthInSamples() const noexcept { return length; }

    /** When source s's direct sound reaches capsule c of mic m, samples, latency included; for
        a line input, its latency alone. */
    double arrival (size_t m, size_t s, size_t c = 0) const;
    /** Mic m's delay against mic `reference` for source s (first capsules), samples. */
    double delayAgainst (size_t m, size_t reference, size_t s = 0) const { return arrival (m, s) - arrival (reference, s); }
    /** Mic m's polarity against mic `reference`. */
    int polarityAgainst (size_t m, size_t reference) const { return micList[m].polarity * micList[reference].polarity; }

    /** One microphone's recording, one channel per capsule. */
    juce::AudioBuffer<float> render (size_t m) const;
    /** Every microphone's recording, rendered on several threads. */
    std::vector<juce::AudioBuffer<float>> renderAll() const;

    /** Opens the session in `host` in one edit cycle: one source, one track and one object of
        the whole length per microphone, named after it. Returns the tracks in mic order. */
    std::vector<ara::RegionSequence*> addTo (Host& host) const;

    /** A drummer and a guitar amp in a room, six microphones on the kit: a close one, a mid
        one, a spaced stereo pair of overheads, a room microphone wired inverted, a far one
        behind a converter 37 samples late, and one at the side. The amp bleeds into all. */
    static MicSession band (double seconds, juce::uint32 seed = 1);
    /** A drummer heard by `mics` mono microphones from 0.3 m to about 7 m, every fifth wired
        inverted, every seventh 24 samples late, with a guitar amp bleeding into all. */
    static MicSession kit (int mics, double seconds, juce::uint32 seed = 1);

private:
    struct Path
    {
        double delay = 0.0, gain = 0.0;
    };
    std::vector<Path> pathsTo (size_t m, size_t s, size_t c) const;

    Options opts;
    std::vector<Source> sourceList;
    std::vector<Mic> micList;
    int length = 0;
    std::vector<std::vector<float>> dry;
    /** Per source, what its amplifier's speaker gives the room; empty without an amplifier. */
    std::vector<std::vector<float>> radiated;
};
} // namespace kplat::host
