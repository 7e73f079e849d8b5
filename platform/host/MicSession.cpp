/*
 * Synthesises what each microphone in a simulated room records. The constructor renders each
 * source's dry signal once, plus a speaker version where an amplifier is set; render() then only
 * reads these, delaying and scaling them along the paths from pathsTo() and adding noise. As
 * rendering is const and seeded per channel, renderAll() can spread the microphones over threads,
 * and addTo() places the results in a host document. band() and kit() build ready-made rooms on
 * the same two sources.
 */
#include "platform/host/MicSession.h"

#include "platform/host/DemoSession.h"
#include "platform/host/Host.h"
#include "platform/host/InstrumentSounds.h"
#include "platform/host/SincDelay.h"

#include <cmath>
#include <thread>

namespace kplat::host
{
namespace
{
    double distance (const MicSession::Point& a, const MicSession::Point& b)
    {
        const double dx = a.x - b.x, dy = a.y - b.y, dz = a.z - b.z;
        return std::sqrt (dx * dx + dy * dy + dz * dz);
    }

    /** Plucked notes from a pentatonic scale, one every 0.3 to 0.9 s (a string model). */
    std::vector<float> plucks (int length, double rate, juce::uint32 seed)
    {
        std::vector<float> out ((size_t) length, 0.0f);
        juce::Random rng ((juce::int64) seed * 6151 + 3);
        static const double scale[] = { 110.0, 130.81, 146.83, 164.81, 196.0, 220.0, 261.63, 293.66 };
        for (double t = 0.05; t < (double) length / rate;)
        {
            const double f = scale[rng.nextInt (8)];
            // One period of noise is the string's loop: 110 Hz at 48000 gives 436 samples. At
            // least 2 are needed so that a sample and its neighbour differ.
            const int period = juce::jmax (2, (int) std::lround (rate / f));
            std::vector<float> line ((size_t) period);
            for (auto& v : line)
                v = (float) (rng.nextDouble() * 2.0 - 1.0);
            const int at = (int) std::lround (t * rate);
            // A note rings for up to 1.5 s but is cut at the end of the buffer. The next may start
            // after 0.3 s, so notes overlap and are summed into the output.
            const int len = juce::jmin (length - at, (int) (1.5 * rate));
            const float velocity = (float) (0.6 + 0.4 * rng.nextDouble());
            for (int i = 0; i < len; ++i)
            {
                auto& v = line[(size_t) (i % period)];
                const float next = line[(size_t) ((i + 1) % period)];
                out[(size_t) (at + i)] += v * velocity;
                // Each pass replaces a sample by 0.498 times the sum of itself and its neighbour.
                // This averaging dulls high partials first, while the factor of 2 * 0.498 = 0.996
                // makes even a constant level die away.
                v = 0.498f * (v + next);
            }
            t += 0.3 + 0.6 * rng.nextDouble();
        }
        return out;
    }
} // namespace

MicSession::MicSession (const Options& options, std::vector<Source> sources, std::vector<Mic> mics)
    : opts (options), sourceList (std::move (sources)), micList (std::move (mics))
{
    // NaN and infinity become 20 s before the clamp. The upper limit of 3600 s gives 172,800,000
    // samples, which still fits an int.
    opts.seconds = juce::jlimit (1.0, 3600.0, std::isfinite (opts.seconds) ? opts.seconds : 20.0);
    length = (int) std::lround (opts.seconds * kSampleRate);
    for (size_t s = 0; s < sourceList.size(); ++s)
    {
        // Gives each source its own sequence: session seed 1 yields 31 for source 0 and 32 for
        // source 1.
        const auto seed = opts.seed * 31 + (juce::uint32) s;
        if (sourceList[s].sound == Sound::drums)
        {
            DemoSession::Options d;
            d.mics = 1;
            d.seconds = opts.seconds;
            d.seed = seed;
            const DemoSession kit (d);
            const auto& b = kit.source();
            // The kit is cut or padded with silence to exactly `length`, because render() reads
            // that many samples from every dry signal.
            dry.emplace_back (b.getReadPointer (0), b.getReadPointer (0) + juce::jmin (length, b.getNumSamples()));
            dry.back().resize ((size_t) length, 0.0f);
        }
        else if (sourceList[s].sound == Sound::plucks)
            dry.push_back (plucks (length, kSampleRate, seed));
        else if (sourceList[s].sound == Sound::bass)
            dry.push_back (instrumentSounds::bassLine (length, kSampleRate, seed));
        else if (sourceList[s].sound == Sound::voice)
            dry.push_back (instrumentSounds::voice (length, kSampleRate, seed));
        else // both hands of one piece: the session's seed, not the source's
            dry.push_back (instrumentSounds::pianoHand (length, kSampleRate, opts.seed, sourceList[s].sound == Sound::pianoRight));

        const auto& amp = sourceList[s].amp;
        // An empty entry keeps the indices in step with sourceList and tells render() to use the
        // dry signal instead.
        radiated.push_back (amp.drive > 0.0 ? instrumentSounds::throughSpeaker (dry.back(), kSampleRate, amp.drive, amp.lowHz, amp.highHz)
                                            : std::vector<float>());
    }
}

std::vector<MicSession::Path> MicSession::pathsTo (size_t m, size_t s, size_t c) const
{
    const auto& mic = micList[m];
    const auto& at = mic.capsules[c];
    const auto& src = sourceList[s].at;
    const double level = sourceList[s].level;

    // A reflection travels as far as a straight line from the source's mirror image. With the wall
    // at y = -3, a source at y = -1.5 has its image at -4.5; the floor is z = 0, so only the sign
    // of z flips.
    Point floorImage = src, wallImage = src;
    floorImage.z = -src.z;
    wallImage.y = 2.0 * opts.wallY - src.y;

    std::vector<Path> paths;
    // The direct path must stay first, since arrival() takes the front entry.
    const std::pair<double, double> images[] = { { distance (src, at), 1.0 },
                                                 { distance (floorImage, at), opts.floorLoss },
                                                 { distance (wallImage, at), opts.wallLoss } };
    for (const auto& [d, loss] : images)
    {
        // The 5 cm floor keeps the 1/d gain finite: a level of 0.15 can reach 3 at most.
        const double metres = juce::jmax (d, 0.05);
        // The delay stays fractional. For example, 3.43 m takes 0.01 s, or 480 samples, before the
        // converter's latency is added.
        paths.push_back ({ metres / kSpeedOfSound * kSampleRate + mic.latencySamples, loss * level / metres });
    }
    return paths;
}

double MicSession::arrival (size_t m, size_t s, size_t c) const
{
    // Comes before the range checks because a line input's latency depends on neither source nor
    // capsule.
    if (m < micList.size() && micList[m].isLine())
        return micList[m].latencySamples;
    if (m >= micList.size() || s >= sourceList.size() || c >= micList[m].capsules.size())
        return 0.0;
    return pathsTo (m, s, c).front().delay;
}

juce::AudioBuffer<float> MicSession::render (size_t m) const
{
    juce::AudioBuffer<float> out;
    if (m >= micList.size())
        return out;
    const auto& mic = micList[m];
    out.setSize (mic.isLine() ? 1 : (int) mic.capsules.size(), length);
    out.clear();

    const double noiseRms = std::pow (10.0, mic.noiseDb / 20.0);
    // At -60 dB the RMS is 0.001, so the noise spans about ±0.00173.
    const double uniform = noiseRms * std::sqrt (3.0); // uniform in [-a, a] has RMS a / sqrt(3)
    for (int c = 0; c < out.getNumChannels(); ++c)
    {
        float* dst = out.getWritePointer (c);
        if (mic.isLine())
        {
            // A line input that names a source past the end of the list records only its noise.
            if ((size_t) mic.lineOf < dry.size())
                SincDelay::addDelayed (dry[(size_t) mic.lineOf].data(), length, dst, length, mic.latencySamples, (float) mic.polarity);
        }
        else
            for (size_t s = 0; s < sourceList.size(); ++s)
            {
                const auto& heard = radiated[s].empty() ? dry[s] : radiated[s];
                for (const auto& p : pathsTo (m, s, (size_t) c))
                    SincDelay::addDelayed (heard.data(), length, dst, length, p.delay, (float) (p.gain * mic.polarity));
            }
        // The seed depends only on session, microphone and channel, so the noise is the same
        // whichever thread renders it and in whatever order.
        juce::Random noise ((juce::int64) opts.seed * 104729 + (juce::int64) m * 31 + c);
        for (int i = 0; i < length; ++i)
            dst[i] += (float) ((noise.nextDouble() * 2.0 - 1.0) * uniform);
    }
    return out;
}

std::vector<juce::AudioBuffer<float>> MicSession::renderAll() const
{
    std::vector<juce::AudioBuffer<float>> out (micList.size());
    std::atomic<size_t> next { 0 };
    const auto worker = [&]
    {
        // The atomic counter hands each index to one thread, and each thread writes only that
        // element of the presized vector, so no lock is needed.
        for (size_t m; (m = next.fetch_add (1)) < micList.size();)
            out[m] = render (m);
    };
    std::vector<std::thread> threads;
    const unsigned n = juce::jlimit (1u, 16u, std::thread::hardware_concurrency());
    // The calling thread works too, so one thread fewer is started: 6 microphones on 8 cores take
    // 5 extra threads. An unknown core count of 0 becomes 1, and the caller does everything.
    for (unsigned k = 1; k < n && k < micList.size(); ++k)
        threads.emplace_back (worker);
    worker();
    for (auto& t : threads)
        t.join();
    return out;
}

std::vector<ara::RegionSequence*> MicSession::addTo (Host& host) const
{
    // Rendered before the edit begins, so the edit cycle doesn't stay open during the synthesis.
    const auto audio = renderAll();
    std::vector<ara::RegionSequence*> tracks;
    host.edit ([&]
    {
        for (size_t m = 0; m < micList.size(); ++m)
        {
            const auto& name = micList[m].name;
            // The number in the identifier keeps microphones with equal names apart.
            auto* source = host.addSourceFromBuffer ("mic-" + juce::String ((int) m + 1) + "-" + name, name, audio[m], kSampleRate);
            auto* track = host.addTrack (name);
            host.addRegion (track, source, 0.0, 0.0, opts.seconds, name);
            tracks.push_back (track);
        }
    });
    return tracks;
}

namespace
{
    MicSession::Options optionsFor (double seconds, juce::uint32 seed)
    {
        MicSession::Options o;
        o.seconds = seconds;
        o.seed = seed;
        return o;
    }

    /** A drummer in the middle of the room and a guitar amp to one side. */
    std::vector<MicSession::Source> drummerAndAmp()
    {
        // Neither source sets an Amp, so drive stays 0 and the room hears both dry signals
        // unchanged.
        return { { "Kit", MicSession::Sound::drums, { 0.0, 0.0, 1.0 }, 0.15 },
                 { "Amp", MicSession::Sound::plucks, { 3.0, -1.5, 0.6 }, 0.05 } };
    }
} // namespace

MicSession MicSession::band (double seconds, juce::uint32 seed)
{
    std::vector<Mic> mics {
        { "Close", { { 0.3, 0.0, 1.0 } }, 1, 0.0, -62.0 },
        { "Mid", { { 1.2, 0.6, 1.2 } }, 1, 0.0, -60.0 },
        { "Overheads", { { -0.4, 0.3, 2.2 }, { 0.4, 0.3, 2.2 } }, 1, 0.0, -60.0 },
        { "Room", { { 3.5, 2.0, 1.5 } }, -1, 0.0, -58.0 },
        { "Far", { { 5.5, 3.5, 2.0 } }, 1, 37.0, -58.0 },
        { "Side", { { -2.2, 1.2, 1.4 } }, 1, 0.0, -60.0 },
    };
    return MicSession (optionsFor (seconds, seed), drummerAndAmp(), std::move (mics));
}

MicSession MicSession::kit (int count, double seconds, juce::uint32 seed)
{
    std::vector<Mic> mics;
    // The radius grows from 0.3 m at the first microphone to 6.8 m at the last; the jmax avoids
    // dividing by zero when there is just one.
    for (int i = 0; i < count; ++i)
    {
        // In front of the kit on a widening spiral.
        const double r = 0.3 + 6.5 * (double) i / (double) juce::jmax (1, count - 1);
        const double angle = 2.399963 * i; // golden angle
        Mic m;
        m.name = "Mic " + juce::String (i + 1);
        // The absolute sine keeps y at 0.5 or more, in front of the kit at y = 0, while the height
        // cycles from 1.0 to 1.4 m.
        m.capsules = { { r * std::cos (angle), 0.5 + r * std::abs (std::sin (angle)), 1.0 + 0.1 * (i % 5) } };
        // Inverts indices 4, 9, 14 and so on; the latency below falls on 6, 13, 20, so index 34 is
        // the first with both.
        m.polarity = i % 5 == 4 ? -1 : 1;
        m.latencySamples = i % 7 == 6 ? 24.0 : 0.0;
        m.noiseDb = -60.0;
        mics.push_back (m);
    }
    return MicSession (optionsFor (seconds, seed), drummerAndAmp(), std::move (mics));
}
} // namespace kplat::host
