#pragma once

// A recording like a real one of two microphones, built in code; shared by the
// live insert's tests and its benchmark.

#include <cmath>
#include <random>
#include <vector>

namespace ksmtest
{
/** Two microphones of one room: A close to a drum, B a capsule farther off
    that hears the drum `delayB` samples later, both hearing a second, quieter
    source (a bass line) at other distances, each with its own reflections
    and noise; B is wired with polarity `polarityB`. */
struct TwoMics
{
    std::vector<float> a, b;
};

inline TwoMics twoMics (double seconds, int delayB, int polarityB, unsigned seed)
{
    const double fs = 48000.0;
    const auto n = (size_t) (seconds * fs);
    const size_t pad = 2048;
    std::mt19937 rng (seed);
    std::uniform_real_distribution<float> u (-1.0f, 1.0f);

    // Drum: decaying noise hits at irregular times; bass: a wandering tone.
    std::vector<float> drum (n + pad, 0.0f), bass (n + pad, 0.0f);
    for (size_t at = pad; at < n + pad;)
    {
        const float level = 0.4f + 0.5f * std::abs (u (rng));
        for (size_t i = 0; i < 9000 && at + i < n + pad; ++i)
            drum[at + i] += level * u (rng) * (float) std::exp (-(double) i / 1400.0);
        at += 9000 + (size_t) (std::abs (u (rng)) * 14000.0f);
    }
    double phase = 0.0;
    for (size_t i = 0; i < n + pad; ++i)
    {
        const double f = 70.0 + 30.0 * std::sin (2.0 * M_PI * 0.13 * (double) i / fs);
        phase += 2.0 * M_PI * f / fs;
        bass[i] = (float) (0.5 * std::sin (phase) + 0.2 * std::sin (3.0 * phase));
    }

    auto path = [&] (const std::vector<float>& s, size_t i, size_t delay) { return s[pad + i - delay]; };
    TwoMics m;
    m.a.resize (n);
    m.b.resize (n);
    std::normal_distribution<float> hiss (0.0f, 0.003f);
    for (size_t i = 0; i < n; ++i)
    {
        const auto d = (size_t) delayB;
        m.a[i] = path (drum, i, 0) + 0.35f * path (drum, i, 173) + 0.12f * path (bass, i, 61)
                 + 0.05f * path (bass, i, 61 + 240) + hiss (rng);
        m.b[i] = (float) polarityB * (0.7f * path (drum, i, d) + 0.3f * path (drum, i, d + 311) + 0.15f * path (bass, i, 15)
                                      + 0.06f * path (bass, i, 15 + 190))
                 + hiss (rng);
    }
    return m;
}
} // namespace ksmtest
