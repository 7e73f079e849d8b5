// The deferred regroup the engine thread runs after a settings change: the
// missing track-to-reference pairs are measured outside the lock first, then
// the groups are derived again. Once the first analysis is more than 30 s old
// the regroup uses the pairs already measured and the window offers to update
// the analysis instead of measuring behind the user's back.
#include "engine/AlignmentEngine.h"

#include "engine/ThreadScopes.h"
#include "platform/sys/Seams.h"
#include "base/Log.h"

namespace ksm
{
namespace
{
    // From this age of the first analysis on, a deferred regroup measures nothing.
    constexpr juce::uint32 kKnownPairsFromMs = 30001;

    /** Each track's group in track-map order, -1 for a track outside a group. */
    juce::String groupSignature (const std::map<ARARegionSequence*, TrackState>& tracks)
    {
        juce::String s;
        for (const auto& [track, t] : tracks)
            s << (t.alignment.grouped ? t.alignment.group : -1) << ",";
        return s;
    }
} // namespace

void AlignmentEngine::regroupPass()
{
    // Also when the regroup fails and the loop logs it: the window shows no pass any more.
    struct PassShown
    {
        AlignmentEngine& e;
        ~PassShown()
        {
            e.passKind.exchange (0);
            e.passProgress.exchange (-1.0);
        }
    };
    passProgress.exchange (-1.0);
    passKind.exchange (2);
    const PassShown shown { *this };

    const auto regroup = [this] { regroupSeam ? regroupSeam() : regroupLocked(); };

    bool knownPairsOnly = false;
    {
        const EngineScopedLock sl (stateLock);
        updateRequested = false;
        // The age is an unsigned difference, so it stays right across a wrap of the counter.
        if (analysedOnce && firstAnalysisTime != 0)
            knownPairsOnly = kplat::sys::msElapsed (kplat::sys::nowMs32(), (juce::uint32) firstAnalysisTime, kKnownPairsFromMs);
        // The user asked to update the analysis: this regroup measures what it lacks.
        if (std::exchange (regroupMayMeasure, false))
            knownPairsOnly = false;
        lastRegroupLimited = knownPairsOnly;
    }

    if (! knownPairsOnly)
    {
        prefillPairs ("settings change", true);

        const EngineScopedLock sl (stateLock);
        // A removal-only regroup that ran here asks nothing of a later settings edit.
        walkRegroup = false;
        if (cancelFlag.load())
        {
            const auto now = kplat::sys::nowMs32();
            log ("analysis: stop request honoured during the regroup (asked "
                 + juce::String ((double) kplat::sys::msSince (now, (juce::uint32) stopRequestMs.load()) / 1000.0, 1)
                 + " s ago) - the grouping stays as applied at once from the known pairs, nothing more is measured");
            stopHonouredTime = (juce::int32) now;
            regroupRequested = false;
        }
        else
        {
            // The refit sequence the loop runs next publishes.
            regroup();
            logResultsLocked ("settings changed");
        }
        triggerUpdate();
        return;
    }

    const int notMeasured = prefillPairs ("settings change", false);

    const EngineScopedLock sl (stateLock);
    const auto before = groupSignature (tracks);
    guarded ("deferred regroup", [&]
             {
                 const CacheOnlyScope cacheOnly;
                 regroup();
             });
    // A cache-only regroup that met an unmeasured hand link asked for another one: not now.
    regroupRequested = false;
    const bool groupsChanged = groupSignature (tracks) != before;
    const bool removalOnly = std::exchange (walkRegroup, false);
    if (notMeasured > 0 || (groupsChanged && ! removalOnly))
        documentGrown = true;
    log ("regroup after the analysis: known pairs only (" + juce::String (notMeasured) + " pair(s) not measured yet"
         + (groupsChanged ? ", groups changed" : "") + ")"
         + (documentGrown ? " -> the window asks to update the analysis" : ""));
    logResultsLocked ("settings changed (known pairs)");
    if (! publishedValid.load())
        publishLocked();
    triggerUpdate();
}
} // namespace ksm
