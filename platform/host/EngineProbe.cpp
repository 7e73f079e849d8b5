#include "platform/host/EngineProbe.h"

#include "platform/host/Capabilities.h"

namespace kplat::host
{
bool EngineProbe::start (ara::DocumentControllerBase* controller, bool settle)
{
    juce::ignoreUnused (controller, settle);
    static_assert (! caps::analysis, "point EngineProbe at the engine when the analysis arrives");
    return false;
}

bool EngineProbe::read (ara::DocumentControllerBase* controller, AnalysisState& out)
{
    juce::ignoreUnused (controller, out);
    return false;
}
} // namespace kplat::host
