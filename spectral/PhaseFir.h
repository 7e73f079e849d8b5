#pragma once

#include "spectral/PhaseCurve.h"

#include <complex>
#include <memory>
#include <vector>

namespace ksm
{
/** Near all-pass FIR whose phase follows a correction curve. Immutable once
    built; shared as std::shared_ptr<const PhaseFir>. */
struct PhaseFir
{
    /** Number of taps. */
    static constexpr int kTaps = 2049;
    /** Centre tap: the filter's latency in samples. */
    static constexpr int kCentre = 1024;

    /** Impulse response, kTaps values. */
    std::vector<float> taps;
};

/** The filter for a curve scaled by amount; null when the curve is not
    applied or the amount is not positive. */
std::shared_ptr<const PhaseFir> buildPhaseFir (const PhaseCurve& curve, double amount);

/** One filter for the sum of two corrections (either may be null); null when
    neither applies. */
std::shared_ptr<const PhaseFir> buildPhaseFir2 (const PhaseCurve* cross, double crossAmount,
                                                const PhaseCurve* lr, double lrAmount);

/** The core design from 4097 angles (rad): the phase taken as given, the
    magnitude pulled towards 1 by three corrections. */
std::shared_ptr<const PhaseFir> buildPhaseFirFromAngles (const std::vector<double>& angles);

/** The angles buildPhaseFir designs from before any dip repair: the scaled
    curve, smoothed above 750 Hz, with its steep jumps bridged. */
std::vector<double> phaseFirAngles (const PhaseCurve& curve, double amount);

/** Fades the angles to zero correction around the given bins over width bins
    on each side, in place. */
void bridgeAt (std::vector<double>& angles, std::vector<int> indices, int width);

/** The filter's realised response: taps centred (tap 1024 at index 0) in an
    8192-point forward FFT. */
std::vector<std::complex<double>> phaseFirResponse (const PhaseFir& fir);
} // namespace ksm
