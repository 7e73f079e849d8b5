#include "platform/host/Host.h"

#include "platform/host/AudioFiles.h"
#include "platform/sys/HostType.h"
#include "platform/sys/Seams.h"

#include <algorithm>
#include <cmath>
#include <thread>

namespace kplat::host
{
namespace
{
    std::optional<std::string> stdName (const std::optional<juce::String>& s)
    {
        if (! s)
            return std::nullopt;
        return s->toStdString();
    }

    std::optional<juce::String> nameOf (const char* s)
    {
        if (s == nullptr)
            return std::nullopt;
        return juce::String::fromUTF8 (s);
    }

    juce::int64 toSamples (double seconds, double rate) { return (juce::int64) std::floor (seconds * rate + 0.5); }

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

//==============================================================================
struct Host::Instance
{
    int id = 0;
    ara::RegionSequence* track = nullptr;
    ara::Roles roles = ara::roles::none;
    std::unique_ptr<PlugInSlot> slot;
    bool prepared = false;
    int channels = 1;
};

class Host::Services : public ara::HostModelUpdate, public ara::HostPlaybackController
{
public:
    explicit Services (Host& h) : host (h) {}

    void notifyAudioSourceContentChanged (ara::AudioSource* s, ara::ContentUpdateScopes scopes) override
    {
        received (HostEvent::Kind::notifySource, s, scopes);
    }
    void notifyAudioModificationContentChanged (ara::AudioModification* m, ara::ContentUpdateScopes scopes) override
    {
        received (HostEvent::Kind::notifyModification, m, scopes);
    }
    void notifyPlaybackRegionContentChanged (ara::PlaybackRegion* r, ara::ContentUpdateScopes scopes) override
    {
        received (HostEvent::Kind::notifyRegion, r, scopes);
    }

    void requestSetPlaybackPosition (double t) override
    {
        host.seeks.push_back (t);
        host.record ({ HostEvent::Kind::seekRequest, nullptr, 0, t, {} });
        if (host.opts.honourSeekRequests && std::isfinite (t))
            host.seek (t);
    }
    void requestStartPlayback() override { host.record ({ HostEvent::Kind::startRequest }); }
    void requestStopPlayback() override { host.record ({ HostEvent::Kind::stopRequest }); }

private:
    void received (HostEvent::Kind kind, const void* object, ara::ContentUpdateScopes scopes)
    {
        host.notifications.push_back ({ kind, object, scopes.getFlags() });
        host.record ({ kind, object, scopes.getFlags() });
    }

    Host& host;
};

class Host::PollTimer : public juce::Timer
{
public:
    explicit PollTimer (Host& h) : host (h) {}
    void timerCallback() override { host.poll(); }

private:
    Host& host;
};

class Host::PlayHead : public juce::AudioPlayHead
{
public:
    juce::Optional<PositionInfo> getPosition() const override { return info; }
    PositionInfo info;
};

//==============================================================================
Host::Host (HostOptions options) : opts (std::move (options)), services (std::make_unique<Services> (*this))
{
    hostInstance.audioAccess = &audio;
    hostInstance.archiving = &archive;
    hostInstance.modelUpdate = opts.modelUpdateController ? services.get() : nullptr;
    hostInstance.playbackController = opts.playbackController ? services.get() : nullptr;
    hostInstance.documentBeforeFirstEdit = opts.documentBeforeFirstEdit;
    hostInstance.reuseAddresses = opts.reuseAddresses;
    hostInstance.documentProperties.name = std::string ("kestrane-host");

    if (opts.hostType.isNotEmpty())
        if (const auto type = kplat::sys::hostTypeFromName (opts.hostType))
        {
            kplat::sys::setHostTypeOverride (type);
            overridesHostType = true;
        }
}

Host::~Host()
{
    teardown();
    if (overridesHostType)
        kplat::sys::setHostTypeOverride (std::nullopt);
}

void Host::teardown()
{
    pollTimer.reset();
    // Instances go before the controller: their roles belong to it.
    while (! instanceList.empty())
        destroyInstance (instanceList.back()->id);
    if (dc != nullptr && plugInEntry != nullptr)
        plugInEntry->destroyDocumentController (dc);
    dc = nullptr;
    sourceInfo.clear();
    faults.clear();
}

bool Host::loadPlugIn (PlugIn p)
{
    if (dc != nullptr || ! p.factory || ! p.makeInstance)
        return false;
    plugIn = std::move (p);
    plugInEntry = plugIn.factory();
    if (plugInEntry == nullptr)
        return false;
    dc = plugInEntry->createDocumentController (hostInstance);
    if (dc == nullptr)
        return false;
    if (opts.autoPoll)
    {
        pollTimer = std::make_unique<PollTimer> (*this);
        pollTimer->startTimer (std::max (1, opts.pollIntervalMs));
    }
    return true;
}

ara::Document* Host::document() const noexcept { return dc != nullptr ? dc->getDocument() : nullptr; }

void Host::record (HostEvent e) { eventLog.push_back (std::move (e)); }

void Host::inCycle (const std::function<void()>& fn)
{
    if (dc == nullptr)
        return;
    if (cycleDepth++ == 0)
    {
        record ({ HostEvent::Kind::beginEditing });
        dc->beginEditing();
    }
    fn();
    if (--cycleDepth == 0)
    {
        dc->endEditing();
        record ({ HostEvent::Kind::endEditing });
    }
}

void Host::edit (const std::function<void()>& fn) { inCycle (fn); }

ara::AudioModification* Host::modificationOf (ara::AudioSource* source)
{
    if (source == nullptr || source->getAudioModifications().empty())
        return nullptr;
    return source->getAudioModifications().front();
}

//==============================================================================
juce::String Host::fileSourceId (const juce::File& file)
{
    // FNV-1a, 64 bits, over the UTF-8 bytes of the absolute path.
    juce::uint64 h = 0xcbf29ce484222325ull;
    for (const char* p = file.getFullPathName().toRawUTF8(); *p != 0; ++p)
    {
        h ^= (juce::uint8) *p;
        h *= 0x100000001b3ull;
    }
    return "kh-" + juce::String::toHexString ((juce::int64) h).paddedLeft ('0', 16);
}

ara::AudioSource* Host::addSourceFromBuffer (const juce::String& persistentId, const juce::String& name,
                                             const juce::AudioBuffer<float>& samples, double sampleRate)
{
    if (dc == nullptr || samples.getNumChannels() < 1 || ! (sampleRate > 0.0))
        return nullptr;

    ara::AudioSourceProperties p;
    p.persistentID = persistentId.toStdString();
    p.name = name.toStdString();
    p.sampleRate = sampleRate;
    p.channelCount = samples.getNumChannels();
    p.sampleCount = samples.getNumSamples();

    auto data = std::make_shared<const juce::AudioBuffer<float>> (samples);
    ara::AudioSource* source = nullptr;
    inCycle ([&] {
        source = dc->createAudioSource (p, true);
        if (source == nullptr)
            return;
        // Samples first: the plug-in may open a reader as soon as it hears of the source.
        audio.setSamples (source, data);
        ara::AudioModificationProperties mp;
        mp.persistentID = (persistentId + "-mod").toStdString();
        mp.name = p.name;
        dc->createAudioModification (source, mp);
    });
    if (source != nullptr)
        sourceInfo[source] = {};
    return source;
}

juce::String Host::fileOf (const ara::AudioSource* source) const
{
    const auto it = sourceInfo.find (source);
    return it != sourceInfo.end() ? it->second.file : juce::String();
}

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
    auto* s = addSourceFromBuffer (fileSourceId (file), file.getFileName(), loaded.samples, loaded.sampleRate);
    if (s == nullptr)
    {
        if (error != nullptr)
            *error = "the plug-in refused '" + file.getFullPathName() + "'";
        return nullptr;
    }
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
    p.orderIndex = orderIndex ? *orderIndex : (doc != nullptr ? (int) doc->getRegionSequences().size() : 0);
    ara::RegionSequence* t = nullptr;
    inCycle ([&] { t = dc->createRegionSequence (p); });
    return t;
}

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

void Host::moveRegion (ara::PlaybackRegion* region, double newStart)
{
    if (dc == nullptr || region == nullptr)
        return;
    auto p = propsOf (region);
    p.startInPlaybackTime = newStart;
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

ara::PlaybackRegion* Host::cutRegion (ara::PlaybackRegion* region, double at)
{
    if (dc == nullptr || region == nullptr)
        return nullptr;
    const double start = region->getStartInPlaybackTime();
    const double end = region->getEndInPlaybackTime();
    if (! (at > start && at < end))
        return nullptr;

    auto left = propsOf (region);
    left.durationInPlaybackTime = left.durationInModificationTime = at - start;
    auto right = propsOf (region);
    right.startInPlaybackTime = at;
    right.startInModificationTime += at - start;
    right.durationInPlaybackTime = right.durationInModificationTime = end - at;

    ara::PlaybackRegion* piece = nullptr;
    inCycle ([&] {
        dc->updatePlaybackRegionProperties (region, left);
        piece = dc->createPlaybackRegion (region->getAudioModification(), right);
    });
    return piece;
}

void Host::takeOutOfRoles (ara::PlaybackRegion* region)
{
    std::lock_guard<std::mutex> g (roleLock);
    for (auto& inst : instanceList)
    {
        auto* ext = inst->slot->extension();
        if (ext == nullptr)
            continue;
        if (auto* pr = ext->getPlaybackRenderer())
        {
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

void Host::removeRegion (ara::PlaybackRegion* region)
{
    if (dc == nullptr || region == nullptr)
        return;
    takeOutOfRoles (region);
    inCycle ([&] { dc->destroyPlaybackRegion (region); });
}

void Host::removeTrack (ara::RegionSequence* track)
{
    if (dc == nullptr || track == nullptr)
        return;
    for (auto* r : std::vector<ara::PlaybackRegion*> (track->getPlaybackRegions()))
        takeOutOfRoles (r);
    {
        std::lock_guard<std::mutex> g (roleLock);
        for (auto& inst : instanceList)
            if (auto* ext = inst->slot->extension())
                if (auto* er = ext->getEditorRenderer())
                {
                    const auto& seqs = er->getRegionSequences();
                    if (std::find (seqs.begin(), seqs.end(), track) != seqs.end())
                        er->removeRegionSequence (track);
                }
    }
    inCycle ([&] { dc->destroyRegionSequence (track); });
    for (auto& inst : instanceList)
        if (inst->track == track)
            inst->track = nullptr;
}

void Host::removeSource (ara::AudioSource* source)
{
    if (dc == nullptr || source == nullptr)
        return;
    for (auto* m : source->getAudioModifications())
        for (auto* r : std::vector<ara::PlaybackRegion*> (m->getPlaybackRegions()))
            takeOutOfRoles (r);
    inCycle ([&] { dc->destroyAudioSource (source); });
    audio.forget (source);
    sourceInfo.erase (source);
}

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

//==============================================================================
Host::Instance* Host::find (int id) const
{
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

int Host::channelsOf (int id) const
{
    auto* i = find (id);
    if (i == nullptr)
        return 0;
    return HostMix::trackChannels (mixRegions (i->track));
}

int Host::addInstance (ara::RegionSequence* track, ara::Roles roles, const std::vector<ara::PlaybackRegion*>& regions)
{
    if (dc == nullptr || ! plugIn.makeInstance)
        return -1;
    auto slot = plugIn.makeInstance();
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

    const int id = inst->id;
    instanceList.push_back (std::move (inst));
    if (projectRate > 0.0)
        prepareInstance (*instanceList.back());
    return id;
}

void Host::bindAllTracks()
{
    auto* doc = document();
    if (doc == nullptr)
        return;
    for (auto* t : doc->getRegionSequences())
        addInstance (t, ara::roles::all, t->getPlaybackRegions());
}

void Host::withRoles (int id, ara::PlaybackRegion* region, const std::function<void (ara::ProcessorExtension&)>& fn)
{
    auto* ext = extension (id);
    if (ext == nullptr || region == nullptr)
        return;
    std::lock_guard<std::mutex> g (roleLock);
    fn (*ext);
}

void Host::giveRegion (int id, ara::PlaybackRegion* region)
{
    withRoles (id, region, [region] (ara::ProcessorExtension& ext) {
        if (auto* pr = ext.getPlaybackRenderer())
            pr->addPlaybackRegion (region);
    });
}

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

void Host::destroyInstance (int id)
{
    const auto it = std::find_if (instanceList.begin(), instanceList.end(), [id] (auto& i) { return i->id == id; });
    if (it == instanceList.end())
        return;
    std::unique_ptr<Instance> inst;
    {
        std::lock_guard<std::mutex> g (roleLock);
        inst = std::move (*it);
        instanceList.erase (it);
    }
    inst->slot->closeEditor();
    if (inst->prepared)
        inst->slot->uninitialize();
    // Like a DAW, the host takes every region back before the instance goes.
    if (auto* ext = inst->slot->extension())
    {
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

//==============================================================================
void Host::prepare (double sampleRate, int maxBlock)
{
    if (! (sampleRate > 0.0) || maxBlock < 1)
        return;
    projectRate = sampleRate;
    maxBlockSize = maxBlock;
    record ({ HostEvent::Kind::prepare, nullptr, 0, sampleRate, juce::String (maxBlock) });
    for (auto& inst : instanceList)
        prepareInstance (*inst);
}

void Host::prepareInstance (Instance& inst)
{
    if (inst.prepared)
        inst.slot->uninitialize();
    inst.channels = HostMix::trackChannels (mixRegions (inst.track));
    // A plug-in that refuses a wide track gets its first two channels, as a
    // DAW would route it.
    if (! inst.slot->setChannels (inst.channels))
    {
        inst.channels = std::min (inst.channels, 2);
        inst.slot->setChannels (inst.channels);
    }
    inst.slot->initialize (projectRate, maxBlockSize);
    inst.prepared = true;
}

void Host::seek (double seconds)
{
    const double rate = projectRate > 0.0 ? projectRate : 48000.0;
    playPosition = std::max<juce::int64> (0, toSamples (seconds, rate));
}

double Host::position() const noexcept
{
    const double rate = projectRate > 0.0 ? projectRate : 48000.0;
    return (double) playPosition.load() / rate;
}

void Host::renderBlock (juce::int64 start, int n, const RenderOptions& o, bool playing, RenderResult& result,
                        juce::AudioBuffer<float>& scratch)
{
    std::lock_guard<std::mutex> g (roleLock);
    PlayHead head;
    if (o.reportTime)
    {
        head.info.setTimeInSamples (start);
        head.info.setTimeInSeconds ((double) start / projectRate);
    }
    head.info.setIsPlaying (playing);

    for (auto& inst : instanceList)
    {
        if (! inst->prepared)
            continue;
        scratch.setSize (inst->channels, n, false, false, true);
        const auto fault = faults.find (inst->id);
        HostMix::renderInstance (mixRegions (inst->track), fault != faults.end() ? fault->second : SignalFault(),
                                 start, n, scratch, 0);
        inst->slot->render (scratch, &head, o.mode == RenderOptions::Mode::offline);

        if (o.keepOutput && playing)
        {
            auto out = result.outputs.find (inst->id);
            if (out != result.outputs.end())
            {
                const juce::int64 offset = start - result.start;
                const int ch = std::min (out->second.getNumChannels(), scratch.getNumChannels());
                if (offset >= 0 && offset + n <= out->second.getNumSamples())
                    for (int c = 0; c < ch; ++c)
                        out->second.copyFrom (c, (int) offset, scratch, c, 0, n);
            }
        }
        if (o.sink)
            o.sink (inst->id, scratch, start);
    }
    ++result.blocks;
}

class Host::AudioThread : public juce::Thread
{
public:
    AudioThread (Host& h, const RenderOptions& o, juce::int64 s, juce::int64 t, bool p, RenderResult& r)
        : juce::Thread ("kestrane-host audio"), host (h), opts (o), start (s), total (t), playing (p), result (r) {}

    void run() override
    {
        // The host's sound card: blocks are paced by real time, not by the
        // plug-in's clock seam, which tests may have frozen.
        const double blockMs = 1000.0 * opts.blockSize / host.projectRate / std::max (0.01, opts.speed);
        const double t0 = juce::Time::getMillisecondCounterHiRes();
        juce::AudioBuffer<float> scratch (8, opts.blockSize);
        int k = 0;
        for (juce::int64 pos = 0; pos < total && ! threadShouldExit(); pos += opts.blockSize, ++k)
        {
            const int n = (int) std::min<juce::int64> (opts.blockSize, total - pos);
            host.renderBlock (start + pos, n, opts, playing, result, scratch);
            const double due = t0 + (k + 1) * blockMs;
            for (double now = juce::Time::getMillisecondCounterHiRes(); now < due && ! threadShouldExit();
                 now = juce::Time::getMillisecondCounterHiRes())
                wait (std::max (1, (int) (due - now)));
        }
        done = true;
    }

    std::atomic<bool> done { false };

private:
    Host& host;
    RenderOptions opts;
    juce::int64 start, total;
    bool playing;
    RenderResult& result;
};

RenderResult Host::render (double startSeconds, double seconds, const RenderOptions& o)
{
    RenderResult result;
    if (! (projectRate > 0.0) || maxBlockSize < 1)
    {
        result.error = "the host was not prepared";
        return result;
    }
    RenderOptions opt = o;
    opt.blockSize = juce::jlimit (1, maxBlockSize, o.blockSize);

    result.start = std::max<juce::int64> (0, toSamples (startSeconds, projectRate));
    const juce::int64 total = std::max<juce::int64> (0, toSamples (seconds, projectRate));
    if (total > (juce::int64) std::numeric_limits<int>::max())
    {
        result.error = "the render is too long";
        return result;
    }
    if (opt.keepOutput && opt.reportPlaying)
        for (auto& inst : instanceList)
            if (inst->prepared)
            {
                auto& b = result.outputs[inst->id];
                b.setSize (inst->channels, (int) total);
                b.clear();
            }

    record ({ HostEvent::Kind::render, nullptr, 0, startSeconds, juce::String (seconds) });
    if (opt.mode == RenderOptions::Mode::offline)
    {
        juce::AudioBuffer<float> scratch (8, opt.blockSize);
        for (juce::int64 pos = 0; pos < total; pos += opt.blockSize)
        {
            const int n = (int) std::min<juce::int64> (opt.blockSize, total - pos);
            renderBlock (result.start + pos, n, opt, opt.reportPlaying, result, scratch);
        }
    }
    else
    {
        AudioThread thread (*this, opt, result.start, total, opt.reportPlaying, result);
        thread.startThread (juce::Thread::Priority::highest);
        // The message loop keeps running, as in a DAW, while the audio thread plays.
        const double expectedMs = 1000.0 * (double) total / projectRate / std::max (0.01, opt.speed);
        kplat::sys::pumpUntil ([&thread] { return thread.done.load(); }, (int) expectedMs + 60000);
        thread.stopThread (10000);
    }
    if (opt.reportPlaying)
        playPosition = result.start + total;
    result.ok = true;
    return result;
}

RenderResult Host::idleBlocks (int n, const RenderOptions& o)
{
    RenderOptions opt = o;
    opt.reportPlaying = false;
    opt.mode = RenderOptions::Mode::offline;
    const int block = juce::jlimit (1, std::max (1, maxBlockSize), o.blockSize);
    RenderResult result;
    if (! (projectRate > 0.0))
    {
        result.error = "the host was not prepared";
        return result;
    }
    result.start = playPosition.load();
    juce::AudioBuffer<float> scratch (8, block);
    for (int i = 0; i < n; ++i)
        renderBlock (result.start, block, opt, false, result, scratch);
    result.ok = true;
    return result;
}

//==============================================================================
std::vector<MixRegion> Host::mixRegions (const ara::RegionSequence* track) const
{
    std::vector<MixRegion> out;
    if (track == nullptr)
        return out;
    const double rate = projectRate > 0.0 ? projectRate : 48000.0;
    for (auto* r : track->getPlaybackRegions())
    {
        auto* src = r->getAudioSource();
        if (src == nullptr)
            continue;
        MixRegion m;
        m.source = audio.samples (src);
        m.start = toSamples (r->getStartInPlaybackTime(), rate);
        const juce::int64 end = toSamples (std::max (r->getEndInPlaybackTime(), r->getStartInPlaybackTime()), rate);
        m.length = std::max<juce::int64> (0, end - m.start);
        // No resampling: the source's own samples are played one for one.
        m.sourceStart = toSamples (r->getStartInAudioModificationTime(), src->getSampleRate());
        out.push_back (std::move (m));
    }
    return out;
}

juce::AudioBuffer<float> Host::hostSignal (const ara::RegionSequence* track, juce::int64 start, int n) const
{
    const auto regions = mixRegions (track);
    juce::AudioBuffer<float> b (HostMix::trackChannels (regions), std::max (0, n));
    b.clear();
    HostMix::renderTrack (regions, start, n, b, 0);
    return b;
}

juce::AudioBuffer<float> Host::instanceInput (int id, juce::int64 start, int n) const
{
    auto* i = find (id);
    const auto regions = mixRegions (i != nullptr ? i->track : nullptr);
    juce::AudioBuffer<float> b (HostMix::trackChannels (regions), std::max (0, n));
    b.clear();
    const auto f = faults.find (id);
    HostMix::renderInstance (regions, f != faults.end() ? f->second : SignalFault(), start, n, b, 0);
    return b;
}

juce::AudioBuffer<float> Host::hostMix (juce::int64 start, int n) const
{
    auto* doc = document();
    int channels = 1;
    if (doc != nullptr)
        for (auto* t : doc->getRegionSequences())
            channels = std::max (channels, HostMix::trackChannels (mixRegions (t)));
    channels = std::min (channels, 2);

    juce::AudioBuffer<float> mix (channels, std::max (0, n));
    mix.clear();
    if (doc == nullptr || n <= 0)
        return mix;
    for (auto* t : doc->getRegionSequences())
    {
        const auto track = hostSignal (t, start, n);
        for (int c = 0; c < channels; ++c)
            mix.addFrom (c, 0, track, track.getNumChannels() == 1 ? 0 : std::min (c, track.getNumChannels() - 1), 0, n);
    }
    return mix;
}

juce::AudioBuffer<float> Host::alignedSum (const RenderResult& result)
{
    int channels = 1, length = 0;
    for (auto& [id, b] : result.outputs)
    {
        channels = std::max (channels, std::min (2, b.getNumChannels()));
        length = std::max (length, b.getNumSamples());
    }
    juce::AudioBuffer<float> sum (channels, length);
    sum.clear();
    for (auto& [id, b] : result.outputs)
        for (int c = 0; c < channels; ++c)
            if (b.getNumChannels() > 0)
                sum.addFrom (c, 0, b, b.getNumChannels() == 1 ? 0 : std::min (c, b.getNumChannels() - 1), 0, b.getNumSamples());
    return sum;
}

void Host::setInstanceFault (int id, SignalFault fault)
{
    std::lock_guard<std::mutex> g (roleLock);
    if (fault.isNone())
        faults.erase (id);
    else
        faults[id] = std::move (fault);
}

//==============================================================================
void Host::select (const std::vector<ara::PlaybackRegion*>& regions, const std::vector<ara::RegionSequence*>& sequences,
                   std::optional<ara::TimeRange> range)
{
    const ara::ViewSelection sel (regions, sequences, range);
    for (auto& inst : instanceList)
        if (auto* ext = inst->slot->extension())
            if (auto* view = ext->getEditorView())
                view->notifySelection (sel);
}

void Host::poll()
{
    if (dc == nullptr)
        return;
    record ({ HostEvent::Kind::poll });
    dc->notifyModelUpdates();
}

void Host::pump (int ms) { kplat::sys::pump (ms); }

bool Host::pumpUntil (const std::function<bool()>& done, int ms) { return kplat::sys::pumpUntil (done, ms); }

//==============================================================================
Host::Stored Host::storeArchive()
{
    Stored s;
    if (dc == nullptr)
        return s;
    auto ref = archive.create();
    s.ok = dc->storeObjectsToArchive (ref, nullptr);
    s.bytes = archive.bytes (ref);
    archive.release (ref);
    record ({ HostEvent::Kind::store, nullptr, 0, (double) s.bytes.getSize(), s.ok ? "ok" : "failed" });
    return s;
}

bool Host::restoreArchiveNow (const juce::MemoryBlock& bytes)
{
    if (dc == nullptr)
        return false;
    auto ref = archive.create (bytes);
    bool ok = false;
    inCycle ([&] { ok = dc->restoreObjectsFromArchive (ref, nullptr); });
    archive.release (ref);
    record ({ HostEvent::Kind::restore, nullptr, 0, (double) bytes.getSize(), ok ? "ok" : "failed" });
    return ok;
}

HostSession Host::session()
{
    HostSession s;
    s.sampleRate = projectRate;
    auto* doc = document();
    if (doc == nullptr || plugInEntry == nullptr)
        return s;

    std::map<const ara::AudioSource*, int> srcIndex;
    for (auto* src : doc->getAudioSources())
    {
        HostSession::Source e;
        e.persistentId = juce::String::fromUTF8 (src->getPersistentID());
        e.name = nameOf (src->getName());
        const auto info = sourceInfo.find (src);
        e.file = info != sourceInfo.end() ? info->second.file : juce::String();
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
            e.duration = r->getDurationInPlaybackTime();
            e.name = nameOf (r->getName());
            s.regions.push_back (std::move (e));
        }

    for (auto& inst : instanceList)
    {
        HostSession::InstanceState e;
        e.track = inst->track != nullptr && trackIndex.count (inst->track) ? trackIndex[inst->track] : -1;
        e.roles = inst->roles;
        e.classInfo = inst->slot->saveClassInfo();
        s.instances.push_back (std::move (e));
    }

    const auto stored = storeArchive();
    s.archiveOk = stored.ok;
    s.archive = stored.bytes;
    s.archiveId = juce::String (plugInEntry->getDocumentArchiveID());
    return s;
}

bool Host::buildModel (const HostSession& saved, std::vector<ara::RegionSequence*>& tracks)
{
    std::vector<ara::AudioSource*> sources;
    bool ok = true;
    for (const auto& s : saved.sources)
    {
        auto samples = s.samples;
        if (samples == nullptr)
        {
            LoadedAudio loaded;
            juce::String why;
            if (! AudioFiles::load (juce::File (s.file), loaded, why))
            {
                record ({ HostEvent::Kind::refused, nullptr, 0, 0.0, why });
                ok = false;
                sources.push_back (nullptr);
                continue;
            }
            samples = std::make_shared<const juce::AudioBuffer<float>> (std::move (loaded.samples));
        }
        ara::AudioSourceProperties p;
        p.persistentID = s.persistentId.toStdString();
        p.name = stdName (s.name);
        p.sampleRate = s.sampleRate;
        p.channelCount = samples->getNumChannels();
        p.sampleCount = samples->getNumSamples();
        auto* src = dc->createAudioSource (p, true);
        if (src != nullptr)
        {
            audio.setSamples (src, samples);
            ara::AudioModificationProperties mp;
            mp.persistentID = (s.persistentId + "-mod").toStdString();
            mp.name = p.name;
            dc->createAudioModification (src, mp);
            sourceInfo[src].file = s.file;
        }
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

bool Host::reload (const HostSession& saved)
{
    if (plugInEntry == nullptr)
        return false;
    if (saved.archiveId.isNotEmpty() && ! plugInEntry->canRestoreArchive (saved.archiveId.toStdString()))
    {
        record ({ HostEvent::Kind::refused, nullptr, 0, 0.0, "archive " + saved.archiveId + " belongs to another plug-in" });
        return false;
    }
    for (const auto& r : saved.regions)
        if (r.track < 0 || r.track >= (int) saved.tracks.size() || r.source < 0 || r.source >= (int) saved.sources.size())
            return false;

    teardown();
    dc = plugInEntry->createDocumentController (hostInstance);
    if (dc == nullptr)
        return false;
    if (opts.autoPoll)
    {
        pollTimer = std::make_unique<PollTimer> (*this);
        pollTimer->startTimer (std::max (1, opts.pollIntervalMs));
    }

    std::vector<ara::RegionSequence*> tracks;
    bool modelOk = true, restored = true;
    inCycle ([&] {
        modelOk = buildModel (saved, tracks);
        // The archive follows the model in the same first cycle, as a DAW opens a project.
        if (saved.archiveOk || ! saved.archive.isEmpty())
        {
            auto ref = archive.create (saved.archive);
            restored = dc->restoreObjectsFromArchive (ref, nullptr);
            archive.release (ref);
            record ({ HostEvent::Kind::restore, nullptr, 0, (double) saved.archive.getSize(), restored ? "ok" : "failed" });
        }
    });

    for (const auto& i : saved.instances)
    {
        auto* track = i.track >= 0 && i.track < (int) tracks.size() ? tracks[(size_t) i.track] : nullptr;
        const int id = addInstance (track, i.roles, track != nullptr ? track->getPlaybackRegions()
                                                                     : std::vector<ara::PlaybackRegion*>());
        if (id >= 0)
            setClassInfo (id, i.classInfo);
    }
    if (saved.sampleRate > 0.0 && maxBlockSize > 0)
        prepare (saved.sampleRate, maxBlockSize);
    return modelOk && restored;
}
} // namespace kplat::host
