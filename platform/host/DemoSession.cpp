#include "platform/host/DemoSession.h"

#include "platform/host/AudioFiles.h"
#include "platform/host/SincDelay.h"

#include <cmath>

namespace kplat::host
{
namespace
{
    constexpr double kTwoPi = juce::MathConstants<double>::twoPi;

    void addKick (float* out, int length, int at, float velocity, juce::Random& rng)
    {
        // A sine that falls from 55 to 45 Hz while it decays, plus a short click.
        const double sr = DemoSession::kSampleRate;
        const int len = (int) (0.55 * sr);
        double phase = 0.0;
        for (int i = 0; i < len && at + i < length; ++i)
        {
            const double t = i / sr;
            const double freq = 45.0 + 10.0 * std::exp (-t / 0.06);
            phase += kTwoPi * freq / sr;
            const double body = std::sin (phase) * std::exp (-t / 0.22);
            const double click = t < 0.004 ? (rng.nextDouble() * 2.0 - 1.0) * std::exp (-t / 0.0008) * 0.6 : 0.0;
            out[at + i] += (float) ((body + click) * velocity);
        }
    }

    void addSnare (float* out, int length, int at, float velocity, juce::Random& rng)
    {
        // Noise plus a 180 Hz shell tone.
        const double sr = DemoSession::kSampleRate;
        const int len = (int) (0.35 * sr);
        for (int i = 0; i < len && at + i < length; ++i)
        {
            const double t = i / sr;
            const double noise = (rng.nextDouble() * 2.0 - 1.0) * std::exp (-t / 0.07) * 0.55;
            const double tone = std::sin (kTwoPi * 180.0 * t) * std::exp (-t / 0.09) * 0.6;
            out[at + i] += (float) ((noise + tone) * velocity);
        }
    }

    void addHat (float* out, int length, int at, float velocity, juce::Random& rng)
    {
        // Differentiated noise: bright, short.
        const double sr = DemoSession::kSampleRate;
        const int len = (int) (0.08 * sr);
        double previous = 0.0;
        for (int i = 0; i < len && at + i < length; ++i)
        {
            const double t = i / sr;
            const double white = rng.nextDouble() * 2.0 - 1.0;
            const double bright = white - previous;
            previous = white;
            out[at + i] += (float) (bright * std::exp (-t / 0.018) * 0.18 * velocity);
        }
    }

    DemoSession::Capsule capsule (const juce::String& side, double distance)
    {
        DemoSession::Capsule c;
        c.side = side;
        c.distance = distance;

        const double h2 = 2.0 * DemoSession::kSourceHeight;
        const double lengths[3] = { distance, std::sqrt (distance * distance + h2 * h2),
                                    distance + 2.0 * DemoSession::kWallBehind };
        const double losses[3] = { 1.0, 0.5, 0.35 }; // direct, floor, back wall
        for (int i = 0; i < 3; ++i)
        {
            DemoSession::Path p;
            p.metres = lengths[i];
            p.gain = losses[i] * DemoSession::kSourceLevel / lengths[i];
            p.delaySamples = lengths[i] / DemoSession::kSpeedOfSound * DemoSession::kSampleRate;
            c.paths.push_back (p);
        }
        return c;
    }

    double round3 (double v) { return std::round (v * 1000.0) / 1000.0; }
} // namespace

std::vector<DemoSession::Mic> DemoSession::layout()
{
    std::vector<Mic> mics;
    mics.push_back ({ "Close", 1, { capsule ("", 0.30) } });
    mics.push_back ({ "Mid", 1, { capsule ("", 1.25) } });
    mics.push_back ({ "Overhead", 1, { capsule ("L", 1.80), capsule ("R", 2.05) } });
    mics.push_back ({ "Room", -1, { capsule ("", 4.10) } });
    return mics;
}

DemoSession::DemoSession (const Options& options) : opts (options)
{
    opts.mics = juce::jlimit (1, 4, opts.mics);
    if (! std::isfinite (opts.seconds))
        opts.seconds = 8.0;
    opts.seconds = juce::jlimit (1.0, 600.0, opts.seconds);
    length = (int) std::llround (opts.seconds * kSampleRate);

    micList = layout();
    micList.resize ((size_t) opts.mics);

    // The pattern: one bar of sixteenths at 100 bpm, repeated, with velocities
    // that vary from hit to hit so that no two bars are the same.
    dry.setSize (1, length);
    dry.clear();
    float* out = dry.getWritePointer (0);
    juce::Random rng ((juce::int64) opts.seed * 7919 + 17);
    const double step = 60.0 / kTempoBpm / 4.0;
    const double start = 0.1;
    for (int n = 0;; ++n)
    {
        const int at = (int) std::llround ((start + n * step) * kSampleRate);
        if (at >= length)
            break;
        const int s = n % 16;
        auto vel = [&rng] (double base) { return (float) (base * (0.8 + 0.4 * rng.nextDouble())); };
        if (s == 0 || s == 8 || s == 10 || (s == 15 && rng.nextDouble() < 0.3))
            addKick (out, length, at, vel (0.9), rng);
        if (s == 4 || s == 12)
            addSnare (out, length, at, vel (0.8), rng);
        else if (rng.nextDouble() < 0.12)
            addSnare (out, length, at, vel (0.15), rng); // ghost note
        if (s % 2 == 0)
            addHat (out, length, at, vel (s % 4 == 0 ? 0.9 : 0.6), rng);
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

    const double noiseRms = std::pow (10.0, kNoiseDb / 20.0);
    const double uniformScale = noiseRms * std::sqrt (3.0); // uniform in [-a, a] has RMS a/sqrt(3)
    for (int ch = 0; ch < buffer.getNumChannels(); ++ch)
    {
        float* dst = buffer.getWritePointer (ch);
        for (const Path& p : mic.capsules[(size_t) ch].paths)
            SincDelay::addDelayed (dry.getReadPointer (0), length, dst, length, p.delaySamples,
                                   (float) (p.gain * mic.polarity));

        juce::Random noise ((juce::int64) opts.seed * 104729 + (juce::int64) micIndex * 31 + ch);
        for (int i = 0; i < length; ++i)
            dst[i] += (float) ((noise.nextDouble() * 2.0 - 1.0) * uniformScale);
    }
    return buffer;
}

juce::var DemoSession::truth() const
{
    auto* root = new juce::DynamicObject();
    root->setProperty ("tool", "kestrane-host demo");
    root->setProperty ("sampleRate", kSampleRate);
    root->setProperty ("seconds", opts.seconds);
    root->setProperty ("seed", (int) opts.seed);
    root->setProperty ("tempoBpm", kTempoBpm);
    root->setProperty ("speedOfSound", kSpeedOfSound);
    root->setProperty ("noiseDb", kNoiseDb);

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
        mo->setProperty ("delaySamples", round3 (m.delaySamples()));

        juce::Array<juce::var> caps;
        for (const Capsule& c : m.capsules)
        {
            auto* co = new juce::DynamicObject();
            co->setProperty ("side", c.side);
            co->setProperty ("distanceMetres", c.distance);
            co->setProperty ("delaySamples", round3 (c.paths.front().delaySamples));
            co->setProperty ("gain", c.paths.front().gain);
            juce::Array<juce::var> refl;
            for (size_t k = 1; k < c.paths.size(); ++k)
            {
                auto* ro = new juce::DynamicObject();
                ro->setProperty ("metres", c.paths[k].metres);
                ro->setProperty ("delaySamples", round3 (c.paths[k].delaySamples));
                ro->setProperty ("gain", c.paths[k].gain);
                refl.add (juce::var (ro));
            }
            co->setProperty ("reflections", refl);
            caps.add (juce::var (co));
        }
        mo->setProperty ("capsules", caps);
        if (m.capsules.size() == 2)
            mo->setProperty ("lrShiftSamples",
                             round3 (m.capsules[1].paths.front().delaySamples - m.capsules[0].paths.front().delaySamples));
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

    for (size_t i = 0; i < micList.size(); ++i)
    {
        const juce::File f = folder.getChildFile (micList[i].fileName());
        if (! AudioFiles::writeWav (f, render (i), kSampleRate, false, error))
            return false;
        written.add (f.getFullPathName());
    }

    const juce::File truthFile = folder.getChildFile ("demo-truth.json");
    if (! truthFile.replaceWithText (juce::JSON::toString (truth()) + "\n"))
    {
        error = "cannot write '" + truthFile.getFullPathName() + "'";
        return false;
    }
    written.add (truthFile.getFullPathName());
    return true;
}
} // namespace kplat::host
