/*
 * Gives the model objects their read access to names, colours and head and tail times, and passes
 * content changes made by the plug-in to the document controller. No object here keeps its own
 * controller pointer: each finds it through its parent, ending at the document. The links are
 * followed without null checks, so an object's parents must still exist when it is asked.
 */
#include "platform/ara/Model.h"

#include "platform/ara/Controller.h"

namespace kplat::ara
{
namespace
{
    // An unset name gives null, while a name set to "" gives a valid pointer to an empty string.
    // The pointer refers to the string's own storage, so it must not outlive or survive a change
    // of that string.
    const char* nameOf (const std::optional<std::string>& n) noexcept { return n ? n->c_str() : nullptr; }
} // namespace

const char* Document::getName() const noexcept { return nameOf (props.name); }

const char* RegionSequence::getName() const noexcept { return nameOf (props.name); }
// Points into the stored properties rather than at a copy; null means no colour is set.
const Color* RegionSequence::getColor() const noexcept { return props.color ? &*props.color : nullptr; }
DocumentControllerBase* RegionSequence::getDocumentController() const noexcept { return document->getDocumentController(); }

const char* AudioSource::getName() const noexcept { return nameOf (props.name); }
DocumentControllerBase* AudioSource::getDocumentController() const noexcept { return document->getDocumentController(); }

void AudioSource::notifyContentChanged (ContentUpdateScopes scopes, bool notifyHost)
{
    getDocumentController()->notifySourceContentFromPlugIn (this, scopes, notifyHost);
}

const char* AudioModification::getName() const noexcept { return nameOf (props.name); }
DocumentControllerBase* AudioModification::getDocumentController() const noexcept { return audioSource->getDocumentController(); }

void AudioModification::notifyContentChanged (ContentUpdateScopes scopes, bool notifyHost)
{
    getDocumentController()->notifyModificationContentFromPlugIn (this, scopes, notifyHost);
}

AudioSource* PlaybackRegion::getAudioSource() const noexcept { return audioModification->getAudioSource(); }
const char* PlaybackRegion::getName() const noexcept { return nameOf (props.name); }
const Color* PlaybackRegion::getColor() const noexcept { return props.color ? &*props.color : nullptr; }
// Climbs from region to modification, source and document in turn.
DocumentControllerBase* PlaybackRegion::getDocumentController() const noexcept { return audioModification->getDocumentController(); }

double PlaybackRegion::getHeadTime() const noexcept
{
    // Starting at zero gives a defined result even if an override leaves a value unwritten.
    // Nothing is cached, so each call runs the plug-in's callback again.
    double head = 0.0, tail = 0.0;
    getDocumentController()->doGetPlaybackRegionHeadAndTailTime (this, &head, &tail);
    return head;
}

double PlaybackRegion::getTailTime() const noexcept
{
    // The callback writes through both pointers, so the unused head needs a variable too.
    double head = 0.0, tail = 0.0;
    getDocumentController()->doGetPlaybackRegionHeadAndTailTime (this, &head, &tail);
    return tail;
}

void PlaybackRegion::notifyContentChanged (ContentUpdateScopes scopes, bool notifyHost)
{
    // This controller method is private and reachable here only through its friend declaration for
    // PlaybackRegion.
    getDocumentController()->notifyRegionContentFromPlugIn (this, scopes, notifyHost);
}
} // namespace kplat::ara
