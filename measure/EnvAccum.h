#pragma once

#include <cstddef>
#include <vector>

namespace ksm
{
/** Result of an envelope correlation over windows. */
struct EnvResult
{
    /** At least one window was accumulated. */
    bool ok = false;
    /** More than two windows, z-score at least 3.5 and share at least 0.35. */
    bool confident = false;
    /** Lag of b relative to a in samples (positive: b later), parabolically refined. */
    double lag = 0.0;
    /** (peak - median) / standard deviation of the summed correlation. */
    double zScore = 0.0;
    /** Fraction of windows whose own best lag lies within 17 samples of lag. */
    double share = 0.0;
    /** Windows accumulated. */
    int windows = 0;
};

/** Correlates activity envelopes (log mean absolute change per 8-sample step, slow
    trend removed) of two signals window by window and sums the correlations. All
    windows of one accumulator share one sample rate and one search width. */
struct EnvAccum
{
    /** Adds one window; ms is the lag search half-width (20 or 60). Windows with
        fewer than 4R envelope steps are ignored. */
    void add (const float* a, const float* b, size_t n, double fs, double ms);

    /** first.add (..., firstMs) and second.add (..., secondMs) with the envelopes and
        the correlations of their common lags computed once. Any thread, on
        accumulators it alone fills. */
    static void addBoth (EnvAccum& first, double firstMs, EnvAccum& second, double secondMs, const float* a,
                         const float* b, size_t n, double fs);

    /** The activity envelope of x: n/8 values. */
    static std::vector<double> envOf (const float* x, size_t n);

    /** The combined lag of all windows with its confidence test. */
    EnvResult finish() const;

    /** R, the lag search half-width in 8-sample steps. */
    int range = 120;
    /** Summed correlation for lags -R..R steps. */
    std::vector<double> corr;
    /** Best lag of each accepted window in samples (step lag × 8). */
    std::vector<int> lags;
    /** Accepted windows. */
    int windows = 0;

    /** ab.add (a, b, ...) and ba.add (b, a, ...) to the last bit, with the envelopes
        and the correlations computed once. Any thread, on accumulators it alone fills. */
    static void addBothWays (EnvAccum& ab, EnvAccum& ba, const float* a, const float* b, size_t n, double fs, double ms);

private:
    struct Window;
    static int rangeFor (double fs, double ms) noexcept;
    void addWindow (Window& w, double fs, double ms, bool reversed = false);
};

/** Result of comparing the slow RMS-envelope shapes of two windows. */
struct ShapeMatch
{
    /** The comparison ran. */
    bool ok = false;
    /** Peak normalised correlation of the whole-band shapes (raised to 0.62 when two
        sub-bands agree). */
    double correlation = 0.0;
    /** Lag of that peak in samples. */
    double lag = 0.0;
    /** Peak over the RMS of the correlation over all searched lags. */
    double peakRatio = 0.0;
    /** Sub-bands (0..3) whose shape correlation near the same lag reaches 0.55. */
    int bands = 0;
};

/** Compares the 40 ms / 5 ms log-RMS envelope shapes of two windows of length n,
    whole-band and in three sub-bands. Not run below 1000 Hz or 0.4 s. */
ShapeMatch envShapeCompare (const float* a, const float* b, size_t n, double fs);

/** The detrended log-RMS envelope of x with frames every hop samples. */
std::vector<float> envShapeRms (const float* x, size_t n, double fs, int hop);
} // namespace ksm
