// The lag of the cells where each side of a pair is loudest relative to the other: a kick
// microphone against the overheads follows the kick there, the overheads the hats, however
// the whole pair's peak falls.
#include "measure/WindowedAnalysis.h"
#include "tests/measure/Signals.h"

#include <gtest/gtest.h>

namespace
{
constexpr double kFs = 48000.0;
constexpr size_t kWin = 65536; // eight windows: a power of two for the circular delays
constexpr size_t kWindows = 8;

/** Bursts of band noise `burst` samples long every `period`, from `first`. */
std::vector<float> bursts (double loHz, double hiHz, size_t period, size_t first, size_t burst, unsigned seed)
{
    auto x = ksmtest::bandNoise (kWindows * kWin, kFs, loHz, hiHz, seed, 0.3);
    for (size_t i = 0; i < x.size(); ++i)
    {
        const size_t at = (i + period - first % period) % period;
        const double fade = at < burst ? std::exp (-6.0 * (double) at / (double) burst) : 0.0;
        x[i] = (float) (x[i] * fade);
    }
    return x;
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
