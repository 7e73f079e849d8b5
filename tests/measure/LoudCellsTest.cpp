// The lag of the cells where each side of a pair is loudest relative to the other: a kick
// microphone against the overheads follows the kick there, the overheads the hats, however
// the whole pair's peak falls. And the kept cells' sums against a plain selection over every
// cell of every frame.
#include "base/VectorOps.h"
#include "measure/WindowedAnalysis.h"
#include "tests/measure/Signals.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <iomanip>
#include <random>
#include <sstream>
#include <string>

namespace
{
constexpr double kFs = 48000.0;
constexpr size_t kWin = 65536; // eight windows: a power of two for the circular delays
constexpr size_t kWindows = 8;

/** Bursts of band noise `burst` samples long every `period`, from `first`. */
std::vector<float> bursts (double loHz, double hiHz, size_t period, size_t first, size_t burst, unsigned seed)
{
    return ksmtest::noiseBursts (kWindows * kWin, kFs, loHz, hiHz, period, first, burst, seed, 6.0);
}

struct Pair
{
    std::vector<float> a, b;
};

/** A kick microphone (a) and the overheads (b): the kick reaches a at 10 samples and b at
    190.3, the hats a at 150 and b at 100; b hears the kick with `kickPolarity`. */
Pair kickAndOverheads (float kickPolarity)
{
    const auto kick = bursts (40.0, 2500.0, 24000, 0, 4000, 3);
    const auto hats = bursts (3000.0, 16000.0, 6000, 3000, 1500, 4);
    Pair p;
    p.a = ksmtest::mixed (ksmtest::circularDelay (kick, 10.0), ksmtest::circularDelay (hats, 150.0), 0.25f);
    p.b = ksmtest::mixed (ksmtest::scaled (ksmtest::circularDelay (kick, 190.3), 0.4f * kickPolarity),
                          ksmtest::circularDelay (hats, 100.0));
    return p;
}

ksm::RobustResult analyse (const Pair& p)
{
    ksm::WindowedAnalysis wa;
    for (size_t w = 0; w < kWindows; ++w)
        wa.add (p.a.data() + w * kWin, p.b.data() + w * kWin, kWin, kFs);
    return wa.finish (kFs);
}
} // namespace

TEST (LoudCells, EachSideFollowsTheSourceItHearsLoudest)
{
    for (const float kickPolarity : { 1.0f, -1.0f })
    {
        SCOPED_TRACE (kickPolarity);
        const auto r = analyse (kickAndOverheads (kickPolarity));
        ASSERT_TRUE (r.ownSourceA.measured());
        ASSERT_TRUE (r.ownSourceB.measured());
        EXPECT_NEAR (r.ownSourceA.lag, 180.3, 0.25); // the kick's path difference
        EXPECT_EQ (r.ownSourceA.polarity, (int) kickPolarity);
        EXPECT_NEAR (r.ownSourceB.lag, -50.0, 0.25); // the hats'
        EXPECT_EQ (r.ownSourceB.polarity, 1);
        EXPECT_GE (r.ownSourceA.sharpness, 6.0f);
        EXPECT_GE (r.ownSourceB.sharpness, 6.0f);
    }
}

TEST (LoudCells, OneSourceGivesBothSidesItsLagAndNothingMeasuresNothing)
{
    const auto kick = bursts (40.0, 8000.0, 12000, 0, 3000, 5);
    const Pair same { kick, ksmtest::circularDelay (kick, 37.5) };
    const auto r = analyse (same);
    EXPECT_NEAR (r.ownSourceA.lag, 37.5, 0.1);
    EXPECT_NEAR (r.ownSourceB.lag, 37.5, 0.1);

    ksm::LoudCells empty;
    ksm::RobustResult none;
    ksm::fillOwnSources (none, empty, ksm::windowedSettings(), kFs);
    EXPECT_FALSE (none.ownSourceA.measured());
    EXPECT_FALSE (none.ownSourceB.measured());
}

namespace
{
using cd = std::complex<double>;

/** One frame as LoudCells is fed it: either both spectra (N + 1 bins each) or the transform
    of a + i·b (2N points). */
struct Frame
{
    std::vector<cd> A, B, z;
};

struct Window
{
    int fftSize = 256;
    double gain = 1.0;
    std::vector<Frame> frames;
};

/** Random spectra: per bin either small integers (exact ties of ratio, zeros of power) or
    continuous values, scaled per window so that windows differ; or (level 0) powers whose
    ratios lie an ulp or a few apart. */
Window randomWindow (std::mt19937& rng, int fftSize, int frames, double level, double gain, bool transform)
{
    std::uniform_int_distribution<int> pick (0, 2), small (-2, 2);
    std::normal_distribution<double> normal (0.0, 1.0);
    const auto value = [&] { return pick (rng) == 0 ? normal (rng) * level : small (rng) * level; };
    // level 0: powers 1 + j·2^-23, whose ratios lie an ulp or a few apart.
    std::uniform_int_distribution<int> ulps (0, 63);
    const auto nearOne = [&] { return cd (std::sqrt (1.0 + ulps (rng) * std::ldexp (1.0, -23)), 0.0); };
    Window w;
    w.fftSize = fftSize;
    w.gain = gain;
    const auto N = (size_t) fftSize;
    for (int f = 0; f < frames; ++f)
    {
        Frame fr;
        if (transform)
            for (size_t i = 0; i < 2 * N; ++i)
                fr.z.emplace_back (value(), value());
        else
            for (size_t k = 0; k <= N; ++k)
            {
                fr.A.push_back (level > 0.0 ? cd (value(), value()) : nearOne());
                fr.B.push_back (level > 0.0 ? cd (value(), value()) : nearOne());
            }
        w.frames.push_back (std::move (fr));
    }
    return w;
}

struct PlainCell
{
    float pa = 0.0f, pb = 0.0f, re = 0.0f, im = 0.0f;
    double gain = 0.0;
    float ratio[2] {};
};

/** Every cell of one bin in the order offered: both powers nonzero. */
void plainCells (const Window& w, size_t k, std::vector<PlainCell>& out)
{
    const size_t N = (size_t) w.fftSize, L = 2 * N;
    for (const auto& f : w.frames)
    {
        double ar, ai, br, bi;
        if (f.z.empty())
        {
            ar = f.A[k].real(), ai = f.A[k].imag(), br = f.B[k].real(), bi = f.B[k].imag();
        }
        else
        {
            // The two spectra of a transform of a + i·b.
            const cd zk = f.z[k], zm = f.z[(L - k) % L];
            ar = 0.5 * (zk.real() + zm.real());
            ai = 0.5 * (zk.imag() - zm.imag());
            br = 0.5 * (zk.imag() + zm.imag());
            bi = -0.5 * (zk.real() - zm.real());
        }
        PlainCell c;
        c.pa = (float) (ar * ar + ai * ai);
        c.pb = (float) (br * br + bi * bi);
        if (! (c.pa > 0.0f && c.pb > 0.0f))
            continue;
        c.re = (float) (ar * br + ai * bi);
        c.im = (float) (ar * bi - ai * br);
        c.gain = w.gain;
        c.ratio[0] = c.pa / c.pb;
        c.ratio[1] = c.pb / c.pa;
        out.push_back (c);
    }
}

/** The documented selection over a measurement's windows of one size: per bin and side a
    cell takes one of kKeep places while one is free, and later only with a ratio above the
    weakest kept, whose place it takes (the first place among equally weak ones); of the
    kept, the kShare of all frames with the highest ratio count (equal ratios by place),
    summed loudest first. */
void plainSums (const std::vector<Window>& windows, const ksm::AnalysisSettings& settings, ksm::SpecAccum& aLoud,
                ksm::SpecAccum& bLoud)
{
    constexpr int keep = ksm::LoudCells::kKeep;
    int frames = 0;
    for (const auto& w : windows)
        frames += (int) w.frames.size();
    const int use = std::clamp ((int) std::ceil (ksm::LoudCells::kShare * frames), 1, keep);
    ksm::SpecAccum* into[2] = { &aLoud, &bLoud };
    for (int s = 0; s < 2; ++s)
    {
        auto& acc = *into[s];
        acc = ksm::SpecAccum (settings);
        acc.frames = frames;
        for (size_t k = 0; k < acc.saa.size(); ++k)
        {
            std::vector<PlainCell> all;
            for (const auto& w : windows)
                plainCells (w, k, all);
            std::vector<PlainCell> places;
            for (const auto& c : all)
            {
                if ((int) places.size() < keep)
                {
                    places.push_back (c);
                    continue;
                }
                size_t weakest = 0;
                for (size_t j = 1; j < places.size(); ++j)
                    if (places[j].ratio[s] < places[weakest].ratio[s])
                        weakest = j;
                if (c.ratio[s] > places[weakest].ratio[s])
                    places[weakest] = c;
            }
            std::vector<size_t> order (places.size());
            for (size_t j = 0; j < order.size(); ++j)
                order[j] = j;
            std::stable_sort (order.begin(), order.end(),
                              [&] (size_t x, size_t y) { return places[x].ratio[s] > places[y].ratio[s]; });
            for (size_t i = 0; i < std::min (order.size(), (size_t) use); ++i)
            {
                const auto& c = places[order[i]];
                acc.saa[k] += c.gain * c.pa;
                acc.sbb[k] += c.gain * c.pb;
                acc.sab[k] += c.gain * cd (c.re, c.im);
            }
        }
    }
}

/** Feeds the windows to cells as the pair measurements do. */
void feed (ksm::LoudCells& cells, const std::vector<Window>& windows, double fs)
{
    for (const auto& w : windows)
    {
        ksm::AnalysisSettings settings;
        settings.fftSize = w.fftSize;
        cells.beginWindow (ksm::SpecAccum (settings), fs);
        for (const auto& f : w.frames)
            if (f.z.empty())
                cells.addSpectra (f.A.data(), f.B.data(), f.A.size());
            else
                cells.add (f.z.data(), f.z.size());
        cells.endWindow (w.gain);
    }
}

/** The first bin of the band that differs, or an empty string. */
std::string firstDifference (const ksm::SpecAccum& got, const ksm::SpecAccum& want, double fs)
{
    if (got.frames != want.frames)
        return "frames " + std::to_string (got.frames) + " vs " + std::to_string (want.frames);
    int kLo = 0, kHi = 0;
    want.bandBins (fs, want.settings.loHz, want.settings.hiHz, kLo, kHi);
    for (int k = kLo; k <= kHi; ++k)
    {
        const auto u = (size_t) k;
        if (got.saa[u] != want.saa[u] || got.sbb[u] != want.sbb[u] || got.sab[u] != want.sab[u])
        {
            std::ostringstream out;
            out << std::setprecision (17) << "bin " << k << ": " << got.saa[u] << ", " << got.sbb[u] << ", " << got.sab[u]
                << " vs " << want.saa[u] << ", " << want.sbb[u] << ", " << want.sab[u];
            return out.str();
        }
    }
    return {};
}
} // namespace

TEST (LoudCells, KeptCellsSumAsAPlainSelectionOverEveryCell)
{
    constexpr double fs = 48000.0;
    struct Case
    {
        const char* name;
        bool transform;
        /** Per window: transform size, frames, level, gain. */
        std::vector<std::array<double, 4>> windows;
        /** Windows before these, of another size, that a change of size forgets. */
        int forgotten = 0;
    };
    const Case cases[] = {
        { "spectra, fewer frames than kept places", false, { { 256, 9, 1.0, 1.0 }, { 256, 6, 0.5, 0.25 } } },
        { "spectra, a share of many frames", false, { { 256, 30, 1.0, 1.0 }, { 256, 45, 3.0, 0.37 }, { 256, 20, 0.25, 0.0 } } },
        { "spectra, past the cap", false, { { 256, 80, 1.0, 1.0 }, { 256, 110, 2.0, 0.5 }, { 256, 90, 0.125, 4.0 } } },
        { "spectra, ratios an ulp apart", false, { { 256, 150, 0.0, 1.0 }, { 256, 150, 0.0, 0.7 } } },
        { "transforms, past the cap", true, { { 256, 120, 1.0, 1.0 }, { 256, 70, 0.5, 2.0 }, { 256, 100, 4.0, 0.3 } } },
        { "a change of size starts afresh", true,
          { { 512, 40, 1.0, 1.0 }, { 512, 30, 2.0, 1.0 }, { 256, 60, 1.0, 0.8 }, { 256, 50, 0.5, 1.5 } }, 2 },
    };
    ksm::LoudCells cells; // one across the cases, as a worker keeps its own
    for (const bool portable : { false, true })
    for (const auto& c : cases)
    {
        SCOPED_TRACE (std::string (c.name) + (portable ? ", portable kernels" : ""));
        ksm::vec::usePortableKernels (portable);
        std::mt19937 rng ((unsigned) (&c - cases) + 11);
        std::vector<Window> windows;
        for (const auto& w : c.windows)
            windows.push_back (randomWindow (rng, (int) w[0], (int) w[1], w[2], w[3], c.transform));
        cells.reset();
        feed (cells, windows, fs);

        ksm::AnalysisSettings settings;
        settings.fftSize = windows.back().fftSize;
        const std::vector<Window> counted (windows.begin() + c.forgotten, windows.end());
        ksm::SpecAccum gotA, gotB, wantA (settings), wantB (settings);
        cells.sums (settings, gotA, gotB);
        plainSums (counted, settings, wantA, wantB);
        EXPECT_EQ (firstDifference (gotA, wantA, fs), "");
        EXPECT_EQ (firstDifference (gotB, wantB, fs), "");

        ksm::RobustResult r;
        ksm::fillOwnSources (r, cells, settings, fs);
        for (const auto& [got, want] : { std::pair { r.ownSourceA, ksm::ownSourceLag (wantA, fs, false) },
                                         std::pair { r.ownSourceB, ksm::ownSourceLag (wantB, fs, true) } })
        {
            EXPECT_TRUE (want.measured());
            EXPECT_EQ (got.polarity, want.polarity);
            EXPECT_EQ (got.lag, want.lag);
            EXPECT_EQ (got.similarity, want.similarity);
            EXPECT_EQ (got.sharpness, want.sharpness);
        }
    }
    ksm::vec::usePortableKernels (false);
}
