/*
 * Checks how the time offset between two recordings is taken from their drum attacks, and when it
 * may replace or confirm the lag of a spectral comparison. Synthetic hits with a known delay go
 * window by window into an attack accumulator and a spectral one; finish() decides which signal
 * leads, attackDelayOf condenses the single delays into a median, and applyAttackTime then
 * rewrites the spectral result or leaves it. The last tests cover the level of the low-band sum
 * and the text report. Lags are in samples, positive when the second signal is late.
 */
#include "measure/AttackTiming.h"
#include "tests/measure/Signals.h"

#include <gtest/gtest.h>

namespace
{
constexpr double kFs = 48000.0;
// Five seconds, 240,000 samples, so each window is well above the one second that AttackAcc needs
// before it measures.
constexpr size_t kWin = 5 * 48000;

// Both accumulators are fed from the same windows, because applyAttackTime weighs the attacks
// against the spectra of the same material.
struct DrumPair
{
    std::vector<float> a, b;
    ksm::live::AttackAcc acc;
    ksm::SpecAccum all;
};

/** Clear hits every 0.35 s; b hears them `delay` samples later. */
DrumPair drumPair (long delay, int windows = 2)
{
    DrumPair p;
    p.a = ksmtest::drumHits (windows * kWin, kFs, 16800, 41);
    p.b = ksmtest::shifted (p.a, delay);
    for (int w = 0; w < windows; ++w)
    {
        // Both signals are cut at the same sample positions, so the delay survives as an offset
        // between the hits inside a window. Cutting b `delay` samples later would cancel it.
        p.acc.add (p.a.data() + w * kWin, p.b.data() + w * kWin, kWin, kFs);
        p.all.add (p.a.data() + w * kWin, p.b.data() + w * kWin, kWin);
    }
    return p;
}

TEST (AttackAcc, WindowsShorterThanASecondAreNotMeasured)
{
    const auto a = ksmtest::drumHits (kWin, kFs, 16800, 42);
    struct Case
    {
        size_t n;
        bool measured;
    };
    // At 48 kHz, 47,999 samples are one short of a second and leave costSum empty; 48,000 are just
    // enough.
    for (const auto& c : { Case { 47999, false }, Case { 48000, true } })
    {
        ksm::live::AttackAcc acc;
        acc.add (a.data(), a.data(), c.n, kFs);
        EXPECT_EQ (acc.finish().measured, c.measured) << c.n;
        EXPECT_TRUE (acc.costSum.empty() != c.measured) << c.n;
    }
    ksm::live::AttackAcc acc;
    // A missing second signal and a sample rate of zero are each turned away, so the accumulator
    // is still unmeasured after both calls.
    acc.add (a.data(), nullptr, a.size(), kFs);
    acc.add (a.data(), a.data(), a.size(), 0.0);
    EXPECT_FALSE (acc.finish().measured);
}

TEST (AttackAcc, IdenticalSignalsCountNoAttack)
{
    auto p = drumPair (0);
    const auto side = p.acc.finish();
    EXPECT_TRUE (side.measured);
    // Hits that coincide show no order, so none is counted although the windows were measured.
    // Both errors then stay at exactly 1.0 and neither side is favoured.
    EXPECT_EQ (side.attacks, 0);
    EXPECT_EQ (side.error, 1.0);
    EXPECT_EQ (side.otherSideError, 1.0);
    const auto d = ksm::live::attackDelayOf (p.acc, side);
    // Without counted attacks there is no delay to take a median of, so the result is not even ok,
    // let alone sure.
    EXPECT_FALSE (d.ok);
    EXPECT_FALSE (d.sure);

    // The spectral result is left as it was; only the record is filled.
    ksm::RobustResult r;
    r.lag = 0.4;
    r.similarity = 0.45;
    r.sharpness = 6.0;
    r.frames = 50;
    r.pairClass = 1;
    const auto before = r;
    ksm::live::applyAttackTime (r, p.acc, p.all, kFs, nullptr);
    EXPECT_EQ (r.lag, before.lag);
    EXPECT_EQ (r.pairClass, before.pairClass);
    EXPECT_TRUE (r.attackTime.checked);
    EXPECT_EQ (r.attackTime.attackTotal, 0);
}

TEST (AttackAcc, LateHitsAreFoundAndSure)
{
    struct Case
    {
        long delay;
        int sign;
    };
    // The same hits late and early: the sign of the lag must follow the direction, and the two
    // first-in counters must swap roles.
    for (const auto& c : { Case { 200, 1 }, Case { -200, -1 } })
    {
        SCOPED_TRACE (c.delay);
        auto p = drumPair (c.delay);
        const auto side = p.acc.finish();
        EXPECT_GT (side.attacks, 4);
        EXPECT_TRUE (side.sure);
        EXPECT_DOUBLE_EQ (side.lag, static_cast<double> (c.delay));
        // With b 200 samples late, all counted attacks come first in a; with b 200 samples early,
        // they all come first in b. A single attack on the wrong side would break the zero
        // expected next.
        EXPECT_EQ (c.sign > 0 ? side.firstInA : side.firstInB, side.attacks);
        EXPECT_EQ (c.sign > 0 ? side.firstInB : side.firstInA, 0);
        EXPECT_LT (side.error, 0.95);
        // The wrong side has to fit at least a quarter worse: an error of 0.8 on the chosen side
        // calls for 1.0 or more on the other.
        EXPECT_GE (side.otherSideError, 1.25 * side.error);
        // lags, positions and strengths run in parallel, one entry per counted attack. A mismatch
        // ends the test here, as the checks on single lags would mean little after it.
        ASSERT_EQ (p.acc.lags.size(), static_cast<size_t> (side.attacks));
        ASSERT_EQ (p.acc.positions.size(), p.acc.lags.size());
        ASSERT_EQ (p.acc.strengths.size(), p.acc.lags.size());
        for (double l : p.acc.lags)
            EXPECT_NEAR (l, static_cast<double> (c.delay), 2.0);

        const auto d = ksm::live::attackDelayOf (p.acc, side);
        EXPECT_TRUE (d.ok);
        EXPECT_TRUE (d.sure);
        EXPECT_NEAR (d.median, static_cast<double> (c.delay), 1.0);
        // No delay strays from the others here, so none is dropped: used equals total and the
        // share is exactly 1.
        EXPECT_EQ (d.used, side.attacks);
        EXPECT_EQ (d.total, side.attacks);
        EXPECT_DOUBLE_EQ (d.share, 1.0);
    }
}

TEST (AttackDelay, MedianAndSureness)
{
    // Sets the delays by hand and bypasses add(), so that attackDelayOf can be tested on exact
    // numbers without any audio.
    auto accWith = [] (std::vector<double> lags)
    {
        ksm::live::AttackAcc acc;
        acc.lags = std::move (lags);
        return acc;
    };
    ksm::AttackSide sureSide;
    sureSide.measured = true;
    sureSide.sure = true;
    sureSide.lag = 100.0;
    ksm::AttackSide unsure = sureSide;
    unsure.sure = false;
    unsure.error = 0.5;
    // 0.6 / 0.5 is 1.2, just short of the ratio that counts as clear.
    unsure.otherSideError = 0.6; // below 1.25 × error

    struct Case
    {
        const char* name;
        std::vector<double> lags;
        ksm::AttackSide side;
        int used;
        double median;
        bool sure;
    };
    // In the first case the sure side has a positive lag, so -400 is dropped as pointing the other
    // way. The six left sort to 98, 99, 100, 101, 102, 103, and the median is (100 + 101) / 2 =
    // 100.5. The second case has five delays, which is one too few even with a sure side. In the
    // last case the middle two of 10, 20, 30, 40 give 25.
    const Case cases[] = {
        { "sure side keeps its sign", { 100, 102, 98, 101, 99, 103, -400 }, sureSide, 6, 100.5, true },
        { "too few for a sure side", { 100, 102, 98, 101, 99 }, sureSide, 5, 100, false },
        { "all agreeing without a sure side", { 60, 62, 58, 61 }, unsure, 4, 60.5, false },
        { "needs a clear other side", { 60, 62, 58, 61, 63 }, unsure, 5, 61, false },
        { "even count takes the middle mean", { 10, 20, 30, 40 }, unsure, 4, 25, false },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        const auto d = ksm::live::attackDelayOf (accWith (c.lags), c.side);
        EXPECT_TRUE (d.ok);
        EXPECT_EQ (d.used, c.used);
        // The total still counts the dropped delays: 7 in the first case, of which 6 are used.
        EXPECT_EQ (d.total, static_cast<int> (c.lags.size()));
        EXPECT_DOUBLE_EQ (d.median, c.median);
        EXPECT_EQ (d.sure, c.sure);
    }

    auto clear = unsure;
    clear.otherSideError = 0.63; // 1.26 × error
    // The same five delays that were unsure at a ratio of 1.2 become sure at 1.26, so the error
    // ratio alone makes the difference.
    EXPECT_TRUE (ksm::live::attackDelayOf (accWith ({ 60, 62, 58, 61, 63 }), clear).sure);
    // Delays alone are not enough: if the side was never measured, the result is not ok even
    // though two lags are present.
    ksm::AttackSide unmeasured;
    EXPECT_FALSE (ksm::live::attackDelayOf (accWith ({ 60, 62 }), unmeasured).ok);
}

// Builds a spectral result whose confidence of 0.2 lies below the 0.5 that adoption and
// confirmation set, so that a change shows up in the tests.
ksm::RobustResult spectral (double lag, int polarity, int pairClass, bool weakPeak, double similarity)
{
    ksm::RobustResult r;
    r.lag = lag;
    r.polarity = polarity;
    r.pairClass = pairClass;
    r.weakPeak = weakPeak;
    r.similarity = similarity;
    r.sharpness = 6.0;
    r.frames = 100;
    r.confidence = 0.2;
    return r;
}

TEST (ApplyAttackTime, AdoptConfirmOrLeave)
{
    auto p = drumPair (200);
    struct Case
    {
        const char* name;
        ksm::RobustResult r;
        double lag;
        int pairClass, reason;
        bool fromAttacks, confirmed;
    };
    // The attacks say 200 throughout. A lag of -50 is replaced, with class 2 and reason 8. A lag
    // of 199 is near enough to be confirmed and is kept as it is, with no reason set. Inverted
    // polarity at 199 is neither confirmed nor replaced. A similarity of 0.29 is too low to act on
    // while 0.4 is enough, and a class 2 result without a weak peak is not touched.
    const Case cases[] = {
        { "a far spectral lag gives way to the attacks", spectral (-50, 1, 1, true, 0.4), 200, 2, 8, true, false },
        { "a close positive lag is confirmed", spectral (199, 1, 1, true, 0.4), 199, 2, 0, false, true },
        { "a negative polarity is never confirmed", spectral (199, -1, 1, true, 0.4), 199, 1, 0, false, false },
        { "too dissimilar to check", spectral (-50, 1, 1, true, 0.29), -50, 1, 0, false, false },
        { "already strong", spectral (-50, 1, 2, false, 0.65), -50, 2, 0, false, false },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        auto r = c.r;
        ksm::live::applyAttackTime (r, p.acc, p.all, kFs, nullptr);
        const auto& t = r.attackTime;
        // The record is filled whatever the decision, and it holds the spectral lag and polarity
        // as they were on entry, so a replaced lag can still be read from it.
        EXPECT_TRUE (t.checked);
        EXPECT_TRUE (t.sure);
        EXPECT_EQ (t.gccLag, static_cast<float> (c.r.lag));
        EXPECT_EQ (t.gccPolarity, c.r.polarity);
        EXPECT_GT (t.attackTotal, 4);
        EXPECT_NEAR (r.lag, c.lag, 0.1);
        EXPECT_EQ (r.pairClass, c.pairClass);
        EXPECT_EQ (r.reason, c.reason);
        EXPECT_EQ (t.fromAttacks, c.fromAttacks);
        EXPECT_EQ (t.confirmed, c.confirmed);
        // Heard mode depends on a score function being passed, and here the pointer is null.
        EXPECT_FALSE (t.heardMode);
        if (c.fromAttacks)
        {
            EXPECT_TRUE (t.fineGcc);
            // The adopted lag is stored a second time, so later fine steps can be told from the
            // time the attacks gave.
            EXPECT_EQ (r.lagBeforeFine, r.lag);
            EXPECT_FALSE (r.weakPeak);
            EXPECT_EQ (r.confidence, 0.5);
            EXPECT_GT (t.scoreAttacks, t.scoreGcc);
            EXPECT_EQ (t.scoreLow, t.scoreAttacks); // the low band lies within 3 samples: same score
            // Moving b by the adopted lag must make the two signals add up louder than they do
            // without any correction.
            EXPECT_GT (t.sumChosenDb, t.sumDryDb);
        }
        if (c.confirmed)
        {
            EXPECT_FALSE (r.weakPeak);
            EXPECT_EQ (r.confidence, 0.5);
        }
    }
}

TEST (ApplyAttackTime, HeardModeNeedsMoreThanAFifthOfADecibel)
{
    auto p = drumPair (200);
    struct Case
    {
        double attackScore;
        bool adopted;
    };
    // The spectral candidate at -50 scores 0, so the attack score is also the lead. 0.04 is too
    // little and keeps -50; 0.06 is enough and moves the lag to 200.
    for (const auto& c : { Case { 0.04, false }, Case { 0.06, true } })
    {
        SCOPED_TRACE (c.attackScore);
        int calls = 0;
        // Counts its calls because scoring may be costly: the test pins one call per distinct
        // candidate. Lags above 100 can only be the attack candidate here.
        const ksm::AttackScoreFn score = [&] (double lag, int) {
            ++calls;
            return lag > 100.0 ? c.attackScore : 0.0;
        };
        auto r = spectral (-50, 1, 1, true, 0.4);
        ksm::live::applyAttackTime (r, p.acc, p.all, kFs, &score);
        EXPECT_TRUE (r.attackTime.heardMode);
        EXPECT_EQ (calls, 2); // the low-band candidate shares the attack candidate's score
        EXPECT_EQ (r.attackTime.fromAttacks, c.adopted);
        EXPECT_NEAR (r.lag, c.adopted ? 200.0 : -50.0, 0.1);
    }
}

// A room microphone: every hit 200 samples later, and in the low band an inverted floor
// reflection 160 samples after that, louder there than the direct sound. The broadband peak
// and the sure attacks agree on 200; the low band's peak alone does not overrule them, even
// where the heard sum favours it.
TEST (ApplyAttackTime, SureAttacksOnTheBroadbandPeakKeepItAgainstTheLowBand)
{
    const auto a = ksmtest::drumHits (2 * kWin, kFs, 16800, 41);
    // The two running means below delay the signal by 23.5 samples each, 47 together. Shifting by
    // 360 - 47 = 313 first makes the reflection land at 360, which is 200 + 160.
    auto low = ksmtest::shifted (a, 360 - 47);
    for (int pass = 0; pass < 2; ++pass) // two 48-tap running means (47 samples late): below about 1 kHz
    {
        std::vector<float> out (low.size(), 0.0f);
        double sum = 0.0;
        for (size_t i = 0; i < low.size(); ++i)
        {
            // A running sum adds the newest sample and takes off the one that left the 48-sample
            // span. Before index 48 nothing has left yet, so zero is taken off.
            sum += low[i] - (i >= 48 ? low[i - 48] : 0.0f);
            out[i] = (float) (sum / 48.0);
        }
        low = std::move (out);
    }
    const auto b = ksmtest::mixed (ksmtest::shifted (a, 200), low, -6.0f);
    ksm::live::AttackAcc acc;
    ksm::SpecAccum all;
    for (int w = 0; w < 2; ++w)
    {
        acc.add (a.data() + w * kWin, b.data() + w * kWin, kWin, kFs);
        all.add (a.data() + w * kWin, b.data() + w * kWin, kWin);
    }
    // Gives the inverted low-band candidate a full point and the upright ones nothing, so the
    // score alone would pick the wrong time.
    const ksm::AttackScoreFn favoursInverted = [] (double, int polarity) { return polarity < 0 ? 1.0 : 0.0; };
    auto r = spectral (200, 1, 1, true, 0.4);
    ksm::live::applyAttackTime (r, acc, all, kFs, &favoursInverted);
    const auto& t = r.attackTime;
    // These three make sure that the conflict exists: sure attacks, and a low band that really
    // found the inverted reflection near 360. Without them the test could pass with nothing to
    // overrule.
    ASSERT_TRUE (t.sure);
    ASSERT_NEAR (t.lowBandLag, 360.0f, 4.0f);
    ASSERT_EQ (t.lowBandPolarity, -1);
    EXPECT_FALSE (t.fromLowBand);
    EXPECT_NEAR (r.lag, 200.0, 0.5);
    EXPECT_EQ (r.polarity, 1);
}

TEST (HeardSumLow, LevelOfTheCorrectedLowBandSum)
{
    const auto a = ksmtest::whiteNoise (1 << 16, 43);
    struct Case
    {
        const char* name;
        std::vector<float> b;
        size_t n;
        double lo, hi;
    };
    // The level is relative to the two powers added. Equal signals double the amplitude, four
    // times the power of one against two, which is 3.01 dB; unrelated ones stay near 0 dB. One
    // sample below 16,384 gives the marker -99, as does a sample rate of zero.
    const Case cases[] = {
        { "too short", a, 16383, -99.0, -99.0 },
        { "identical adds fully", a, a.size(), 2.9, 3.1 },
        { "inverted cancels", ksmtest::scaled (a, -1.0f), a.size(), -1e9, -20.0 },
        { "unrelated adds as power", ksmtest::whiteNoise (1 << 16, 44), a.size(), -1.0, 1.0 },
    };
    for (const auto& c : cases)
    {
        const double v = ksm::live::heardSumLow (a.data(), c.b.data(), c.n, kFs);
        EXPECT_GE (v, c.lo) << c.name;
        EXPECT_LE (v, c.hi) << c.name;
    }
    EXPECT_EQ (ksm::live::heardSumLow (a.data(), a.data(), a.size(), 0.0), -99.0);
}

TEST (AttackTimeSummary, OutcomeAndFormat)
{
    // The fractions are exact in binary, so rounding cannot shift a digit of the expected text.
    // scoreLow is left unset and prints as 0.000.
    ksm::AttackTimeInfo info;
    info.checked = true;
    info.sure = true;
    info.attackPaired = 5;
    info.attackTotal = 6;
    info.attackMedian = 200.0f;
    info.attackMad = 1.5f;
    info.gccLag = -50.0f;
    info.gccPolarity = 1;
    info.lowBandLag = 199.5f;
    info.lowBandPolarity = -1;
    info.fromAttacks = true;
    info.fineGcc = true;
    info.scoreGcc = 0.25f;
    info.scoreAttacks = 0.875f;
    info.sumDryDb = 0.5f;
    info.sumGccDb = -1.25f;
    info.sumChosenDb = 2.75f;
    EXPECT_EQ (ksm::live::attackTimeSummary (info),
               "attacks 5/6 median 200.0 MAD 1.5 sure | GCC -50.00 pol 1, low band 199.50 pol -1 -> time from the attacks"
               " (fine GCC) | fit GCC 0.250 attacks 0.875 low 0.000 | sum dry 0.50 GCC -1.25 chosen 2.75 dB");

    struct Case
    {
        const char* name;
        void (*set) (ksm::AttackTimeInfo&);
        const char* outcome;
    };
    // Each case sets flags that compete, which fixes the order of the decision: confirmed, then
    // low band, then not checked, then kept. The closing bar in each text keeps "GCC kept |" from
    // matching the variant that goes on with "(attacks not sure)".
    const Case cases[] = {
        { "confirmed wins over everything", [] (ksm::AttackTimeInfo& i) { i.confirmed = i.fromLowBand = true; }, "-> GCC confirmed by the attacks |" },
        { "low band before not checked", [] (ksm::AttackTimeInfo& i) { i.fromLowBand = true; i.checked = false; }, "-> time from the low band |" },
        { "not checked", [] (ksm::AttackTimeInfo& i) { i.checked = false; i.fromAttacks = true; }, "-> not checked |" },
        { "kept", [] (ksm::AttackTimeInfo& i) { i.checked = i.sure = true; }, "-> GCC kept |" },
        { "kept, not sure", [] (ksm::AttackTimeInfo& i) { i.checked = true; }, "-> GCC kept (attacks not sure) |" },
    };
    for (const auto& c : cases)
    {
        ksm::AttackTimeInfo i;
        c.set (i);
        EXPECT_NE (ksm::live::attackTimeSummary (i).find (c.outcome), std::string::npos) << c.name;
    }

    // Values near the float limit print 39 digits before the point. The exact length shows that
    // the line comes out whole even then.
    ksm::AttackTimeInfo huge;
    huge.attackMedian = huge.attackMad = huge.lowBandLag = 3e38f;
    huge.gccLag = huge.sumDryDb = huge.sumGccDb = huge.sumChosenDb = -3e38f;
    huge.scoreGcc = huge.scoreAttacks = huge.scoreLow = 3e38f;
    huge.heardMode = true;
    EXPECT_EQ (ksm::live::attackTimeSummary (huge).size(), 419u);
}
} // namespace
