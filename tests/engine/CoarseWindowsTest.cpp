// The windows the coarse pass keeps per object: hop spectra of the right form,
// half of each spectrum kept within a byte budget, and the same results from
// kept spectra as from spectra transformed again.
#include "engine/CoarseWindows.h"

#include <gtest/gtest.h>

#include <cmath>
#include <complex>

namespace
{
using ksm::CoarseWindows;

// The sine makes `bin` cycles per kTransform samples, so with a whole `bin` its peak falls on that
// index of the spectrum. The noise stays within 0.025 of zero, and a repeated seed gives the same
// samples again, which lets two stores be fed equal windows.
std::vector<float> tone (int n, double bin, juce::uint32 seed)
{
    juce::Random rng ((juce::int64) seed);
    std::vector<float> x ((size_t) n);
    for (int i = 0; i < n; ++i)
        x[(size_t) i] = (float) (0.5 * std::sin (2.0 * M_PI * bin * i / CoarseWindows::kTransform) + 0.05 * (rng.nextFloat() - 0.5f));
    return x;
}

TEST (CoarseWindows, HopsOfAOneSecondWindow)
{
    const auto x = tone (48000, 1000.0, 1);
    const auto hops = CoarseWindows::hopsOf (x);
    // Frames are 8192 samples long: the tenth starts at 36864 and ends at 45056, while an eleventh
    // would need 49152 of the 48000 samples.
    ASSERT_EQ (hops.size(), 10u) << "frames at 0, 4096, ... while they fit";
    for (size_t h = 0; h < hops.size(); ++h)
    {
        ASSERT_EQ (hops[h].spectrum.size(), 16384u);
        double energy = 0.0;
        for (size_t i = 0; i < 8192; ++i)
            energy += (double) x[h * 4096 + i] * x[h * 4096 + i];
        EXPECT_DOUBLE_EQ (hops[h].energy, energy) << "the raw frame's sum of squares";
    }
    // The tone's bin stands out of the windowed, zero-padded transform.
    const auto& s = hops[3].spectrum;
    // The search leaves out bin 0 and stops below 8192, because the upper half of a real signal's
    // spectrum mirrors the lower and would show the same peak twice.
    size_t best = 1;
    for (size_t k = 1; k < 8192; ++k)
        if (std::abs (s[k]) > std::abs (s[best]))
            best = k;
    EXPECT_EQ (best, 1000u);
    EXPECT_TRUE (CoarseWindows::hopsOf (std::vector<float> (8191, 0.1f)).empty()) << "shorter than a frame";
}

TEST (CoarseWindows, KeptHalvesAndTransformsAgainGiveTheSameResults)
{
    // Twelve windows; the budget keeps the spectra of five.
    const size_t perWindow = 10 * (sizeof (double) * 4 + 8193 * sizeof (std::complex<double>));
    // The extra half window leaves room for five whole windows but not for a sixth.
    CoarseWindows kept (100 * perWindow), bounded (5 * perWindow + perWindow / 2);
    for (int w = 0; w < 12; ++w)
    {
        // The first value only alternates between two, so it is the start, w * 48000, that keeps
        // the twelve keys distinct.
        const CoarseWindows::Key key { 0xABCull + (juce::uint64) (w % 2), (juce::int64) w * 48000, 48000 };
        kept.put (key, tone (48000, 500.0 + 37.0 * w, (juce::uint32) w));
        bounded.put (key, tone (48000, 500.0 + 37.0 * w, (juce::uint32) w));
    }
    EXPECT_GT (kept.hopBytes(), 10 * perWindow);
    EXPECT_LE (bounded.hopBytes(), 5 * perWindow + perWindow / 2);
    // The peak is checked too, as the budget must hold during the puts and not only after the last
    // one.
    EXPECT_LE (bounded.peakHopBytes(), 5 * perWindow + perWindow / 2);
    // The lower bound shows that the budget is used: a store that kept no spectra would pass the
    // two checks above.
    EXPECT_GT (bounded.hopBytes(), 4 * perWindow);

    ksm::AnalysisSettings settings;
    settings.interpolation = 4;
    // Eleven neighbouring pairs look up all twelve windows, so `bounded` must also answer for
    // those whose spectra did not fit.
    for (int w = 0; w + 1 < 12; ++w)
    {
        SCOPED_TRACE (w);
        const CoarseWindows::Key a { 0xABCull + (juce::uint64) (w % 2), (juce::int64) w * 48000, 48000 };
        const CoarseWindows::Key b { 0xABCull + (juce::uint64) ((w + 1) % 2), (juce::int64) (w + 1) * 48000, 48000 };
        std::vector<ksm::HopSpec> ha, hb, ga, gb;
        ASSERT_NE (kept.lookup (a, ha), nullptr);
        ASSERT_NE (kept.lookup (b, hb), nullptr);
        ASSERT_NE (bounded.lookup (a, ga), nullptr);
        ASSERT_NE (bounded.lookup (b, gb), nullptr);
        ksm::SpecAccum x (settings), y (settings);
        x.addFromHops (ha, hb);
        y.addFromHops (ga, gb);
        ASSERT_EQ (x.frames, 10);
        // Exact equality is meant: a spectrum kept as a half or transformed again must give the
        // same bits.
        EXPECT_EQ (x.sab, y.sab);
        EXPECT_EQ (x.saa, y.saa);
        const auto p = x.finishBand (48000.0, 80.0, 8000.0, -1e9, 1e9, false);
        const auto q = y.finishBand (48000.0, 80.0, 8000.0, -1e9, 1e9, false);
        EXPECT_EQ (p.lag, q.lag);
        EXPECT_EQ (p.similarity, q.similarity);
        EXPECT_EQ (p.sharpness, q.sharpness);
    }

    std::vector<ksm::HopSpec> none;
    EXPECT_EQ (kept.lookup ({ 1, 2, 3 }, none), nullptr) << "a window that was not read";
    EXPECT_TRUE (none.empty());
}

TEST (CoarseWindows, TheReversedPairIsTheSameSumsSwapped)
{
    // b is a 31 samples later plus noise of its own: both directions accumulated directly.
    const auto a = tone (48000, 700.0, 3);
    auto b = tone (48000, 700.0, 4);
    // Starting at 31 keeps i - 31 from going below zero; the first 31 samples of b stay its own.
    for (size_t i = 31; i < b.size(); ++i)
        b[i] += 0.8f * a[i - 31];
    const auto ha = CoarseWindows::hopsOf (a), hb = CoarseWindows::hopsOf (b);
    ksm::AnalysisSettings settings;
    settings.interpolation = 4;
    ksm::SpecAccum ab (settings), ba (settings);
    ab.addFromHops (ha, hb);
    ab.addFromHops (hb, ha); // a second window pair
    // Each call swaps the arguments of the matching call on ab and keeps the call order, since
    // floating-point sums can depend on the order of addition.
    ba.addFromHops (hb, ha);
    ba.addFromHops (ha, hb);

    const auto r = CoarseWindows::reversed (ab);
    EXPECT_EQ (r.frames, ba.frames);
    EXPECT_EQ (r.saa, ba.saa);
    EXPECT_EQ (r.sbb, ba.sbb);
    EXPECT_EQ (r.sab, ba.sab) << "the same numbers, not just the same to rounding";
    const auto p = r.finishBand (48000.0, 80.0, 8000.0, -1e9, 1e9, false);
    const auto q = ba.finishBand (48000.0, 80.0, 8000.0, -1e9, 1e9, false);
    EXPECT_EQ (p.lag, q.lag);
    EXPECT_EQ (p.similarity, q.similarity);
    EXPECT_EQ (p.sharpness, q.sharpness);
    EXPECT_EQ (p.polarity, q.polarity);
}
} // namespace
