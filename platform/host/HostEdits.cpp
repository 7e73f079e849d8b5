// The host's model edits: sources, tracks and regions, each in its own edit
// cycle unless the caller opened one.
#include "platform/host/HostDetail.h"

#include "platform/host/AudioFiles.h"

namespace kplat::host
{
namespace
{
    // Reads a region's current properties back as a full set. moveRegion, trimRegion,
    // moveRegionToTrack and cutRegion change a few fields in it and send the whole set, so the
    // fields they leave alone reach the plug-in with their present values. A name or colour the
    // region lacks stays unset rather than becoming an empty one.
    ara::PlaybackRegionProperties propsOf (const ara::PlaybackRegion* r)
    {
        ara::PlaybackRegionProperties p;
        p.regionSequence = r->getRegionSequence();
        if (r->getName() != nullptr)
            p.name = std::string (r->getName());
        if (r->getColor() != nullptr)
            p.color = *r->getColor();
        p.startInModificationTime = r->getStartInAudioModificationTime();
        p.durationInModificationTime = r->getDurationInAudioModificationTime();
        p.startInPlaybackTime = r->getStartInPlaybackTime();
        p.durationInPlaybackTime = r->getDurationInPlaybackTime();
        return p;
    }

    // The same for a track: renameTrack and setTrackColour start from this set, so a rename keeps
    // the colour and the order index.
    ara::RegionSequenceProperties propsOf (const ara::RegionSequence* t)
    {
        ara::RegionSequenceProperties p;
        if (t->getName() != nullptr)
            p.name = std::string (t->getName());
        if (t->getColor() != nullptr)
            p.color = *t->getColor();
        p.orderIndex = t->getOrderIndex();
        return p;
    }
} // namespace

using detail::stdName;

//==============================================================================
juce::String Host::fileSourceId (const juce::File& file)
{
    // FNV-1a, 64 bits, over the UTF-8 bytes of the absolute path.
    juce::uint64 h = 0xcbf29ce484222325ull;
    // The id depends on the path alone, not on the content: the same path gives the same id in a
    // later run, and a moved file gets another.
    for (const char* p = file.getFullPathName().toRawUTF8(); *p != 0; ++p)
    {
        // The cast keeps bytes above 127 from being sign-extended, which would flip the upper bits
        // of the hash as well. The multiplication below wraps modulo 2^64.
        h ^= (juce::uint8) *p;
        h *= 0x100000001b3ull;
    }
    // toHexString drops leading zeros, so the padding gives all ids one length: a hash of 0x1a2b
    // becomes kh-0000000000001a2b.
    return "kh-" + juce::String::toHexString ((juce::int64) h).paddedLeft ('0', 16);
}

// Copies the samples into a shared buffer, so the caller may change or free its own afterwards.
ara::AudioSource* Host::addSourceFromBuffer (const juce::String& persistentId, const juce::String& name,
                                             const juce::AudioBuffer<float>& samples, double sampleRate)
{
    return addSource (persistentId, name.toStdString(), std::make_shared<const juce::AudioBuffer<float>> (samples),
                      sampleRate);
}

// Creates a source together with one modification, in one edit cycle. Gives null when there is no
// document, when the samples or rate are unusable, or when the plug-in returns no source.
ara::AudioSource* Host::addSource (const juce::String& persistentId, std::optional<std::string> name,
                                   HostAudio::Samples samples, double sampleRate)
{
    // The negated comparison refuses a NaN rate along with zero and negative ones.
    if (dc == nullptr || samples == nullptr || samples->getNumChannels() < 1 || ! (sampleRate > 0.0))
        return nullptr;

    ara::AudioSourceProperties p;
    p.persistentID = persistentId.toStdString();
    p.name = std::move (name);
    p.sampleRate = sampleRate;
    // The shape is read here because the lambda below moves `samples` away.
    p.channelCount = samples->getNumChannels();
    p.sampleCount = samples->getNumSamples();

    ara::AudioSource* source = nullptr;
    inCycle ([&] {
        source = dc->createAudioSource (p, true);
        if (source == nullptr)
            return;
        // Samples first: the plug-in may open a reader as soon as it hears of the source.
        audio.setSamples (source, std::move (samples));
        ara::AudioModificationProperties mp;
        // Derived from the source's id, so a reload that passes the same source id also arrives at
        // the same modification id, by which an archive finds its objects.
        mp.persistentID = (persistentId + "-mod").toStdString();
        mp.name = p.name;
        dc->createAudioModification (source, mp);
    });
    // The entry starts without a path; addSourceFromFile and buildModel fill it in afterwards. For
    // a source made from a buffer, fileOf therefore gives an empty string.
    if (source != nullptr)
        sourceInfo[source] = {};
    return source;
}

juce::String Host::fileOf (const ara::AudioSource* source) const
{
    const auto it = sourceInfo.find (source);
    return it != sourceInfo.end() ? it->second.file : juce::String();
}

// Loads the file and adds it under its path's id. `error` may be null and is written only on
// failure, either with the loader's reason or with the refusal below.
ara::AudioSource* Host::addSourceFromFile (const juce::File& file, juce::String* error)
{
    LoadedAudio loaded;
    juce::String why;
    if (! AudioFiles::load (file, loaded, why))
    {
        if (error != nullptr)
            *error = why;
        return nullptr;
    }
    // The file's own rate: the samples are played as they are, never resampled.
    auto* s = addSource (fileSourceId (file), file.getFileName().toStdString(),
                         std::make_shared<const juce::AudioBuffer<float>> (std::move (loaded.samples)), loaded.sampleRate);
    if (s == nullptr)
    {
        if (error != nullptr)
            *error = "the plug-in refused '" + file.getFullPathName() + "'";
        return nullptr;
    }
    // Has to follow addSource, which resets this entry.
    sourceInfo[s].file = file.getFullPathName();
    return s;
}

//==============================================================================
ara::RegionSequence* Host::addTrack (const juce::String& name, std::optional<ara::Color> colour, std::optional<int> orderIndex)
{
    if (dc == nullptr)
        return nullptr;
    ara::RegionSequenceProperties p;
    p.name = name.toStdString();
    p.color = colour;
    auto* doc = document();
    // Without an index the track goes last: with three tracks in the document it gets 3.
    p.orderIndex = orderIndex ? *orderIndex : (doc != nullptr ? (int) doc->getRegionSequences().size() : 0);
    ara::RegionSequence* t = nullptr;
    inCycle ([&] { t = dc->createRegionSequence (p); });
    return t;
}

// Places a span of the source on a track. One duration serves both the source and the timeline, so
// the region is not stretched. No instance is given the region here; giveRegion and
// giveToEditorRenderer do that.
ara::PlaybackRegion* Host::addRegion (ara::RegionSequence* track, ara::AudioSource* source, double startInPlayback,
                                      double startInSource, double duration, std::optional<juce::String> name)
{
    auto* mod = modificationOf (source);
    if (dc == nullptr || track == nullptr || mod == nullptr)
        return nullptr;
    ara::PlaybackRegionProperties p;
    p.regionSequence = track;
    p.name = stdName (name);
    p.startInModificationTime = startInSource;
    p.durationInModificationTime = duration;
    p.startInPlaybackTime = startInPlayback;
    p.durationInPlaybackTime = duration;
    ara::PlaybackRegion* r = nullptr;
    inCycle ([&] { r = dc->createPlaybackRegion (mod, p); });
    return r;
}

// Changes the timeline position only; the region goes on reading the same span of its source.
void Host::moveRegion (ara::PlaybackRegion* region, double newStart)
{
    if (dc == nullptr || region == nullptr)
        return;
    auto p = propsOf (region);
    p.startInPlaybackTime = newStart;
    inCycle ([&] { dc->updatePlaybackRegionProperties (region, p); });
}

// Sets which span of the source is heard but leaves the start on the timeline alone. A region at
// 10 s trimmed to (2, 3) still starts at 10 s, ends at 13 s and plays source seconds 2 to 5.
void Host::trimRegion (ara::PlaybackRegion* region, double startInSource, double duration)
{
    if (dc == nullptr || region == nullptr)
        return;
    auto p = propsOf (region);
    p.startInModificationTime = startInSource;
    p.durationInModificationTime = p.durationInPlaybackTime = duration;
    inCycle ([&] { dc->updatePlaybackRegionProperties (region, p); });
}

void Host::moveRegionToTrack (ara::PlaybackRegion* region, ara::RegionSequence* track)
{
    if (dc == nullptr || region == nullptr || track == nullptr)
        return;
    auto p = propsOf (region);
    p.regionSequence = track;
    inCycle ([&] { dc->updatePlaybackRegionProperties (region, p); });
}

// Shortens `region` to the part before `at` and returns a new region for the rest, so the caller's
// pointer stays valid as the left piece. A region from 4 s to 10 s that reads its source from 1 s,
// cut at 6 s, leaves 4 to 6 s reading from 1 s and a piece from 6 to 10 s reading from 3 s.
ara::PlaybackRegion* Host::cutRegion (ara::PlaybackRegion* region, double at)
{
    if (dc == nullptr || region == nullptr)
        return nullptr;
    const double start = region->getStartInPlaybackTime();
    const double end = region->getEndInPlaybackTime();
    // A cut on either edge would leave an empty piece, so it is refused; the negated form refuses
    // NaN too.
    if (! (at > start && at < end))
        return nullptr;

    auto left = propsOf (region);
    left.durationInPlaybackTime = left.durationInModificationTime = at - start;
    auto right = propsOf (region);
    right.startInPlaybackTime = at;
    right.startInModificationTime += at - start;
    right.durationInPlaybackTime = right.durationInModificationTime = end - at;

    ara::PlaybackRegion* piece = nullptr;
    // Both steps share one cycle, so the shortened region and its new neighbour belong to a single
    // edit.
    inCycle ([&] {
        dc->updatePlaybackRegionProperties (region, left);
        piece = dc->createPlaybackRegion (region->getAudioModification(), right);
    });
    return piece;
}

void Host::removeRegion (ara::PlaybackRegion* region)
{
    if (dc == nullptr || region == nullptr)
        return;
    // The renderers must let go of the region before it is destroyed, or they would hold a dead
    // pointer.
    takeOutOfRoles (region);
    inCycle ([&] { dc->destroyPlaybackRegion (region); });
}

void Host::removeTrack (ara::RegionSequence* track)
{
    if (dc == nullptr || track == nullptr)
        return;
    // This loop has to stay outside the locked block below: takeOutOfRoles takes roleLock itself,
    // and a std::shared_mutex must not be locked twice by one thread.
    for (auto* r : std::vector<ara::PlaybackRegion*> (track->getPlaybackRegions()))
        takeOutOfRoles (r);
    {
        std::lock_guard<std::shared_mutex> g (roleLock);
        for (auto& inst : instanceList)
            if (auto* ext = inst->slot->extension())
                if (auto* er = ext->getEditorRenderer())
                {
                    // An editor renderer can hold the track itself besides single regions, so that
                    // link is cut separately.
                    const auto& seqs = er->getRegionSequences();
                    if (std::find (seqs.begin(), seqs.end(), track) != seqs.end())
                        er->removeRegionSequence (track);
                }
    }
    inCycle ([&] { dc->destroyRegionSequence (track); });
    // The instances outlive their track. With a null track mixRegions gives no regions, so such an
    // instance has a silent mono input instead of a dead pointer.
    for (auto& inst : instanceList)
        if (inst->track == track)
            inst->track = nullptr;
}

void Host::removeSource (ara::AudioSource* source)
{
    if (dc == nullptr || source == nullptr)
        return;
    // Regions of this source may lie on several tracks, so they are reached through its
    // modifications.
    for (auto* m : source->getAudioModifications())
        for (auto* r : std::vector<ara::PlaybackRegion*> (m->getPlaybackRegions()))
            takeOutOfRoles (r);
    inCycle ([&] { dc->destroyAudioSource (source); });
    // The samples are dropped after the source is destroyed, so they are still there for a read
    // that happens while the plug-in lets the source go.
    audio.forget (source);
    sourceInfo.erase (source);
}

// An unset name removes the track's name; it does not mean "keep the old one". setTrackColour
// treats an unset colour the same way.
void Host::renameTrack (ara::RegionSequence* track, std::optional<juce::String> name)
{
    if (dc == nullptr || track == nullptr)
        return;
    auto p = propsOf (track);
    p.name = stdName (name);
    inCycle ([&] { dc->updateRegionSequenceProperties (track, p); });
}

void Host::setTrackColour (ara::RegionSequence* track, std::optional<ara::Color> colour)
{
    if (dc == nullptr || track == nullptr)
        return;
    auto p = propsOf (track);
    p.color = colour;
    inCycle ([&] { dc->updateRegionSequenceProperties (track, p); });
}

//==============================================================================
bool Host::changeSamples (ara::AudioSource* source, const juce::AudioBuffer<float>& samples, ara::ContentUpdateScopes scopes)
{
    if (dc == nullptr || source == nullptr)
        return false;
    // The source keeps its shape; a file with other channels or length is a new source.
    if (samples.getNumChannels() != source->getChannelCount() || samples.getNumSamples() != source->getSampleCount())
        return false;
    // The buffer is replaced only when the scopes say that samples changed, and before the plug-in
    // is told, so a read prompted by the update finds the new data. With other scopes `samples`
    // serves just for the shape check above.
    if (scopes.affectSamples())
        audio.setSamples (source, std::make_shared<const juce::AudioBuffer<float>> (samples));
    dc->updateAudioSourceContent (source, scopes);
    return true;
}

void Host::setSampleAccess (ara::AudioSource* source, bool enabled)
{
    if (dc != nullptr && source != nullptr)
        dc->enableAudioSourceSamplesAccess (source, enabled);
}
} // namespace kplat::host
