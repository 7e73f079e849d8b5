// The group's cells: a tom microphone that hears the kick nearly as loud as its tom keeps, of
// its loud cells against the overheads, only those where it is also loud against the kick
// microphone, and its own lag follows the tom alone. And the levels and the median rule the
// cells are chosen by.
#include "measure/GroupCells.h"
#include "measure/LoudCells.h"
#include "measure/WindowedAnalysis.h"
#include "tests/measure/Signals.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>

namespace
{
constexpr double kFs = 48000.0;
constexpr size_t kWin = 65536;
constexpr size_t kWindows = 8;

/** Bursts of band noise `burst` samples long every `period`, from `first`. */
std::vector<float> bursts (double loHz, double hiHz, size_t period, size_t first, size_t burst, unsigned seed)
{
    return ksmtest::noiseBursts (kWindows * kWin, kFs, loHz, hiHz, period, first, burst, seed, 4.0);
}

/** The tom microphone (t), the kick microphone (k) and the overheads (r). The tom plays
    seldom, between two kicks; the kick twice a second, and the tom microphone hears it almost
    as loud, relative to the overheads, as its tom. From the tom microphone to the overheads the tom
    takes 100 samples, the kick 101.5. */
struct Kit
{
    std::vector<float> t, k, r;
};

Kit tomKit()
{
    const auto tom = bursts (90.0, 1200.0, 131072, 6000, 12000, 11);
    const auto kick = bursts (50.0, 1500.0, 24000, 0, 3000, 12);
    Kit kit;
    kit.t = ksmtest::mixed (ksmtest::circularDelay (tom, 5.0), ksmtest::scaled (ksmtest::circularDelay (kick, 40.0), 0.8f));
    kit.k = ksmtest::mixed (ksmtest::circularDelay (kick, 10.0), ksmtest::scaled (ksmtest::circularDelay (tom, 45.0), 0.1f));
    kit.r = ksmtest::mixed (ksmtest::scaled (ksmtest::circularDelay (tom, 105.0), 0.5f),
                            ksmtest::scaled (ksmtest::circularDelay (kick, 141.5), 0.5f));
    return kit;
}

/** t's own-source lag against r over its loud cells, side a kept where `allowed` says. */
ksm::OwnSourceLag ownLag (const Kit& kit, const std::vector<char>* allowed)
{
    ksm::SpecAccum W (ksm::windowedSettings());
    ksm::LoudCells cells;
    cells.keepSideAWhere (allowed);
    for (size_t w = 0; w < kWindows; ++w)
    {
        W.reset();
        cells.beginWindow (W, kFs);
        W.addWithCells (kit.t.data() + w * kWin, kit.r.data() + w * kWin, kWin, cells);
        cells.endWindow (ksm::normalisingGain (W));
    }
    ksm::RobustResult r;
    ksm::fillOwnSources (r, cells, ksm::windowedSettings(), kFs);
    return r.ownSourceA;
}

/** The group's cells of t against k over the frames the pair t, r takes. */
std::vector<char> tomCells (const Kit& kit)
{
    const ksm::SpecAccum shape (ksm::windowedSettings());
    ksm::BandLevels t, k;
    std::vector<const std::uint16_t*> track;
    std::vector<std::vector<const std::uint16_t*>> others (1);
    std::vector<std::pair<size_t, size_t>> taken; // window, frame
    for (size_t w = 0; w < kWindows; ++w)
        for (const auto d : shape.framesTaken (kit.t.data() + w * kWin, kit.r.data() + w * kWin, kWin))
            taken.emplace_back (w, d / (size_t) shape.hop);
    for (size_t w = 0; w < kWindows; ++w)
        ksm::bandLevels (shape, kFs, kit.t.data() + w * kWin, kit.k.data() + w * kWin, kWin, t, &k);
    const size_t perWindow = t.frames() / kWindows;
    for (const auto& [w, f] : taken)
    {
        track.push_back (t.frame (w * perWindow + f));
        others[0].push_back (k.frame (w * perWindow + f));
    }
    return ksm::groupCells (track, others, t.width);
}
} // namespace

TEST (GroupCells, TheTomsOwnLagFollowsTheTomAloneWhereTheKickMicrophoneIsQuieter)
{
    const auto kit = tomKit();
    const auto plain = ownLag (kit, nullptr);
    ASSERT_TRUE (plain.measured());
    // The kick's cells pull the plain lag off the tom's path toward its own.
    EXPECT_GT (std::abs (plain.lag - 100.0f), 0.5f) << plain.lag;

    const auto cells = tomCells (kit);
    const auto grouped = ownLag (kit, &cells);
    ASSERT_TRUE (grouped.measured());
    EXPECT_NEAR (grouped.lag, 100.0f, 0.2f);
    EXPECT_EQ (grouped.polarity, 1);
}

TEST (GroupCells, EveryCellAllowedMeasuresAsThePairDoesAndNoneLeavesSideAUnmeasured)
{
    const auto kit = tomKit();
    const auto frames = ksm::SpecAccum (ksm::windowedSettings()).framesTaken (kit.t.data(), kit.r.data(), kWin).size() * kWindows;
    const auto pair = [&kit]
    {
        ksm::WindowedAnalysis wa;
        for (size_t w = 0; w < kWindows; ++w)
            wa.add (kit.t.data() + w * kWin, kit.r.data() + w * kWin, kWin, kFs);
        return wa.finish (kFs);
    }();
    const std::vector<char> all (frames * 4000, 1), none (frames * 4000, 0);
    const auto every = ownLag (kit, &all);
    EXPECT_EQ (every.lag, pair.ownSourceA.lag);
    EXPECT_EQ (every.sharpness, pair.ownSourceA.sharpness);
    EXPECT_EQ (every.standout, pair.ownSourceA.standout);
    EXPECT_FALSE (ownLag (kit, &none).measured());
}

// The pass measures two choices of cells (with and without a member whose source the track's
// own lag may hold) from one transform a frame: each as it measures alone, to the bit.
TEST (GroupCells, TwoChoicesOfCellsFromOneTransformMeasureAsEachAlone)
{
    const auto kit = tomKit();
    const auto narrowed = tomCells (kit);
    const std::vector<char> all (narrowed.size(), 1);
    ksm::SpecAccum W (ksm::windowedSettings());
    ksm::LoudCells first, second;
    first.keepSideAWhere (&narrowed);
    second.keepSideAWhere (&all);
    for (size_t w = 0; w < kWindows; ++w)
    {
        W.reset();
        first.beginWindow (W, kFs);
        second.beginWindow (W, kFs);
        W.addWithCells (kit.t.data() + w * kWin, kit.r.data() + w * kWin, kWin, first, &second);
        first.endWindow (ksm::normalisingGain (W));
        second.endWindow (ksm::normalisingGain (W));
    }
    for (const auto& [cells, alone] : { std::pair { &first, ownLag (kit, &narrowed) }, std::pair { &second, ownLag (kit, &all) } })
    {
        ksm::RobustResult r;
        ksm::fillOwnSources (r, *cells, ksm::windowedSettings(), kFs);
        EXPECT_EQ (r.ownSourceA.lag, alone.lag);
        EXPECT_EQ (r.ownSourceA.sharpness, alone.sharpness);
        EXPECT_EQ (r.ownSourceA.standout, alone.standout);
        EXPECT_EQ (r.ownSourceA.similarity, alone.similarity);
    }
    EXPECT_NE (ownLag (kit, &narrowed).lag, ownLag (kit, &all).lag) << "the two choices differ";
}

TEST (GroupCells, ACellCountsWhereTheTrackIsAtLeastAsLoudAsItsMedianAgainstEachOther)
{
    // Four frames of two bins; levels in hundredths of a dB.
    const std::vector<std::vector<std::uint16_t>> t = { { 500, 500 }, { 900, 100 }, { 300, 700 }, { 600, 600 } };
    const std::vector<std::vector<std::uint16_t>> k = { { 400, 100 }, { 100, 100 }, { 300, 100 }, { 100, 100 } };
    const std::vector<std::vector<std::uint16_t>> j = { { 100, 100 }, { 100, 100 }, { 100, 100 }, { 900, 100 } };
    const auto rows = [] (const std::vector<std::vector<std::uint16_t>>& x)
    {
        std::vector<const std::uint16_t*> out;
        for (const auto& f : x)
            out.push_back (f.data());
        return out;
    };
    // Against k, bin 0: ratios 100, 800, 0, 500 (median 500); bin 1: 400, 0, 600, 500 (median 500).
    EXPECT_EQ (ksm::groupCells (rows (t), { rows (k) }, 2), (std::vector<char> { 0, 0, 1, 0, 0, 1, 1, 1 }));
    // Against j as well, bin 0: 400, 800, 200, -300 (median 400).
    EXPECT_EQ (ksm::groupCells (rows (t), { rows (k), rows (j) }, 2), (std::vector<char> { 0, 0, 1, 0, 0, 1, 0, 1 }));
    // Both at once: against k and j, and against k alone.
    std::vector<char> fewer;
    const std::vector<char> onlyK { 1, 0 };
    EXPECT_EQ (ksm::groupCells (rows (t), { rows (k), rows (j) }, 2, &onlyK, &fewer), (std::vector<char> { 0, 0, 1, 0, 0, 1, 0, 1 }));
    EXPECT_EQ (fewer, (std::vector<char> { 0, 0, 1, 0, 0, 1, 1, 1 }));
    EXPECT_EQ (ksm::groupCells (rows (t), {}, 2), std::vector<char> (8, 1)) << "no other member: every cell";
    EXPECT_EQ (ksm::groupCells (rows (t), { { k[0].data() } }, 2), std::vector<char> (8, 1)) << "other frames: ignored";
}

TEST (GroupCells, LevelsOfTwoSignalsFromOneTransformAndOnTheirScale)
{
    EXPECT_EQ (ksm::BandLevels::levelOf (0.0), 0);
    EXPECT_EQ (ksm::BandLevels::levelOf (1.0), 30000);
    EXPECT_EQ (ksm::BandLevels::levelOf (10.0), 31000);
    EXPECT_EQ (ksm::BandLevels::levelOf (1e-40), 0) << "below the floor";
    EXPECT_EQ (ksm::BandLevels::levelOf (1e300), 65535) << "above the scale";

    // A sine on bin 400 of the padded transform in x, one on bin 1200 in y.
    const ksm::SpecAccum shape (ksm::windowedSettings());
    const size_t n = (size_t) shape.n * 2;
    std::vector<float> x (n), y (n);
    for (size_t i = 0; i < n; ++i)
    {
        x[i] = (float) std::sin (2.0 * M_PI * 400.0 * (double) i / shape.paddedSize);
        y[i] = (float) (0.1 * std::sin (2.0 * M_PI * 1200.0 * (double) i / shape.paddedSize));
    }
    ksm::BandLevels lx, ly;
    ksm::bandLevels (shape, kFs, x.data(), y.data(), n, lx, &ly);
    int kLo = 0, kHi = 0;
    shape.bandBins (kFs, shape.settings.loHz, shape.settings.hiHz, kLo, kHi);
    ASSERT_EQ (lx.width, kHi - kLo + 1);
    ASSERT_EQ (lx.frames(), 3u);
    ASSERT_EQ (ly.frames(), 3u);
    for (size_t f = 0; f < 3; ++f)
    {
        const auto* a = lx.frame (f);
        const auto* b = ly.frame (f);
        EXPECT_EQ (std::max_element (a, a + lx.width) - a, 400 - kLo);
        EXPECT_EQ (std::max_element (b, b + ly.width) - b, 1200 - kLo);
        // 20 dB apart, and each far above the other's bin.
        EXPECT_NEAR ((a[400 - kLo] - b[1200 - kLo]) / 100.0, 20.0, 0.1);
        EXPECT_GT (a[400 - kLo] - a[1200 - kLo], 6000);
        EXPECT_GT (b[1200 - kLo] - b[400 - kLo], 6000);
    }

    // Two signals share a transform: each one's levels are what it gives alone, to the last
    // hundredth of a dB.
    const auto p = ksmtest::whiteNoise (n, 21), q = ksmtest::bandNoise (n, kFs, 200.0, 3000.0, 22, 0.1);
    ksm::BandLevels both, other, alone;
    ksm::bandLevels (shape, kFs, p.data(), q.data(), n, both, &other);
    ksm::bandLevels (shape, kFs, p.data(), nullptr, n, alone, nullptr);
    ASSERT_EQ (both.levels.size(), alone.levels.size());
    int worst = 0;
    for (size_t i = 0; i < alone.levels.size(); ++i)
        worst = std::max (worst, std::abs ((int) both.levels[i] - (int) alone.levels[i]));
    EXPECT_LE (worst, 1);
}

// The median found by counting is the one a sort finds, over level differences from one extreme
// to the other, ties and an even count of frames included.
TEST (GroupCells, TheCountedMedianIsTheSortedOne)
{
    std::mt19937 rng (7);
    for (const size_t frames : { 1u, 2u, 7u, 684u, 685u })
    {
        SCOPED_TRACE (frames);
        const int width = 37;
        std::vector<std::vector<std::uint16_t>> t (frames, std::vector<std::uint16_t> ((size_t) width)),
            o (2 * frames, std::vector<std::uint16_t> ((size_t) width));
        std::uniform_int_distribution<int> pick (0, 9), any (0, 65535), near (29000, 29020);
        const auto level = [&]
        {
            const int p = pick (rng);
            return (std::uint16_t) (p == 0 ? 0 : p == 1 ? 65535 : p < 5 ? near (rng) : any (rng));
        };
        for (auto* rows : { &t, &o })
            for (auto& r : *rows)
                for (auto& v : r)
                    v = level();
        std::vector<const std::uint16_t*> track;
        std::vector<std::vector<const std::uint16_t*>> others (2);
        for (size_t f = 0; f < frames; ++f)
        {
            track.push_back (t[f].data());
            others[0].push_back (o[f].data());
            others[1].push_back (o[frames + f].data());
        }
        std::vector<char> expected (frames * (size_t) width, 1);
        for (size_t k = 0; k < 2; ++k)
            for (int i = 0; i < width; ++i)
            {
                std::vector<int> ratio;
                for (size_t f = 0; f < frames; ++f)
                    ratio.push_back ((int) t[f][(size_t) i] - (int) o[k * frames + f][(size_t) i]);
                auto sorted = ratio;
                std::sort (sorted.begin(), sorted.end());
                for (size_t f = 0; f < frames; ++f)
                    if (ratio[f] < sorted[frames / 2])
                        expected[f * (size_t) width + (size_t) i] = 0;
            }
        EXPECT_EQ (ksm::groupCells (track, others, width), expected);
    }
}
