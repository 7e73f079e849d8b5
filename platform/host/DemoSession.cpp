/*
 * Builds a drum recording from geometry, so that the delay of each drum in each file is known
 * exactly. capsuleAt() turns positions into direct and reflected paths once, and those same paths
 * drive both the audio in render() and the numbers in truth() and expectedDelay(), which keeps the
 * two in agreement. The constructor fixes the options, the line-up and the dry drum tracks; the
 * const methods then read them, and write() puts the rendered files and the truth on disk. Drums
 * are addressed by index throughout, so `drumList`, `dry` and each capsule's `arrivals` must keep
 * the same order.
 */
#include "platform/host/DemoSession.h"

#include "platform/host/AudioFiles.h"
#include "platform/host/SincDelay.h"

#include <cmath>

namespace kplat::host
{
namespace
{
    using Point = DemoSession::Point;
    constexpr double kTwoPi = juce::MathConstants<double>::twoPi;
    constexpr double kRate = DemoSession::kSampleRate;
    /** A one-pole low-pass near 2.5 kHz. */
    const float kReflectionSmoothing = (float) (1.0 - std::exp (-kTwoPi * 2500.0 / kRate));

    Point minus (Point a, Point b) { return { a.x - b.x, a.y - b.y, a.z - b.z }; }
    double norm (Point a) { return std::sqrt (a.x * a.x + a.y * a.y + a.z * a.z); }
    // A zero vector stays zero instead of dividing by zero; an omni capsule passes one in, as it
    // has no aim.
    Point unit (Point a)
    {
        const double n = norm (a);
        return n > 0.0 ? Point { a.x / n, a.y / n, a.z / n } : Point {};
    }
    double dot (Point a, Point b) { return a.x * b.x + a.y * b.y + a.z * b.z; }

    //==============================================================================
    // The drums' sounds.

    /** A short burst of differentiated noise: the broadband attack of a beater or a stick. */
    double attack (double t, double decay, double& previous, juce::Random& rng)
    {
        // `previous` carries the last noise value between calls, so the caller must keep one per
        // hit. The difference of neighbouring samples favours the highs, which gives the hit a
        // sharp onset.
        const double white = rng.nextDouble() * 2.0 - 1.0;
        const double bright = white - previous;
        previous = white;
        return bright * std::exp (-t / decay);
    }

    void addKick (float* out, int length, int at, float velocity, juce::Random& rng)
    {
        // A body falling from 62 to 48 Hz, a punch an octave up, and the beater's click.
        const int len = (int) (0.5 * kRate);
        // The phase is summed sample by sample because the pitch moves: the step follows 62 Hz at
        // t = 0 and settles towards 48 Hz. Computing sin(2 pi f t) with a changing f would bend
        // the pitch by the wrong amount.
        double phase = 0.0, previous = 0.0;
        for (int i = 0; i < len && at + i < length; ++i)
        {
            const double t = i / kRate;
            phase += kTwoPi * (48.0 + 14.0 * std::exp (-t / 0.04)) / kRate;
            const double body = std::sin (phase) * std::exp (-t / 0.22) + 0.45 * std::sin (2.0 * phase) * std::exp (-t / 0.06);
            out[at + i] += (float) ((body + 1.6 * attack (t, 0.006, previous, rng)) * velocity);
        }
    }

    void addSnare (float* out, int length, int at, float velocity, juce::Random& rng)
    {
        // The shell at 200 Hz, the stick, and the wires rattling on.
        const int len = (int) (0.3 * kRate);
        double previous = 0.0;
        // A hit near the end of the session is cut at `length`; the sound is added to what is
        // there, so overlapping hits sum.
        for (int i = 0; i < len && at + i < length; ++i)
        {
            const double t = i / kRate;
            const double wires = (rng.nextDouble() * 2.0 - 1.0) * std::exp (-t / 0.06) * 0.3;
            const double shell = std::sin (kTwoPi * 200.0 * t) * std::exp (-t / 0.09) * 0.6;
            out[at + i] += (float) ((wires + shell + 0.6 * attack (t, 0.002, previous, rng)) * velocity);
        }
    }

    void addHat (float* out, int length, int at, float velocity, bool open, juce::Random& rng)
    {
        // Noise with its highs lifted over a metallic ring: the brightest of the
        // kit; an open hat rings longer.
        const double decay = open ? 0.12 : 0.025;
        const int len = (int) ((open ? 0.4 : 0.1) * kRate);
        double previous = 0.0;
        for (int i = 0; i < len && at + i < length; ++i)
        {
            const double t = i / kRate;
            // The product of two sines holds their difference and sum, here 710 and 1550 Hz, which
            // are not in a whole-number ratio and so sound metallic.
            const double ring = std::sin (kTwoPi * 420.0 * t) * std::sin (kTwoPi * 1130.0 * t) * std::exp (-t / decay);
            out[at + i] += (float) ((attack (t, decay, previous, rng) + ring) * 0.3 * velocity);
        }
    }

    void addTom (float* out, int length, int at, float velocity, double hz, juce::Random& rng)
    {
        // A pitched membrane that bends down a little, with the stick's attack.
        const int len = (int) (0.45 * kRate);
        double phase = 0.0, previous = 0.0;
        for (int i = 0; i < len && at + i < length; ++i)
        {
            const double t = i / kRate;
            // The pitch starts 15% high and relaxes within some 40 ms: a 130 Hz tom begins at
            // 149.5 Hz.
            phase += kTwoPi * hz * (1.0 + 0.15 * std::exp (-t / 0.04)) / kRate;
            const double body = std::sin (phase) * std::exp (-t / 0.16);
            out[at + i] += (float) ((body + 2.5 * attack (t, 0.004, previous, rng)) * velocity);
        }
    }

    //==============================================================================
    // The room.

    /** A cardioid that keeps a little of the sound from behind; 1 for an omni. */
    double patternGain (const DemoSession::Capsule& c, Point towardsSource)
    {
        if (c.omni)
            return 1.0;
        // With `rear` at 0.3 the gain is 1 on the axis, 0.65 from the side and 0.3 from behind.
        // `c.aim` must be a unit vector for these limits to hold.
        return c.rear + (1.0 - c.rear) * 0.5 * (1.0 + dot (c.aim, unit (towardsSource)));
    }

    /** The drum and its mirror images in the six surfaces, with what each surface reflects. */
    std::vector<std::pair<Point, double>> imagesOf (Point s, const DemoSession::Room& room)
    {
        // A reflection off a wall travels as far as a straight line from the source mirrored in
        // that wall. The kick at x = 2 in a room 6 wide gets images at x = -2 and x = 10. The drum
        // itself must stay first, since the code elsewhere takes front() as the direct sound.
        const double W = room.width, D = room.depth, H = room.height;
        return { { s, 1.0 },
                 { { -s.x, s.y, s.z }, 0.7 },
                 { { 2.0 * W - s.x, s.y, s.z }, 0.7 },
                 { { s.x, -s.y, s.z }, 0.7 },
                 { { s.x, 2.0 * D - s.y, s.z }, 0.7 },
                 { { s.x, s.y, -s.z }, 0.5 },          // the floor, carpeted
                 { { s.x, s.y, 2.0 * H - s.z }, 0.6 } }; // the ceiling
    }
} // namespace

DemoSession::Capsule DemoSession::capsuleAt (const juce::String& side, Point at, Point aim, bool omni,
                                             const std::vector<Drum>& drums, std::vector<double> shade, const Room& room,
                                             double rear)
{
    // A short or empty list is filled up with 1.0, meaning unshaded, so `shade[d]` below is valid
    // for each drum.
    shade.resize (drums.size(), 1.0);
    Capsule c;
    c.side = side;
    c.at = at;
    // The aim and the pattern fields have to be set before the loop, where patternGain() reads
    // them from `c`.
    c.aim = unit (aim);
    c.omni = omni;
    c.rear = rear;
    for (size_t d = 0; d < drums.size(); ++d)
    {
        std::vector<Path> paths;
        for (const auto& [image, reflects] : imagesOf (drums[d].at, room))
        {
            const auto towards = minus (image, at);
            Path p;
            p.metres = norm (towards);
            // Level falls with 1/distance, and the 5 cm floor keeps a very near source from
            // growing without limit: the gain from distance is at most 20. The delay uses the true
            // distance; at 0.0512 m, the snare microphone's, it is 0.0512 / 343 * 48000, about
            // 7.17 samples.
            p.gain = shade[d] * reflects * patternGain (c, towards) / std::max (p.metres, 0.05);
            p.delaySamples = p.metres / kSpeedOfSound * kRate;
            paths.push_back (p);
        }
        c.arrivals.push_back (std::move (paths));
    }
    return c;
}

DemoSession::Mic DemoSession::closeMic (const juce::String& name, int drum, const std::vector<Drum>& drums, Point offset,
                                        double latency, std::vector<double> shade, const Room& room, double rear)
{
    // `drum` must be a valid index into `drums`. The offset is also the distance to the drum, so
    // it sets the microphone's own direct delay; the aim below is the offset reversed, pointing
    // back at the drum.
    const Point at { drums[(size_t) drum].at.x + offset.x, drums[(size_t) drum].at.y + offset.y,
                     drums[(size_t) drum].at.z + offset.z };
    Mic m;
    m.name = name;
    m.ownDrum = drum;
    m.latencySamples = latency;
    m.capsules.push_back (capsuleAt ("", at, minus (drums[(size_t) drum].at, at), false, drums, std::move (shade), room, rear));
    return m;
}

namespace
{
    double round3 (double v) { return std::round (v * 1000.0) / 1000.0; }

    /** Adds the room's diffuse tail to one capsule: the kit's sound through four
        parallel combs and two all-passes whose lengths differ from capsule to
        capsule, so that no two capsules share their tail (about 0.6 s to die away). */
    void addDiffuseTail (std::vector<float>& x, const std::vector<float>& kit, int capsuleIndex)
    {
        constexpr float kLevel = 0.3f;
        const int n = (int) x.size();
        std::vector<float> wet ((size_t) n, 0.0f);
        // The shift lengthens the delay lines by 23 samples per capsule. render() passes
        // microphone * 2 + channel, so the overhead pair, microphone 5, gets 10 and 11; the
        // indices stay distinct as long as no microphone has more than two capsules.
        const int shift = 23 * capsuleIndex;
        for (const int base : { 1557, 1617, 1491, 1422 })
        {
            const int L = base + shift;
            // The feedback that brings a loop of L samples down by 60 dB in 0.6 s. For L = 1557 it
            // is 10^(-0.162), about 0.69 per pass, and 28800 / 1557 gives about 18.5 passes.
            // Deriving it from L makes combs of different lengths fade together.
            const auto g = (float) std::pow (10.0, -3.0 * L / (0.6 * kRate));
            std::vector<float> line ((size_t) L, 0.0f);
            for (int i = 0, k = 0; i < n; ++i, k = (k + 1) % L)
            {
                // The slot is read before it is overwritten, which is what makes the delay exactly
                // L samples.
                const float out = line[(size_t) k];
                line[(size_t) k] = kit[(size_t) i] + g * out;
                wet[(size_t) i] += 0.25f * out;
            }
        }
        // The combs above each read the kit and are summed; these two run in series, in place on
        // `wet`, so the second takes the first's output. The input must be read before the result
        // replaces it.
        for (const int base : { 225, 556 })
        {
            const int L = base + shift / 3;
            std::vector<float> line ((size_t) L, 0.0f);
            for (int i = 0, k = 0; i < n; ++i, k = (k + 1) % L)
            {
                const float delayed = line[(size_t) k];
                const float in = wet[(size_t) i];
                line[(size_t) k] = in + 0.5f * delayed;
                wet[(size_t) i] = delayed - 0.5f * in;
            }
        }
        for (int i = 0; i < n; ++i)
            x[(size_t) i] += kLevel * wet[(size_t) i];
    }
} // namespace

double DemoSession::Mic::arrival (size_t drum) const
{
    // Without capsules there is no path to average, and dividing by their number would fail, so
    // the latency alone is returned.
    if (capsules.empty())
        return latencySamples;
    double sum = 0.0;
    for (const auto& c : capsules)
        sum += c.arrivals[drum].front().delaySamples;
    return sum / (double) capsules.size() + latencySamples;
}

double DemoSession::Mic::arrival (size_t drum, int channel) const
{
    if (channel < 1 || channel > (int) capsules.size())
        return arrival (drum);
    return capsules[(size_t) channel - 1].arrivals[drum].front().delaySamples + latencySamples;
}

// The order is part of the contract: layout() and playGroove() address these drums by the indices
// 0 to 4, and the shade lists in layout() follow it too.
std::vector<DemoSession::Drum> DemoSession::kit()
{
    // The drummer sits on the low-y side, the kick's batter head facing them.
    return { { "Kick", { 2.0, 2.0, 0.35 }, 1.0 },
             { "Snare", { 2.35, 1.7, 0.65 }, 0.6 },
             { "Hi-Hat", { 2.9, 1.75, 0.95 }, 0.6 },
             { "Tom", { 2.1, 2.45, 0.85 }, 0.7 },
             { "Floor Tom", { 1.35, 1.9, 0.55 }, 0.7 } };
}

// Needs at least the five drums of kit(), in that order. The constructor drops microphones from
// the end of this list, so asking for five leaves the close ones and asking for six adds the
// overhead pair.
std::vector<DemoSession::Mic> DemoSession::layout (const std::vector<Drum>& drums)
{
    std::vector<Mic> mics;
    // Before the front head: the drum's shell stands between it and the rest of the kit.
    mics.push_back (closeMic ("Kick", 0, drums, { 0.05, 0.32, 0.05 }, 0.0, { 1.0, 0.3, 0.3, 0.5, 0.5 }));
    mics.push_back (closeMic ("Snare", 1, drums, { 0.0, -0.04, 0.032 }));
    mics.push_back (closeMic ("Hi-Hat", 2, drums, { 0.024, 0.0, 0.048 }));
    // The tom's shell stands between its microphone and the kick; its converter adds latency.
    mics.push_back (closeMic ("Tom", 3, drums, { 0.0, -0.04, 0.032 }, 23.0, { 0.3, 1.0, 1.0, 1.0, 1.0 }));
    mics.push_back (closeMic ("Floor Tom", 4, drums, { 0.032, -0.024, 0.04 }));

    // An XY pair above the middle of the kit: two cardioids at one point, aimed left and right.
    const Point overhead { 2.2, 1.95, 1.6 };
    // Both capsules share one point, so a drum reaches left and right at the same time and differs
    // just in level; the mean over the channels is then also the arrival in each of them.
    Mic oh;
    oh.name = "Overhead";
    oh.capsules.push_back (capsuleAt ("L", overhead, { -0.5, 0.0, -0.85 }, false, drums));
    oh.capsules.push_back (capsuleAt ("R", overhead, { 0.5, 0.0, -0.85 }, false, drums));
    mics.push_back (std::move (oh));

    Mic room;
    room.name = "Room";
    room.polarity = -1;
    room.dull = true;
    // The empty aim is harmless, since patternGain() returns 1 for an omni before reading it.
    room.capsules.push_back (capsuleAt ("", { 4.8, 4.2, 1.6 }, {}, true, drums));
    mics.push_back (std::move (room));
    return mics;
}

namespace
{
    /** The demo's groove: one bar of sixteenths, repeated, with velocities that vary from
        hit to hit so that no two bars are the same; the toms play in every bar and fill
        every other one. */
    void playGroove (std::vector<juce::AudioBuffer<float>>& dry, int length, juce::uint32 seed)
    {
        const auto out = [&dry] (size_t d) { return dry[d].getWritePointer (0); };
        // One generator serves the timing choices, the velocities and the noise inside the sounds.
        // The same seed gives the same session, but a single added or removed draw changes each
        // one that follows.
        juce::Random rng ((juce::int64) seed * 7919 + 17);
        // A sixteenth at 96 BPM lasts 0.15625 s, or 7500 samples, and a bar 2.5 s.
        const double step = 60.0 / DemoSession::kTempoBpm / 4.0;
        for (int n = 0;; ++n)
        {
            // Each position is computed from n, not from the last one, so rounding cannot build
            // up. The first steps fall at samples 4800 and 12300.
            const int at = (int) std::llround ((0.1 + n * step) * kRate);
            if (at >= length)
                break;
            const int s = n % 16;
            const bool fill = (n / 16) % 2 == 1;
            // Scales the base by 0.75 up to 1.25, so a kick at 0.9 lands between 0.675 and 1.125.
            const auto vel = [&rng] (double base) { return (float) (base * (0.75 + 0.5 * rng.nextDouble())); };
            if (s == 0 || s == 6 || s == 8 || (s == 11 && rng.nextDouble() < 0.5))
                addKick (out (0), length, at, vel (0.9), rng);
            if (s == 4 || s == 12)
                addSnare (out (1), length, at, vel (0.8), rng);
            else if (rng.nextDouble() < 0.1)
                addSnare (out (1), length, at, vel (0.2), rng); // ghost note
            // The hat rests for the last four steps of a fill bar, where the two toms take over.
            if (s % 2 == 0 && ! (fill && s >= 12))
                addHat (out (2), length, at, vel (s % 4 == 0 ? 0.9 : 0.6), s == 14 && rng.nextDouble() < 0.4, rng);
            if (s == 10 || (fill && (s == 12 || s == 13)))
                addTom (out (3), length, at, vel (0.8), 130.0, rng);
            if (s == 2 || (fill && (s == 14 || s == 15)))
                addTom (out (4), length, at, vel (0.85), 90.0, rng);
        }
    }
} // namespace

DemoSession::DemoSession (const Options& options) : opts (options)
{
    const bool ownKit = opts.drums.empty();
    drumList = ownKit ? kit() : opts.drums;
    micList = opts.lineUp.empty() ? layout (drumList) : opts.lineUp;
    // A given line-up is kept whole; otherwise the request is limited to what layout() offers. The
    // result goes back into `opts`, so that options() tells what was made and not what was asked.
    opts.mics = opts.lineUp.empty() ? juce::jlimit (1, (int) micList.size(), opts.mics) : (int) micList.size();
    // This must come before the limits: NaN fails both comparisons in jlimit() and would reach the
    // conversion to a sample count.
    if (! std::isfinite (opts.seconds))
        opts.seconds = 24.0;
    opts.seconds = juce::jlimit (1.0, 600.0, opts.seconds);
    length = (int) std::llround (opts.seconds * kSampleRate);
    micList.resize ((size_t) opts.mics);

    dry.resize (drumList.size());
    for (auto& b : dry)
    {
        b.setSize (1, length);
        b.clear();
    }
    // The tracks were cleared above, so a sound shorter than the session ends in silence, and a
    // drum without an entry in `sounds` stays silent.
    if (ownKit)
        playGroove (dry, length, opts.seed);
    else
        for (size_t d = 0; d < dry.size() && d < opts.sounds.size(); ++d)
            dry[d].copyFrom (0, 0, opts.sounds[d].data(), std::min (length, (int) opts.sounds[d].size()));
    mix.setSize (1, length);
    mix.clear();
    for (size_t d = 0; d < dry.size(); ++d)
    {
        // The level is applied here once, so `dry` and `mix` already include it. render() and
        // loudestDrum() rely on that and must not apply it again.
        dry[d].applyGain ((float) drumList[d].level);
        mix.addFrom (0, 0, dry[d], 0, 0, length);
    }
}

juce::AudioBuffer<float> DemoSession::render (size_t micIndex) const
{
    juce::AudioBuffer<float> buffer;
    if (micIndex >= micList.size())
        return buffer;

    const Mic& mic = micList[micIndex];
    buffer.setSize ((int) mic.capsules.size(), length);
    buffer.clear();
    // Gathers the channel's reflections apart from the direct sound, because they alone go through
    // the low-pass below.
    std::vector<float> reflected ((size_t) length, 0.0f);
    // The diffuse field: as loud everywhere in the room, whatever the distance to the kit.
    std::vector<float> diffuse ((size_t) length, 0.0f);
    for (const auto& d : dry)
        juce::FloatVectorOperations::add (diffuse.data(), d.getReadPointer (0), length);
    for (int ch = 0; ch < buffer.getNumChannels(); ++ch)
    {
        float* dst = buffer.getWritePointer (ch);
        const auto& c = mic.capsules[(size_t) ch];
        for (size_t d = 0; d < dry.size(); ++d)
        {
            const float* src = dry[d].getReadPointer (0);
            const auto& paths = c.arrivals[d];
            // The direct sound lands where it truly arrives; the reflections, diffuse
            // anyway, on the nearest sample.
            SincDelay::addDelayed (src, length, dst, length, paths.front().delaySamples + mic.latencySamples,
                                   (float) (paths.front().gain * mic.polarity));
            for (size_t k = 1; k < paths.size(); ++k)
            {
                // Up to half a sample of error is accepted here; the alignment is judged on the
                // direct path, which keeps its fraction. What would land past the end is dropped.
                const auto shift = (int) std::llround (paths[k].delaySamples + mic.latencySamples);
                const auto g = (float) (paths[k].gain * mic.polarity);
                for (int i = 0; i + shift < length; ++i)
                    reflected[(size_t) (i + shift)] += g * src[i];
            }
        }
        // Added before the filter, so that the tail loses its highs along with the six
        // reflections. The direct sound is already in `dst` and keeps its full band.
        addDiffuseTail (reflected, diffuse, (int) micIndex * 2 + ch);
        // The surfaces swallow the highs of what they send back.
        float state = 0.0f;
        for (int i = 0; i < length; ++i)
        {
            state += kReflectionSmoothing * (reflected[(size_t) i] - state);
            dst[i] += state;
        }
        // The buffer is shared by the channels; without this the right one would also carry the
        // reflections of the left.
        std::fill (reflected.begin(), reflected.end(), 0.0f);
    }

    // Far from the kit, the highs have died away in the air and the room.
    if (mic.dull)
        for (int ch = 0; ch < buffer.getNumChannels(); ++ch)
        {
            float* dst = buffer.getWritePointer (ch);
            float a = 0.0f, b = 0.0f;
            for (int i = 0; i < length; ++i)
            {
                // Two one-pole stages in a row fall off twice as steeply as one. The dulling comes
                // before the peak is measured, as it changes the peak.
                a += kReflectionSmoothing * (dst[i] - a);
                b += kReflectionSmoothing * (a - b);
                dst[i] = b;
            }
        }

    // One peak over all channels gives both sides of a stereo file the same gain and so preserves
    // their balance. A silent recording is left alone, which avoids dividing by zero.
    const float peak = buffer.getMagnitude (0, length);
    if (peak > 0.0f)
        buffer.applyGain ((float) kPeakLevel / peak);

    // The noise is added after the scaling, so its level is relative to full scale whatever the
    // drums' loudness. At -70 dB the RMS is about 0.000316 and the uniform range about 0.00055
    // either way.
    const double noiseRms = std::pow (10.0, opts.noiseDb / 20.0);
    const double uniformScale = noiseRms * std::sqrt (3.0); // uniform in [-a, a] has RMS a/sqrt(3)
    for (int ch = 0; ch < buffer.getNumChannels(); ++ch)
    {
        float* dst = buffer.getWritePointer (ch);
        // The seed depends on the session, the microphone and the channel, so each capsule of the
        // line-up gets noise of its own while a repeated render gives the same samples. Noise
        // shared by two files would correlate at zero delay and mislead an alignment.
        juce::Random noise ((juce::int64) opts.seed * 104729 + (juce::int64) micIndex * 31 + ch);
        for (int i = 0; i < length; ++i)
            dst[i] += (float) ((noise.nextDouble() * 2.0 - 1.0) * uniformScale);
    }
    return buffer;
}

size_t DemoSession::loudestDrum (size_t m) const
{
    const auto& mic = micList[m];
    if (mic.isClose())
        return (size_t) mic.ownDrum;
    // Compares direct gain times the drum's RMS over the whole session, summed over the capsules,
    // so a drum that plays often counts for more than one that is loud but rare. Starting from -1
    // lets even a silent kit yield drum 0, and a tie keeps the lower index.
    size_t best = 0;
    double loudest = -1.0;
    for (size_t d = 0; d < dry.size(); ++d)
    {
        const double rms = dry[d].getRMSLevel (0, 0, length);
        double heard = 0.0;
        for (const auto& c : mic.capsules)
            heard += c.arrivals[d].front().gain * rms;
        if (heard > loudest)
        {
            loudest = heard;
            best = d;
        }
    }
    return best;
}

double DemoSession::expectedDelay (size_t m, size_t ref, int refChannel) const
{
    // Both arrivals must be of the same drum, the one m hears loudest, whatever the reference
    // hears best. Snare microphone against overhead: 7.17 - 139.06 gives about -131.9 samples,
    // negative because the close microphone hears the snare first.
    const auto d = loudestDrum (m);
    return micList[m].arrival (d) - micList[ref].arrival (d, refChannel);
}

juce::var DemoSession::truth() const
{
    // DynamicObject is reference-counted: each raw pointer here gets its owner when it is wrapped
    // in a juce::var, which for `root` is the return statement. An early return in between would
    // leak it.
    auto* root = new juce::DynamicObject();
    root->setProperty ("tool", "kestrane-host " + opts.name);
    root->setProperty ("sampleRate", kSampleRate);
    root->setProperty ("seconds", opts.seconds);
    root->setProperty ("seed", (int) opts.seed);
    root->setProperty ("tempoBpm", opts.tempoBpm);
    root->setProperty ("speedOfSound", kSpeedOfSound);
    root->setProperty ("noiseDb", opts.noiseDb);
    root->setProperty ("room", juce::Array<juce::var> { opts.room.width, opts.room.depth, opts.room.height });
    if (opts.description.isNotEmpty())
        root->setProperty ("description", opts.description);

    juce::Array<juce::var> drums;
    for (const auto& d : drumList)
    {
        auto* o = new juce::DynamicObject();
        o->setProperty ("name", d.name);
        o->setProperty ("position", juce::Array<juce::var> { d.at.x, d.at.y, d.at.z });
        o->setProperty ("level", d.level);
        drums.add (juce::var (o));
    }
    root->setProperty ("drums", drums);

    juce::Array<juce::var> mics;
    for (size_t i = 0; i < micList.size(); ++i)
    {
        const Mic& m = micList[i];
        auto* mo = new juce::DynamicObject();
        mo->setProperty ("index", (int) i + 1);
        mo->setProperty ("track", m.name);
        mo->setProperty ("file", m.fileName());
        mo->setProperty ("channels", (int) m.capsules.size());
        mo->setProperty ("polarity", m.polarity);
        mo->setProperty ("latencySamples", m.latencySamples);
        // A null value marks a microphone that has no drum of its own; the check also keeps -1
        // from being used as an index.
        mo->setProperty ("ownDrum", m.isClose() ? juce::var (drumList[(size_t) m.ownDrum].name) : juce::var());

        // When each drum's direct sound reaches each capsule's channel of the file, latency included.
        juce::Array<juce::var> arrivals;
        for (size_t d = 0; d < drumList.size(); ++d)
        {
            auto* ao = new juce::DynamicObject();
            ao->setProperty ("drum", drumList[d].name);
            juce::Array<juce::var> caps;
            for (const Capsule& c : m.capsules)
            {
                auto* co = new juce::DynamicObject();
                co->setProperty ("side", c.side);
                co->setProperty ("metres", round3 (c.arrivals[d].front().metres));
                co->setProperty ("delaySamples", round3 (c.arrivals[d].front().delaySamples + m.latencySamples));
                co->setProperty ("gain", c.arrivals[d].front().gain);
                caps.add (juce::var (co));
            }
            ao->setProperty ("capsules", caps);
            ao->setProperty ("delaySamples", round3 (m.arrival (d)));
            arrivals.add (juce::var (ao));
        }
        mo->setProperty ("arrivals", arrivals);
        mics.add (juce::var (mo));
    }
    root->setProperty ("mics", mics);
    return juce::var (root);
}

bool DemoSession::write (const juce::File& folder, juce::StringArray& written, juce::String& error) const
{
    if (! folder.createDirectory())
    {
        error = "cannot create the folder '" + folder.getFullPathName() + "'";
        return false;
    }

    // Files are rendered and written one at a time, so a single recording is held in memory. The
    // first failure stops the loop; the files finished by then stay on disk and in `written`.
    for (size_t i = 0; i < micList.size(); ++i)
    {
        const juce::File f = folder.getChildFile (micList[i].fileName());
        if (! AudioFiles::writeWav (f, render (i), kSampleRate, false, error))
            return false;
        written.add (f.getFullPathName());
    }

    // The truth comes last, so a run that fails on a WAV does not write a new one. It is appended
    // to `written` as well and shows up in the list the command prints.
    const juce::File truthFile = folder.getChildFile (truthFileName());
    if (! truthFile.replaceWithText (juce::JSON::toString (truth()) + "\n"))
    {
        error = "cannot write '" + truthFile.getFullPathName() + "'";
        return false;
    }
    written.add (truthFile.getFullPathName());
    return true;
}
} // namespace kplat::host
