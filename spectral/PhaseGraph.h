#pragma once

#include "spectral/PhaseCurve.h"

#include <array>
#include <vector>

namespace ksm
{
/** Display graph of a curve's correction times the amount: 48 values in
    degrees over logarithmic bands from 15 Hz to 16 kHz. The point count has
    no effect; the result always has 48 values. Any thread. */
std::vector<float> phaseGraph (const PhaseCurve& c, double amount, int points = kProfileBands);

/** The phase in degrees, unwrapped, that the phase filter built from the
    curve and amount produces, at points spread evenly over the logarithmic
    axis 15 Hz .. 16 kHz. The point count has no effect. Any thread. */
std::vector<float> phaseGraphFir (const PhaseCurve& c, double amount, int points = kProfileBands);

/** A 48-band graph unwrapped and moved by whole turns to sit near zero, for a
    curve limited at `limitHz`. Any thread. */
std::vector<double> displayPhaseDeg (const std::vector<float>& graphDeg, double limitHz);

/** How well an object's phase matches its reference, in percent 0..100,
    before and after its correction, from its six analysis bands (phase
    before and after in degrees, coherence), with its target moved by `shift`
    samples at `sampleRate`. The caller presets both outputs to 100. Any thread. */
void phaseMatch (const std::array<double, 6>& bandBeforeDeg, const std::array<double, 6>& bandAfterDeg,
                 const std::array<double, 6>& bandCoherence, double& before, double& after, double shift,
                 double sampleRate);
} // namespace ksm
