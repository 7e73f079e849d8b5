#pragma once

#include <juce_audio_basics/juce_audio_basics.h>
#include <juce_core/juce_core.h>

#include <vector>

namespace kplat::host
{
/** A box from the origin, metres: the room of a demo session (the demo's own unless a session says otherwise). */
struct DemoRoom
{
    double width = 6.0, depth = 5.0, height = 3.2;
};

/** A synthetic recording of a drum kit in a room: what `kestrane-host demo`
    writes and what the alignment must find in it. Every drum is a source at
    its own place; every microphone hears every drum, directly and off the
    room's six surfaces, at its own distance and through its own polar
    pattern, with its own noise. A close microphone per drum hears the others
    as bleed; an XY overhead pair (two capsules in one stereo file) hangs above
    the kit, an omni room microphone stands in a corner with its polarity
    flipped, and one close microphone reaches its file through a converter
    that adds latency. */
class DemoSession
{
public:
    static constexpr double kSampleRate = 48000.0;
    static constexpr double kSpeedOfSound = 343.0; // m/s
    static constexpr double kTempoBpm = 96.0;
    static constexpr double kNoiseDb = -70.0;      // per-capsule noise floor, RMS dBFS
    static constexpr double kPeakLevel = 0.5;      // every file is scaled to this peak before its noise

    struct Point
    {
        double x = 0.0, y = 0.0, z = 0.0;
    };

    using Room = DemoRoom;

    /** What a cardioid keeps of the sound from behind; a wide cardioid keeps more. */
    static constexpr double kCardioidRear = 0.3;

    /** One drum: a source at its place in the room. */
    struct Drum
    {
        juce::String name;
        Point at;
        /** Its level relative to the kick. */
        double level = 1.0;
    };

    /** One arrival of a drum at a capsule. */
    struct Path
    {
        double metres = 0.0;
        /** Spreading, the surface's reflection and the capsule's pattern. */
        double gain = 0.0;
        double delaySamples = 0.0;
    };

    /** One capsule: one channel of its microphone's file. */
    struct Capsule
    {
        juce::String side; // "" for mono, "L" or "R" for the overhead pair
        Point at;
        /** Where it points (unit vector); no aim for an omni. */
        Point aim;
        bool omni = false;
        /** Its pattern's pick-up from behind (1 would be an omni). */
        double rear = kCardioidRear;
        /** Per drum: the direct sound first, then one path off each of the room's six surfaces. */
        std::vector<std::vector<Path>> arrivals;
    };

    /** One microphone: one file and one track. */
    struct Mic
    {
        juce::String name; // also the track name and the file's base name
        int polarity = 1;  // -1: the microphone is wired inverted
        /** The converter's latency on the way to the file, samples. */
        double latencySamples = 0.0;
        /** It stands far away: it hears the kit without its highs. */
        bool dull = false;
        /** The drum a close microphone is set up for; -1 for the overhead and the room. */
        int ownDrum = -1;
        std::vector<Capsule> capsules;

        juce::String fileName() const { return name + ".wav"; }
        bool isClose() const noexcept { return ownDrum >= 0; }
        /** When drum d's direct sound reaches the file: the mean over the capsules, latency included, samples. */
        double arrival (size_t drum) const;
        /** When it reaches channel `channel` (1 the first) of the file, latency included;
            channel 0 or one the file does not have: the mean over the capsules. */
        double arrival (size_t drum, int channel) const;
    };

    /** What to make. */
    struct Options
    {
        int mics = 7;          // 1..7: the first microphones of the line-up
        double seconds = 24.0; // 1..600
        juce::uint32 seed = 1;
        /** The microphones to record, built with closeMic() and capsuleAt() over the drums,
            every one of them whatever `mics` says; empty: the first `mics` of layout (kit()). */
        std::vector<Mic> lineUp;
        /** The drums and what each plays, dry at kSampleRate (cut or padded to the session's
            length); empty: kit(), played by the demo's own synthesised groove. A line-up must
            then be given too. */
        std::vector<Drum> drums;
        std::vector<std::vector<float>> sounds;
        /** Only described in the truth: the room the line-up was built in, the tempo. */
        Room room;
        double tempoBpm = kTempoBpm;
        double noiseDb = kNoiseDb;
        /** The session's name: the truth file is name + "-truth.json". */
        juce::String name = "demo";
        /** A line for the truth on what made the sounds; empty: none. */
        juce::String description;
    };

    explicit DemoSession (const Options& options);

    const Options& options() const noexcept { return opts; }
    const std::vector<Drum>& drums() const noexcept { return drumList; }
    const std::vector<Mic>& mics() const noexcept { return micList; }
    int lengthInSamples() const noexcept { return length; }

    /** The dry sound of drum d at its place, `lengthInSamples()` long. */
    const juce::AudioBuffer<float>& source (size_t drum) const noexcept { return dry[drum]; }
    /** The whole kit's dry sound, every drum summed, for sessions that play the kit from one point. */
    const juce::AudioBuffer<float>& source() const noexcept { return mix; }

    /** One microphone's recording: every drum by every path, the polarity, the latency, its own noise. */
    juce::AudioBuffer<float> render (size_t micIndex) const;

    /** The delay that aligning microphone m to microphone `ref` should find: for a
        close microphone its own drum's arrival difference, for the others that of
        the drum they hear loudest. Samples, positive when m hears it later. With a
        `refChannel` (1 the first) the reference's arrival is that channel's, else the
        mean over its capsules. */
    double expectedDelay (size_t m, size_t ref, int refChannel = 0) const;
    /** The drum microphone m hears loudest (its own one for a close microphone). */
    size_t loudestDrum (size_t m) const;

    /** The truth file's content: the drums, and each microphone's arrivals of each drum per capsule. */
    juce::var truth() const;

    /** Writes every microphone's WAV (24-bit) and the truth (`truthFileName()`) into
        `folder`; the files written are appended to `written`. */
    bool write (const juce::File& folder, juce::StringArray& written, juce::String& error) const;
    /** "demo-truth.json" for the demo. */
    juce::String truthFileName() const { return opts.name + "-truth.json"; }

    /** The kit: kick, snare, hi-hat, tom and floor tom. */
    static std::vector<Drum> kit();
    /** The full line-up of microphones for the kit, in their fixed order: the five close
        microphones, the overhead pair, the room. */
    static std::vector<Mic> layout (const std::vector<Drum>& drums);

    /** A capsule at `at` aimed along `aim` (a cardioid keeping `rear` from behind unless
        `omni`), with its paths from every drum in `room`; `shade` lowers what it hears of
        each drum (a drum shell in the way), 1 where nothing is or where it has no entry. */
    static Capsule capsuleAt (const juce::String& side, Point at, Point aim, bool omni, const std::vector<Drum>& drums,
                              std::vector<double> shade = {}, const Room& room = {}, double rear = kCardioidRear);
    /** A close microphone at `offset` from its drum, aimed at the drum. */
    static Mic closeMic (const juce::String& name, int drum, const std::vector<Drum>& drums, Point offset,
                         double latency = 0.0, std::vector<double> shade = {}, const Room& room = {},
                         double rear = kCardioidRear);

private:
    Options opts;
    int length = 0;
    std::vector<Drum> drumList;
    std::vector<Mic> micList;
    std::vector<juce::AudioBuffer<float>> dry;
    juce::AudioBuffer<float> mix;
};
} // namespace kplat::host
