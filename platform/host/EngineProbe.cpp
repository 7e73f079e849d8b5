/*
 * Starts an analysis in the plug-in's engine and turns the engine's state into report rows for the
 * host. Both entry points first look up the engine from the document controller and answer false
 * when the controller is not the expected kind. Starting writes the request fields under the
 * engine's state lock and then wakes its thread. Reading works on a snapshot: it fills the
 * progress fields, makes a row for each track that has a result, and finally renumbers the groups.
 */
#include "platform/host/EngineProbe.h"

#include "platform/host/Capabilities.h"
#include "platform/sys/Seams.h"
#include "shell/DocumentController.h"

#include <iterator>
#include <set>

namespace kplat::host
{
namespace
{
    ksm::AlignmentEngine* engineOf (ara::DocumentControllerBase* controller)
    {
        // The engine is a member of the controller, so the pointer handed out is good only as long
        // as the controller lives.
        auto* dc = ara::getSpecialised<ksm::DocumentController> (controller);
        return dc != nullptr ? &dc->engine : nullptr;
    }

    // The stage decides the wording when there is one; the pass kind is a fallback. Stage none
    // with pass kind 2 gives "regroup", and with pass kind 0 an empty string.
    juce::String stageWord (int stage, int passKind)
    {
        using Stage = ksm::AlignmentEngine::PassStage;
        switch ((Stage) stage)
        {
            case Stage::reading:  return "reading objects";
            case Stage::coarse:   return "coarse all-pairs";
            case Stage::refining: return "refining track pairs";
            case Stage::closing:  return "regroup and refit";
            case Stage::none:     break;
        }
        switch (passKind)
        {
            case 1:  return "thumbnails";
            case 2:  return "regroup";
            case 3:  return "refit";
            default: return {};
        }
    }
} // namespace

bool EngineProbe::start (ara::DocumentControllerBase* controller, bool settle)
{
    static_assert (caps::analysis, "the probe starts the engine's analysis");
    auto* engine = engineOf (controller);
    if (engine == nullptr)
        return false;

    // What the window's Recalculate asks for: an analysis on the next turn, or after the
    // settle delay when the run plays a DAW that has just been edited.
    const ksm::EngineScopedLock sl (engine->stateLock);
    const auto now = kplat::sys::nowMs32();
    engine->analysisRequested = true;
    engine->lastChangeTime = settle ? (juce::int32) now : 0;
    // The 32-bit clock can read exactly 0; 1 is stored then, so the start time is nonzero after
    // every start.
    engine->recalcStartMs = now != 0 ? (juce::int32) now : 1;
    engine->resultsFrozen = false;
    engine->cancelled = false;
    engine->documentGrown = false;
    engine->updateRequested = false;
    engine->analysisRetries = 0;
    // The request is complete before the thread is started and woken, all under one hold of
    // stateLock, so code that takes the lock sees none of it or all of it.
    engine->startThreadLocked();
    engine->wake();
    return true;
}

bool EngineProbe::read (ara::DocumentControllerBase* controller, AnalysisState& out)
{
    auto* engine = engineOf (controller);
    if (engine == nullptr)
        return false;

    ksm::AlignmentEngine::Status status;
    std::vector<ksm::AlignmentEngine::TrackEntry> tracks;
    // Nothing has been written to out before this point, so a false answer leaves the caller's
    // earlier state as it was.
    if (! engine->snapshot (status, tracks))
        return false;

    out.overall = status.progress;
    // Loaded after the snapshot was taken, so pass and stage can be slightly newer than the status
    // beside them.
    out.pass = engine->passKind.load();
    out.stage = stageWord (engine->passStage.load(), out.pass);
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
        // Set apart for having nothing to align by, a track is no group of its own.
        if (a.grouped || state.noSignal == ksm::NoSignal::none)
            row.groupIndex = a.group;
        row.reference = a.isReference;
        if (! a.isReference)
            row.referenceTrack = state.referenceName;
        if (state.noSignal == ksm::NoSignal::none)
            row.delaySamples = state.delay;
        row.polarity = state.polarity;
        if (state.stereoCount > 0)
        {
            row.lrShiftSamples = state.lrDelay;
            if (state.lrReferenceChannel == 1 || state.lrReferenceChannel == 2)
                row.referenceChannel = state.lrReferenceChannel;
        }
        if (state.noSignal != ksm::NoSignal::none)
            row.notAlignable = state.noSignal == ksm::NoSignal::silence ? "silent" : "shares nothing with the other tracks";
        else
            row.similarity = a.isReference ? 1.0 : state.pair.similarity;
        // True only for a track that belongs to a group, is not its reference and has had no delay
        // applied.
        row.notAligned = a.grouped && ! a.isReference && ! state.delayApplied;
        out.results[track] = row;
    }
    // The groups are lettered from A without the numbers of tracks set apart for having
    // nothing to align by, as the window letters them.
    std::set<int> used;
    // Two passes are needed, because a group's new number depends on which numbers all the rows
    // use. Groups 0, 2 and 5 become 0, 1 and 2. The lookup below cannot miss, as the set was
    // filled from these same rows.
    for (const auto& [track, row] : out.results)
        if (row.groupIndex)
            used.insert (*row.groupIndex);
    for (auto& [track, row] : out.results)
        if (row.groupIndex)
            row.groupIndex = (int) std::distance (used.begin(), used.find (*row.groupIndex));
    return true;
}
} // namespace kplat::host
