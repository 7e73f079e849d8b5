#pragma once

#include "measure/AttackTiming.h"
#include "measure/BleedFallback.h"
#include "measure/ObjPairResult.h"
#include "measure/WindowedAnalysis.h"

#include <juce_core/juce_core.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

namespace ksm
{
/** Whether the attacks of a pair's heard material confirm its spectral lag. */
struct AttackVerdict
{
    /** The attack time was adopted. */
    bool accepted = false;
    /** A spectral peak near the attack median refined it. */
    bool fineGcc = false;
    /** The spectral lag already agrees with the attacks or is sure of itself. */
    bool araKept = false;
    /** The spectral lag at the start; the adopted shift when accepted (b relative to a). */
    double lag = 0.0;
    /** The spectral polarity at the start; the adopted polarity when accepted. */
    int polarity = 1;
    /** Material compared, seconds. */
    double seconds = 0.0;
    /** The median delay of the material's attacks. */
    AttackDelay delay;
    /** The attack order of the material. */
    AttackSide side;
    /** Summed level of a and b unshifted, dB. */
    double scoreDry = 0.0;
    /** Summed level at the spectral lag and polarity, dB. */
    double scoreAra = 0.0;
    /** Summed level at the lag in `lag`, dB. */
    double scoreChosen = 0.0;
    /** The verdict, for the log. */
    juce::String text;
};

namespace live
{
    /** Moves b by `shift` samples (windowed-sinc, 64 taps) so that it lines up with a,
        applies the polarity and gives the summed level in dB and the normalised
        correlation. Returns true when nothing was computed (both outputs 0). */
    bool scoreAligned (const float* a, const float* b, size_t n, double shift, int polarity,
                       double& levelDb, double& correlation);

    /** Judges whether the attacks of the heard windows (pairwise blocks of a and b)
        confirm the spectral result `ara` or call for another lag. */
    AttackVerdict araWithAttacks (const std::vector<std::vector<float>>& as,
                                  const std::vector<std::vector<float>>& bs, double fs,
                                  const RobustResult& ara, bool haveAra);

    /** Windows scored by the heard-sum callback: at most this many. */
    inline constexpr int kScoreWindows = 12;

    /** Measures a pair over a window list {timeline start, length} and adds the attack
        timing. A reader is bool (int64 source position, int64 length,
        std::vector<float>& out): it fills out with the mono samples and answers success.
        `fallback` switches the narrow-band fallback on. */
    template <typename Windows, typename ReadA, typename ReadB>
    ObjPairResult analyseObjectPairAtk (const ObjSpan& a, const ObjSpan& b, double fs, const Windows& windows,
                                        ReadA&& readA, ReadB&& readB, bool fallback)
    {
        ObjPairResult out;
        WindowedAnalysis wa;
        AttackAcc atk;

        const auto overlap = std::min (a.start + a.length, b.start + b.length) - std::max (a.start, b.start);
        out.overlapSeconds = (overlap > 0 && fs > 0) ? static_cast<double> (overlap) / fs : 0.0;

        std::vector<float> bufA, bufB;
        for (const auto& w : windows)
        {
            const auto [s, len] = w;
            ++out.windowsTried;
            const bool okA = readA (static_cast<std::int64_t> (s + a.sourceStart - a.start), static_cast<std::int64_t> (len), bufA);
            const bool okB = readB (static_cast<std::int64_t> (s + b.sourceStart - b.start), static_cast<std::int64_t> (len), bufB);
            if (! okA || ! okB)
            {
                ++out.readFailures;
                continue;
            }
            // A reader may hand back fewer samples than asked; measure what both have.
            const size_t n = std::min (bufA.size(), bufB.size());
            const auto p = wa.add (bufA.data(), bufB.data(), n, fs);
            atk.add (bufA.data(), bufB.data(), n, fs);
            out.windowEntries.emplace_back (static_cast<double> (s) + 0.5 * static_cast<double> (len), p);
            if (p.similarity >= 0.3 && p.sharpness >= 8.0)
                ++out.confidentCount;
        }

        out.result = wa.finish (fs);
        out.envelope = wa.env20;

        if (fallback)
            maybeApplyBleedAccum (out.result, wa.all, fs);

        const auto count = static_cast<std::int64_t> (std::size (windows));
        const AttackScoreFn score = [&] (double lag, int pol) -> double
        {
            const auto shift = static_cast<std::int64_t> (std::lround (lag));
            const std::int64_t stride = std::max<std::int64_t> ((count + kScoreWindows - 1) / kScoreWindows, 1);
            std::vector<float> sumA, sumB, wa2, wb2;
            std::int64_t i = 0;
            for (const auto& w : windows)
            {
                if (i++ % stride != 0)
                    continue;
                const auto [s, len] = w;
                if (! readA (static_cast<std::int64_t> (s + a.sourceStart - a.start), static_cast<std::int64_t> (len), wa2))
                    continue;
                if (! readB (static_cast<std::int64_t> (shift + s + b.sourceStart - b.start), static_cast<std::int64_t> (len), wb2))
                    continue;
                if (wa2.size() != wb2.size())
                    continue;
                sumA.insert (sumA.end(), wa2.begin(), wa2.end());
                for (float v : wb2)
                    sumB.push_back (pol < 0 ? -v : v);
            }
            return heardSumLow (sumA.data(), sumB.data(), sumA.size(), fs);
        };
        const SpecAccum allCopy = wa.all;
        applyAttackTime (out.result, atk, allCopy, fs, &score);
        return out;
    }
} // namespace live
} // namespace ksm
