/*
 * Plays the host's side of ARA: it creates a plug-in's document controller, brackets model edits
 * in editing cycles and logs what passes between the two. What the plug-in sends back arrives
 * through the services object handed over in hostInstance and ends up in the host's own lists.
 * Change notifications are asked for by poll(), from a timer or called directly. Editing and
 * polling do nothing until loadPlugIn() has succeeded, and again after teardown().
 */
#include "platform/host/HostDetail.h"

#include "platform/sys/HostType.h"
#include "platform/sys/Seams.h"

#include <algorithm>

namespace kplat::host
{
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

    // The request is logged whatever its value, NaN and infinity included; only a finite time can
    // move the playhead, and only with honourSeekRequests on.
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
    // Kept twice: in the list of notifications alone, and in the event log, where its order
    // against edits and polls shows. The object loses its type here, so the kind tells what the
    // pointer refers to.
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

//==============================================================================
Host::Host (HostOptions options) : opts (std::move (options)), services (std::make_unique<Services> (*this))
{
    // These are plain pointers into this Host, so it has to outlive the controller made from them.
    // A controller that is switched off in the options is passed as null.
    hostInstance.audioAccess = &audio;
    hostInstance.archiving = &archive;
    hostInstance.modelUpdate = opts.modelUpdateController ? services.get() : nullptr;
    hostInstance.playbackController = opts.playbackController ? services.get() : nullptr;
    hostInstance.documentBeforeFirstEdit = opts.documentBeforeFirstEdit;
    hostInstance.reuseAddresses = opts.reuseAddresses;
    hostInstance.documentProperties.name = std::string ("kestrane-host");

    // A name that gives no type leaves the override alone, and the flag makes the destructor clear
    // only an override set here.
    if (opts.hostType.isNotEmpty())
        if (const auto type = kplat::sys::hostTypeFromName (opts.hostType))
        {
            kplat::sys::setHostTypeOverride (type);
            overridesHostType = true;
        }
}

Host::~Host()
{
    // The override is lifted after this, so the plug-in is still torn down under the host type it
    // ran with.
    teardown();
    if (overridesHostType)
        kplat::sys::setHostTypeOverride (std::nullopt);
}

void Host::teardown()
{
    // The timer stops before anything else, or a tick could poll a controller that is being taken
    // apart.
    pollTimer.reset();
    // Instances go before the controller: their roles belong to it.
    while (! instanceList.empty())
        destroyInstance (instanceList.back()->id);
    if (dc != nullptr && plugInEntry != nullptr)
        plugInEntry->destroyDocumentController (dc);
    // The null makes a second teardown harmless and lets loadPlugIn() accept a plug-in again.
    dc = nullptr;
    sourceInfo.clear();
    faults.clear();
}

// One plug-in at a time: a second load is refused while a controller exists. A load that fails
// leaves dc null, so another can be tried.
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
    startPolling();
    return true;
}

void Host::startPolling()
{
    if (! opts.autoPoll)
        return;
    pollTimer = std::make_unique<PollTimer> (*this);
    // An interval of 0 or less becomes 1 ms.
    pollTimer->startTimer (std::max (1, opts.pollIntervalMs));
}

ara::Document* Host::document() const noexcept { return dc != nullptr ? dc->getDocument() : nullptr; }

void Host::record (HostEvent e) { eventLog.push_back (std::move (e)); }

void Host::inCycle (const std::function<void()>& fn)
{
    if (dc == nullptr)
        return;
    // Only the outermost call opens and closes the cycle: an edit inside an edit takes the depth
    // 0, 1, 2, 1, 0, with one begin and one end. The log entries enclose both controller calls, so
    // whatever the plug-in sends during them falls between the two.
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
    // Logged before the call, so notifications the plug-in sends in answer follow their poll in
    // the log.
    record ({ HostEvent::Kind::poll });
    dc->notifyModelUpdates();
}

void Host::pump (int ms) { kplat::sys::pump (ms); }

bool Host::pumpUntil (const std::function<bool()>& done, int ms) { return kplat::sys::pumpUntil (done, ms); }
} // namespace kplat::host
