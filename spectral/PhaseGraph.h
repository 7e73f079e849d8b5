#pragma once

#include "spectral/PhaseCurve.h"

#include <array>
#include <vector>

namespace ksm
{
/** Display graph of a curve's correction times the amount: 48 values in
    degrees over logarithmic bands from 15 Hz to 16 kHz, each the mean phase
    of its bins; a band above the curve's last bin, a curve without angles or
    without a sample rate give 0. The point count has no effect. Any thread. */
std::vector<float> phaseGraph (const PhaseCurve& c, double amount, int points = kProfileBands);

/** The phase in degrees, unwrapped, that the phase filter built from the
    curve and amount produces, at 192 points spread evenly over the
    logarithmic axis 15 Hz .. 16 kHz; all 0 unless the curve is applied, the
    amount positive and the sample rate positive. Results are kept in a
    process-wide cache of at most 513 entries. The point count has no effect.
    Any thread (the message thread paints with it). */
std::vector<float> phaseGraphFir (const PhaseCurve& c, double amount, int points = 192);

/** Entries in phaseGraphFir's cache. Any thread. */
size_t phaseGraphFirCacheSize();

/** A graph (any number of points on the 15 Hz .. 16 kHz axis) unwrapped,
    moved by whole turns to sit near zero and, for limitHz > 0, faded to 0
    from 2/3 of limitHz up to limitHz. Nothing in, nothing out. Any thread. */
std::vector<double> displayPhaseDeg (const std::vector<float>& graphDeg, double limitHz);

/** How well an object's phase matches its reference, in percent 0..100,
    before and after its correction, from its six analysis bands (phase
    before and after in degrees, coherence), with its target moved by `shift`
    samples at `sampleRate`, the correction counted at `weight` (0..1).
    Bands 1..5 count, each by its coherence (at least 0.02). Any thread. */
void phaseMatch (const std::array<double, 6>& bandBeforeDeg, const std::array<double, 6>& bandAfterDeg,
                 const std::array<double, 6>& bandCoherence, double& before, double& after, double shift,
                 double sampleRate, double weight = 1.0);
} // namespace ksm
