#pragma once

#include "platform/ara/Controller.h"
#include "platform/host/AlignReport.h"

#include <map>

namespace kplat::host
{
/** The analysis state `align` follows, taken from the plug-in's engine. */
struct AnalysisState
{
    double overall = 0.0;      // 0..1
    int pass = 0;
    juce::String stage;
    bool idle = false;         // the engine neither runs nor has work queued
    bool pending = false;      // something is requested or settling
    /** Each track's result, keyed by its region sequence; absent until it has one. */
    std::map<const ara::RegionSequence*, AlignRow> results;
};

/** The one place where the host reaches into the plug-in's engine. Without
    the analysis in this build every call answers false. */
class EngineProbe
{
public:
    /** Starts the analysis at once, as the window's Recalculate does; with
        `settle` the engine's own settle delay runs first, as after a DAW edit. */
    static bool start (ara::DocumentControllerBase* controller, bool settle);

    /** Reads the engine's snapshot into `out`; false when there is none. */
    static bool read (ara::DocumentControllerBase* controller, AnalysisState& out);
};
} // namespace kplat::host
