// The state around a pass: what every track showed before it, and the way
// back to that after a stop, with the user's settings of meanwhile kept.
#include "engine/AlignmentEngine.h"

#include "base/Log.h"

namespace ksm
{
AlignmentEngine::PreState AlignmentEngine::capturePreLocked() const
{
    PreState pre;
    pre.tracks = tracks;
    pre.objects = objects;
    pre.trackOrder = trackOrder;
    pre.pairMatrix = pairMatrix;
    return pre;
}

void AlignmentEngine::restorePreLocked (const PreState& pre, const char* reason)
{
    for (const auto& [track, before] : pre.tracks)
    {
        const auto it = tracks.find (track);
        if (it == tracks.end())
            continue;

        TrackHold hold;
        hold.state = before;
        for (const auto& [region, o] : pre.objects)
            if (o.track == track)
                hold.objects.emplace (region, o);
        hold.valid = true;

        restoreHoldLocked (track, hold, nullptr, true);

        // The result goes back; what the user changed during the pass stays.
        auto& now = it->second;
        now.settings.storedResultOn = before.settings.storedResultOn;
        now.settings.resultKind = before.settings.resultKind;

        // The old result was made for the old group choice: derive the groups again.
        if (now.settings.groupSetting != before.settings.groupSetting
            || now.settings.manualReference != before.settings.manualReference)
            regroupRequested = true;

        now.alignment = before.alignment;
        now.manualReferenceShown = before.manualReferenceShown;
        now.groupSize = before.groupSize;
        now.referenceName = before.referenceName;
    }

    // Track numbers index the matrix: it is valid only for the tracks it was built for.
    std::set<ARARegionSequence*> captured (pre.trackOrder.begin(), pre.trackOrder.end());
    std::set<ARARegionSequence*> present;
    for (const auto& [track, t] : tracks)
        present.insert (track);
    if (captured == present && captured.size() == pre.trackOrder.size())
    {
        trackOrder = pre.trackOrder;
        pairMatrix = pre.pairMatrix;
    }

    if (reason != nullptr)
        log ("results: " + juce::String::fromUTF8 (reason) + " -> every track back to its previous result");
}
} // namespace ksm
