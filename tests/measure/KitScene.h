#pragma once

#include "base/Fft.h"

#include <cmath>
#include <complex>
#include <random>
#include <vector>

namespace ksmtest
{
/** A drum kit in a room, rendered for a set of microphones: every source is heard
    by every microphone over its direct path and its floor and wall reflections (image
    sources), each with its own 1/d level and fractional delay, plus, where asked, the
    room's diffuse tail of its own; every microphone adds its own noise. The length is
    a power of two: the paths are applied exactly through the spectrum, circularly
    (what a delay pushes past the end comes in at the start). */
struct KitScene
{
    struct Point
    {
        double x = 0.0, y = 0.0, z = 0.0;
    };

    struct Source
    {
        std::vector<float> dry;
        Point at;
    };

    struct Mic
    {
        Point at;
        /** Gain per source, indexed like the sources (1 when absent): directivity
            or a drum shell that shields the capsule. */
        std::vector<double> pickup;
        double noiseRms = 1e-3;
        unsigned noiseSeed = 1;
        /** Level of the room's diffuse sound at this microphone (0: none). */
        double diffuse = 0.0;
    };

    static constexpr double kSpeedOfSound = 343.0;

    double fs = 48000.0;
    size_t length = size_t { 1 } << 19;
    /** Walls at y = wallY (behind the kit) and x = sideX; the floor at z = 0. */
    double wallY = -2.5, sideX = 3.0;
    std::vector<Source> sources;
    std::vector<Mic> mics;

    /** Delay of a path from source to mic in samples. */
    double delaySamples (const Point& s, const Point& m) const { return distance (s, m) / kSpeedOfSound * fs; }

    static double distance (const Point& p, const Point& q)
    {
        const double dx = p.x - q.x, dy = p.y - q.y, dz = p.z - q.z;
        return std::sqrt (dx * dx + dy * dy + dz * dz);
    }

    /** One signal per microphone. */
    std::vector<std::vector<float>> render() const
    {
        const size_t L = length;
        std::vector<std::vector<std::complex<double>>> spectra;
        std::vector<std::complex<double>> all (L);
        for (const auto& s : sources)
        {
            std::vector<std::complex<double>> x (L);
            for (size_t i = 0; i < L && i < s.dry.size(); ++i)
                x[i] = { s.dry[i], 0.0 };
            ksm::fft (x, false);
            for (size_t k = 0; k < L; ++k)
                all[k] += x[k];
            spectra.push_back (std::move (x));
        }

        std::vector<std::vector<float>> out;
        for (const auto& m : mics)
        {
            std::vector<std::complex<double>> y (L);
            for (size_t si = 0; si < sources.size(); ++si)
            {
                const Point s = sources[si].at;
                const double pick = si < m.pickup.size() ? m.pickup[si] : 1.0;
                const Point images[] = { s, { s.x, s.y, -s.z }, { s.x, 2.0 * wallY - s.y, s.z }, { 2.0 * sideX - s.x, s.y, s.z } };
                const double losses[] = { 1.0, 0.5, 0.4, 0.3 };
                for (size_t p = 0; p < 4; ++p)
                {
                    const double d = std::max (distance (images[p], m.at), 0.05);
                    addDelayed (y, spectra[si], pick * losses[p] / d, d / kSpeedOfSound * fs);
                }
            }
            if (m.diffuse > 0.0)
            {
                // The room's late sound: every source through a decaying noise tail
                // of this microphone's own.
                std::mt19937 rng (m.noiseSeed * 7919u + 1u);
                std::normal_distribution<double> g (0.0, 1.0);
                std::vector<std::complex<double>> h (L);
                const double tau = tailSeconds / 6.9 * fs;
                const auto start = static_cast<size_t> (0.01 * fs);
                for (size_t i = start; i < L && i < start + static_cast<size_t> (8.0 * tau); ++i)
                    h[i] = { m.diffuse * g (rng) * std::exp (-static_cast<double> (i - start) / tau) / std::sqrt (tau), 0.0 };
                ksm::fft (h, false);
                for (size_t k = 0; k <= L / 2; ++k)
                    y[k] += h[k] * all[k];
            }
            y[L / 2] = { y[L / 2].real(), 0.0 };
            for (size_t k = 1; k < L / 2; ++k)
                y[L - k] = std::conj (y[k]);
            ksm::fft (y, true);

            std::mt19937 rng (m.noiseSeed);
            std::normal_distribution<double> noise (0.0, m.noiseRms);
            std::vector<float> v (L);
            for (size_t i = 0; i < L; ++i)
                v[i] = static_cast<float> (y[i].real() + noise (rng));
            out.push_back (std::move (v));
        }
        return out;
    }

    /** Length of the diffuse tail (60 dB), seconds. */
    double tailSeconds = 0.6;

private:
    /** y += g·x delayed by tau samples, bins 0..L/2. */
    void addDelayed (std::vector<std::complex<double>>& y, const std::vector<std::complex<double>>& x, double g,
                     double tau) const
    {
        const size_t L = length;
        const double step = -2.0 * M_PI * tau / static_cast<double> (L);
        std::complex<double> w (1.0, 0.0);
        const std::complex<double> dw (std::cos (step), std::sin (step));
        for (size_t k = 0; k <= L / 2; ++k)
        {
            if (k % 1024 == 0) // keep the phasor exact
                w = { std::cos (step * static_cast<double> (k)), std::sin (step * static_cast<double> (k)) };
            y[k] += g * x[k] * w;
            w *= dw;
        }
    }
};

/** Dry drum voices: each hit pattern is a list of hit times (samples) with velocities. */
namespace kit
{
    /** A shape gives the sample at t seconds after the hit; `memory` starts at 0 for each hit. */
    using Shape = double (*) (double t, std::mt19937& rng, double& memory);

    inline std::vector<float> voice (size_t n, double fs, const std::vector<size_t>& hits, unsigned seed, Shape shape)
    {
        std::vector<float> x (n, 0.0f);
        std::mt19937 rng (seed);
        std::uniform_real_distribution<double> vel (0.7, 1.0);
        for (size_t at : hits)
        {
            const double v = vel (rng);
            double memory = 0.0;
            for (size_t i = 0; i < static_cast<size_t> (0.5 * fs) && at + i < n; ++i)
                x[at + i] += static_cast<float> (v * shape (static_cast<double> (i) / fs, rng, memory));
        }
        return x;
    }

    /** A body falling from 90 to 50 Hz with its second harmonic, and a beater click. */
    inline double kick (double t, std::mt19937& rng, double&)
    {
        std::uniform_real_distribution<double> u (-1.0, 1.0);
        const double phase = 2.0 * M_PI * (50.0 * t + 40.0 * 0.04 * (1.0 - std::exp (-t / 0.04)));
        const double body = (std::sin (phase) + 0.35 * std::sin (2.0 * phase)) * std::exp (-t / 0.2);
        const double click = u (rng) * std::exp (-t / 0.002) * 0.5;
        return body + click;
    }

    /** A 180 Hz shell tone under a noise burst. */
    inline double snare (double t, std::mt19937& rng, double&)
    {
        std::uniform_real_distribution<double> u (-1.0, 1.0);
        return u (rng) * std::exp (-t / 0.08) * 0.5 + std::sin (2.0 * M_PI * 180.0 * t) * std::exp (-t / 0.1) * 0.5;
    }

    /** A tom falling from 125 to 105 Hz, with a short attack noise. */
    inline double tom (double t, std::mt19937& rng, double&)
    {
        std::uniform_real_distribution<double> u (-1.0, 1.0);
        return std::sin (2.0 * M_PI * (105.0 * t + 20.0 * 0.08 * (1.0 - std::exp (-t / 0.08)))) * std::exp (-t / 0.3) * 0.8
               + u (rng) * std::exp (-t / 0.01) * 0.2;
    }

    /** Bright, short noise. */
    inline double hat (double t, std::mt19937& rng, double& previous)
    {
        std::uniform_real_distribution<double> u (-1.0, 1.0);
        const double w = u (rng);
        const double bright = w - previous;
        previous = w;
        return t < 0.1 ? bright * std::exp (-t / 0.02) * 0.25 : 0.0;
    }

    /** Hit times on a sixteenth grid at `bpm`: the steps of a bar where a voice plays. */
    inline std::vector<size_t> pattern (size_t n, double fs, double bpm, std::vector<int> steps, double jitterMs,
                                        unsigned seed)
    {
        std::vector<size_t> hits;
        std::mt19937 rng (seed);
        std::uniform_real_distribution<double> j (-jitterMs, jitterMs);
        const double step = 60.0 / bpm / 4.0 * fs;
        for (int s = 0;; ++s)
        {
            const double at = (s + 0.5) * step + j (rng) * 0.001 * fs;
            if (at >= static_cast<double> (n))
                break;
            for (int want : steps)
                if (s % 16 == want)
                    hits.push_back (static_cast<size_t> (std::max (at, 0.0)));
        }
        return hits;
    }

    /** Kick, snare, a tom and the hi-hat at their places in the kit, one bar of
        sixteenths at 100 bpm played with a little jitter, n samples long. */
    inline KitScene drumKit (size_t n, double fs = 48000.0)
    {
        KitScene sc;
        sc.fs = fs;
        sc.length = n;
        sc.sources.push_back ({ voice (n, fs, pattern (n, fs, 100, { 0, 8, 10 }, 3, 1), 11, kick), { 0.0, 0.0, 0.35 } });
        sc.sources.push_back ({ voice (n, fs, pattern (n, fs, 100, { 4, 12 }, 3, 2), 12, snare), { 0.45, 0.25, 0.65 } });
        sc.sources.push_back ({ voice (n, fs, pattern (n, fs, 100, { 14, 15 }, 3, 3), 13, tom), { -0.35, 0.3, 0.75 } });
        sc.sources.push_back ({ voice (n, fs, pattern (n, fs, 100, { 0, 2, 4, 6, 8, 10, 12, 14 }, 3, 4), 14, hat),
                                { 0.7, 0.35, 1.0 } });
        return sc;
    }

    /** A coincident Mid/Side pair at `at` facing the kit (towards -y): a cardioid M
        and a figure-of-eight S whose positive lobe points to +x. Both hear the room. */
    inline void addMidSide (KitScene& sc, KitScene::Point at, double diffuse, unsigned seed)
    {
        KitScene::Mic M { at, {}, 2e-4, seed, diffuse }, S { at, {}, 2e-4, seed + 1, 0.7 * diffuse };
        for (const auto& s : sc.sources)
        {
            const double th = std::atan2 (s.at.x - at.x, at.y - s.at.y); // 0: straight ahead
            M.pickup.push_back (0.5 + 0.5 * std::cos (th));
            S.pickup.push_back (std::sin (th));
        }
        sc.mics.push_back (M);
        sc.mics.push_back (S);
    }
} // namespace kit
} // namespace ksmtest
