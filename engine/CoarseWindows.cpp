/*
 * Keeps each read window's mono samples under its key and, as far as a byte budget allows, the
 * lower half of its hop spectra. put decides once, when a window is stored, whether its spectra
 * stay. lookup then either copies the kept bins into the caller's list or transforms the samples
 * again.
 */
#include "engine/CoarseWindows.h"

#include "base/Fft.h"

#include <cmath>

namespace ksm
{
namespace
{
    const std::vector<double>& hann()
    {
        static const std::vector<double> w = []
        {
            std::vector<double> v ((size_t) CoarseWindows::kFrame);
            // Dividing by kFrame, not kFrame - 1, makes the window periodic, so two windows half a
            // frame apart add up to 1.
            for (int n = 0; n < CoarseWindows::kFrame; ++n)
                v[(size_t) n] = 0.5 - 0.5 * std::cos (2.0 * M_PI * n / (double) CoarseWindows::kFrame);
            return v;
        }();
        return w;
    }
} // namespace

CoarseWindows::CoarseWindows (size_t hopBudgetBytes) : budget (hopBudgetBytes) {}

std::vector<HopSpec> CoarseWindows::hopsOf (const std::vector<float>& samples)
{
    std::vector<HopSpec> hops;
    const auto& w = hann();
    // Adding kFrame to f, rather than subtracting it from the size, avoids an unsigned wrap on
    // short input. 8191 samples give no hop, 12288 give two, and a tail that fills no frame is
    // dropped.
    for (size_t f = 0; f + (size_t) kFrame <= samples.size(); f += (size_t) kHop)
    {
        HopSpec h;
        h.spectrum.assign ((size_t) kTransform, {});
        for (size_t i = 0; i < (size_t) kFrame; ++i)
        {
            const double x = samples[f + i];
            h.energy += x * x;
            h.spectrum[i] = { x * w[i], 0.0 };
        }
        fft (h.spectrum, false);
        hops.push_back (std::move (h));
    }
    return hops;
}

size_t CoarseWindows::bytesOf (const std::vector<HalfHop>& hops) noexcept
{
    size_t n = 0;
    for (const auto& h : hops)
        n += sizeof (HalfHop) + h.bins.size() * sizeof (std::complex<double>);
    return n;
}

void CoarseWindows::put (const Key& key, std::vector<float> samples)
{
    if (const auto old = windows.find (key); old != windows.end())
    {
        // The replaced window's bytes are given back before the budget test, or they would count
        // against its successor.
        held -= bytesOf (old->second.hops);
        windows.erase (old);
    }

    Window win;
    // Matches the loop in hopsOf, so the cost is known before any transform: 20480 samples give
    // 12288 / 4096 + 1 = 4 frames.
    const size_t frames = samples.size() >= (size_t) kFrame ? (samples.size() - (size_t) kFrame) / (size_t) kHop + 1 : 0;
    const size_t cost = frames * (sizeof (HalfHop) + ((size_t) kFrame + 1) * sizeof (std::complex<double>));
    if (held + cost <= budget)
    {
        for (auto& h : hopsOf (samples))
        {
            HalfHop half;
            half.energy = h.energy;
            half.bins.assign (h.spectrum.begin(), h.spectrum.begin() + kFrame + 1);
            win.hops.push_back (std::move (half));
        }
        win.hopsKept = true;
        held += bytesOf (win.hops);
        peak = juce::jmax (peak, held);
    }
    win.samples = std::move (samples);
    windows[key] = std::move (win);
}

const std::vector<float>* CoarseWindows::lookup (const Key& key, std::vector<HopSpec>& hops) const
{
    const auto it = windows.find (key);
    if (it == windows.end())
    {
        hops.clear();
        return nullptr;
    }
    const auto& win = it->second;
    if (! win.hopsKept)
    {
        hops = hopsOf (win.samples);
        return &win.samples;
    }

    hops.resize (win.hops.size());
    for (size_t i = 0; i < win.hops.size(); ++i)
    {
        const auto& half = win.hops[i];
        auto& h = hops[i];
        h.energy = half.energy;
        // A list of the right length is not cleared, so bins above kFrame may still hold values
        // from an earlier lookup.
        if (h.spectrum.size() != (size_t) kTransform)
            h.spectrum.resize ((size_t) kTransform);
        std::copy (half.bins.begin(), half.bins.end(), h.spectrum.begin());
    }
    return &win.samples;
}

SpecAccum CoarseWindows::reversed (const SpecAccum& ab)
{
    SpecAccum ba (ab);
    std::swap (ba.saa, ba.sbb);
    for (auto& x : ba.sab)
        x = std::conj (x);
    return ba;
}
} // namespace ksm
