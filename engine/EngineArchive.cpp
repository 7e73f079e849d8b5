// What the document archive reads out of the engine and puts back into its
// holding maps. Nothing here touches tracks or objects: the restored records
// wait until the walk and the passes meet objects with the same persistent IDs.
#include "engine/AlignmentEngine.h"

#include "engine/ArchiveHold.h"
#include "engine/LiveArchive.h"

#include "platform/ara/Controller.h"

namespace ksm
{
// The first object in map order that plays this source and sits on a known track decides. An
// object whose track is not in the map is passed over, so a later one can still answer; with no
// match at all the caller gets default settings.
TrackSettings AlignmentEngine::settingsForSource (ARAAudioSource* source) const
{
    const ArchiveHold sl (stateLock);
    for (const auto& [region, o] : objects)
    {
        if (o.audioSource != source)
            continue;
        if (const auto t = tracks.find (o.track); t != tracks.end())
            return t->second.settings;
    }
    return TrackSettings {};
}

// Gathers everything into a sorted map before the first visitor call, which gives one record per
// persistent ID in a repeatable order. Current objects are read first and the still unclaimed
// savedSnaps fill the gaps, so state that has met no object yet is written out again instead of
// being lost.
void AlignmentEngine::visitSnapArchive (const std::function<void (const juce::String&, const SnapRec&)>& visitor) const
{
    const ArchiveHold sl (stateLock);
    // Keyed by the UTF-8 bytes, so the order is byte-wise whatever the string class compares.
    std::map<std::string, std::pair<juce::String, SnapRec>> records;

    for (const auto& [region, o] : objects)
    {
        const auto t = tracks.find (o.track);
        if (o.track == nullptr || t == tracks.end())
            continue;
        SnapRec r;
        r.kind = t->second.settings.resultKind;
        if (const auto h = holds.find (o.track); h != holds.end())
        {
            const auto& live = h->second[(size_t) ResultKind::live];
            r.liveStored = live.valid;
            r.attacksStored = h->second[(size_t) ResultKind::araAttacks].valid;
            if (live.valid || live.heard.all || ! live.heard.spans.empty())
                r.heard = live.heard;
        }
        // An `all` mask absorbs every span: once r.heard.all is set, later masks add nothing and
        // are skipped. The held, track and session masks therefore end up as a union.
        const auto mergeIn = [&r] (const araLive::HeardMask& m)
        {
            if (m.all)
                r.heard.all = true;
            else if (! r.heard.all)
                r.heard.add (m);
        };
        if (const auto m = heardMasks.find (o.track); m != heardMasks.end())
            mergeIn (m->second);
        if (const auto s = liveSessions.find (o.track); s != liveSessions.end() && s->second != nullptr)
            mergeIn (s->second->heard);

        // A record with nothing in it is left out, which also lets a saved record of the same ID
        // through below. When several objects share an ID, the last one in map order wins.
        if (r.kind != 0 || r.liveStored || r.attacksStored || r.heard.all || ! r.heard.spans.empty())
            records[o.sourceId.toStdString()] = { o.sourceId, r };
    }
    // try_emplace never overwrites, so a record built from a current object beats the restored
    // one.
    for (const auto& [id, snap] : savedSnaps)
        records.try_emplace (id.toStdString(), id, snap);

    for (const auto& [key, record] : records)
        visitor (record.first, record.second);
}

// Duplicates are not removed: a source range held by several objects, or by both maps, reaches the
// visitor once for each.
void AlignmentEngine::visitObjTrims (const std::function<void (const SavedObjTrim&)>& visitor) const
{
    const ArchiveHold sl (stateLock);
    for (const auto* map : { &objects, &objectsSeen })
        for (const auto& [region, o] : *map)
            if (o.objectTrimSet)
                visitor ({ o.sourceId.toStdString(), o.sourceStart, o.sourceEnd, o.objectTrim });
}

// Called per object, not per track, so the same ID can be reported repeatedly. Band 0 without a
// partner is not reported.
void AlignmentEngine::visitLinkArchive (const std::function<void (const juce::String&, int, const juce::String&)>& visitor) const
{
    const ArchiveHold sl (stateLock);
    for (const auto& [region, o] : objects)
    {
        const auto t = tracks.find (o.track);
        if (o.track == nullptr || t == tracks.end() || o.sourceId.isEmpty())
            continue;
        const auto& s = t->second.settings;
        if (s.alignBand != 0 || s.linkPartner.isNotEmpty())
            visitor (o.sourceId, s.alignBand, s.linkPartner);
    }
}

//==============================================================================
void AlignmentEngine::restoreColour (const juce::String& id, juce::uint32 colour)
{
    const ArchiveHold sl (stateLock);
    if (const auto it = savedSettings.find (id); it != savedSettings.end())
        it->second.colour = colour;
}

void AlignmentEngine::restoreBand (const juce::String& id, int band, const juce::String& partner)
{
    const ArchiveHold sl (stateLock);
    if (const auto it = savedSettings.find (id); it != savedSettings.end())
    {
        // Anything but 0 or 1 becomes 2, so an archived -1 or 7 cannot bring in a fourth value.
        it->second.alignBand = (band == 0 || band == 1) ? band : 2;
        it->second.linkPartner = partner;
    }
}

void AlignmentEngine::restoreGroupName (const juce::String& id, const juce::String& name)
{
    const ArchiveHold sl (stateLock);
    if (const auto it = savedSettings.find (id); it != savedSettings.end())
        it->second.groupName = name;
}

void AlignmentEngine::restoreLive (const juce::String& id, const araLive::FrozenBlob& blob)
{
    const ArchiveHold sl (stateLock);
    savedLive[id] = blob;
}

void AlignmentEngine::restoreSnap (const juce::String& id, const SnapRec& snap)
{
    const ArchiveHold sl (stateLock);
    savedSnaps[id] = snap;
}

// Replaces the whole list, unlike the restores by ID, so a second call discards the first call's
// trims.
void AlignmentEngine::restoreObjTrims (std::vector<SavedObjTrim> trims)
{
    const ArchiveHold sl (stateLock);
    archivedObjectTrims = std::move (trims);
}

// Takes no hold itself: the caller must already have stateLock. If two objects on one track have
// different saved IDs, both entries are applied and the later one in map order stays.
void AlignmentEngine::applySavedSettingsLocked()
{
    if (savedSettings.empty())
        return;
    for (const auto& [region, o] : objects)
    {
        const auto pending = savedSettings.find (o.sourceId);
        if (pending == savedSettings.end())
            continue;
        // Without a known track the entry is kept, so a later call can still apply it.
        const auto t = tracks.find (o.track);
        if (o.track == nullptr || t == tracks.end())
            continue;
        t->second.settings = pending->second;
        // Each entry is used once; left in place, it would overwrite the user's later changes on
        // the next call.
        savedSettings.erase (pending);
    }
}
} // namespace ksm
