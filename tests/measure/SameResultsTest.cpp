// The pair measurement gives the same results, to rounding, as before its speed-ups:
// golden values of whole pair measurements over microphones of one kit, recorded
// with the plain code, and the windowed analysis against a plain composition of its
// building blocks.
#include "base/VectorOps.h"
#include "measure/AttackPairAnalysis.h"
#include "measure/WindowedAnalysis.h"
#include "tests/measure/InMemoryPair.h"
#include "tests/measure/KitScene.h"
#include "tests/measure/Signals.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <numeric>
#include <string>

namespace
{
constexpr double kFs = 48000.0;
// 240000 samples, five seconds at kFs. It is written out as an integer because it counts and
// offsets samples, so a change of kFs needs the same change here.
constexpr size_t kFive = 5 * 48000;

/** A kit with a kick close mic, a room mic wired inverted behind a converter with 37
    samples of latency, a tom close mic, a spaced overhead pair and an M/S pair. */
const std::vector<std::vector<float>>& kitMics()
{
    // Rendered on the first call and kept for the life of the process, so both tests share one
    // scene. The order of appending fixes the indices the tests use: 0 kick, 1 room, 2 tom, 3 and
    // 4 overheads, 5 and 6 M/S.
    static const auto mics = []
    {
        // 2^21 is 2097152 samples, about 43.7 s: room for eight whole windows of kFive. The golden
        // sums over windows depend on this length.
        auto scene = ksmtest::kit::drumKit (size_t { 1 } << 21, kFs);
        scene.mics.push_back ({ { 0.0, 0.12, 0.35 }, { 1.0, 0.05, 0.05, 0.05 }, 2e-4, 21, 0.0 });
        scene.mics.push_back ({ { 0.0, 2.0, 1.6 }, {}, 2e-4, 42, 2.0 });
        scene.mics.push_back ({ { -0.35, 0.42, 0.85 }, { 0.05, 0.05, 1.0, 0.05 }, 2e-4, 23, 0.3 });
        scene.mics.push_back ({ { -0.5, 0.3, 1.9 }, {}, 1e-4, 24, 0.5 });
        scene.mics.push_back ({ { 0.5, 0.3, 1.9 }, {}, 1e-4, 25, 0.5 });
        ksmtest::kit::addMidSide (scene, { 0.35, 1.5, 1.3 }, 1.0, 31);
        auto m = scene.render();
        // Done after rendering and to the room alone, so both golden pairs with index 1 have
        // polarity -1. The 37 samples are part of their lags too, with opposite signs, since the
        // room is side b of one pair and side a of the other.
        m[1] = ksmtest::scaled (ksmtest::shifted (m[1], 37), -1.0f);
        return m;
    }();
    return mics;
}

// Only whole windows are measured: 2097152 / 240000 gives 8, and the 177152 samples left over are
// dropped. The count comes from a alone, so b must be at least as long.
ksm::ObjPairResult measurePair (const std::vector<float>& a, const std::vector<float>& b)
{
    return ksmtest::measureInMemory (a, b, kFs, ksmtest::consecutiveWindows (a.size() / kFive, kFive));
}

struct Field
{
    const char* name;
    // Flags, counts and classes are converted to double as well, so that one list of doubles can
    // hold a pair's whole result.
    std::function<double (const ksm::ObjPairResult&)> get;
    double tolerance; // absolute, or relative above 1; 0: exact
};

// Folds a value of each window into one sum, so a golden list keeps its length whatever the number
// of windows. For the kick against the room the lags sum to 2801.54, or 350.19 a window, next to
// 350.18 for the whole pair. No windows give 0.
template <typename F>
double overWindows (const ksm::ObjPairResult& p, F f)
{
    double s = 0.0;
    for (const auto& w : p.windowEntries)
        s += f (w.second);
    return s;
}

const std::vector<Field>& fields()
{
    using P = ksm::ObjPairResult;
    // Entry i is compared with golden[i] of each pair, so a field added, removed or moved here
    // needs the same edit in all the lists below. The size check notices a different count, but
    // not two values that changed places. Tolerance 0 is for counts, flags and classes, which
    // rounding must not move.
    static const std::vector<Field> f = {
        { "lag", [] (const P& p) { return p.result.lag; }, 1e-3 },
        { "polarity", [] (const P& p) { return p.result.polarity; }, 0 },
        { "similarity", [] (const P& p) { return p.result.similarity; }, 1e-6 },
        { "sharpness", [] (const P& p) { return p.result.sharpness; }, 1e-5 },
        { "frames", [] (const P& p) { return p.result.frames; }, 0 },
        { "spread", [] (const P& p) { return p.result.spread; }, 1e-3 },
        { "confidence", [] (const P& p) { return p.result.confidence; }, 1e-6 },
        { "weakPeak", [] (const P& p) { return p.result.weakPeak; }, 0 },
        { "pairClass", [] (const P& p) { return p.result.pairClass; }, 0 },
        { "reason", [] (const P& p) { return p.result.reason; }, 0 },
        { "evenOdd", [] (const P& p) { return p.result.evenOdd; }, 0 },
        { "confidentWindows", [] (const P& p) { return p.result.confidentWindows; }, 0 },
        { "majorityLag", [] (const P& p) { return p.result.majorityLag; }, 1e-3 },
        { "majorityShare", [] (const P& p) { return p.result.majorityShare; }, 1e-6 },
        { "nearZeroShare", [] (const P& p) { return p.result.nearZeroShare; }, 1e-6 },
        { "env.lag", [] (const P& p) { return p.result.env.lag; }, 1e-6 },
        { "env.zScore", [] (const P& p) { return p.result.env.zScore; }, 1e-6 },
        { "env.share", [] (const P& p) { return p.result.env.share; }, 1e-9 },
        { "midSidePair", [] (const P& p) { return p.result.midSidePair; }, 0 },
        { "msSimilarity", [] (const P& p) { return p.result.msSimilarity; }, 1e-6 },
        { "msSharpness", [] (const P& p) { return p.result.msSharpness; }, 1e-5 },
        { "dominance", [] (const P& p) { return p.result.dominance; }, 1e-6 },
        { "zeroSharpness", [] (const P& p) { return p.result.zeroSharpness; }, 1e-5 },
        { "levelBaseline", [] (const P& p) { return p.result.levelBaseline; }, 1e-6 },
        { "shapeCorrelation", [] (const P& p) { return p.result.shapeCorrelation; }, 1e-6 },
        { "shapeLag", [] (const P& p) { return p.result.shapeLag; }, 1e-3 },
        { "shapePeakRatio", [] (const P& p) { return p.result.shapePeakRatio; }, 1e-5 },
        { "shapeBands", [] (const P& p) { return p.result.shapeBands; }, 0 },
        { "bleedBand", [] (const P& p) { return p.result.bleedBand; }, 0 },
        { "lagAlternativeCount", [] (const P& p) { return p.result.lagAlternativeCount; }, 0 },
        { "alternative lags", [] (const P& p)
          {
              // Sums only the entries that lagAlternativeCount declares filled; what lies behind
              // them is no part of the result. The M/S pair has none and so expects 0.
              double s = 0.0;
              for (int i = 0; i < p.result.lagAlternativeCount; ++i)
                  s += p.result.lagAlternatives[static_cast<size_t> (i)].lag;
              return s;
          }, 1e-3 },
        { "attack.total", [] (const P& p) { return p.result.attackTime.attackTotal; }, 0 },
        { "attack.paired", [] (const P& p) { return p.result.attackTime.attackPaired; }, 0 },
        { "attack.median", [] (const P& p) { return p.result.attackTime.attackMedian; }, 1e-3 },
        { "attack.mad", [] (const P& p) { return p.result.attackTime.attackMad; }, 1e-3 },
        { "attack.sure", [] (const P& p) { return p.result.attackTime.sure; }, 0 },
        { "attack.scoreGcc", [] (const P& p) { return p.result.attackTime.scoreGcc; }, 1e-4 },
        { "attack.scoreAttacks", [] (const P& p) { return p.result.attackTime.scoreAttacks; }, 1e-4 },
        { "attack.scoreLow", [] (const P& p) { return p.result.attackTime.scoreLow; }, 1e-4 },
        { "attack.lowBandLag", [] (const P& p) { return p.result.attackTime.lowBandLag; }, 1e-3 },
        { "windows", [] (const P& p) { return static_cast<double> (p.windowEntries.size()); }, 0 },
        { "confidentCount", [] (const P& p) { return p.confidentCount; }, 0 },
        { "window lags", [] (const P& p) { return overWindows (p, [] (const ksm::PairResult& w) { return w.lag; }); }, 1e-3 },
        { "window similarities", [] (const P& p) { return overWindows (p, [] (const ksm::PairResult& w) { return w.similarity; }); }, 1e-6 },
        { "window sharpness", [] (const P& p) { return overWindows (p, [] (const ksm::PairResult& w) { return w.sharpness; }); }, 1e-5 },
        { "window frames", [] (const P& p) { return overWindows (p, [] (const ksm::PairResult& w) { return w.frames; }); }, 0 },
    };
    return f;
}

// The tolerance grows with the golden value only above 1. A lag of 350.18 at 1e-3 may be off by
// 0.35, while a similarity of 0.278 at 1e-6 may be off by 1e-6 and no less, so values near zero
// keep a usable margin.
void expectSame (double value, double golden, double tolerance, const char* name)
{
    if (tolerance == 0.0)
        EXPECT_EQ (value, golden) << name;
    else
        EXPECT_NEAR (value, golden, tolerance * std::max (1.0, std::abs (golden))) << name;
}

TEST (SameResults, WholePairMeasurementsMatchTheirGoldenValues)
{
    const auto& m = kitMics();
    struct Pair
    {
        const char* name;
        // Indices into kitMics(). Their order matters: swapping a and b would turn the sign of the
        // lag.
        size_t a, b;
        std::vector<double> golden; // in the order of fields()
    };
    // Both kernel paths are held to these same numbers, so they must also agree with each other to
    // within twice the tolerance. A deliberate change of the measurement's results means recording
    // the lists anew.
    const Pair pairs[] = {
        { "kick / inverted room", 0, 1,
          { 350.17774212581014, -1, 0.27817521946069951, 15.86111738688704, 456, 0.078680549896319008, 0.5, 0,
            2, 1, 1, 3, 350.19265052381473, 1, 0, 248.70145659393279, 2.6807873447916672, 0.25, 0,
            0.79233065230182542, 19.790074595835737, 0.98136568732583496, 0.53743749806613828,
            0.74834341764145962, 0.70308447289306175, 450.1747260887343, 1.6070594230113251, 3, -1, 3,
            1052.8605651855469, 125, 124, 545.91705322265625, 286.53329467773438, 0, 0, 0, 0, 0, 8, 3,
            2801.5422134425826, 2.3380914817184606, 125.13410260084545, 456 } },
        { "overhead L / R", 3, 4,
          { -44.580555672092501, 1, 0.77388322553159861, 51.661073619501707, 456, 0.0099264927324824725,
            0.99752452002537373, 0, 2, 0, 1, 8, -44.578081861942017, 1, 0, -80.76249623198612,
            4.8019533271383876, 1, 0, 0, 0, 0.13186989089789738, 5.4945640825706663, 0.043129671291633705,
            0.95396935595905741, 0, 1.7809900712624029, 3, -1, 3, -131.98396301269531, 131, 120,
            -83.799018859863281, 2.8246033191680908, 1, 0, 0, 0, 0, 8, 8, -356.62353337700551,
            6.2255029576689394, 395.05908621060985, 456 } },
        { "inverted room / overhead R", 1, 4,
          { -147.4359488361703, -1, 0.30067976228568305, 20.142487842295978, 456, 0.056277363440671024, 0.5, 0,
            2, 0, 1, 7, -147.44320948459486, 1, 0, -170.70202952978678, 4.4781051734249697, 1, 0, 0, 0,
            0.77273209795904807, 0.5335046284550512, 0.38660192431856688, 0.87611051135262952,
            -299.74742118881886, 1.624869783519149, 3, -1, 3, -439.24778747558594, 131, 131,
            -204.75901794433594, 11.232001304626465, 1, 1.6185299158096313, 1.6100655794143677,
            1.6185299158096313, -150.37278747558594, 8, 7, -1179.5450428921047, 2.6902591014884942,
            155.28123758868696, 456 } },
        { "tom / overhead R", 2, 4,
          { -2.3439548926323899, -1, 0.54931696280466402, 2.8289932908262654, 456, 0.11553636204013173, 0, 1, 1,
            0, 0, 8, 178.30056866161405, 1, 0, -16.227298260070082, 3.7677117531777489, 0.875, 0,
            0.96925117925196591, 12.773454885042755, 0.99556902942068792, 2.8010547147383882,
            0.94008060929750359, 0.76978315634751959, 0, 1.6759172952833785, 3, -1, 3, 535.37594604492188, 146,
            146, -18.184362411499023, 80.767448425292969, 0, 0.61100262403488159, 0, 0.50846946239471436,
            177.91032409667969, 8, 8, 1426.4985858271345, 4.4384307000474195, 145.81870404977298, 456 } },
        { "M / S", 5, 6,
          { -0.18064470828993157, 1, 0.65673771293148619, 42.671307522969343, 456, 0, 1, 0, 2, 7, 1, 0,
            771.33325100391119, 0.51353801895044904, 0.5169665292479062, 0.3363915748718555, 4.9950643383870776,
            1, 1, 0.65673771293148619, 42.671307522969343, 0.94469201569989714, 4.1245492503730716,
            0.48378287073907783, 0.89159102248367672, 0, 1.7223506521342158, 3, -1, 0, 0, 124, 124,
            17.91839599609375, 6.6153364181518555, 0, 0, 0, 0, 0, 8, 0, 3100.8942226972426, 3.4037008619148588,
            39.599574281599978, 456 } },
    };
    // Also through the portable kernels, the path of processors without AVX2.
    for (bool portable : { false, true })
        for (const auto& pair : pairs)
        {
            // expectSame reports only the name of the field, so the pair and the kernels have to
            // come from this trace.
            SCOPED_TRACE (std::string (pair.name) + (portable ? ", portable kernels" : ""));
            // The switch stays in force beyond this call, so it is set before each measurement.
            ksm::vec::usePortableKernels (portable);
            const auto r = measurePair (m[pair.a], m[pair.b]);
            // Stops the test before the loop could read past the end of a list that is too short.
            ASSERT_EQ (pair.golden.size(), fields().size());
            for (size_t i = 0; i < fields().size(); ++i)
                expectSame (fields()[i].get (r), pair.golden[i], fields()[i].tolerance, fields()[i].name);
        }
    // Hands the default kernels back to the tests that run later in the same process.
    ksm::vec::usePortableKernels (false);
}
/** The windowed analysis of one window built plainly from its parts: the window's own
    accumulator, a second one over the float sum and difference, both envelope widths
    and the shape comparison. */
void addPlainly (ksm::WindowedAnalysis& wa, const float* a, const float* b, size_t n, double fs)
{
    // Adds one window's sums at a level-free weight. It returns false and adds nothing when the
    // window has no frames or either side has no power, which would otherwise divide by zero;
    // written as a negated comparison, the test also turns away NaN totals.
    auto addScaled = [] (ksm::SpecAccum& into, const ksm::SpecAccum& w)
    {
        const double ta = std::accumulate (w.saa.begin(), w.saa.end(), 0.0);
        const double tb = std::accumulate (w.sbb.begin(), w.sbb.end(), 0.0);
        if (w.frames == 0 || ! (ta > 0.0) || ! (tb > 0.0))
            return false;
        // After scaling, the geometric mean of the two total powers equals the number of frames,
        // so a loud window counts no more than a quiet one and a long one counts more than a short
        // one. With 57 frames and totals of 4 and 16, g is 57 / 8 = 7.125. One factor for all
        // three sums leaves the ratio of cross power to own powers in the window as it was.
        const double g = w.frames / std::sqrt (ta * tb);
        for (size_t k = 0; k < into.saa.size(); ++k)
        {
            into.sab[k] += g * w.sab[k];
            into.saa[k] += g * w.saa[k];
            into.sbb[k] += g * w.sbb[k];
        }
        into.frames += w.frames;
        return true;
    };
    // Fresh for each window, because the weight must come from that window's power alone.
    ksm::SpecAccum W (ksm::windowedSettings()), S (ksm::windowedSettings());
    W.add (a, b, n);
    std::vector<float> sum (n), diff (n);
    for (size_t i = 0; i < n; ++i)
    {
        sum[i] = a[i] + b[i];
        diff[i] = a[i] - b[i];
    }
    // Here the sum takes the place of side a and the difference that of side b. Two identical
    // channels make the difference zero, so addScaled refuses the window and wa.sumDiff stays as
    // it was, while wa.all may still take it.
    S.add (sum.data(), diff.data(), n);
    addScaled (wa.sumDiff, S);
    wa.env60.add (a, b, n, fs, 60.0);
    wa.env20.add (a, b, n, fs, 20.0);
    const auto m = ksm::envShapeCompare (a, b, n, fs);
    // A window whose shapes could not be compared leaves no trace in the shape totals, not even in
    // the count.
    if (m.ok)
    {
        ++wa.shapeWindows;
        wa.shapeCorrelationSum += m.correlation;
        wa.shapePeakRatioMax = std::max (wa.shapePeakRatioMax, m.peakRatio);
        wa.shapeBandsMax = std::max (wa.shapeBandsMax, m.bands);
        // Weighted by the correlation, with negative ones counted as zero. Lags of 10 at 0.5 and
        // 20 at -0.2 give a lag sum of 5 and a weight sum of 0.5, a mean of 10: the second window
        // has no say.
        wa.shapeLagSum += m.lag * std::max (m.correlation, 0.0);
        wa.shapeWeightSum += std::max (m.correlation, 0.0);
    }
    // Must be read before the push_back below, which changes the size. The first window is even,
    // and a window that wa.all refuses still uses up its turn.
    const bool toEven = wa.windowResults.size() % 2 == 0;
    // The halves receive only what wa.all accepted, with the same weight, so the frames of even
    // and odd add up to those of all.
    if (addScaled (wa.all, W))
        addScaled (toEven ? wa.even : wa.odd, W);
    // Taken from the window's own unscaled sums, and stored even if nothing was added above, so
    // windowResults has one entry for each window fed.
    wa.windowResults.push_back (W.finishBand (fs, 80.0, 8000.0, -1e9, 1e9, false));
}

// Compares x, the sums under test, with the reference y, which also sets the tolerances. A failed
// ASSERT leaves only this function, so the calling test goes on to its next comparison.
void expectSameSums (const ksm::SpecAccum& x, const ksm::SpecAccum& y, const char* name)
{
    ASSERT_EQ (x.frames, y.frames) << name;
    // The largest power of either side in any bin. It sets an absolute floor for the tolerances,
    // since rounding from loud bins can reach bins that hold almost nothing. With top at 1e6, a
    // bin of power 1 may differ by 1e-6 + 1e-6.
    double top = 0.0;
    for (size_t k = 0; k < y.saa.size(); ++k)
        top = std::max ({ top, y.saa[k], y.sbb[k] });
    for (size_t k = 0; k < y.saa.size(); ++k)
    {
        // A cross sum cannot exceed the geometric mean of the two powers but may be far smaller
        // where the sides are unrelated, so its error is measured against that mean and not
        // against its own size.
        const double tol = 1e-6 * std::max (std::sqrt (y.saa[k] * y.sbb[k]), 1e-9 * top);
        ASSERT_NEAR (x.saa[k], y.saa[k], 1e-6 * y.saa[k] + 1e-12 * top) << name << " bin " << k;
        ASSERT_NEAR (x.sbb[k], y.sbb[k], 1e-6 * y.sbb[k] + 1e-12 * top) << name << " bin " << k;
        // The magnitude of the complex difference bounds the real and the imaginary part together.
        ASSERT_NEAR (std::abs (x.sab[k] - y.sab[k]), 0.0, tol + 1e-12 * top) << name << " bin " << k;
    }
}

TEST (SameResults, WindowedAnalysisMatchesItsPlainParts)
{
    const auto& m = kitMics();
    for (const auto& ab : { std::pair<size_t, size_t> { 0, 1 }, { 3, 4 }, { 5, 6 } })
    {
        const auto& a = m[ab.first];
        const auto& b = m[ab.second];
        // Both are fed the same windows in the same order, which decides the even and odd halves
        // and the rounding of the running sums.
        ksm::WindowedAnalysis fast, plain;
        // Windows of 5 s, the last one shorter, and one digitally silent in a.
        std::vector<float> quiet (a.begin(), a.begin() + kFive);
        // Only a falls silent, from sample 120000 on, and b plays through, so the window mixes
        // frames with and without signal on one side.
        std::fill (quiet.begin() + kFive / 2, quiet.end(), 0.0f);
        // Four full windows, starting at 0, 240000, 480000 and 720000.
        for (size_t s = 0; s + kFive <= 4 * kFive; s += kFive)
        {
            const auto p = fast.add (a.data() + s, b.data() + s, kFive, kFs);
            addPlainly (plain, a.data() + s, b.data() + s, kFive, kFs);
            // The result that add returns must already be that of the window just fed, to the last
            // bit, without waiting for finish.
            EXPECT_EQ (p.lag, plain.windowResults.back().lag);
        }
        // The fifth window, so it belongs to the even half; the short one after it goes to the odd
        // half.
        fast.add (quiet.data(), b.data(), kFive, kFs);
        addPlainly (plain, quiet.data(), b.data(), kFive, kFs);
        // 80000 samples have fewer frames than a full window, so a weight that ignored the frame
        // count would show in the sums.
        fast.add (a.data(), b.data(), kFive / 3, kFs);
        addPlainly (plain, a.data(), b.data(), kFive / 3, kFs);

        expectSameSums (fast.all, plain.all, "all");
        expectSameSums (fast.even, plain.even, "even");
        expectSameSums (fast.odd, plain.odd, "odd");
        expectSameSums (fast.sumDiff, plain.sumDiff, "sumDiff");
        // An ASSERT, because the loop below indexes both lists by the length of one.
        ASSERT_EQ (fast.windowResults.size(), plain.windowResults.size());
        for (size_t i = 0; i < plain.windowResults.size(); ++i)
        {
            EXPECT_NEAR (fast.windowResults[i].lag, plain.windowResults[i].lag, 1e-9) << i;
            EXPECT_NEAR (fast.windowResults[i].sharpness, plain.windowResults[i].sharpness, 1e-9) << i;
            EXPECT_EQ (fast.windowResults[i].frames, plain.windowResults[i].frames) << i;
        }
        for (const auto* e : { &fast.env20, &fast.env60 })
        {
            // The address tells which of the two widths is at hand, so each is compared with its
            // plain counterpart.
            const auto& p = e == &fast.env20 ? plain.env20 : plain.env60;
            // The envelope and shape totals get no tolerance, unlike the spectral sums: they must
            // be equal bit for bit, which holds only if the same additions happen in the same
            // order.
            EXPECT_EQ (e->corr, p.corr);
            EXPECT_EQ (e->lags, p.lags);
            EXPECT_EQ (e->windows, p.windows);
            EXPECT_EQ (e->range, p.range);
        }
        EXPECT_EQ (fast.shapeWindows, plain.shapeWindows);
        EXPECT_EQ (fast.shapeCorrelationSum, plain.shapeCorrelationSum);
        EXPECT_EQ (fast.shapeLagSum, plain.shapeLagSum);
        EXPECT_EQ (fast.shapeBandsMax, plain.shapeBandsMax);

        // Finished last, so the comparisons above see the totals just as the adds left them. Lag
        // and similarity may then differ by rounding, but the class, the reason and the mid/side
        // decision may not.
        const auto rf = fast.finish (kFs), rp = plain.finish (kFs);
        EXPECT_NEAR (rf.lag, rp.lag, 1e-6);
        EXPECT_NEAR (rf.msSimilarity, rp.msSimilarity, 1e-6);
        EXPECT_EQ (rf.pairClass, rp.pairClass);
        EXPECT_EQ (rf.reason, rp.reason);
        EXPECT_EQ (rf.midSidePair, rp.midSidePair);
    }
}
} // namespace
