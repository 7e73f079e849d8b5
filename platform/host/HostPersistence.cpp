// Saving and reopening a project: the plug-in's document archive, the host's
// session and the reload that builds the same model with the same IDs.
#include "platform/host/HostDetail.h"

#include "platform/host/AudioFiles.h"

namespace kplat::host
{
using detail::nameOf;
using detail::stdName;

//==============================================================================
Host::Stored Host::storeArchive()
{
    // Without a document this returns the default result and records no event.
    Stored s;
    if (dc == nullptr)
        return s;
    auto ref = archive.create();
    s.ok = dc->storeObjectsToArchive (ref, nullptr);
    // The bytes must be fetched before the reference is released. They are kept even when storing
    // failed, with `ok` telling the two cases apart.
    s.bytes = archive.bytes (ref);
    archive.release (ref);
    record ({ HostEvent::Kind::store, nullptr, 0, (double) s.bytes.getSize(), s.ok ? "ok" : "failed" });
    return s;
}

// Applies an archive to the model as it stands, without rebuilding it; reload does both.
bool Host::restoreArchiveNow (const juce::MemoryBlock& bytes)
{
    if (dc == nullptr)
        return false;
    auto ref = archive.create (bytes);
    bool ok = false;
    // Restoring changes the model's state, so it runs inside an edit cycle.
    inCycle ([&] { ok = dc->restoreObjectsFromArchive (ref, nullptr); });
    archive.release (ref);
    record ({ HostEvent::Kind::restore, nullptr, 0, (double) bytes.getSize(), ok ? "ok" : "failed" });
    return ok;
}

// Takes a snapshot from which reload can rebuild the project. Pointers mean nothing after a
// reload, so regions and instances refer to sources and tracks by their position in the saved
// lists. Without a document only the sample rate is filled in.
HostSession Host::session()
{
    HostSession s;
    s.sampleRate = projectRate;
    auto* doc = document();
    if (doc == nullptr || plugInEntry == nullptr)
        return s;

    // Sources and tracks are listed first, because the regions below look up their indices in
    // these maps.
    std::map<const ara::AudioSource*, int> srcIndex;
    for (auto* src : doc->getAudioSources())
    {
        HostSession::Source e;
        e.persistentId = juce::String::fromUTF8 (src->getPersistentID());
        e.name = nameOf (src->getName());
        const auto info = sourceInfo.find (src);
        e.file = info != sourceInfo.end() ? info->second.file : juce::String();
        // Shares the buffer rather than copying it. While it is present, buildModel uses it and
        // does not read the file.
        e.samples = audio.samples (src);
        e.sampleRate = src->getSampleRate();
        e.channels = src->getChannelCount();
        e.length = src->getSampleCount();
        srcIndex[src] = (int) s.sources.size();
        s.sources.push_back (std::move (e));
    }

    std::map<const ara::RegionSequence*, int> trackIndex;
    for (auto* t : doc->getRegionSequences())
    {
        HostSession::Track e;
        e.name = nameOf (t->getName());
        if (t->getColor() != nullptr)
            e.colour = *t->getColor();
        e.orderIndex = t->getOrderIndex();
        trackIndex[t] = (int) s.tracks.size();
        s.tracks.push_back (std::move (e));
    }
    for (auto* t : doc->getRegionSequences())
        for (auto* r : t->getPlaybackRegions())
        {
            HostSession::Region e;
            e.track = trackIndex[t];
            e.source = srcIndex[r->getAudioSource()];
            e.startInPlayback = r->getStartInPlaybackTime();
            e.startInSource = r->getStartInAudioModificationTime();
            // A single duration is kept; buildModel uses it for both the source and the timeline.
            e.duration = r->getDurationInPlaybackTime();
            e.name = nameOf (r->getName());
            s.regions.push_back (std::move (e));
        }

    for (auto& inst : instanceList)
    {
        HostSession::InstanceState e;
        // -1 marks an instance without a track, and reload passes null for it.
        e.track = inst->track != nullptr && trackIndex.count (inst->track) ? trackIndex[inst->track] : -1;
        e.roles = inst->roles;
        e.classInfo = inst->slot->saveClassInfo();
        s.instances.push_back (std::move (e));
    }

    // Also records a store event, as any call of storeArchive does.
    const auto stored = storeArchive();
    s.archiveOk = stored.ok;
    s.archive = stored.bytes;
    s.archiveId = juce::String (plugInEntry->getDocumentArchiveID());
    return s;
}

// Recreates sources, tracks and regions in that order, since a region needs both others. Call it
// inside an edit cycle, with a controller in place and the region indices already checked, as
// reload does. `tracks` receives the new tracks in saved order; the result is false if a source
// was refused.
bool Host::buildModel (const HostSession& saved, std::vector<ara::RegionSequence*>& tracks)
{
    std::vector<ara::AudioSource*> sources;
    bool ok = true;
    for (const auto& s : saved.sources)
    {
        auto samples = s.samples;
        double rate = s.sampleRate;
        juce::String why;
        // Without samples in memory the file is read again. `why` stays empty when the file loads
        // and its rate, channels and length match.
        if (samples == nullptr)
        {
            // A file that no longer matches what was saved is another recording:
            // its regions, and the analysis the archive holds, were not made on it.
            LoadedAudio loaded;
            if (AudioFiles::load (juce::File (s.file), loaded, why))
                why = HostSession::mismatch (s, loaded.sampleRate, loaded.samples.getNumChannels(),
                                             loaded.samples.getNumSamples());
            if (why.isEmpty())
            {
                rate = loaded.sampleRate;
                samples = std::make_shared<const juce::AudioBuffer<float>> (std::move (loaded.samples));
            }
        }
        // An unreadable or changed file never reaches addSource; its reason goes into the refused
        // event instead.
        auto* src = why.isEmpty() ? addSource (s.persistentId, stdName (s.name), samples, rate) : nullptr;
        if (src == nullptr)
        {
            record ({ HostEvent::Kind::refused, nullptr, 0, 0.0,
                      why.isNotEmpty() ? why : "the plug-in refused source '" + s.persistentId + "'" });
            ok = false;
        }
        else
            sourceInfo[src].file = s.file;
        // A refused source is pushed as null to keep the positions in step with the saved list. If
        // source 0 is refused, a region with source 1 still finds its own.
        sources.push_back (src);
    }

    for (const auto& t : saved.tracks)
    {
        ara::RegionSequenceProperties p;
        p.name = stdName (t.name);
        p.color = t.colour;
        p.orderIndex = t.orderIndex;
        tracks.push_back (dc->createRegionSequence (p));
    }

    for (const auto& r : saved.regions)
    {
        auto* mod = modificationOf (sources[(size_t) r.source]);
        auto* track = tracks[(size_t) r.track];
        // Regions of a refused source are left out, and the rest of the project is still built.
        if (mod == nullptr || track == nullptr)
            continue;
        ara::PlaybackRegionProperties p;
        p.regionSequence = track;
        p.name = stdName (r.name);
        p.startInModificationTime = r.startInSource;
        p.durationInModificationTime = r.duration;
        p.startInPlaybackTime = r.startInPlayback;
        p.durationInPlaybackTime = r.duration;
        dc->createPlaybackRegion (mod, p);
    }
    return ok;
}

// Replaces the open project with the saved one. The result is true only if no source was refused
// and the archive, where there was one to restore, was accepted.
bool Host::reload (const HostSession& saved)
{
    if (plugInEntry == nullptr)
        return false;
    // This and the index check run before teardown, so a session turned down here leaves the open
    // project untouched. A session without an archive id skips the test.
    if (saved.archiveId.isNotEmpty() && ! plugInEntry->canRestoreArchive (saved.archiveId.toStdString()))
    {
        record ({ HostEvent::Kind::refused, nullptr, 0, 0.0, "archive " + saved.archiveId + " belongs to another plug-in" });
        return false;
    }
    // buildModel indexes its lists without checks, so a bad index has to be stopped here.
    for (const auto& r : saved.regions)
        if (r.track < 0 || r.track >= (int) saved.tracks.size() || r.source < 0 || r.source >= (int) saved.sources.size())
            return false;

    // From here on the old project is gone, even if no new controller can be created.
    teardown();
    dc = plugInEntry->createDocumentController (hostInstance);
    if (dc == nullptr)
        return false;
    startPolling();

    std::vector<ara::RegionSequence*> tracks;
    // `restored` starts as true, so a session with nothing to restore does not count as a failure.
    bool modelOk = true, restored = true;
    inCycle ([&] {
        modelOk = buildModel (saved, tracks);
        // The archive follows the model in the same first cycle, as a DAW opens a project.
        if (saved.archiveOk || ! saved.archive.isEmpty())
        {
            // The objects must exist by now, because the archive's state is matched to them by
            // their persistent ids.
            auto ref = archive.create (saved.archive);
            restored = dc->restoreObjectsFromArchive (ref, nullptr);
            archive.release (ref);
            record ({ HostEvent::Kind::restore, nullptr, 0, (double) saved.archive.getSize(), restored ? "ok" : "failed" });
        }
    });

    // Instances follow after the cycle, when the tracks have the regions addInstance hands over.
    // They get new ids, so ids from before the reload no longer apply.
    for (const auto& i : saved.instances)
    {
        auto* track = i.track >= 0 && i.track < (int) tracks.size() ? tracks[(size_t) i.track] : nullptr;
        const int id = addInstance (track, i.roles, track != nullptr ? track->getPlaybackRegions()
                                                                     : std::vector<ara::PlaybackRegion*>());
        // An instance that could not be made is skipped and does not change the result.
        if (id >= 0)
            setClassInfo (id, i.classInfo);
    }
    // The rate comes from the session, the block size from the host.
    if (saved.sampleRate > 0.0 && maxBlockSize > 0)
        prepare (saved.sampleRate, maxBlockSize);
    return modelOk && restored;
}
} // namespace kplat::host
