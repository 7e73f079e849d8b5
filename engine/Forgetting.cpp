// What the host removes leaves the engine here: objects, parked objects,
// tracks, and the removed tracks' places in the grouping's pair matrix.
#include "engine/AlignmentEngine.h"
#include "engine/ThreadScopes.h"

#include "base/Log.h"

#include <cmath>

namespace ksm
{
namespace
{
    // A row stands for the object when its name matches and it starts within this of the object, seconds.
    constexpr double kRowStartTolerance = 0.001;
} // namespace

void AlignmentEngine::forgetRegion (ARAPlaybackRegion* region)
{
    const EngineScopedLock sl (stateLock);

    objectsSeen.erase (region);

    if (const auto it = objects.find (region); it != objects.end())
    {
        auto* const track = it->second.track;
        const auto name = it->second.name;
        const double start = (double) it->second.start / it->second.sampleRate;

        const auto t = tracks.find (track);
        if (t != tracks.end())
        {
            auto& rows = t->second.rows;
            rows.erase (std::remove_if (rows.begin(), rows.end(),
                                        [&] (const ObjectInfo& row)
                                        { return row.name == name && std::abs (row.start - start) <= kRowStartTolerance; }),
                        rows.end());
        }

        objects.erase (it);
        audioGeneration.fetch_add (1);

        const bool trackKeepsObjects = std::any_of (objects.begin(), objects.end(),
                                                    [track] (const auto& entry) { return entry.second.track == track; });
        if (trackKeepsObjects)
        {
            if (t != tracks.end())
                --t->second.objectCount;
            log ("object removed by host");
        }
        else
        {
            if (t != tracks.end())
                tracks.erase (t);
            log ("object removed by host (track removed)");
        }
        pruneLocked();
    }

    triggerUpdate();
}

void AlignmentEngine::forgetTrack (ARARegionSequence* track)
{
    const EngineScopedLock sl (stateLock);

    const auto before = objects.size();
    for (auto* map : { &objects, &objectsSeen })
        for (auto it = map->begin(); it != map->end();)
            it = it->second.track == track ? map->erase (it) : std::next (it);
    if (objects.size() != before)
        audioGeneration.fetch_add (1);

    if (const auto t = tracks.find (track); t != tracks.end())
    {
        tracks.erase (t);
        log ("track removed by host");
        pruneLocked();
    }

    triggerUpdate();
}

void AlignmentEngine::forget (ARAAudioSource* source)
{
    // Before anything else: a worker or a session that still holds the source gets no reader
    // of it from now on, and one being made is finished before the host goes on.
    sourceReaders.retire (source);

    std::vector<ARAPlaybackRegion*> regions;
    {
        const EngineScopedLock sl (stateLock);
        for (const auto& [region, o] : objects)
            if (o.audioSource == source)
                regions.push_back (region);
        // The listening sessions' pairs of the source's objects go with it.
        for (auto& [track, session] : liveSessions)
        {
            if (session == nullptr)
                continue;
            auto& pairs = session->hintPairs;
            for (auto it = pairs.begin(); it != pairs.end();)
            {
                if ((*it)->trackObject.audioSource == source || (*it)->refObject.audioSource == source)
                {
                    (*it)->dropped = true;
                    it = pairs.erase (it);
                }
                else
                    ++it;
            }
        }
    }
    // Each removal takes the lock on its own, so the engine thread may run in between.
    for (auto* region : regions)
        forgetRegion (region);
}

void AlignmentEngine::pruneLocked()
{
    jassert (stateLock.isHeldByCurrentThread());

    const auto n = trackOrder.size();
    if (n == 0)
        return;

    std::vector<std::pair<ARARegionSequence*, size_t>> survivors;
    if (! tracks.empty())
        for (size_t i = 0; i < n; ++i)
            if (tracks.count (trackOrder[i]) != 0)
                survivors.emplace_back (trackOrder[i], i);

    const auto m = survivors.size();
    if (m == n)
        return;

    std::vector<RobustResult> matrix (m * m);
    for (size_t j = 0; j < m; ++j)
        for (size_t i = 0; i < m; ++i)
        {
            const auto from = survivors[j].second * n + survivors[i].second;
            if (from < pairMatrix.size())
                matrix[j * m + i] = pairMatrix[from];
        }

    trackOrder.clear();
    for (const auto& s : survivors)
        trackOrder.push_back (s.first);
    pairMatrix = std::move (matrix);

    // The message thread holds the state lock here: the regroup keeps to the measured pairs
    // and reads no audio, which a host may be holding back.
    const CacheOnlyScope cacheOnly;
    regroupLocked();
    log ("pruned removed track(s) from results; " + juce::String ((int) m) + " remain");
}
} // namespace ksm
