/*
 * Checks how a long recording, measured window by window, is combined into one lag, polarity and
 * confidence verdict. WindowedAnalysis::add() takes one window at a time, keeps its own result and
 * feeds running sums for the whole, the even and odd windows and the sum/difference signals;
 * finish() then decides. Other tests call finishAccumulated() directly with crafted sums and
 * window lists, so that one decision path at a time can be forced: re-peaking near the majority, a
 * consensus of confident windows, withdrawal of a far weak peak, the fractional step or the
 * Mid/Side check.
 */
#include "measure/WindowedAnalysis.h"
#include "tests/measure/Crafted.h"
#include "tests/measure/KitScene.h"
#include "tests/measure/Signals.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>

namespace
{
constexpr double kFs = 48000.0;
// One second at kFs. A window holds (48000 - 8192) / 4096 + 1 = 10 whole frames, rounded down,
// which is where the frame counts expected below come from.
constexpr size_t kWin = 48000;

ksm::SpecAccum accumulate (const std::vector<float>& a, const std::vector<float>& b)
{
    ksm::SpecAccum acc;
    acc.add (a.data(), b.data(), std::min (a.size(), b.size()));
    return acc;
}

TEST (WindowedAnalysis, TwelveIdenticalWindows)
{
    const auto a = ksmtest::whiteNoise (12 * kWin, 21);
    ksm::WindowedAnalysis wa;
    for (size_t w = 0; w < 12; ++w)
        wa.add (a.data() + w * kWin, a.data() + w * kWin, kWin, kFs);
    const auto r = wa.finish (kFs);

    EXPECT_NEAR (r.lag, 0.0, 1e-9);
    EXPECT_EQ (r.polarity, 1);
    EXPECT_NEAR (r.similarity, 1.0, 1e-9);
    EXPECT_GE (r.sharpness, 14.0);
    EXPECT_EQ (r.pairClass, 2);
    EXPECT_TRUE (r.evenOdd);
    EXPECT_EQ (r.reason, ksm::reasons::kPlainPeak);
    EXPECT_NEAR (r.confidence, 1.0, 1e-9);
    EXPECT_FALSE (r.weakPeak);
    EXPECT_EQ (r.windows, 12);
    EXPECT_EQ (r.confidentWindows, 12);
    EXPECT_EQ (r.majorityCount, 12);
    EXPECT_NEAR (r.majorityShare, 1.0, 1e-12);
    EXPECT_NEAR (r.spread, 0.0, 1e-9);
    EXPECT_TRUE (r.env.ok);
    EXPECT_TRUE (r.shapeMeasured);
    EXPECT_NEAR (r.shapeCorrelation, 1.0, 1e-9);
    EXPECT_EQ (wa.sumDiff.frames, 0); // a - b is silent
    EXPECT_FALSE (r.midSidePair);
    ASSERT_GE (r.lagAlternativeCount, 1);
    EXPECT_EQ (r.lagAlternatives[0].kind, 1);
    EXPECT_EQ (r.lagAlternatives[0].loHz, 80.0f);
    EXPECT_EQ (r.lagAlternatives[0].hiHz, 8000.0f);
}

TEST (WindowedAnalysis, SilentWindowKeepsItsPlaceInTheParity)
{
    const auto a = ksmtest::whiteNoise (3 * kWin, 22);
    const std::vector<float> silence (kWin, 0.0f);
    ksm::WindowedAnalysis wa;
    // A window without a single frame is still recorded and still uses up index 0. The next one is
    // therefore window 1 and goes to the odd sum, and the one after it to the even sum. Skipping
    // silent windows would shift the parity of those that follow.
    const auto p0 = wa.add (silence.data(), silence.data(), kWin, kFs);
    wa.add (a.data() + kWin, a.data() + kWin, kWin, kFs);
    wa.add (a.data() + 2 * kWin, a.data() + 2 * kWin, kWin, kFs);

    EXPECT_EQ (p0.frames, 0);
    ASSERT_EQ (wa.windowResults.size(), 3u);
    EXPECT_EQ (wa.windowResults[0].frames, 0);
    EXPECT_EQ (wa.odd.frames, 10);  // window 1
    EXPECT_EQ (wa.even.frames, 10); // window 2 only
    EXPECT_EQ (wa.all.frames, 20);
    const auto r = wa.finish (kFs);
    EXPECT_EQ (r.windows, 3);
    EXPECT_EQ (r.confidentWindows, 2);
}

TEST (WindowedAnalysis, NoFramesGivesTheDefaultWithItsWindowCount)
{
    const std::vector<float> silence (kWin, 0.0f);
    ksm::WindowedAnalysis wa;
    wa.add (silence.data(), silence.data(), kWin, kFs);
    // 4800 samples are fewer than one frame of 8192, so this call could add nothing even with a
    // loud signal. It still counts as a window.
    wa.add (silence.data(), silence.data(), kWin / 10, kFs);
    const auto r = wa.finish (kFs);
    EXPECT_EQ (r.windows, 2);
    EXPECT_EQ (r.frames, 0);
    EXPECT_EQ (r.pairClass, 0);
    EXPECT_TRUE (r.weakPeak);
    EXPECT_EQ (r.lag, 0.0);
    EXPECT_EQ (r.lagAlternativeCount, 0);
}

TEST (RobustCombination, DecisionPaths)
{
    const auto a = ksmtest::whiteNoise (1 << 17, 23);
    // The stronger path at -3 wins in the sum over everything, while the half as strong one at 12
    // is the lag that ten of the twelve crafted windows report. The verdict has to side with the
    // windows and search the sum again around 12 instead of keeping its highest peak.
    const auto twoPaths = ksmtest::mixed (ksmtest::circularDelay (a, -3.0), ksmtest::circularDelay (a, 12.0), 0.5f);
    const auto allTwoPaths = accumulate (a, twoPaths);
    const auto unrelated = accumulate (a, ksmtest::whiteNoise (1 << 17, 24));
    // The square root turns the wanted similarity into the amplitude coherence that the crafted
    // sum takes: 0.28 here matches the 0.28 of the windows in farWindows.
    const auto farWeak = ksmtest::craftedAccum (60.0, std::sqrt (0.28), 300.0, 500.0); // sharpness about 7

    std::vector<ksm::PairResult> majority;
    for (int i = 0; i < 10; ++i)
        majority.push_back (ksmtest::windowAt (12.0, 0.5, 10.0));
    majority.push_back (ksmtest::windowAt (-3.0, 0.5, 10.0));
    majority.push_back (ksmtest::windowAt (-3.0, 0.5, 10.0));

    std::vector<ksm::PairResult> consensus;
    for (int i = 0; i < 4; ++i)
        consensus.push_back (ksmtest::windowAt (7.0, 0.5, 12.0));
    // Two outliers with low similarity and low sharpness. They count as windows but not as
    // confident ones, so four of six remain and their scattered lags must not disturb the
    // consensus at 7.
    consensus.push_back (ksmtest::windowAt (-200.0, 0.1, 3.0));
    consensus.push_back (ksmtest::windowAt (300.0, 0.1, 3.0));

    // These windows agree completely, yet the lag is far from zero and the peak weak. The verdict
    // keeps the lag of 60 but is lowered to class 1.
    std::vector<ksm::PairResult> farWindows (6, ksmtest::windowAt (60.0, 0.28, 7.0));

    struct Case
    {
        const char* name;
        const ksm::SpecAccum* all;
        const std::vector<ksm::PairResult>* windows;
        double lag, lagTol;
        int pairClass, reason;
        bool repeaked, farWeak;
    };
    const Case cases[] = {
        { "10 versus 2 windows re-peaked", &allTwoPaths, &majority, 12.0, 1.0, 2, 0, true, false },
        { "consensus of confident windows", &unrelated, &consensus, 7.0, 0.5, 2, 2, false, false },
        { "far weak majority withdrawn", &farWeak, &farWindows, 60.0, 0.5, 1, 4, false, true },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        // The null pointers stand for the optional inputs, among them the even and odd sums, the
        // envelope result and the sum/difference sum. Without them the verdict rests on the whole
        // sum and the window list alone.
        const auto r = ksm::finishAccumulated (*c.all, kFs, *c.windows, nullptr, nullptr, nullptr, nullptr, nullptr);
        EXPECT_NEAR (r.lag, c.lag, c.lagTol);
        EXPECT_EQ (r.pairClass, c.pairClass);
        EXPECT_EQ (r.reason, c.reason);
        EXPECT_EQ (r.repeaked, c.repeaked);
        EXPECT_EQ (r.farWeak, c.farWeak);
        EXPECT_EQ (r.windows, static_cast<int> (c.windows->size()));
    }

    // The statistics behind the first two verdicts.
    const auto m = ksm::finishAccumulated (allTwoPaths, kFs, majority, nullptr, nullptr, nullptr, nullptr, nullptr);
    EXPECT_NEAR (m.majorityLag, 12.0, 1e-12);
    EXPECT_NEAR (m.majorityShare, 10.0 / 12.0, 1e-12);
    EXPECT_EQ (m.majorityCount, 10);
    EXPECT_NEAR (allTwoPaths.finishBand (kFs, 80, 8000, -1e9, 1e9).lag, -3.0, 0.15);
    EXPECT_GE (m.lag, 9.0); // searched again in [9, 15]
    EXPECT_LE (m.lag, 15.0);

    // Two unrelated noises have no peak of their own near 7, so the lag can only come from the
    // four confident windows. The confidence is 0.75 * 0.8 = 0.6, which is still enough for the
    // peak not to be called weak.
    const auto s = ksm::finishAccumulated (unrelated, kFs, consensus, nullptr, nullptr, nullptr, nullptr, nullptr);
    EXPECT_EQ (s.confidentWindows, 4);
    EXPECT_EQ (s.majorityCount, 0); // a consensus result starts from a fresh record
    EXPECT_NEAR (s.confidence, 0.75 * 0.8, 1e-12);
    EXPECT_FALSE (s.weakPeak);
}
TEST (RobustCombination, FractionalStepNeverLandsOnHalfASample)
{
    // Twelve windows agreeing on a lag a little off the true 10.0 pull the lag there;
    // the delay-and-sum search then moves it back only when that gains 0.02 and the
    // best lies strictly inside ±0.5.
    const auto a = ksmtest::whiteNoise (1 << 17, 25);
    const auto all = accumulate (a, ksmtest::circularDelay (a, 10.0));
    struct Case
    {
        double windowLag, expected, tol;
        bool moved;
    };
    const Case cases[] = {
        { 10.45, 10.0, 0.051, true },  // 0.45 off: a clear gain
        { 10.5, 10.5, 1e-12, false },  // the best lies at -0.5: kept
        { 9.5, 9.5, 1e-12, false },    // and at +0.5
        { 10.2, 10.2, 1e-12, false },  // too little to gain
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.windowLag);
        // Twelve equal windows form a full majority, so their lag replaces the sum's own peak at
        // 10.0 and becomes the starting point of the fractional search. That is why lagBeforeFine
        // must equal the window lag exactly, and why the cases that stay put are held to 1e-12.
        const std::vector<ksm::PairResult> windows (12, ksmtest::windowAt (c.windowLag, 0.9, 50.0));
        const auto r = ksm::finishAccumulated (all, kFs, windows, nullptr, nullptr, nullptr, nullptr, nullptr);
        EXPECT_DOUBLE_EQ (r.lagBeforeFine, c.windowLag);
        EXPECT_NEAR (r.lag, c.expected, c.tol);
        EXPECT_EQ (r.lag != r.lagBeforeFine, c.moved);
        EXPECT_LT (std::abs (r.lag - r.lagBeforeFine), 0.5);
    }
}

TEST (RobustCombination, DelaySumScore)
{
    const auto a = ksmtest::whiteNoise (1 << 16, 26);
    const auto all = accumulate (a, ksmtest::circularDelay (a, 5.0));
    // The score is normalised: the true lag with the right polarity gives 1, the flipped polarity
    // -1, and it falls off as the lag moves away from 5.
    EXPECT_NEAR (ksm::delaySumScore (all, kFs, 5.0, 1), 1.0, 1e-3);
    EXPECT_NEAR (ksm::delaySumScore (all, kFs, 5.0, -1), -1.0, 1e-3);
    EXPECT_LT (ksm::delaySumScore (all, kFs, 5.5, 1), ksm::delaySumScore (all, kFs, 5.1, 1));
    // An empty sum or a sample rate of zero gives a value far below the range of real scores, so
    // such a result can never win a search for the largest score.
    EXPECT_EQ (ksm::delaySumScore (ksm::SpecAccum {}, kFs, 0.0, 1), -1e300);
    EXPECT_EQ (ksm::delaySumScore (all, 0.0, 0.0, 1), -1e300);
}

TEST (RobustCombination, AggregateWindowsWeightsByFramesAndSharpness)
{
    const std::vector<ksm::PairResult> list {
        ksmtest::windowAt (3.0, 0.4, 10.0, 10),
        ksmtest::windowAt (1.0, 0.6, 20.0, 10),
        ksmtest::windowAt (2.0, 0.5, 10.0, 20, -1),
    };
    // Similarity and sharpness are averages weighted by frames: 20 / 40 = 0.5 and 500 / 40 = 12.5.
    // For the lag each window weighs frames times sharpness, and the weighted median is taken:
    // half of 500 is 250, which lies in the second step (200 to 400) of the sorted weights, hence
    // lag 2. A plain frame weighting would not give these totals.
    const auto g = ksm::aggregateWindows (list);
    EXPECT_EQ (g.frames, 40);
    EXPECT_NEAR (g.similarity, (4.0 + 6.0 + 10.0) / 40.0, 1e-12);
    EXPECT_NEAR (g.sharpness, (100.0 + 200.0 + 200.0) / 40.0, 1e-12);
    EXPECT_EQ (g.polarity, 1); // 100 + 200 - 200 >= 0
    // Sorted by lag: 1 (w 200), 2 (w 200), 3 (w 100); total 500.
    EXPECT_DOUBLE_EQ (g.lag, 2.0);
    EXPECT_DOUBLE_EQ (g.spread, 2.0 - 1.0);
    EXPECT_EQ (g.pairClass, 2);
    EXPECT_EQ (ksm::aggregateWindows ({}).frames, 0);
}

/** The side signal hears each 50 Hz band of the scene with its own sign (sources left
    and right of the axis), 10 dB below the mid: a and b show no clear lag, while a+b
    against a-b (left against right) lines up at zero. */
ksm::WindowedAnalysis sideOfEveryBand()
{
    const size_t n = 1 << 18;
    const auto mid = ksmtest::whiteNoise (n, 27);
    // In each band the side is +0.3 or -0.3 times the mid. Mid against side therefore changes sign
    // from band to band and the correlation cancels. The sum and the difference are 1.3 and 0.7
    // times the mid, or the reverse: both positive, so they line up at zero in every band. The
    // length must be a power of two for the filter's transform.
    const auto side = ksmtest::scaled (ksmtest::randomSignBands (mid, kFs, 50.0, 28), 0.3f);
    ksm::WindowedAnalysis wa;
    // Only whole windows are added: 262144 samples give five, and the last 22144 are left out.
    for (size_t w = 0; w + kWin <= n; w += kWin)
        wa.add (mid.data() + w, side.data() + w, kWin, kFs);
    return wa;
}

TEST (RobustCombination, MidSidePairAndItsDiagnosticLine)
{
    const auto wa = sideOfEveryBand();

    // The same analysis is finished twice, first without the variable and then with it. The
    // diagnostic line must appear the second time, so the environment has to be looked up again at
    // each finish and not remembered from the first. The verdict itself must be the same both
    // times.
    for (bool debug : { false, true })
    {
        SCOPED_TRACE (debug ? "KSM_DEBUG_MS set" : "KSM_DEBUG_MS unset");
        if (debug)
            setenv ("KSM_DEBUG_MS", "", 1);
        else
            unsetenv ("KSM_DEBUG_MS");
        testing::internal::CaptureStderr();
        const auto r = wa.finish (kFs);
        const auto err = testing::internal::GetCapturedStderr();

        EXPECT_TRUE (r.midSidePair);
        EXPECT_EQ (r.reason, ksm::reasons::kMidSide);
        EXPECT_EQ (r.pairClass, 2);
        EXPECT_GE (r.confidence, 0.9);
        EXPECT_FALSE (r.weakPeak);
        EXPECT_TRUE (r.evenOdd);
        EXPECT_LE (std::abs (r.lag), 2.0);
        EXPECT_GE (r.dominance, 0.85);
        EXPECT_GE (r.msSimilarity, 0.4);
        // For an accepted Mid/Side pair the reported similarity is that of a+b against a-b, not
        // the one of a against b. The plain peak alone did not reach class 2, as the next check
        // shows.
        EXPECT_EQ (r.similarity, r.msSimilarity);
        EXPECT_NE (r.plainClass, 2);
        EXPECT_EQ (r.lagAlternativeCount, 0);   // no alternatives for a Mid/Side pair
        EXPECT_EQ (r.lagBeforeFine, r.lag);     // nor a fractional refinement
        if (debug)
        {
            EXPECT_EQ (err.rfind ("MSDBG sim ", 0), 0u) << err;
            EXPECT_NE (err.find (" envOk "), std::string::npos);
            EXPECT_EQ (std::count (err.begin(), err.end(), '\n'), 1);
        }
        else
        {
            EXPECT_TRUE (err.empty()) << err;
        }
    }
    // The environment belongs to the whole process, so the variable is removed again; tests that
    // run later would otherwise print the line too.
    unsetenv ("KSM_DEBUG_MS");
}

ksm::RobustResult measuredOver (const std::vector<float>& a, const std::vector<float>& b, size_t window)
{
    ksm::WindowedAnalysis wa;
    // A tail shorter than the window is dropped, and signals shorter than one window give no
    // window at all.
    for (size_t w = 0; w + window <= std::min (a.size(), b.size()); w += window)
        wa.add (a.data() + w, b.data() + w, window, kFs);
    return wa.finish (kFs);
}

/** Per bin a four times louder than b; b hears a 60 samples later (coherence 0.16)
    and, more faintly, at once (0.04). */
ksm::SpecAccum louderWithTwoPaths()
{
    auto acc = ksmtest::craftedAccum (60.0, 0.4, 80.0, 8000.0);
    const auto atZero = ksmtest::craftedAccum (0.0, 0.2, 80.0, 8000.0);
    for (size_t k = 0; k < acc.saa.size(); ++k)
    {
        // Doubling the amplitude of a doubles the cross spectrum and quadruples a's own power. The
        // coherence is unchanged, since 2 * 2 / 4 = 1, but the levels are now unequal. That alone
        // makes a+b resemble a-b: with powers 4 and 1 and no correlation their coherence would be
        // ((4 - 1) / (4 + 1))^2 = 0.36.
        acc.sab[k] = 2.0 * (acc.sab[k] + atZero.sab[k]);
        acc.saa[k] *= 4.0;
    }
    return acc;
}

TEST (RobustCombination, MidSideOnlyForPairsThatLineUpAtZero)
{
    // Microphones of one kit: a kick close mic (shell-shielded from the other drums)
    // against room mics at three distances, each dominated by its own band, so that
    // a+b against a-b shows a sharp, coherent peak at zero for any delay. Beside them,
    // Mid/Side pairs on two mono tracks.
    auto scene = ksmtest::kit::drumKit (size_t { 1 } << 21, kFs);
    // The order in which microphones are added fixes the indices used further down: 0 is the kick
    // close mic, 1 to 3 are the rooms by growing distance, and 4 and 5 are the Mid/Side pair added
    // last.
    scene.mics.push_back ({ { 0.0, 0.12, 0.35 }, { 1.0, 0.05, 0.05, 0.05 }, 2e-4, 21, 0.0 });
    for (double y : { 1.2, 2.0, 3.0 })
        scene.mics.push_back ({ { 0.0, y, 1.6 }, {}, 2e-4, 22 + static_cast<unsigned> (10 * y), 2.0 });
    ksmtest::kit::addMidSide (scene, { 0.35, 1.5, 1.3 }, 1.0, 31);
    const auto mics = scene.render();
    const size_t five = 5 * 48000;
    // The expected lag comes from the geometry: the kick's travel time to the room mic minus its
    // travel time to the close mic, in samples. It is positive because the room mic hears the kick
    // later.
    auto kickDelay = [&] (size_t room)
    {
        const auto kick = scene.sources[0].at;
        return scene.delaySamples (kick, scene.mics[room].at) - scene.delaySamples (kick, scene.mics[0].at);
    };

    // Crafted sums: the plain peak (60 samples, class 2 by even/odd agreement) has a
    // weak partner at zero, and a+b against a-b is coherent at zero.
    const auto all = louderWithTwoPaths();
    auto sumDiff = ksmtest::craftedAccum (0.0, 0.95, 80.0, 8000.0);
    ksm::EnvResult env;
    // The envelope puts the delay at 58, close to the plain peak at 60, and so speaks for a real
    // delay. The two crafted rows below differ only in whether this result is passed: with it the
    // pair stays at 60, without it the same sums are accepted as Mid/Side at zero.
    env.ok = env.confident = true;
    env.lag = 58.0;
    env.windows = 12;
    const std::vector<ksm::PairResult> windows (12, ksmtest::windowAt (60.0, 0.2, 10.0));

    struct Row
    {
        const char* scene;
        std::function<ksm::RobustResult()> measure;
        bool midSide;
        double lag;         // where a rejected pair stays
        bool levelExplains; // rejected as level imbalance without a peak at zero
    };
    // The measurements are stored as functions and run inside the loop, so a failing check is
    // reported with the name of its scene. They refer to local variables of this test and must not
    // outlive it.
    const Row rows[] = {
        { "kick / room 1.2 m", [&] { return measuredOver (mics[0], mics[1], five); }, false, kickDelay (1), true },
        { "kick / room 2.0 m", [&] { return measuredOver (mics[0], mics[2], five); }, false, kickDelay (2), true },
        { "kick / room 3.0 m", [&] { return measuredOver (mics[0], mics[3], five); }, false, kickDelay (3), true },
        { "side of every band", [] { return sideOfEveryBand().finish (kFs); }, true, 0.0, false },
        { "M and S microphones", [&] { return measuredOver (mics[4], mics[5], five); }, true, 0.0, false },
        { "crafted, envelope confirms the lag",
          [&] { return ksm::finishAccumulated (all, kFs, windows, &all, &all, &env, &sumDiff, nullptr); }, false, 60.0, false },
        { "crafted, no envelope",
          [&] { return ksm::finishAccumulated (all, kFs, windows, &all, &all, nullptr, &sumDiff, nullptr); }, true, 0.0, false },
    };
    for (const auto& row : rows)
    {
        SCOPED_TRACE (row.scene);
        const auto r = row.measure();
        // Every row reaches the check with a sum/difference that looks like a pair.
        EXPECT_GE (r.dominance, 0.85);
        EXPECT_GE (r.msSimilarity, 0.4);
        EXPECT_GE (r.msSharpness, 12.0);
        EXPECT_EQ (r.midSidePair, row.midSide);
        if (row.midSide)
        {
            EXPECT_EQ (r.reason, ksm::reasons::kMidSide);
            EXPECT_LE (std::abs (r.lag), 2.0);
            // Acceptance needs two things beyond a coherent sum/difference: a peak at zero in the
            // pair itself, and a coherence clearly above what the level difference alone would
            // produce.
            EXPECT_GE (r.zeroSharpness, ksm::kMidSideZeroSharpness);
            EXPECT_GE (r.msSimilarity - r.levelBaseline, 0.09);
        }
        else
        {
            // A rejected pair has to fall back to its plain result unharmed, with its own lag and
            // still in class 2, and must not be pulled towards zero.
            EXPECT_NE (r.reason, ksm::reasons::kMidSide);
            EXPECT_NEAR (r.lag, row.lag, 1.0); // the kick's bleed delay, the crafted plain peak
            EXPECT_EQ (r.pairClass, 2);
        }
        // This is false for the crafted pair with an envelope: its rejection rests on the
        // confirmed delay and not on the levels.
        if (row.levelExplains)
        {
            // Level imbalance explains the sum/difference coherence, and the pair
            // itself has no peak at zero.
            EXPECT_LT (r.msSimilarity - r.levelBaseline, 0.09);
            EXPECT_LT (r.zeroSharpness, ksm::kMidSideZeroSharpness);
        }
    }
}

TEST (RobustCombination, LagAlternativesFromTheWholeAndSplitBands)
{
    const auto a = ksmtest::whiteNoise (1 << 17, 29);
    const auto all = accumulate (a, ksmtest::circularDelay (a, 6.0));
    const auto F = all.finishBand (kFs, 80, 8000, -1e9, 1e9);
    ksm::RobustResult r;
    ksm::fillLagAlternatives (r, all, kFs, F);
    // One entry each for the whole band, a low band from 40 Hz and a split band whose upper edge
    // depends on the measured sums, which is why two values are accepted for it. The count is
    // asserted first because the checks below index the entries.
    ASSERT_EQ (r.lagAlternativeCount, 3);
    EXPECT_EQ (r.lagAlternatives[0].kind, 1);
    EXPECT_EQ (r.lagAlternatives[1].kind, 2);
    EXPECT_EQ (r.lagAlternatives[1].loHz, 40.0f);
    EXPECT_GE (r.lagAlternatives[1].hiHz, 200.0f);
    EXPECT_EQ (r.lagAlternatives[2].kind, 3);
    EXPECT_TRUE (r.lagAlternatives[2].hiHz == 1000.0f || r.lagAlternatives[2].hiHz == 2000.0f);
    for (int i = 0; i < 3; ++i)
    {
        EXPECT_NEAR (r.lagAlternatives[static_cast<size_t> (i)].lag, 6.0, 0.2) << i;
        EXPECT_EQ (r.lagAlternatives[static_cast<size_t> (i)].polarity, 1) << i;
    }

    ksm::RobustResult none;
    // A leftover count from earlier use: an empty sum must reset it to zero, or old entries would
    // pass for new ones.
    none.lagAlternativeCount = 2;
    ksm::fillLagAlternatives (none, ksm::SpecAccum {}, kFs, F);
    EXPECT_EQ (none.lagAlternativeCount, 0);
}
} // namespace
