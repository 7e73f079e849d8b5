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

juce::StringArray HardKit::generatedNames()
{
    return { "Kick In", "Kick Out", "Snare Top", "Snare Bottom", "Hi-Hat", "Tom", "Overheads", "Room" };
}

bool HardKit::make (const Options& o, DemoSession::Options& out, juce::String& error)
{
    juce::Random rng ((juce::int64) o.seed * 48271 + 11);
    const auto u = [&rng] (double lo, double hi) { return lo + (hi - lo) * rng.nextDouble(); };

    // The kit and its samples.
    const SampleSet& set = kSets[o.seed % std::size (kSets)];
    const juce::File folder = o.samples.getChildFile (set.folder);
    std::vector<Layers> layers (drumCount);
    Layers openHat;
    for (int d = 0; d < drumCount; ++d)
        if (! loadLayers (folder, set.patterns[d], d == crash ? 3.0 : 1.2, layers[(size_t) d], error))
            return false;
    if (! loadLayers (folder, set.openHat, 1.2, openHat, error))
        return false;
    liftAttack (layers[kick], 6.0);

    // The room and the kit in it; the drummer sits on the low-y side.
    DemoSession::Room room { u (4.5, 9.0), u (4.5, 8.0), u (2.6, 4.0) };
    const double x0 = u (1.3, room.width - 2.0), y0 = u (1.3, std::max (1.4, room.depth - 3.2));
    const auto jitter = [&u] (Point p) { return Point { p.x + u (-0.05, 0.05), p.y + u (-0.05, 0.05), p.z + u (-0.03, 0.03) }; };
    std::vector<DemoSession::Drum> drums (drumCount);
    // Levels as a drummer plays them: the kick and the snare loudest, the hats well below.
    drums[kick] = { "Kick", { x0, y0, 0.3 }, 1.0 };
    drums[snare] = { "Snare", jitter ({ x0 + 0.3, y0 - 0.45, 0.65 }), 0.9 };
    drums[hiHat] = { "Hi-Hat", jitter ({ x0 + 0.65, y0 - 0.35, 0.95 }), 0.45 };
    drums[tom] = { "Tom", jitter ({ x0 + 0.1, y0 - 0.05, 0.85 }), 0.7 };
    drums[crash] = { "Crash", jitter ({ x0 - 0.5, y0 - 0.1, 1.35 }), 0.3 };

    // The close microphones: omnis or wide cardioids, each at its own distance.
    const auto pattern = [&] { return rng.nextDouble() < 0.5 ? 1.0 : 0.6; };
    const double kickIn = u (0.08, 0.18);
    struct Close
    {
        const char* name;
        int drum;
        Point direction;
        double metres;
        std::vector<double> shade;
        int polarity;
    };
    const Close close[] = {
        // Inside the shell, which stands between it and the rest of the kit.
        { "Kick In", kick, { u (-0.2, 0.2), 1.0, u (0.0, 0.3) }, kickIn, { 1.0, 0.3, 0.3, 0.35, 0.4 }, 1 },
        // Before the front head, about 30 cm further off.
        { "Kick Out", kick, { u (-0.3, 0.3), 1.0, u (0.0, 0.2) }, std::min (0.45, kickIn + u (0.26, 0.32)), { 1.0, 0.6, 0.6, 0.6, 0.8 }, 1 },
        { "Snare Top", snare, { u (-0.2, 0.2), -1.0, 1.0 }, u (0.06, 0.15), {}, 1 },
        // Under the drum, facing the other head: wired so that it comes out inverted.
        { "Snare Bottom", snare, { u (-0.2, 0.2), -0.3, -1.0 }, u (0.1, 0.2), { 0.8, 1.0, 0.5, 0.6, 0.5 }, -1 },
        { "Hi-Hat", hiHat, { 0.2, 0.3, 1.0 }, u (0.08, 0.25), {}, 1 },
        { "Tom", tom, { u (-0.2, 0.2), -0.6, 1.0 }, u (0.06, 0.16), {}, 1 },
    };
    std::vector<DemoSession::Mic> mics;
    for (const auto& c : close)
    {
        const Point at = offset (drums[(size_t) c.drum].at, c.direction, c.metres);
        auto m = DemoSession::closeMic (c.name, c.drum, drums, minus (at, drums[(size_t) c.drum].at), 0.0, c.shade, room, pattern());
        m.polarity = c.polarity;
        mics.push_back (std::move (m));
    }

    // A coincident pair above the snare and the hats, leaning to the hats.
    const Point oh { (drums[snare].at.x + drums[hiHat].at.x) / 2.0 + u (-0.1, 0.25),
                     (drums[snare].at.y + drums[hiHat].at.y) / 2.0 + u (-0.1, 0.2), u (1.55, 1.95) };
    DemoSession::Mic overheads;
    overheads.name = "Overheads";
    overheads.capsules.push_back (DemoSession::capsuleAt ("L", oh, { -0.5, 0.0, -0.85 }, false, drums, {}, room));
    overheads.capsules.push_back (DemoSession::capsuleAt ("R", oh, { 0.5, 0.0, -0.85 }, false, drums, {}, room));
    mics.push_back (std::move (overheads));

    DemoSession::Mic roomMic;
    roomMic.name = "Room";
    const Point ra { juce::jlimit (0.4, room.width - 0.4, x0 + u (-1.0, 1.5)), juce::jlimit (0.4, room.depth - 0.4, y0 + u (2.0, 3.5)),
                     u (1.2, std::min (2.2, room.height - 0.4)) };
    roomMic.capsules.push_back (DemoSession::capsuleAt ("", ra, {}, true, drums, {}, room));

    // Converter latencies: the room's input, and one close microphone's. Drawn with or
    // without the room, so that everything else of the seed stays the same.
    if (rng.nextDouble() < 0.6)
        roomMic.latencySamples = (double) rng.nextInt ({ 16, 65 });
    if (o.room)
        mics.push_back (std::move (roomMic));
    if (rng.nextDouble() < 0.7)
        mics[(size_t) (rng.nextBool() ? 1 : 5)].latencySamples = (double) rng.nextInt ({ 6, 41 });

    // The groove: eighths on the hats over kick and snare, a tom fill closing every
    // fourth bar, a crash opening the next one.
    static constexpr double kLengths[] = { 12.0, 20.0, 16.0, 24.0, 12.0, 30.0, 20.0, 16.0, 24.0, 12.0, 20.0, 30.0 };
    const double seconds = o.seconds > 0.0 ? o.seconds : kLengths[(o.seed + std::size (kLengths) - 1) % std::size (kLengths)];
    const double tempo = u (84.0, 150.0);
    const double eighth = 60.0 / tempo / 2.0;
    const auto length = (size_t) std::llround (seconds * kRate);
    std::vector<std::vector<float>> sounds (drumCount, std::vector<float> (length, 0.0f));
    // Each hit a little off the grid and at its own velocity, drawn in a fixed order.
    const auto hit = [&] (int drum, const Layers& from, double eighths, double lo, double hi, size_t maxLength = SIZE_MAX) {
        const double t = 0.1 + eighths * eighth + u (-0.002, 0.002);
        const double v = u (lo, hi);
        const double g = u (0.9, 1.1);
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
            const double r = rng.nextDouble();
            if (e == 0 || e == 4 || (e == 5 && r < 0.35) || (e == 3 && r < 0.15) || (e == 7 && ! fill && r > 0.8))
                hit (kick, layers[kick], n, 0.6, 1.0);
            if (e == 2 || e == 6)
                hit (snare, layers[snare], n, 0.7, 1.0);
            else if (! fill && rng.nextDouble() < 0.08)
                hit (snare, layers[snare], n, 0.0, 0.25); // a ghost note
            if (! (fill && e >= 4))
            {
                if (e == 7 && rng.nextDouble() < 0.3) // open, choked by the next hat
                    hit (hiHat, openHat, n, 0.5, 0.9, (size_t) ((eighth + 0.01) * kRate));
                else if (e % 2 == 0)
                    hit (hiHat, layers[hiHat], n, 0.7, 1.0);
                else
                    hit (hiHat, layers[hiHat], n, 0.4, 0.7);
            }
            if (fill && e >= 4)
            {
                hit (tom, layers[tom], n, 0.6, 1.0);
                if (rng.nextDouble() < 0.5)
                    hit (tom, layers[tom], n + 0.5, 0.5, 0.9);
            }
            if (phrase == 0 && e == 0)
                hit (crash, layers[crash], n, 0.6, 1.0);
        }
    }

    // The seed's track order; neutral names follow it, as a recorder numbers its inputs.
    std::vector<size_t> order (mics.size());
    std::iota (order.begin(), order.end(), (size_t) 0);
    for (size_t k = order.size() - 1; k > 0; --k)
        std::swap (order[k], order[(size_t) rng.nextInt ((int) k + 1)]);
    std::vector<DemoSession::Mic> lineUp;
    for (const auto k : order)
    {
        lineUp.push_back (mics[k]);
        if (o.naming == Naming::neutral)
            lineUp.back().name = "Audio " + juce::String ((int) lineUp.size());
    }

    out = {};
    out.seed = o.seed;
    out.seconds = seconds;
    out.lineUp = std::move (lineUp);
    out.drums = std::move (drums);
    out.sounds = std::move (sounds);
    out.room = room;
    out.tempoBpm = std::round (tempo * 10.0) / 10.0;
    out.noiseDb = std::round (u (-72.0, -60.0));
    out.name = "kit";
    out.description = juce::String ("hydrogen drum kit '") + set.folder + "'";
    return true;
}
} // namespace kplat::host
