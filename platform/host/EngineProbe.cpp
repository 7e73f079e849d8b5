#include "platform/host/EngineProbe.h"

#include "platform/host/Capabilities.h"
#include "shell/DocumentController.h"

namespace kplat::host
{
bool EngineProbe::start (ara::DocumentControllerBase* controller, bool settle)
{
    juce::ignoreUnused (controller, settle);
    static_assert (! caps::analysis, "point EngineProbe at the engine's recalculation when the analysis arrives");
    return false;
}

bool EngineProbe::read (ara::DocumentControllerBase* controller, AnalysisState& out)
{
    auto* dc = ara::getSpecialised<ksm::DocumentController> (controller);
    if (dc == nullptr)
        return false;

    ksm::AlignmentEngine::Status status;
    std::vector<ksm::AlignmentEngine::TrackEntry> tracks;
    if (! dc->engine.snapshot (status, tracks))
        return false;

    out.overall = status.progress;
    out.pass = dc->engine.passKind.load();
    out.stage = status.statusText;
    out.pending = status.queued || status.updateRunning;
    out.idle = ! status.busy && ! out.pending;
    out.results.clear();

    for (const auto& [track, state] : tracks)
    {
        const auto& a = state.alignment;
        if (track == nullptr || a.group < 0)
            continue; // no result yet

        AlignRow row;
        row.track = state.name;
        row.groupIndex = a.group;
        row.reference = a.isReference;
        if (! a.isReference)
            row.referenceTrack = state.referenceName;
        row.delaySamples = state.delay;
        row.polarity = state.polarity;
        if (state.stereoCount > 0)
            row.lrShiftSamples = state.lrDelay;
        row.similarity = a.isReference ? 1.0 : state.pair.similarity;
        out.results[track] = row;
    }
    return true;
}
} // namespace kplat::host
