#pragma once

#include "measure/LoudCells.h"
#include "measure/RobustResult.h"

#include <vector>

namespace ksm
{
/** Least sharpness of the whole-band peak within ±2 samples for a Mid/Side pair: a
    real peak at zero. Differently coloured mics of one kit with bleed show 0.2..2.1
    there, two unrelated noises 1.7 (nine in ten below 2.8), a true M and S pair
    without a clear lag of its own 3.9 and more. */
inline constexpr double kMidSideZeroSharpness = 3.0;

/** The accumulator settings of every windowed pair measurement. */
AnalysisSettings windowedSettings();

/** The factor that brings a window's sums to one total level per frame, as a pair weighs its
    windows (and their loud cells); 0 when it has none. Any thread. */
double normalisingGain (const SpecAccum& window);

/** Everything the windows of one pair measurement yield, combined once by finish. */
struct WindowedAnalysis
{
    /** Empty accumulators with the standard settings. */
    WindowedAnalysis();
    ~WindowedAnalysis() = default;

    /** Adds one window of length n and returns its own result. */
    PairResult add (const float* a, const float* b, size_t n, double fs);

    /** The pair's combined result; does not change the analysis. */
    RobustResult finish (double fs) const;

    /** Every window, energy-normalised. */
    SpecAccum all;
    /** Windows 0, 2, 4, ... of the list. */
    SpecAccum even;
    /** Windows 1, 3, 5, ... */
    SpecAccum odd;
    /** Sum signal a+b against difference signal a-b, energy-normalised. */
    SpecAccum sumDiff;
    /** The cells where a or b is loudest relative to the other, weighted as `all`. */
    LoudCells loud;
    /** One result per window, in order. */
    std::vector<PairResult> windowResults;
    /** 20 ms envelope correlation. */
    EnvAccum env20;
    /** 60 ms envelope correlation. */
    EnvAccum env60;
    /** Windows with an envelope-shape comparison. */
    int shapeWindows = 0;
    /** Largest band count seen. */
    int shapeBandsMax = 0;
    /** Sum of shape correlations. */
    double shapeCorrelationSum = 0.0;
    /** Largest shape peak ratio. */
    double shapePeakRatioMax = 0.0;
    /** Sum of shape lag × max(correlation, 0). */
    double shapeLagSum = 0.0;
    /** Sum of max(correlation, 0). */
    double shapeWeightSum = 0.0;
};

/** The own-source lags of both sides from an analysis's loud cells (LoudCells). */
void applyOwnSources (RobustResult& r, const WindowedAnalysis& w, double fs);

/** Copies the shape statistics of an analysis into a result (zeros without shapes). */
void applyShapeStats (RobustResult& r, const WindowedAnalysis& w);

/** Combines the accumulated windows of a pair into one result. Every pointer may be
    null; the whole accumulator is required. */
RobustResult finishAccumulated (const SpecAccum& all, double fs, const std::vector<PairResult>& windows,
                                const SpecAccum* even, const SpecAccum* odd, const EnvResult* env20,
                                const SpecAccum* sumDiff, const EnvResult* env60);

/** Coherence-weighted mean cosine of the residual phase after undoing lag and
    polarity: 1 when they align every bin; -1e300 when nothing can be scored. */
double delaySumScore (const SpecAccum& acc, double fs, double lag, int polarity);

/** The consensus of a list of (confident) window results. */
RobustResult aggregateWindows (const std::vector<PairResult>& list);

/** Fills r's lag alternatives from the whole band and the best low and upper bands. */
void fillLagAlternatives (RobustResult& r, const SpecAccum& all, double fs, const PairResult& first);
} // namespace ksm
