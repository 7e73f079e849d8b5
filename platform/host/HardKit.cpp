#include "platform/host/HardKit.h"

#include "platform/host/AudioFiles.h"
#include "platform/host/SincDelay.h"

#include <algorithm>
#include <cmath>
#include <map>
#include <mutex>
#include <numeric>

namespace kplat::host
{
namespace
{
    using Point = DemoSession::Point;
    constexpr double kRate = DemoSession::kSampleRate;

    /** The drums of the kit, in their order in every session. */
    enum Drum
    {
        kick,
        snare,
        hiHat,
        tom,
        crash,
        drumCount
    };

    /** Where one of hydrogen's acoustic kits keeps each drum's velocity layers (file patterns). */
    struct SampleSet
    {
        const char* folder;
        const char* patterns[drumCount];
        const char* openHat;
    };

    // Only kits our reader takes (WAV, AIFF); the FLAC kits are left out.
    constexpr SampleSet kSets[] = {
        { "BJA_Pacific", { "BD_0*.aiff", "SN_0*.aiff", "HH_0*.aiff", "TM_0*.aiff", "CB_0*.aiff" }, "HH2_0*.aiff" },
        { "The Black Pearl 1.0",
          { "PearlKick-*.wav", "PearlSnare-*.wav", "SabianHatClosed-*.wav", "PearlTom1-*.wav", "SabianCrash-*.wav" },
          "SabianHatOpen-*.wav" },
    };

    // The widened kit draws from four; Audiophob's files are named by their origin, its
    // drumkit.xml maps them (its "Kick", "Snare Rock", "Closed HH", "Tom Mid", "Crash", "Open HH").
    constexpr SampleSet kWideSets[] = {
        kSets[0],
        kSets[1],
        { "ForzeeStereo", { "Kick-*.wav", "Snare-*.wav", "HiHatClosed-*.wav", "TomMid-*.wav", "Crash18-*.wav" }, "HiHatOpen-*.wav" },
        { "Audiophob",
          { "86335__zgump__tom-0105.wav", "25671__walter-odington__garage-city-snare-snappy.wav", "116973__cbeeching__hat-light.wav",
            "99931__menegass__noise-tom1.wav", "124101__connersaw8__crash.wav" },
          "104227__minorr__hhat-paiste-302-14-open-p.wav" },
    };

    /** One drum's velocity layers at the session's rate, softest first, scaled so that the
        loudest layer's hit (its first 50 ms) has an RMS of 0.1: drums are levelled by
        what they play, not by their peaks. */
    using Layers = std::vector<std::vector<float>>;

    bool readLayers (const juce::File& folder, const char* pattern, double maxSeconds, Layers& out, juce::String& error)
    {
        auto files = folder.findChildFiles (juce::File::findFiles, false, pattern);
        files.sort();
        if (files.isEmpty())
        {
            error = "no samples '" + juce::String (pattern) + "' in '" + folder.getFullPathName()
                    + "' (the kit comes from Debian's hydrogen-drumkits)";
            return false;
        }
        std::vector<std::pair<double, std::vector<float>>> loud;
        for (const auto& f : files)
        {
            LoadedAudio a;
            if (! AudioFiles::load (f, a, error))
                return false;
            auto x = SincDelay::resample (a.samples.getReadPointer (0), a.samples.getNumSamples(), a.sampleRate, kRate);
            const auto keep = std::min (x.size(), (size_t) (maxSeconds * kRate));
            const auto fade = std::min (keep, (size_t) (0.01 * kRate));
            x.resize (keep);
            for (size_t i = 0; i < fade; ++i)
                x[keep - 1 - i] *= (float) i / (float) fade;
            // A layer's loudness: the energy of its first 50 ms, the hit itself.
            double e = 0.0;
            const auto hit = std::min (x.size(), (size_t) (0.05 * kRate));
            for (size_t i = 0; i < hit; ++i)
                e += (double) x[i] * x[i];
            loud.emplace_back (hit > 0 ? std::sqrt (e / (double) hit) : 0.0, std::move (x));
        }
        std::stable_sort (loud.begin(), loud.end(), [] (const auto& a, const auto& b) { return a.first < b.first; });
        const double scale = loud.back().first > 0.0 ? 0.1 / loud.back().first : 1.0;
        out.clear();
        for (auto& [rms, x] : loud)
        {
            for (auto& v : x)
                v = (float) (v * scale);
            out.push_back (std::move (x));
        }
        return true;
    }

    /** The layers of a pattern, read once per process: every session of a bench or a
        test run reads the same few files. */
    bool loadLayers (const juce::File& folder, const char* pattern, double maxSeconds, Layers& out, juce::String& error)
    {
        static std::mutex lock;
        static std::map<juce::String, Layers> read;
        const auto key = folder.getChildFile (pattern).getFullPathName() + "|" + juce::String (maxSeconds);
        const std::lock_guard<std::mutex> hold (lock);
        if (const auto it = read.find (key); it != read.end())
        {
            out = it->second;
            return true;
        }
        if (! readLayers (folder, pattern, maxSeconds, out, error))
            return false;
        read[key] = out;
        return true;
    }

    /** A hard beater: the sample's first milliseconds lifted above about 1.5 kHz, so that
        the kick's attack carries into the overheads as a real one does. */
    void liftAttack (Layers& layers, double lift)
    {
        const double a = std::exp (-juce::MathConstants<double>::twoPi * 1500.0 / kRate);
        for (auto& x : layers)
        {
            double low = 0.0;
            for (size_t i = 0; i < x.size(); ++i)
            {
                const double t = (double) i / kRate;
                low = a * low + (1.0 - a) * x[i];
                const double env = t < 0.005 ? 1.0 : std::max (0.0, 1.0 - (t - 0.005) / 0.01);
                if (env <= 0.0)
                    break;
                x[i] = (float) (x[i] + lift * env * (x[i] - low));
            }
        }
    }

    /** Adds the layer that fits `velocity` (0..1) at sample `at`, at most `maxLength` of it
        (a choked hat), with a short fade where it is cut. */
    void addHit (std::vector<float>& out, const Layers& layers, int at, double velocity, double gain, size_t maxLength = SIZE_MAX)
    {
        if (layers.empty() || at < 0)
            return;
        // A drum sampled at one velocity only: the drummer's touch is its level.
        if (layers.size() == 1)
            gain *= 0.2 + 0.8 * velocity;
        const auto idx = (size_t) juce::jlimit (0, (int) layers.size() - 1, (int) std::lround (velocity * (double) (layers.size() - 1)));
        const auto& x = layers[idx];
        const size_t n = std::min (x.size(), maxLength);
        const size_t fade = n < x.size() ? std::min (n, (size_t) (0.015 * kRate)) : 0;
        for (size_t i = 0; i < n && (size_t) at + i < out.size(); ++i)
        {
            const double cut = i + fade >= n && fade > 0 ? (double) (n - i) / (double) fade : 1.0;
            out[(size_t) at + i] += (float) (x[i] * gain * cut);
        }
    }

    Point offset (Point from, Point direction, double metres)
    {
        const double len = std::sqrt (direction.x * direction.x + direction.y * direction.y + direction.z * direction.z);
        return { from.x + direction.x / len * metres, from.y + direction.y / len * metres, from.z + direction.z / len * metres };
    }

    Point minus (Point a, Point b) { return { a.x - b.x, a.y - b.y, a.z - b.z }; }
} // namespace

namespace
{
    /** A seed's stream of draws. The classic kit and the widened one each have their own,
        and each draws in a fixed order: a seed always makes the same session. */
    struct Draws
    {
        explicit Draws (juce::int64 seed) : rng (seed) {}
        double u (double lo, double hi) { return lo + (hi - lo) * rng.nextDouble(); }
        juce::Random rng;
    };

    /** The room and the kit in it; the drummer sits on the low-y side. */
    struct Placed
    {
        DemoSession::Room room;
        double x0 = 0.0, y0 = 0.0;
        std::vector<DemoSession::Drum> drums;
    };

    Placed placeKit (Draws& d)
    {
        Placed p;
        p.room = { d.u (4.5, 9.0), d.u (4.5, 8.0), d.u (2.6, 4.0) };
        p.x0 = d.u (1.3, p.room.width - 2.0);
        p.y0 = d.u (1.3, std::max (1.4, p.room.depth - 3.2));
        const auto jitter = [&d] (Point q) { return Point { q.x + d.u (-0.05, 0.05), q.y + d.u (-0.05, 0.05), q.z + d.u (-0.03, 0.03) }; };
        const double x0 = p.x0, y0 = p.y0;
        p.drums.resize (drumCount);
        // Levels as a drummer plays them: the kick and the snare loudest, the hats well below.
        p.drums[kick] = { "Kick", { x0, y0, 0.3 }, 1.0 };
        p.drums[snare] = { "Snare", jitter ({ x0 + 0.3, y0 - 0.45, 0.65 }), 0.9 };
        p.drums[hiHat] = { "Hi-Hat", jitter ({ x0 + 0.65, y0 - 0.35, 0.95 }), 0.45 };
        p.drums[tom] = { "Tom", jitter ({ x0 + 0.1, y0 - 0.05, 0.85 }), 0.7 };
        p.drums[crash] = { "Crash", jitter ({ x0 - 0.5, y0 - 0.1, 1.35 }), 0.3 };
        return p;
    }

    /** Where a close microphone stands: its drum, the direction and distance from it, what
        it hears of each drum past the shells (1 for nothing in the way), its wiring. */
    struct Close
    {
        int drum;
        Point direction;
        double metres;
        std::vector<double> shade;
        int polarity;
    };

    /** The six close microphones in the line-up's order: Kick In, Kick Out, Snare Top, Snare
        Bottom, Hi-Hat, Tom. */
    std::vector<Close> closePlaces (Draws& d)
    {
        const double kickIn = d.u (0.08, 0.18);
        return {
            // Inside the shell, which stands between it and the rest of the kit.
            { kick, { d.u (-0.2, 0.2), 1.0, d.u (0.0, 0.3) }, kickIn, { 1.0, 0.3, 0.3, 0.35, 0.4 }, 1 },
            // Before the front head, about 30 cm further off.
            { kick, { d.u (-0.3, 0.3), 1.0, d.u (0.0, 0.2) }, std::min (0.45, kickIn + d.u (0.26, 0.32)), { 1.0, 0.6, 0.6, 0.6, 0.8 }, 1 },
            { snare, { d.u (-0.2, 0.2), -1.0, 1.0 }, d.u (0.06, 0.15), {}, 1 },
            // Under the drum, facing the other head: wired so that it comes out inverted.
            { snare, { d.u (-0.2, 0.2), -0.3, -1.0 }, d.u (0.1, 0.2), { 0.8, 1.0, 0.5, 0.6, 0.5 }, -1 },
            { hiHat, { 0.2, 0.3, 1.0 }, d.u (0.08, 0.25), {}, 1 },
            { tom, { d.u (-0.2, 0.2), -0.6, 1.0 }, d.u (0.06, 0.16), {}, 1 },
        };
    }

    DemoSession::Mic closeMic (const juce::String& name, const Close& c, const Placed& p, double rear)
    {
        const Point at = offset (p.drums[(size_t) c.drum].at, c.direction, c.metres);
        auto m = DemoSession::closeMic (name, c.drum, p.drums, minus (at, p.drums[(size_t) c.drum].at), 0.0, c.shade, p.room, rear);
        m.polarity = c.polarity;
        return m;
    }

    /** A coincident pair's point above the snare and the hats, leaning to the hats. */
    Point coincidentPoint (Draws& d, const Placed& p)
    {
        return { (p.drums[snare].at.x + p.drums[hiHat].at.x) / 2.0 + d.u (-0.1, 0.25),
                 (p.drums[snare].at.y + p.drums[hiHat].at.y) / 2.0 + d.u (-0.1, 0.2), d.u (1.55, 1.95) };
    }

    DemoSession::Mic coincidentPair (const juce::String& name, Point at, const Placed& p)
    {
        DemoSession::Mic m;
        m.name = name;
        m.capsules.push_back (DemoSession::capsuleAt ("L", at, { -0.5, 0.0, -0.85 }, false, p.drums, {}, p.room));
        m.capsules.push_back (DemoSession::capsuleAt ("R", at, { 0.5, 0.0, -0.85 }, false, p.drums, {}, p.room));
        return m;
    }

    /** The room microphone's place, in front of the kit. */
    Point roomPoint (Draws& d, const Placed& p)
    {
        return { juce::jlimit (0.4, p.room.width - 0.4, p.x0 + d.u (-1.0, 1.5)), juce::jlimit (0.4, p.room.depth - 0.4, p.y0 + d.u (2.0, 3.5)),
                 d.u (1.2, std::min (2.2, p.room.height - 0.4)) };
    }

    /** The groove: eighths on the hats over kick and snare, a tom fill closing every fourth
        bar, a crash opening the next one. Each hit a little off the grid and at its own
        velocity, drawn bar by bar: a longer take of a seed plays the shorter one first. */
    std::vector<std::vector<float>> playGroove (Draws& d, double seconds, double tempo, const std::vector<Layers>& layers,
                                                const Layers& openHat)
    {
        const double eighth = 60.0 / tempo / 2.0;
        const auto length = (size_t) std::llround (seconds * kRate);
        std::vector<std::vector<float>> sounds (drumCount, std::vector<float> (length, 0.0f));
        const auto hit = [&] (int drum, const Layers& from, double eighths, double lo, double hi, size_t maxLength = SIZE_MAX) {
            const double t = 0.1 + eighths * eighth + d.u (-0.002, 0.002);
            const double v = d.u (lo, hi);
            const double g = d.u (0.9, 1.1);
            addHit (sounds[(size_t) drum], from, (int) std::llround (t * kRate), v, g, maxLength);
        };
        for (int bar = 0; 0.1 + bar * 8 * eighth < seconds; ++bar)
        {
            // The take starts two bars into a four-bar phrase: even a short one holds a whole fill
            // where the analysis reads it (on a 12 s take the fill of the phrase's end could fall
            // between the two windows it measures, and a tom microphone's own drum hardly sounded).
            const int phrase = (bar + 2) % 4;
            const bool fill = phrase == 3;
            for (int e = 0; e < 8; ++e)
            {
                const double n = bar * 8 + e;
                const double r = d.rng.nextDouble();
                if (e == 0 || e == 4 || (e == 5 && r < 0.35) || (e == 3 && r < 0.15) || (e == 7 && ! fill && r > 0.8))
                    hit (kick, layers[kick], n, 0.6, 1.0);
                if (e == 2 || e == 6)
                    hit (snare, layers[snare], n, 0.7, 1.0);
                else if (! fill && d.rng.nextDouble() < 0.08)
                    hit (snare, layers[snare], n, 0.0, 0.25); // a ghost note
                if (! (fill && e >= 4))
                {
                    if (e == 7 && d.rng.nextDouble() < 0.3) // open, choked by the next hat
                        hit (hiHat, openHat, n, 0.5, 0.9, (size_t) ((eighth + 0.01) * kRate));
                    else if (e % 2 == 0)
                        hit (hiHat, layers[hiHat], n, 0.7, 1.0);
                    else
                        hit (hiHat, layers[hiHat], n, 0.4, 0.7);
                }
                if (fill && e >= 4)
                {
                    hit (tom, layers[tom], n, 0.6, 1.0);
                    if (d.rng.nextDouble() < 0.5)
                        hit (tom, layers[tom], n + 0.5, 0.5, 0.9);
                }
                if (phrase == 0 && e == 0)
                    hit (crash, layers[crash], n, 0.6, 1.0);
            }
        }
        return sounds;
    }

    /** The seed's track order of `count` microphones. */
    std::vector<size_t> trackOrder (Draws& d, size_t count)
    {
        std::vector<size_t> order (count);
        std::iota (order.begin(), order.end(), (size_t) 0);
        for (size_t k = order.size() - 1; k > 0; --k)
            std::swap (order[k], order[(size_t) d.rng.nextInt ((int) k + 1)]);
        return order;
    }

    bool loadKit (const SampleSet& set, const juce::File& samples, std::vector<Layers>& layers, Layers& openHat, juce::String& error)
    {
        const juce::File folder = samples.getChildFile (set.folder);
        layers.assign (drumCount, {});
        for (int d = 0; d < drumCount; ++d)
            if (! loadLayers (folder, set.patterns[d], d == crash ? 3.0 : 1.2, layers[(size_t) d], error))
                return false;
        if (! loadLayers (folder, set.openHat, 1.2, openHat, error))
            return false;
        liftAttack (layers[kick], 6.0);
        return true;
    }

    /** The line-up in the seed's order; neutral names follow it, as a recorder numbers its inputs. */
    std::vector<DemoSession::Mic> inOrder (const std::vector<DemoSession::Mic>& mics, const std::vector<size_t>& order, HardKit::Naming naming)
    {
        std::vector<DemoSession::Mic> lineUp;
        for (const auto k : order)
        {
            lineUp.push_back (mics[k]);
            if (naming == HardKit::Naming::neutral)
                lineUp.back().name = "Audio " + juce::String ((int) lineUp.size());
        }
        return lineUp;
    }

    bool makeClassic (const HardKit::Options& o, DemoSession::Options& out, juce::String& error)
    {
        Draws d ((juce::int64) o.seed * 48271 + 11);
        const SampleSet& set = kSets[o.seed % std::size (kSets)];
        std::vector<Layers> layers;
        Layers openHat;
        if (! loadKit (set, o.samples, layers, openHat, error))
            return false;

        const Placed p = placeKit (d);
        const auto names = HardKit::generatedNames();
        const auto places = closePlaces (d);
        std::vector<DemoSession::Mic> mics;
        // The close microphones: omnis or wide cardioids, each at its own distance.
        for (size_t k = 0; k < places.size(); ++k)
            mics.push_back (closeMic (names[(int) k], places[k], p, d.rng.nextDouble() < 0.5 ? 1.0 : 0.6));
        mics.push_back (coincidentPair ("Overheads", coincidentPoint (d, p), p));

        DemoSession::Mic roomMic;
        roomMic.name = "Room";
        roomMic.capsules.push_back (DemoSession::capsuleAt ("", roomPoint (d, p), {}, true, p.drums, {}, p.room));

        // Converter latencies: the room's input, and one close microphone's. Drawn with or
        // without the room, so that everything else of the seed stays the same.
        if (d.rng.nextDouble() < 0.6)
            roomMic.latencySamples = (double) d.rng.nextInt ({ 16, 65 });
        if (o.room)
            mics.push_back (std::move (roomMic));
        if (d.rng.nextDouble() < 0.7)
            mics[(size_t) (d.rng.nextBool() ? 1 : 5)].latencySamples = (double) d.rng.nextInt ({ 6, 41 });

        static constexpr double kLengths[] = { 12.0, 20.0, 16.0, 24.0, 12.0, 30.0, 20.0, 16.0, 24.0, 12.0, 20.0, 30.0 };
        const double seconds = o.seconds > 0.0 ? o.seconds : kLengths[(o.seed + std::size (kLengths) - 1) % std::size (kLengths)];
        const double tempo = d.u (84.0, 150.0);
        auto sounds = playGroove (d, seconds, tempo, layers, openHat);
        auto lineUp = inOrder (mics, trackOrder (d, mics.size()), o.naming);

        out = {};
        out.seed = o.seed;
        out.seconds = seconds;
        out.lineUp = std::move (lineUp);
        out.drums = p.drums;
        out.sounds = std::move (sounds);
        out.room = p.room;
        out.tempoBpm = std::round (tempo * 10.0) / 10.0;
        out.noiseDb = std::round (d.u (-72.0, -60.0));
        out.name = "kit";
        out.description = juce::String ("hydrogen drum kit '") + set.folder + "'";
        return true;
    }

    /** How close microphones pick up what is behind them, from tight cardioids to omnis
        standing in an open room (nothing between them and the rest of the kit). */
    struct PickUp
    {
        const char* name;
        double rearLo, rearHi;
        /** How much of the Kick Out's shading from the rest of the kit (the shell, a
            blanket over the tunnel) is left. */
        double kickOutShade;
        /** What the Kick Out hears of its own kick, against a microphone on the front
            head's axis (drawn in this range). */
        double kickLo, kickHi;
    };

    // An omni Kick Out in an open room stands a little off the front head's axis, with nothing
    // between it and the hats and the snare: their bleed above 4 kHz comes within 12 to 16 dB
    // of its kick below 200 Hz. Its kick stays the drum it hears loudest by far: further off
    // the axis (a third of the level) the snare or the tom would be as loud, and it would be no
    // kick microphone.
    constexpr PickUp kPickUps[] = {
        { "tight cardioids", 0.03, 0.1, 1.0, 1.0, 1.0 },
        { "cardioids", 0.25, 0.35, 1.0, 1.0, 1.0 },
        { "wide cardioids", 0.5, 0.7, 1.0, 1.0, 1.0 },
        { "omnis in an open room", 1.0, 1.0, 0.0, 0.8, 1.0 },
    };

    /** A spaced pair above the kit: capsules `spacing` apart along the drummer's left-right
        axis, the kick about halfway between them, the hats under the right-hand one. */
    DemoSession::Mic spacedPair (const juce::String& name, Draws& d, double spacing, const Placed& p)
    {
        const Point centre { p.x0 + d.u (0.0, 0.1), p.y0 - d.u (0.1, 0.3), d.u (1.75, 2.05) };
        const bool omni = d.rng.nextDouble() < 0.5;
        DemoSession::Mic m;
        m.name = name;
        for (const double side : { -1.0, 1.0 })
        {
            const Point at { centre.x + side * spacing / 2.0, centre.y, centre.z };
            m.capsules.push_back (DemoSession::capsuleAt (side < 0.0 ? "L" : "R", at, { 0.0, 0.0, -1.0 }, omni, p.drums, {}, p.room));
        }
        return m;
    }

    bool makeWide (const HardKit::Options& o, DemoSession::Options& out, juce::String& error)
    {
        Draws d ((juce::int64) o.seed * 69621 + 5);
        const SampleSet& set = kWideSets[o.seed % std::size (kWideSets)];
        std::vector<Layers> layers;
        Layers openHat;
        if (! loadKit (set, o.samples, layers, openHat, error))
            return false;

        const Placed p = placeKit (d);
        const auto variants = HardKit::wideNames();
        std::vector<juce::String> names;
        for (const auto& v : variants)
            names.push_back (v[d.rng.nextInt (v.size())]);

        const PickUp& pickUp = kPickUps[d.rng.nextInt ((int) std::size (kPickUps))];
        auto places = closePlaces (d);
        auto& kickOut = places[1].shade;
        for (auto& s : kickOut)
            s = 1.0 - (1.0 - s) * pickUp.kickOutShade;
        kickOut[kick] = d.u (pickUp.kickLo, pickUp.kickHi);
        std::vector<DemoSession::Mic> mics;
        for (size_t k = 0; k < places.size(); ++k)
            mics.push_back (closeMic (names[k], places[k], p, d.u (pickUp.rearLo, pickUp.rearHi)));

        const bool spaced = d.rng.nextDouble() < 2.0 / 3.0;
        const double spacing = d.u (0.5, 0.8);
        const auto& overheadsName = names[places.size()];
        mics.push_back (spaced ? spacedPair (overheadsName, d, spacing, p) : coincidentPair (overheadsName, coincidentPoint (d, p), p));

        DemoSession::Mic roomMic;
        roomMic.name = names[places.size() + 1];
        roomMic.capsules.push_back (DemoSession::capsuleAt ("", roomPoint (d, p), {}, true, p.drums, {}, p.room));
        mics.push_back (std::move (roomMic));

        // Converter latencies on any input, the overheads' (one converter for both channels) too.
        for (auto& m : mics)
            if (d.rng.nextDouble() < 0.3)
                m.latencySamples = (double) d.rng.nextInt ({ 1, 65 });
        if (! o.room)
            mics.pop_back();

        const double tempo = d.u (84.0, 150.0);
        const double noiseDb = std::round (d.u (-72.0, -60.0));
        auto lineUp = inOrder (mics, trackOrder (d, mics.size()), o.naming);
        const double seconds = o.seconds > 0.0 ? o.seconds : HardKit::kWideSeconds;
        auto sounds = playGroove (d, seconds, tempo, layers, openHat);

        out = {};
        out.seed = o.seed;
        out.seconds = seconds;
        out.lineUp = std::move (lineUp);
        out.drums = p.drums;
        out.sounds = std::move (sounds);
        out.room = p.room;
        out.tempoBpm = std::round (tempo * 10.0) / 10.0;
        out.noiseDb = noiseDb;
        out.name = "kit";
        out.description = juce::String ("widened hard kit: hydrogen drum kit '") + set.folder + "', close microphones "
                          + pickUp.name + ", "
                          + (spaced ? "a spaced pair " + juce::String (spacing, 2) + " m apart" : juce::String ("a coincident pair"));
        return true;
    }
} // namespace

juce::StringArray HardKit::generatedNames()
{
    return { "Kick In", "Kick Out", "Snare Top", "Snare Bottom", "Hi-Hat", "Tom", "Overheads", "Room" };
}

std::vector<juce::StringArray> HardKit::wideNames()
{
    return { { "Kick In", "Kick", "BD In", "Kik In" },
             { "Kick Out", "BD Out", "Kick Front", "Kik Out" },
             { "Snare Top", "Snare", "SD Top", "Snr Top" },
             { "Snare Bottom", "Snare Bot", "SD Bottom", "Snr Btm" },
             { "Hi-Hat", "HH", "Hat", "HiHat" },
             { "Tom", "Rack Tom", "Tom Hi", "Hi Tom" },
             { "Overheads", "OH", "Overhead", "OH Pair" },
             { "Room", "Room Mic", "Room Mono", "Amb" } };
}

bool HardKit::make (const Options& o, DemoSession::Options& out, juce::String& error)
{
    return o.wide ? makeWide (o, out, error) : makeClassic (o, out, error);
}
} // namespace kplat::host
