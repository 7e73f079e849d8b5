// The plug-in instances the host binds to its document, and the regions each
// instance's roles hold.
#include "platform/host/HostDetail.h"

#include <algorithm>

namespace kplat::host
{
// Removes the region from the playback and editor renderers of the instances in the list. Callers
// must not hold roleLock, which is taken exclusively here. removeRegion, removeTrack and
// removeSource call this before they destroy anything.
void Host::takeOutOfRoles (ara::PlaybackRegion* region)
{
    std::lock_guard<std::shared_mutex> g (roleLock);
    for (auto& inst : instanceList)
    {
        auto* ext = inst->slot->extension();
        if (ext == nullptr)
            continue;
        if (auto* pr = ext->getPlaybackRenderer())
        {
            // Not every instance holds the region, so membership is checked before removal.
            const auto& held = pr->getPlaybackRegions();
            if (std::find (held.begin(), held.end(), region) != held.end())
                pr->removePlaybackRegion (region);
        }
        if (auto* er = ext->getEditorRenderer())
        {
            const auto& held = er->getPlaybackRegions();
            if (std::find (held.begin(), held.end(), region) != held.end())
                er->removePlaybackRegion (region);
        }
    }
}


//==============================================================================
Host::Instance* Host::find (int id) const
{
    // The list keeps ownership: the pointer is good only until destroyInstance drops that id.
    for (auto& i : instanceList)
        if (i->id == id)
            return i.get();
    return nullptr;
}

std::vector<int> Host::instances() const
{
    std::vector<int> ids;
    for (auto& i : instanceList)
        ids.push_back (i->id);
    return ids;
}

ara::ProcessorExtension* Host::extension (int id) const
{
    auto* i = find (id);
    return i != nullptr ? i->slot->extension() : nullptr;
}

ara::RegionSequence* Host::trackOf (int id) const
{
    auto* i = find (id);
    return i != nullptr ? i->track : nullptr;
}

// Follows the track's current regions on each call. An unknown id gives 0, whereas an instance
// without a track gives 1, the least trackChannels returns.
int Host::channelsOf (int id) const
{
    auto* i = find (id);
    if (i == nullptr)
        return 0;
    return HostMix::trackChannels (mixRegions (i->track));
}

// Makes a plug-in instance, binds it to the document, hands it its regions and puts it in the
// list. Returns the new id, or -1 when no instance could be made or bound. `track` may be null,
// but the pointers in `regions` are passed on unchecked.
int Host::addInstance (ara::RegionSequence* track, ara::Roles roles, const std::vector<ara::PlaybackRegion*>& regions)
{
    if (dc == nullptr || ! plugIn.makeInstance)
        return -1;
    auto slot = plugIn.makeInstance();
    // Binding comes before everything else, because the extension queried further down belongs to
    // a bound plug-in. The id is drawn only after it succeeds, so a failed attempt uses none up.
    if (slot == nullptr || ! slot->bindToDocument (dc, ara::roles::all, roles))
        return -1;

    auto inst = std::make_unique<Instance>();
    inst->id = nextInstanceId++;
    inst->track = track;
    inst->roles = roles;
    inst->slot = std::move (slot);
    if (track != nullptr && track->getName() != nullptr)
        inst->slot->setContextName (juce::String::fromUTF8 (track->getName()));

    auto* ext = inst->slot->extension();
    if (ext != nullptr)
    {
        // A plug-in has the renderers its roles call for, so either may be null. The editor
        // renderer gets the track as well as the regions.
        if (auto* pr = ext->getPlaybackRenderer())
            for (auto* r : regions)
                pr->addPlaybackRegion (r);
        if (auto* er = ext->getEditorRenderer())
        {
            if (track != nullptr)
                er->addRegionSequence (track);
            for (auto* r : regions)
                er->addPlaybackRegion (r);
        }
    }

    // Copied now, since `inst` is empty after the move below.
    const int id = inst->id;
    instanceList.push_back (std::move (inst));
    // Once a project rate is set, a late instance is prepared at once rather than waiting for the
    // next prepare.
    if (projectRate > 0.0)
        prepareInstance (*instanceList.back());
    return id;
}

// One instance with all roles for each track, holding that track's regions. It does not look for
// instances already bound, so a second call adds another set.
void Host::bindAllTracks()
{
    auto* doc = document();
    if (doc == nullptr)
        return;
    for (auto* t : doc->getRegionSequences())
        addInstance (t, ara::roles::all, t->getPlaybackRegions());
}

// Runs `fn` on the instance's extension with roleLock held exclusively. `fn` must therefore not
// call takeOutOfRoles or anything else that takes the lock. An unknown id or a null region means
// `fn` is not run.
void Host::withRoles (int id, ara::PlaybackRegion* region, const std::function<void (ara::ProcessorExtension&)>& fn)
{
    auto* ext = extension (id);
    if (ext == nullptr || region == nullptr)
        return;
    std::lock_guard<std::shared_mutex> g (roleLock);
    fn (*ext);
}

// Affects the playback renderer alone; the editor renderer has its own call, giveToEditorRenderer.
void Host::giveRegion (int id, ara::PlaybackRegion* region)
{
    withRoles (id, region, [region] (ara::ProcessorExtension& ext) {
        if (auto* pr = ext.getPlaybackRenderer())
            pr->addPlaybackRegion (region);
    });
}

// Asking for a region the renderer does not hold does nothing. The editor renderer keeps it if it
// has it.
void Host::takeRegion (int id, ara::PlaybackRegion* region)
{
    withRoles (id, region, [region] (ara::ProcessorExtension& ext) {
        if (auto* pr = ext.getPlaybackRenderer())
        {
            const auto& held = pr->getPlaybackRegions();
            if (std::find (held.begin(), held.end(), region) != held.end())
                pr->removePlaybackRegion (region);
        }
    });
}

void Host::giveToEditorRenderer (int id, ara::PlaybackRegion* region)
{
    withRoles (id, region, [region] (ara::ProcessorExtension& ext) {
        if (auto* er = ext.getEditorRenderer())
            er->addPlaybackRegion (region);
    });
}

// Takes an instance apart in a fixed order: out of the list, editor closed, processing ended,
// regions handed back, and only then destroyed. An unknown id is ignored.
void Host::destroyInstance (int id)
{
    const auto it = std::find_if (instanceList.begin(), instanceList.end(), [id] (auto& i) { return i->id == id; });
    if (it == instanceList.end())
        return;
    std::unique_ptr<Instance> inst;
    {
        // The lock covers only the removal from the list. The calls into the plug-in that follow
        // run without it, on an instance find no longer returns.
        std::lock_guard<std::shared_mutex> g (roleLock);
        inst = std::move (*it);
        instanceList.erase (it);
    }
    inst->slot->closeEditor();
    if (inst->prepared)
        inst->slot->uninitialize();
    // Like a DAW, the host takes every region back before the instance goes.
    if (auto* ext = inst->slot->extension())
    {
        // Loops over copies, because each removal changes the renderer's own list and would
        // invalidate the iterators.
        if (auto* pr = ext->getPlaybackRenderer())
            for (auto* r : std::vector<ara::PlaybackRegion*> (pr->getPlaybackRegions()))
                pr->removePlaybackRegion (r);
        if (auto* er = ext->getEditorRenderer())
        {
            for (auto* r : std::vector<ara::PlaybackRegion*> (er->getPlaybackRegions()))
                er->removePlaybackRegion (r);
            for (auto* s : std::vector<ara::RegionSequence*> (er->getRegionSequences()))
                er->removeRegionSequence (s);
        }
    }
    faults.erase (id);
    // Destroys the slot, and the plug-in instance with it, after the last use of its extension.
    inst.reset();
}

bool Host::openEditor (int id)
{
    auto* i = find (id);
    return i != nullptr && i->slot->openEditor();
}

void Host::closeEditor (int id)
{
    if (auto* i = find (id))
        i->slot->closeEditor();
}

juce::AudioProcessorEditor* Host::editor (int id) const
{
    auto* i = find (id);
    return i != nullptr ? i->slot->editor() : nullptr;
}

// An unknown id gives an empty block; setClassInfo ignores one.
juce::MemoryBlock Host::classInfo (int id)
{
    auto* i = find (id);
    return i != nullptr ? i->slot->saveClassInfo() : juce::MemoryBlock();
}

void Host::setClassInfo (int id, const juce::MemoryBlock& state)
{
    if (auto* i = find (id))
        i->slot->restoreClassInfo (state);
}
} // namespace kplat::host
