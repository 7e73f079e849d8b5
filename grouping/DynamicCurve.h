#pragma once

#include "grouping/DelayCurve.h"

#include <utility>
#include <vector>

namespace ksm
{
/** What the dynamic delay measurement found. */
struct DynamicCurveFit
{
    /** The measured curve, a flat curve at the static delay, or no knots. */
    DelayCurve curve;
    /** Windows handed in. */
    int points = 0;
    /** Windows left after outlier rejection. */
    int kept = 0;
    /** Windows rejected as outliers. */
    int outliers = 0;
    /** Largest minus smallest delay of the windows handed in, samples. */
    double inputRange = 0.0;
    /** Largest minus smallest delay of the smoothed knots, samples; 0 when flat. */
    double swing = 0.0;
    /** Median delay of the kept windows, or the static delay. */
    double median = 0.0;
    /** "measured", "flat", "within noise", "slow wander", "too fast", "incoherent",
        "no coverage", "not the static delay", "too few points", "too few points,
        static kept", or "empty" before a measurement. */
    const char* verdict = "empty";
};

/** Decides from window delays (position, delay, both in samples) whether the
    delay of a file, object or stereo pair really changes over [t0, t1]. Outliers
    among close neighbours are dropped, the rest smoothed onto a 0.25 s grid;
    the smoothed curve is returned only when it moves by more than the noise
    (`noise` in samples, negative when unknown), coherently, and (over takes
    longer than 60 s) not as a slow wander. Otherwise the curve is flat at the
    static delay when the windows' median lies within 8 samples of it, or
    empty. Windows with a position or delay that is not finite are left out.
    Any thread. */
DynamicCurveFit measureDynamicCurve (std::vector<std::pair<double, double>> windows, double t0, double t1,
                                     double staticDelay, double sampleRate, double noise);

/** The median absolute deviation of the window delays from their median (both
    upper medians), samples; 0 below four windows. Delays that are not finite
    are left out. Any thread. */
double fileWindowNoise (const std::vector<std::pair<double, double>>& windows);
} // namespace ksm
