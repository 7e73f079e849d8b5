#include "spectral/PhaseGraph.h"

namespace ksm
{
std::vector<float> phaseGraph (const PhaseCurve&, double, int)
{
    // Placeholder until the display functions land: a flat graph.
    return std::vector<float> ((size_t) kProfileBands, 0.0f);
}
} // namespace ksm
