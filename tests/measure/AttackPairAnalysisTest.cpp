/*
 * Checks how the delay between two recordings of the same drums is found from their attacks, from
 * reading windows to deciding whether the result is used. Synthetic hits are delayed by 200
 * samples, so the right answer is known beforehand. The first tests pass Source objects as read
 * callbacks and inspect the logged calls, which pins the positions and order of reads as well as
 * the measured lag. The next covers the score that rates a shift by the level and correlation of
 * the aligned sum. The last feeds blocks and a ready ARA result to the verdict, which either
 * adopts the attack time or leaves the ARA lag in place.
 */
#include "measure/AttackPairAnalysis.h"
#include "tests/measure/Signals.h"

#include <gtest/gtest.h>

#include <map>

namespace
{
constexpr double kFs = 48000.0;
using Windows = std::vector<std::pair<std::int64_t, std::int64_t>>;

/** An in-memory audio source: reads fail outside it or at listed positions. */
struct Source
{
    std::vector<float> samples;
    // Positions in the source, not on the timeline; a read fails only when it starts exactly at
    // one of them.
    std::vector<std::int64_t> failAt;
    std::vector<std::pair<std::int64_t, std::int64_t>> calls;

    bool operator() (std::int64_t pos, std::int64_t len, std::vector<float>& out)
    {
        // Logged before any check, so failed reads count in calls as well.
        calls.emplace_back (pos, len);
        if (std::find (failAt.begin(), failAt.end(), pos) != failAt.end())
            return false;
        if (pos < 0 || len < 0 || pos + len > static_cast<std::int64_t> (samples.size()))
            return false;
        out.assign (samples.begin() + pos, samples.begin() + pos + len);
        return true;
    }
};

// Windows lie back to back, each as a start and a length: consecutive (2000, 6, 48000) runs from
// 2000 to 290000 on the timeline.
Windows consecutive (std::int64_t start, int count, std::int64_t len)
{
    Windows w;
    for (int i = 0; i < count; ++i)
        w.emplace_back (start + i * len, len);
    return w;
}

TEST (AnalyseObjectPairAtk, WindowLoopCountsAndEntries)
{
    // a starts at 1000 on the timeline and plays its source from 0; b starts at 2000 and
    // plays its source from 500. b hears the hits 200 samples later.
    const size_t len = 8 * 48000;
    const auto hits = ksmtest::drumHits (len + 20000, kFs, 16800, 51);
    Source A, B;
    A.samples.assign (hits.begin(), hits.begin() + static_cast<std::ptrdiff_t> (len));
    B.samples.assign (len, 0.0f);
    for (size_t i = 0; i < len; ++i)
    {
        // b's source sample s plays at timeline 2000 + s - 500; it holds a's timeline sample - 200.
        const long t = 2000 + static_cast<long> (i) - 500 - 200 - 1000;
        // t comes to i + 300. For example, b's sample 500 plays at 2000 and holds a's sample 800,
        // which a plays at 1800, so b is 200 late. The last 300 samples of b have no counterpart
        // and stay silent.
        B.samples[i] = (t >= 0 && t < static_cast<long> (len)) ? A.samples[static_cast<size_t> (t)] : 0.0f;
    }
    // The fields are timeline start, source offset and length. A timeline position p is read from
    // the source at p - start + offset.
    const ksm::ObjSpan a { 1000, 0, static_cast<std::int64_t> (len) };
    const ksm::ObjSpan b { 2000, 500, static_cast<std::int64_t> (len) };
    const auto windows = consecutive (2000, 6, 48000);
    // Window 2 starts at 98000 on the timeline, which is 96500 in b's source.
    B.failAt.push_back (2000 + 2 * 48000 + 500 - 2000); // window 2 fails on b

    const auto r = ksm::live::analyseObjectPairAtk (a, b, kFs, windows, A, B, false);
    // A window whose read fails still counts as tried, but leaves no entry, hence 6 tried and 5
    // entries.
    EXPECT_EQ (r.windowsTried, 6);
    EXPECT_EQ (r.readFailures, 1);
    ASSERT_EQ (r.windowEntries.size(), 5u);
    // An entry is stamped with the middle of its window in timeline samples, 26000 for the first
    // one.
    EXPECT_DOUBLE_EQ (r.windowEntries[0].first, 2000.0 + 24000.0);
    EXPECT_DOUBLE_EQ (r.windowEntries[2].first, 2000.0 + 3 * 48000.0 + 24000.0); // window 2 skipped
    // Taken from the spans and not from the windows: a ends at 385000 and b starts at 2000, so
    // they share 383000 samples, about 7.98 s.
    EXPECT_NEAR (r.overlapSeconds, (len - 1000.0) / kFs, 1e-12);
    EXPECT_EQ (r.envelope.windows, 5);
    EXPECT_EQ (r.result.windows, 5);
    EXPECT_EQ (r.confidentCount, 5);
    // Positive because b hears the hits later. The lag is in timeline terms, so the spans'
    // different starts and offsets are already accounted for.
    EXPECT_NEAR (r.result.lag, 200.0, 0.1);
    EXPECT_EQ (r.result.pairClass, 2);
    EXPECT_TRUE (r.result.attackTime.checked);
    EXPECT_TRUE (r.result.shapeMeasured);
    // Both sides are read for every window, at their own source positions.
    ASSERT_GE (A.calls.size(), 6u);
    EXPECT_EQ (A.calls[0], (std::pair<std::int64_t, std::int64_t> { 1000, 48000 }));
    EXPECT_EQ (B.calls[0], (std::pair<std::int64_t, std::int64_t> { 500, 48000 }));
    EXPECT_EQ (B.calls.size(), 6u); // a strong result is never scored again
}

TEST (AnalyseObjectPairAtk, ScoringReadsEveryFourthOfFortyWindowsShifted)
{
    // Hits 200 samples late in b, under independent noise: a checked, not strong result.
    const size_t len = 41 * 24000;
    // One window length more than the 40 windows cover, so reads of b shifted by about 200 samples
    // stay inside the source.
    Source A, B;
    A.samples = ksmtest::drumHits (len, kFs, 16800, 52);
    const auto noise = ksmtest::whiteNoise (len, 53, 0.15f);
    B.samples = ksmtest::mixed (ksmtest::shifted (A.samples, 200), noise);
    const ksm::ObjSpan a { 0, 0, static_cast<std::int64_t> (len) };
    const ksm::ObjSpan b { 0, 0, static_cast<std::int64_t> (len) };
    const auto windows = consecutive (0, 40, 24000);

    const auto r = ksm::live::analyseObjectPairAtk (a, b, kFs, windows, A, B, true);
    // The read pattern below depends on this range: at 0.6 or more the result could count as
    // strong, and then b is not read again.
    ASSERT_LT (r.result.similarity, 0.6) << "the pair must not count as strong";
    ASSERT_GE (r.result.similarity, 0.3);
    EXPECT_TRUE (r.result.attackTime.heardMode);

    const auto shift = static_cast<std::int64_t> (std::lround (r.result.attackTime.gccLag));
    // The first 40 reads of b are the analysis itself, one per window; what follows comes from
    // scoring.
    std::vector<std::pair<std::int64_t, std::int64_t>> scored (B.calls.begin() + 40, B.calls.end());
    ASSERT_GE (scored.size(), 10u);
    // Windows 0, 4, 8 up to 36 are read, ten in all, each moved by the whole-sample lag. The last
    // one starts at shift + 864000.
    for (size_t i = 0; i < 10; ++i)
        EXPECT_EQ (scored[i], (std::pair<std::int64_t, std::int64_t> { shift + static_cast<std::int64_t> (i) * 4 * 24000, 24000 })) << i;
    // Further scoring passes may follow, but each has to read a full set of ten.
    EXPECT_EQ (scored.size() % 10, 0u);
}

TEST (ScoreAligned, LevelsAndCorrelations)
{
    const auto a = ksmtest::whiteNoise (4096, 54);
    double level = 0.0, corr = 0.0;

    // False means a score was produced. Level is the power of the sum over the summed powers of
    // both signals, so two identical signals give a ratio of 2, about 3.01 dB.
    EXPECT_FALSE (ksm::live::scoreAligned (a.data(), a.data(), a.size(), 0.0, 1, level, corr));
    EXPECT_NEAR (level, 10.0 * std::log10 (2.0), 1e-9);
    EXPECT_NEAR (corr, 1.0, 1e-12);

    EXPECT_FALSE (ksm::live::scoreAligned (a.data(), a.data(), a.size(), 0.0, -1, level, corr));
    double power = 0.0;
    for (float v : a)
        power += 2.0 * v * v;
    // With b inverted the sum cancels completely; the 1e-30 floor keeps the logarithm finite.
    EXPECT_NEAR (level, 10.0 * std::log10 (1e-30 / power), 1e-9);
    EXPECT_NEAR (corr, -1.0, 1e-12);

    // A whole shift uses the single centre tap: y[j] = b[j + 3].
    const auto late = ksmtest::shifted (a, 3);
    EXPECT_FALSE (ksm::live::scoreAligned (a.data(), late.data(), a.size(), 3.0, 1, level, corr));
    double expected = 0.0, sum = 0.0, pw = 0.0;
    for (size_t j = 0; j < a.size(); ++j)
    {
        // Past the end of b the shifted signal counts as zero, which affects the last three
        // samples.
        const double y = j + 3 < late.size() ? late[j + 3] : 0.0;
        sum += (a[j] + y) * (a[j] + y);
        pw += a[j] * a[j] + y * y;
    }
    expected = 10.0 * std::log10 (sum / pw);
    EXPECT_NEAR (level, expected, 1e-9);

    // A fractional shift lines up a band-limited delay.
    const auto smooth = ksmtest::circularDelay (ksmtest::whiteNoise (8192, 55), 0.0);
    const auto frac = ksmtest::circularDelay (smooth, 2.5);
    ksm::live::scoreAligned (smooth.data(), frac.data(), smooth.size(), 2.5, 1, level, corr);
    EXPECT_GT (corr, 0.99);
    // The same pair without the shift. Noise 2.5 samples apart hardly correlates, so the high
    // value above is owed to the fractional shift.
    ksm::live::scoreAligned (smooth.data(), frac.data(), smooth.size(), 0.0, 1, level, corr);
    EXPECT_LT (corr, 0.5);

    // True means no score: 255 samples are too few, and a null input is refused as well. Both
    // outputs are set to zero and do not keep the values of the previous call.
    EXPECT_TRUE (ksm::live::scoreAligned (a.data(), a.data(), 255, 0.0, 1, level, corr));
    EXPECT_EQ (level, 0.0);
    EXPECT_EQ (corr, 0.0);
    EXPECT_TRUE (ksm::live::scoreAligned (nullptr, a.data(), a.size(), 0.0, 1, level, corr));
}

ksm::RobustResult ara (double lag, double similarity, bool weakPeak, int pairClass = 1)
{
    ksm::RobustResult r;
    r.lag = lag;
    r.similarity = similarity;
    r.weakPeak = weakPeak;
    r.pairClass = pairClass;
    r.polarity = 1;
    return r;
}

// Cuts x into whole blocks and drops a shorter tail; input shorter than len gives no blocks.
std::vector<std::vector<float>> blocks (const std::vector<float>& x, size_t len)
{
    std::vector<std::vector<float>> out;
    for (size_t s = 0; s + len <= x.size(); s += len)
        out.emplace_back (x.begin() + static_cast<std::ptrdiff_t> (s), x.begin() + static_cast<std::ptrdiff_t> (s + len));
    return out;
}

// The plain char constructor of juce::String is meant for ASCII, so the Cyrillic texts have to be
// decoded as UTF-8 before they can be compared.
juce::String ru (const char* s) { return juce::String (juce::CharPointer_UTF8 (s)); }

TEST (AraWithAttacks, Verdicts)
{
    const size_t len = 10 * 48000;
    const auto a = ksmtest::drumHits (len, kFs, 16800, 56);
    const auto b = ksmtest::shifted (a, 200);
    const auto as = blocks (a, 5 * 48000);
    const auto bs = blocks (b, 5 * 48000);
    // A loud low bed, identical in both and below the onset filter: shifting b by the
    // attack time makes the sum quieter than leaving it alone.
    const auto bed = ksmtest::bandNoise (len, kFs, 20.0, 500.0, 57, 0.3);
    // The bed is added after b was shifted, so it is in step in both signals while the hits are
    // 200 samples apart.
    const auto sa = blocks (ksmtest::mixed (a, bed), 5 * 48000);
    const auto sb = blocks (ksmtest::mixed (b, bed), 5 * 48000);
    // Too short to be analysed at all, unlike the silent second below, which is analysed but
    // yields no hits.
    const std::vector<std::vector<float>> tiny { std::vector<float> (1000, 0.1f) };
    const std::vector<std::vector<float>> quiet { std::vector<float> (48000, 0.0f) };

    struct Case
    {
        const char* name;
        const std::vector<std::vector<float>>* as;
        const std::vector<std::vector<float>>* bs;
        ksm::RobustResult ara;
        bool haveAra;
        const char* text;
        // Both can be false: the attack time was not adopted and the ARA lag was not confirmed
        // either. The lag then still stays at the ARA value.
        bool accepted, kept;
        double lag;
    };
    // The attacks say 200. An ARA lag of 150 is about 1 ms away and counts as a match; -40 is 5 ms
    // away and survives on its own merit only with similarity 0.7 and no weak peak. With a weak
    // peak, similarity 0.4 lets the attacks replace it, while 0.2 does not.
    const Case cases[] = {
        { "no material", &tiny, &tiny, ara (5, 0.5, true), true, "нет материала", false, false, 5 },
        { "no sure time", &quiet, &quiet, ara (5, 0.5, true), true, "по ударам нет уверенного времени (0 удар.)", false, false, 5 },
        { "ARA already matches", &as, &bs, ara (150, 0.4, true), true, "сдвиг ARA уже совпадает с ударами", false, true, 150 },
        { "ARA sure of its peak", &as, &bs, ara (-40, 0.7, false, 2), true, "ARA уверен в своём пике", false, true, -40 },
        { "attacks adopted", &as, &bs, ara (-40, 0.4, true), true, "по ударам", true, false, 200 },
        { "too dissimilar to adopt", &as, &bs, ara (-40, 0.2, true), true, "время по ударам не прошло проверку", false, false, -40 },
        { "shifted sum too quiet", &sa, &sb, ara (0, 0.4, true), true, "время по ударам не прошло проверку", false, false, 0 },
        { "no ARA result, no similarity", &as, &bs, ksm::RobustResult {}, false, "время по ударам не прошло проверку", false, false, 0 },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        const auto v = ksm::live::araWithAttacks (*c.as, *c.bs, kFs, c.ara, c.haveAra);
        // Several cases end with the same flags and lag, so the text is what shows which branch
        // decided.
        EXPECT_EQ (v.text, ru (c.text));
        EXPECT_EQ (v.accepted, c.accepted);
        EXPECT_EQ (v.araKept, c.kept);
        EXPECT_NEAR (v.lag, c.lag, 0.1);
        if (c.accepted)
        {
            EXPECT_TRUE (v.fineGcc);
            EXPECT_EQ (v.polarity, 1);
            // An adopted shift has to score better than leaving the pair unshifted, the very
            // condition the loud bed defeats.
            EXPECT_GT (v.scoreChosen, v.scoreDry);
        }
        else
        {
            // Exact equality is meant: without adoption the chosen score is the ARA score itself.
            EXPECT_EQ (v.scoreChosen, v.scoreAra);
        }
    }

    const auto v = ksm::live::araWithAttacks (as, bs, kFs, ara (150, 0.4, true), true);
    EXPECT_DOUBLE_EQ (v.seconds, 10.0);
    EXPECT_TRUE (v.delay.sure);
    // The attack measurement is reported even when the ARA lag of 150 is kept, so the two can be
    // compared.
    EXPECT_NEAR (v.delay.median, 200.0, 1.0);
    EXPECT_TRUE (v.side.sure);
}
} // namespace
