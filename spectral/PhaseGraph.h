#pragma once

#include "spectral/PhaseCurve.h"

#include <vector>

namespace ksm
{
/** Display graph of a curve's correction times the amount: 48 values in
    degrees over logarithmic bands from 15 Hz to 16 kHz. The point count has
    no effect; the result always has 48 values. */
std::vector<float> phaseGraph (const PhaseCurve& c, double amount, int points = kProfileBands);
} // namespace ksm
