#pragma once

#include "base/Fft.h"

#include <cmath>
#include <complex>
#include <random>
#include <vector>

namespace ksmtest
{
/** Deterministic white noise in [-amp, amp]. */
inline std::vector<float> whiteNoise (size_t n, unsigned seed, float amp = 0.5f)
{
    std::mt19937 rng (seed);
    std::uniform_real_distribution<float> u (-amp, amp);
    std::vector<float> x (n);
    for (auto& v : x)
        v = u (rng);
    return x;
}

/** x circularly delayed by a fractional number of samples (exact band-limited
    delay through the spectrum); x.size() must be a power of two. */
inline std::vector<float> circularDelay (const std::vector<float>& x, double delay)
{
    const size_t n = x.size();
    std::vector<std::complex<double>> s (n);
    for (size_t i = 0; i < n; ++i)
        s[i] = { x[i], 0.0 };
    ksm::fft (s, false);
    for (size_t k = 0; k < n; ++k)
    {
        const double kk = k <= n / 2 ? static_cast<double> (k) : static_cast<double> (k) - static_cast<double> (n);
        const double th = -2.0 * M_PI * kk * delay / static_cast<double> (n);
        s[k] *= std::complex<double> (std::cos (th), std::sin (th));
    }
    s[n / 2] = { s[n / 2].real(), 0.0 };
    ksm::fft (s, true);
    std::vector<float> y (n);
    for (size_t i = 0; i < n; ++i)
        y[i] = static_cast<float> (s[i].real());
    return y;
}

/** x delayed by a whole number of samples (zeros shifted in; negative moves earlier). */
inline std::vector<float> shifted (const std::vector<float>& x, long delay)
{
    std::vector<float> y (x.size(), 0.0f);
    for (long i = 0; i < static_cast<long> (x.size()); ++i)
    {
        const long j = i - delay;
        if (j >= 0 && j < static_cast<long> (x.size()))
            y[static_cast<size_t> (i)] = x[static_cast<size_t> (j)];
    }
    return y;
}

inline std::vector<float> scaled (std::vector<float> x, float g)
{
    for (auto& v : x)
        v *= g;
    return x;
}

/** Decaying noise bursts ("drum hits") every `period` samples on a quiet noise floor. */
inline std::vector<float> drumHits (size_t n, double fs, size_t period, unsigned seed, float floorAmp = 0.001f)
{
    std::mt19937 rng (seed);
    std::uniform_real_distribution<float> u (-1.0f, 1.0f);
    std::vector<float> x (n);
    const double tau = 0.03 * fs;
    for (size_t i = 0; i < n; ++i)
    {
        const size_t phase = i % period;
        const float env = static_cast<float> (std::exp (-static_cast<double> (phase) / tau));
        x[i] = u (rng) * (0.8f * env + floorAmp);
    }
    return x;
}

/** A sine at f Hz. */
inline std::vector<float> sine (size_t n, double fs, double f, float amp = 0.5f, double phase = 0.0)
{
    std::vector<float> x (n);
    for (size_t i = 0; i < n; ++i)
        x[i] = amp * static_cast<float> (std::sin (2.0 * M_PI * f * static_cast<double> (i) / fs + phase));
    return x;
}

inline std::vector<float> mixed (const std::vector<float>& a, const std::vector<float>& b, float gb = 1.0f)
{
    std::vector<float> y (a.size());
    for (size_t i = 0; i < a.size(); ++i)
        y[i] = a[i] + gb * b[i];
    return y;
}
} // namespace ksmtest

namespace ksmtest
{
/** x through a circular zero-phase filter whose gain is +1 or -1 at random in
    every band of `bandHz`: coherent with x bin by bin, but without a clear lag. */
inline std::vector<float> randomSignBands (const std::vector<float>& x, double fs, double bandHz, unsigned seed)
{
    const size_t n = x.size();
    std::mt19937 rng (seed);
    std::vector<std::complex<double>> s (n);
    for (size_t i = 0; i < n; ++i)
        s[i] = { x[i], 0.0 };
    ksm::fft (s, false);
    double sign = 1.0, nextEdge = 0.0;
    for (size_t k = 1; k < n / 2; ++k)
    {
        const double f = static_cast<double> (k) * fs / static_cast<double> (n);
        if (f >= nextEdge)
        {
            sign = (rng() & 1u) != 0 ? 1.0 : -1.0;
            nextEdge += bandHz;
        }
        s[k] *= sign;
        s[n - k] = std::conj (s[k]);
    }
    ksm::fft (s, true);
    std::vector<float> y (n);
    for (size_t i = 0; i < n; ++i)
        y[i] = static_cast<float> (s[i].real());
    return y;
}
} // namespace ksmtest

namespace ksmtest
{
/** Noise holding only [loHz, hiHz], scaled to the given RMS (n samples). */
inline std::vector<float> bandNoise (size_t n, double fs, double loHz, double hiHz, unsigned seed, double rms)
{
    size_t L = 1;
    while (L < n)
        L <<= 1;
    const auto white = whiteNoise (L, seed);
    std::vector<std::complex<double>> s (L);
    for (size_t i = 0; i < L; ++i)
        s[i] = { white[i], 0.0 };
    ksm::fft (s, false);
    for (size_t k = 0; k < L; ++k)
    {
        const size_t kk = k <= L / 2 ? k : L - k;
        const double f = static_cast<double> (kk) * fs / static_cast<double> (L);
        if (f < loHz || f > hiHz)
            s[k] = {};
    }
    ksm::fft (s, true);
    double p = 0.0;
    for (size_t i = 0; i < n; ++i)
        p += s[i].real() * s[i].real();
    const double g = p > 0.0 ? rms / std::sqrt (p / static_cast<double> (n)) : 0.0;
    std::vector<float> y (n);
    for (size_t i = 0; i < n; ++i)
        y[i] = static_cast<float> (g * s[i].real());
    return y;
}

/** Band noise in bursts `burst` samples long every `period` from `first`, each decaying by e^-decay
    over its length (n samples, RMS 0.3 before the bursts). */
inline std::vector<float> noiseBursts (size_t n, double fs, double loHz, double hiHz, size_t period, size_t first, size_t burst,
                                       unsigned seed, double decay)
{
    auto x = bandNoise (n, fs, loHz, hiHz, seed, 0.3);
    for (size_t i = 0; i < x.size(); ++i)
    {
        const size_t at = (i + period - first % period) % period;
        const double fade = at < burst ? std::exp (-decay * static_cast<double> (at) / static_cast<double> (burst)) : 0.0;
        x[i] = static_cast<float> (x[i] * fade);
    }
    return x;
}
} // namespace ksmtest
