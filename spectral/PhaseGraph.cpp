#include "spectral/PhaseGraph.h"

#include <cmath>

namespace ksm
{
std::vector<float> phaseGraph (const PhaseCurve&, double, int)
{
    // Placeholder until the display functions land: a flat graph.
    return std::vector<float> ((size_t) kProfileBands, 0.0f);
}

std::vector<float> phaseGraphFir (const PhaseCurve& c, double amount, int)
{
    // Placeholder until the display functions land: the curve's own angles
    // at the band centres instead of the filter's realised phase.
    std::vector<float> out ((size_t) kProfileBands, 0.0f);
    if (c.angles.size() < 2 || ! (c.fs > 0.0))
        return out;
    const double binHz = c.fs / (2.0 * (double) (c.angles.size() - 1));
    for (int i = 0; i < kProfileBands; ++i)
    {
        const double f = 15.0 * std::pow (16000.0 / 15.0, (i + 0.5) / kProfileBands);
        const auto k = (size_t) std::min ((double) c.angles.size() - 1.0, std::round (f / binHz));
        out[(size_t) i] = (float) (c.angles[k] * amount * 180.0 / M_PI);
    }
    return out;
}

std::vector<double> displayPhaseDeg (const std::vector<float>& graphDeg, double)
{
    // Placeholder until the display functions land: the graph as it is.
    return { graphDeg.begin(), graphDeg.end() };
}

void phaseMatch (const std::array<double, 6>&, const std::array<double, 6>&, const std::array<double, 6>&, double&,
                 double&, double, double)
{
    // Placeholder until the display functions land: both outputs keep the
    // caller's preset.
}
} // namespace ksm
