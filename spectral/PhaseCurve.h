#pragma once

#include "spectral/PhaseMeasure.h"

#include <array>
#include <cstdint>
#include <vector>

namespace ksm
{
/** Edges of the six analysis bands (Hz): band b holds edge_b <= f < edge_(b+1). */
inline constexpr std::array<double, 7> kBandEdges { 15.0, 80.0, 200.0, 500.0, 1000.0, 2000.0, 16000.0 };

/** Number of logarithmic bands of a curve's coherence profile (15 Hz .. 16 kHz). */
inline constexpr int kProfileBands = 48;

/** Parameters of one curve fit. The defaults are the normal fit. */
struct PhaseCurveParams
{
    /** Width of the moving average over bins. */
    int32_t smoothBins = 15;
    /** The lower gate rises from 0 here to 1 at lowHz + 15 Hz. */
    double lowHz = 15.0;
    /** The upper gate is 0 from here up. */
    double highHz = 16000.0;
    /** The upper gate falls from 1 at highHz - taperHz to 0 at highHz. */
    double taperHz = 4000.0;
    /** Coherence below which a bin has no weight. */
    double cohMin = 0.15;
    /** Coherence weight reaches 1 at cohMin + cohRamp. */
    double cohRamp = 0.3;
    /** Phase consistency below which a bin has no weight. */
    double consMin = 0.5;
    /** Consistency weight reaches 1 at consMin + consRamp. */
    double consRamp = 0.3;
    /** Confidence norm at and below 125 Hz. */
    double normLow = 0.3;
    /** Confidence norm from 250 Hz to 1000 Hz. */
    double normMid = 0.2;

    /** The normal fit. */
    static PhaseCurveParams normal() { return {}; }
    /** The wide fit: a lower mid-band norm. */
    static PhaseCurveParams wide()
    {
        PhaseCurveParams p;
        p.normMid = 0.15;
        return p;
    }
};

/** Per-bin phase correction of a target against its reference, with the
    statistics that decide whether it is worth applying. Multiply the target's
    spectrum at bin k by e^(i·angles[k]). A value type; shared read-only as
    std::shared_ptr<const PhaseCurve>. */
struct PhaseCurve
{
    /** Correction angle per bin (rad, in [-π, π]); bins 0 and 4096 stay 0. */
    std::vector<double> angles;
    /** Sample rate the curve was fitted for (Hz). */
    double fs = 48000.0;
    /** The correction is worth applying. */
    bool applied = false;
    /** Mean magnitude-squared coherence over the fitted bins. */
    double meanCoherence = 0.0;
    /** Largest abs(angle) (rad). */
    double maxAbsAngle = 0.0;
    /** Fitted bins whose smoothed phasor magnitude exceeds 0.05. */
    int32_t confidentBins = 0;
    /** Level gain of reference + corrected target over reference + target (dB). */
    double gainDb = 0.0;
    /** Frequency of the largest abs(angle) (Hz). */
    double maxAngleHz = 0.0;
    /** Weight sum of the mean absolute angle. */
    double angleWeight = 0.0;
    /** Weighted sum of abs(angle); angleSum / angleWeight is the mean (rad). */
    double angleSum = 0.0;
    /** `gainDb` per analysis band. */
    std::array<double, 6> bandGainDb {};
    /** Mean phase difference per band before correction (degrees). */
    std::array<double, 6> bandPhaseBefore {};
    /** The same after correction (degrees). */
    std::array<double, 6> bandPhaseAfter {};
    /** Coherence per band. */
    std::array<double, 6> bandCoherence {};
    /** Weighted coherence per logarithmic band, 15 Hz .. 16 kHz (48 values once fitted). */
    std::vector<float> profile;
    /** Frequency up to which the correction is trusted (Hz, 0 = none). */
    double limitHz = 0.0;
    /** Upper edge of the highest octave that kept its correction (Hz, 0 = none). */
    double topKeptHz = 0.0;
    /** Octaves in which the wide fit was adopted. */
    int32_t widenedOctaves = 0;
};

/** One fit of a measure with explicit parameters. */
PhaseCurve phaseCurve (const PhaseMeasure& m, double fs, const PhaseCurveParams& params);

/** The curve every caller uses: the normal fit, widened in the octaves where
    the wide fit proves better on the half of the material it was not fitted on. */
PhaseCurve phaseCurve (const PhaseMeasure& m, double fs);

/** Fades the edges of every run of corrected bins and limits the slope outside
    the runs to 120° per octave; recomputes the angle statistics. */
void smoothPhaseEdges (PhaseCurve& c);

/** A copy faded to nothing from 2/3 of upperHz up to upperHz and below
    lowerHz up to 1.5 · lowerHz, with the band statistics scaled to match.
    upperHz <= 0 lets nothing pass; lowerHz <= 0 means no lower edge.
    A curve that is not applied comes back unchanged; `applied` never changes. */
PhaseCurve limitCurve (const PhaseCurve& c, double upperHz, double lowerHz);

/** The curve the measure gives with its target moved by d samples, limited to
    the band in which a delay of that size can be trusted; d == 0 is the plain
    curve. A refit whose correction stays under 1° comes back not applied. */
PhaseCurve refitCurve (const PhaseMeasure& m, double d, double fs);
} // namespace ksm
