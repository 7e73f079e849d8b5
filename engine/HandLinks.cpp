// The hand-made part of the alignment changed directly from the menus: a hand
// link to a partner track, and the way back to the automatic result. Both
// regroup at once from the measured pairs and record no undo step.
#include "engine/AlignmentEngine.h"

#include "base/Log.h"
#include "base/LogText.h"

namespace ksm
{
void AlignmentEngine::setAlignTo (ARARegionSequence* track, ARARegionSequence* partner)
{
    juce::String trackName, partnerName;
    {
        const EngineScopedLock sl (stateLock);
        const auto t = tracks.find (track);
        const auto p = tracks.find (partner);
        if (t == tracks.end() || p == tracks.end() || track == partner)
            return;

        // The partner is named by its first object that carries a source ID.
        juce::String partnerId;
        for (const auto& [region, o] : objects)
            if (o.track == partner && o.sourceId.isNotEmpty())
            {
                partnerId = o.sourceId;
                break;
            }
        if (partnerId.isEmpty())
            return;

        t->second.settings.linkPartner = partnerId;
        refinePairs.insert (std::less<ARARegionSequence*>() (track, partner) ? std::make_pair (track, partner)
                                                                             : std::make_pair (partner, track));
        // A stop asked for earlier must not stop the measurement of this pair.
        if (! passRunning.load())
            cancelFlag.exchange (false);

        instantRegroupLocked();
        regroupRequested = true;
        triggerUpdate();
        trackName = logName (t->second.name);
        partnerName = logName (p->second.name);
    }
    log ("user: align track '" + trackName + "' to '" + partnerName
         + "' (hand link): this pair is measured now if not cached, then applied; nothing else is re-analysed");
    wake();
}

void AlignmentEngine::resetToAuto (const std::vector<ARARegionSequence*>& list, bool coloursToo)
{
    int count = 0;
    {
        const EngineScopedLock sl (stateLock);
        std::set<ARARegionSequence*> done;
        for (auto* track : list)
        {
            const auto it = tracks.find (track);
            if (it == tracks.end() || ! done.insert (track).second)
                continue;

            auto& s = it->second.settings;
            s.groupSetting = -1;
            s.manualReference = false;
            s.linkPartner.clear();
            s.alignBand = 0;
            s.handPolarity = 0;
            s.lrPolarityOption = 0;
            s.handTrim = 0.0f;
            if (coloursToo)
                s.colour = 0;

            remeasureQueued.erase (track);
            for (auto& [region, o] : objects)
                if (o.track == track)
                {
                    o.objectTrimSet = false;
                    o.objectTrim = 0.0f;
                }
            refreshRowTrimsLocked (track);
            ++count;
        }

        instantRegroupLocked();
        scheduleRefitLocked();
        triggerUpdate();
    }
    log ("user: reset " + juce::String (count)
         + " track(s) to the automatic result (hand group, link, band, polarity, trims cleared)"
           " - from the stored pairs, no re-analysis");
    wake();
}
} // namespace ksm
