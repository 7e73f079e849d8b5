// Operations of the engine that later work builds in full: the document walk,
// the forget operations, the hand-trim application, the passes of the engine
// thread and the spectral fill of a row. Each does the least its callers here
// rely on, behind its final signature.
#include "engine/AlignmentEngine.h"

#include "platform/ara/Controller.h"

namespace ksm
{
namespace
{
    juce::String nameOf (const char* n) { return n != nullptr ? juce::String::fromUTF8 (n) : juce::String(); }
} // namespace

void AlignmentEngine::documentChanged (ARADocument& document, bool forceLog, bool confirmEmpty)
{
    // Mirrors the document's tracks and objects; keeps what it does not meet.
    const EngineScopedLock sl (stateLock);
    for (auto* seq : document.getRegionSequences())
    {
        auto& t = tracks[seq];
        t.name = nameOf (seq->getName());
        t.index = seq->getOrderIndex();
        int count = 0, stereo = 0;
        for (auto* region : seq->getPlaybackRegions())
        {
            auto* source = region->getAudioSource();
            auto& o = objects[region];
            o.region = region;
            o.track = seq;
            o.audioSource = source;
            o.name = region->getName() != nullptr ? nameOf (region->getName())
                                                 : (source != nullptr ? nameOf (source->getName()) : juce::String());
            if (source != nullptr)
            {
                o.sourceId = nameOf (source->getPersistentID());
                o.sampleRate = source->getSampleRate() > 0.0 ? source->getSampleRate() : 48000.0;
                o.channels = source->getChannelCount();
                o.samplesAccessible = source->isSampleAccessEnabled();
                t.sampleRate = o.sampleRate;
            }
            o.start = (juce::int64) std::llround (region->getStartInPlaybackTime() * o.sampleRate);
            o.length = (juce::int64) std::llround (region->getDurationInPlaybackTime() * o.sampleRate);
            o.sourceStart = (juce::int64) std::llround (region->getStartInAudioModificationTime() * o.sampleRate);
            o.sourceEnd = o.sourceStart + o.length;
            ++count;
            stereo += o.channels == 2 ? 1 : 0;
        }
        t.objectCount = count;
        t.stereoCount = stereo;
        t.noResultYet = count == 0;
    }
    juce::ignoreUnused (forceLog, confirmEmpty);
}

void AlignmentEngine::forgetRegion (ARAPlaybackRegion* region)
{
    const EngineScopedLock sl (stateLock);
    objectsSeen.erase (region);
    objects.erase (region);
    published.erase (region);
    ++audioGeneration;
    triggerUpdate();
}

void AlignmentEngine::forgetTrack (ARARegionSequence* track)
{
    const EngineScopedLock sl (stateLock);
    for (auto* map : { &objects, &objectsSeen })
        for (auto it = map->begin(); it != map->end();)
            it = it->second.track == track ? map->erase (it) : std::next (it);
    tracks.erase (track);
    trackOrder.erase (std::remove (trackOrder.begin(), trackOrder.end(), track), trackOrder.end());
    pairMatrix.clear();
    ++audioGeneration;
    triggerUpdate();
}

void AlignmentEngine::forget (ARAAudioSource* source)
{
    std::vector<ARAPlaybackRegion*> regions;
    {
        const EngineScopedLock sl (stateLock);
        for (auto* map : { &objects, &objectsSeen })
            for (const auto& [region, o] : *map)
                if (o.audioSource == source)
                    regions.push_back (region);
    }
    for (auto* region : regions)
        forgetRegion (region);
}

void AlignmentEngine::applyPendingTrims()
{
    // Keeps the user's trims: they go into the settings as they are.
    const EngineScopedLock sl (stateLock);
    std::map<ARARegionSequence*, float> trackTrims;
    std::map<std::pair<ARARegionSequence*, ARAPlaybackRegion*>, float> objectTrims;
    {
        const EngineScopedLock pl (pendingTrimLock);
        trackTrims.swap (pendingTrackTrims);
        objectTrims.swap (pendingObjectTrims);
    }
    for (const auto& [track, trim] : trackTrims)
        if (auto it = tracks.find (track); it != tracks.end())
            it->second.settings.handTrim = trim;
    for (const auto& [key, trim] : objectTrims)
        if (auto it = objects.find (key.second); it != objects.end())
        {
            it->second.objectTrimSet = true;
            it->second.objectTrim = trim;
        }
    if (! trackTrims.empty() || ! objectTrims.empty())
        publishLocked();
}

void AlignmentEngine::fullAnalysis() {}

void AlignmentEngine::maskPass (const MaskJob&) {}

void AlignmentEngine::regroupPass()
{
    const EngineScopedLock sl (stateLock);
    updateRequested = false;
    lastRegroupLimited = true;
}

void AlignmentEngine::applyCurrentPairsLocked()
{
    std::vector<TrackEntry> order (tracks.begin(), tracks.end());
    std::stable_sort (order.begin(), order.end(), trackLess);
    trackOrder.clear();
    for (const auto& entry : order)
        trackOrder.push_back (entry.first);
    pairMatrix.assign (trackOrder.size() * trackOrder.size(), RobustResult {});
    regroupLocked();
    publishLocked();
}

void AlignmentEngine::refitSequence() {}

void AlignmentEngine::recalculateTrack (ARARegionSequence*) {}

void AlignmentEngine::fillSpecInfo (const Source& object, ObjectInfo& row) const
{
    row.crossFir = object.crossFir;
    row.lrFir = object.lrFir;
    row.specState = object.crossMeasureKey == 1 ? 3 : 0;
}
} // namespace ksm
