/*
 * Turns the host's model callbacks into work for the engine. Structural changes drop what the
 * engine holds about a dying object where needed and trigger Rescan, which merges the triggers
 * into one later walk through engine.documentChanged; the end of an edit cycle walks at once.
 * Changes to the audio itself go through sampleAccessChanged and contentChanged, which update the
 * engine's objects under its state lock and then wake it. The document lock is held for writing
 * from willBeginEditing to didEndEditing, and the first didEndEditing also installs the poll
 * listener and the engine's callbacks.
 */
#include "shell/DocumentController.h"

#include "render/PlaybackRenderer.h"

#include "platform/sys/Seams.h"
#include "shell/ArchiveRestore.h"
#include "shell/ArchiveStore.h"
#include "shell/HostNotifier.h"
#include "shell/LivePump.h"
#include "base/Log.h"
#include "base/LogText.h"

namespace ksm
{
namespace
{
    // A change of samples this long after the first analysis is only flagged for the window.
    constexpr juce::uint32 kAutoAnalysisWindowMs = 30000;
    constexpr int kEmptyConfirmMs = 600;
    constexpr int kPumpStopMs = 5000;

    const juce::String& dash()
    {
        // The escapes are the UTF-8 bytes of an em dash, so the text does not depend on the source
        // file's encoding.
        static const juce::String d (juce::CharPointer_UTF8 (" \xe2\x80\x94 "));
        return d;
    }
} // namespace

DocumentController::DocumentController (const ARAPlugInEntry* entry, const kplat::ara::HostInstance* host)
    : ARADocumentControllerSpecialisation (entry, host)
{
    log ("ARA: document controller created");
}

DocumentController::~DocumentController()
{
    AlignmentEngine::guarded ("document controller teardown",
                              [this]
                              {
                                  // A walk still queued is dropped first, so none can run on an
                                  // engine that is shutting down.
                                  rescan.cancelPendingUpdate();
                                  // The pump works on the engine under its state lock: it goes first.
                                  if (livePump != nullptr)
                                  {
                                      livePump->signalThreadShouldExit();
                                      // Wakes the pump if it is waiting, so that it sees the exit
                                      // flag at once and not when its wait runs out.
                                      livePump->notify();
                                      livePump->stopThread (kPumpStopMs);
                                      livePump.reset();
                                  }
                                  engine.shutdown();
                                  log ("ARA: document controller destroyed");
                              });

    // The document outlives these members; it must not call a spy that is gone.
    if (pollSpy != nullptr)
        if (auto* document = getDocument())
            document->removeListener (pollSpy.get());
    // The controller can go between willBeginEditing and didEndEditing; the lock must not be
    // destroyed while it is still held.
    if (editing)
        documentLock.exitWrite();
}

//==============================================================================
void DocumentController::installLive()
{
    // The lambda looks at the members each time it is asked, so it is stored once and follows
    // later changes to rendererRegions.
    engine.rendererPredicate = [this] (ARAPlaybackRegion* region)
    { return ! rendererReported || rendererRegions.find (region) != rendererRegions.end(); };
}

void DocumentController::ensureLivePump()
{
    if (livePump != nullptr)
        return;
    livePump = std::make_unique<LivePump> (this);
    livePump->startThread (juce::Thread::Priority::normal);
}

void DocumentController::rescanNow (bool)
{
    auto* document = getDocument();
    if (document == nullptr)
        return;
    // A walk can be asked for before the first edit cycle has ended, when the predicate is not yet
    // in place.
    if (! engine.rendererPredicate)
        installLive();
    // The first flag asks for the report lines, the second accepts an empty document. Here a walk
    // that finds no tracks is not yet believed.
    engine.documentChanged (*document, true, false);
}

void DocumentController::Rescan::handleAsyncUpdate()
{
    auto* document = controller->getDocument();
    if (document == nullptr)
        return;
    AlignmentEngine::guarded ("rescan",
                              [&]
                              {
                                  if (! controller->engine.rendererPredicate)
                                      controller->installLive();
                                  controller->engine.documentChanged (*document, false, false);
                              });
}

void DocumentController::EmptyConfirm::timerCallback()
{
    // A juce::Timer repeats until stopped; the confirmation is meant to run once per start.
    stopTimer();
    auto* document = controller->getDocument();
    // The pending flag is read again because the 600 ms wait leaves time for another walk to
    // settle the question, and then nothing is left to confirm.
    if (! controller->ready || ! controller->engine.emptyWalkPending.load() || document == nullptr)
        return;
    AlignmentEngine::guarded ("empty-confirm", [&] { controller->engine.documentChanged (*document, true, true); });
}

void DocumentController::rendererRegion (ARAPlaybackRegion* region, bool gained)
{
    AlignmentEngine::guarded ("renderer region",
                              [&]
                              {
                                  if (region == nullptr)
                                      return;
                                  // Set by a loss as well as a gain: from the first report on, the
                                  // predicate goes by rendererRegions alone.
                                  rendererReported = true;
                                  auto& count = rendererRegions[region];
                                  // A region may sit in several renderers, so holders are counted.
                                  // Two gains make 2, one loss leaves 1 and the region still
                                  // counts, the second loss makes 0 and the entry goes. A loss for
                                  // a region not in the map gives -1 and is erased the same way.
                                  count += gained ? 1 : -1;
                                  const auto now = count;
                                  log ("ARA: renderer " + juce::String (gained ? "got" : "lost") + " object '"
                                       + logName (region->getName()) + "' (renderers now " + juce::String (now) + ")");
                                  if (now < 1)
                                      rendererRegions.erase (region);
                                  // The walk is put off, so a host that hands over many regions in
                                  // a row causes one walk and not one per region.
                                  rescan.triggerAsyncUpdate();
                              });
}

//==============================================================================
void DocumentController::willBeginEditing (ARADocument*)
{
    documentLock.enterWrite();
    // Remembers that the write lock is ours to release, for didEndEditing and for the destructor.
    editing = true;
}

void DocumentController::didEndEditing (ARADocument* document)
{
    // An end without a matching begin must not release a lock that was never taken. The release
    // also comes before the walk below, so renderers are not shut out while the engine looks at
    // the document.
    if (editing)
    {
        documentLock.exitWrite();
        editing = false;
    }

    // Set-up that needs the document or must precede the first walk. Each step tests whether it
    // was done, so later edit cycles pass over it.
    if (pollSpy == nullptr && document != nullptr)
    {
        pollSpy = std::make_unique<PollSpy> (this);
        document->addListener (pollSpy.get());
    }
    if (! engine.changeCallback)
        installChangeCallback();
    if (! engine.rendererPredicate)
        installLive();
    ready = true;

    if (document == nullptr)
        return;
    // The walk at the end of the host's cycle must not throw into the host either.
    AlignmentEngine::guarded ("didEndEditing", [&] { engine.documentChanged (*document, false, false); });
    // The walk found no tracks, which may be a passing state of the host. Another edit cycle that
    // ends the same way starts the 600 ms again.
    if (engine.emptyWalkPending.load())
        emptyConfirm.startTimer (kEmptyConfirmMs);
}

void DocumentController::didAddRegionSequenceToDocument (ARADocument*, ARARegionSequence*)
{
    log ("ARA: track added to document");
    rescan.triggerAsyncUpdate();
}

void DocumentController::willRemoveRegionSequenceFromDocument (ARADocument*, ARARegionSequence* track)
{
    // Done now, while the track pointer is still valid; the walk that follows runs only after this
    // callback has returned.
    AlignmentEngine::guarded ("willRemoveRegionSequence", [&] { engine.forgetTrack (track); });
    rescan.triggerAsyncUpdate();
}

void DocumentController::didAddAudioSourceToDocument (ARADocument*, ARAAudioSource* source)
{
    log ("ARA: audio source added to document");
    engine.sourceReaders.admit (source);
    rescan.triggerAsyncUpdate();
}

void DocumentController::willRemoveAudioSourceFromDocument (ARADocument*, ARAAudioSource* source)
{
    AlignmentEngine::guarded ("willRemoveAudioSource", [&] { engine.forget (source); });
    rescan.triggerAsyncUpdate();
}

bool DocumentController::doRestoreObjectsFromStream (ARAInputStream& input, const ARARestoreObjectsFilter*)
{
    // The filter is not consulted: the archive's records are keyed by persistent IDs and
    // wait in the engine until objects with those IDs appear.
    bool ok = false;
    AlignmentEngine::guarded ("doRestoreObjectsFromStream", [&] { ok = restoreDocumentArchive (engine, input); });
    // Triggered after a failed restore too, so that records read before the failure can still meet
    // their objects.
    rescan.triggerAsyncUpdate();
    return ok;
}

bool DocumentController::doStoreObjectsToStream (ARAOutputStream& output, const ARAStoreObjectsFilter* filter)
{
    // Starts as false, so an exception that ends the guarded call early is reported to the host as
    // a failed store.
    bool ok = false;
    AlignmentEngine::guarded ("doStoreObjectsToStream", [&] { ok = storeDocumentArchive (engine, output, filter); });
    return ok;
}

ARAPlaybackRenderer* DocumentController::doCreatePlaybackRenderer()
{
    log ("ARA: playback renderer created");
    // The pointer leaves with its ownership; the controller keeps no reference of its own.
    return new PlaybackRenderer (this);
}

void DocumentController::didUpdatePlaybackRegionProperties (ARAPlaybackRegion* region)
{
    log ("ARA: object properties updated '" + logName (region != nullptr ? region->getName() : nullptr) + "'");
    rescan.triggerAsyncUpdate();
}

void DocumentController::didAddPlaybackRegionToRegionSequence (ARARegionSequence*, ARAPlaybackRegion*)
{
    log ("ARA: object added to track");
    rescan.triggerAsyncUpdate();
}

void DocumentController::doUpdateAudioSourceContent (ARAAudioSource* source, ARAContentUpdateScopes scopes)
{
    AlignmentEngine::guarded ("doUpdateAudioSourceContent",
                              [&]
                              {
                                  // The engine's objects are marked before the walk is queued, so
                                  // the walk already meets them with their new state.
                                  contentChanged (source, scopes);
                                  rescan.triggerAsyncUpdate();
                              });
}

void DocumentController::didEnableAudioSourceSamplesAccess (ARAAudioSource* source, bool enable)
{
    AlignmentEngine::guarded ("didEnableAudioSourceSamplesAccess",
                              [&]
                              {
                                  sampleAccessChanged (source, enable);
                                  rescan.triggerAsyncUpdate();
                              });
}

void DocumentController::didUpdateAudioSourceProperties (ARAAudioSource* source)
{
    log ("ARA: audio source properties updated");
    // The framework's readers keep the rate, channels and length they were made with.
    AlignmentEngine::guarded ("didUpdateAudioSourceProperties",
                              [&]
                              {
                                  // The renderers make their readers anew only when the engine has
                                  // just renewed its own; other property changes leave playback
                                  // undisturbed.
                                  if (engine.sourceReaders.renewIfFactsChanged (source))
                                      readersChanged (source);
                              });
    rescan.triggerAsyncUpdate();
}

void DocumentController::willDestroyPlaybackRegion (ARAPlaybackRegion* region)
{
    log ("ARA: willDestroyPlaybackRegion");
    AlignmentEngine::guarded ("willDestroyPlaybackRegion",
                              [&]
                              {
                                  // The map is keyed by address. An entry left behind would give
                                  // its count to a new region that happens to be created at the
                                  // same address.
                                  rendererRegions.erase (region);
                                  engine.forgetRegion (region);
                              });
    rescan.triggerAsyncUpdate();
}

void DocumentController::willRemovePlaybackRegionFromRegionSequence (ARARegionSequence*, ARAPlaybackRegion* region)
{
    log ("ARA: willRemovePlaybackRegionFromRegionSequence");
    // Unlike destruction, this leaves rendererRegions alone: the region still exists and a
    // renderer may still hold it.
    AlignmentEngine::guarded ("willRemovePlaybackRegionFromRegionSequence", [&] { engine.forgetRegion (region); });
    rescan.triggerAsyncUpdate();
}

void DocumentController::willDestroyAudioSource (ARAAudioSource* source)
{
    AlignmentEngine::guarded ("willDestroyAudioSource",
                              [&]
                              {
                                  // The set holds bare pointers that the notification timer later
                                  // dereferences, so a dying source must leave it before that
                                  // timer fires.
                                  pendingSources.erase (source);
                                  engine.forget (source);
                              });
    rescan.triggerAsyncUpdate();
}

void DocumentController::willDestroyRegionSequence (ARARegionSequence* track)
{
    AlignmentEngine::guarded ("willDestroyRegionSequence", [&] { engine.forgetTrack (track); });
    rescan.triggerAsyncUpdate();
}

//==============================================================================
void DocumentController::sampleAccessChanged (ARAAudioSource* source, bool enable)
{
    const juce::String state (enable ? "enabled" : "disabled");
    log ("ARA: sample access " + state + " '" + logName (source != nullptr ? source->getName() : nullptr) + "'");
    if (source == nullptr)
        return;

    // Held to the end of the method: the flags of all the source's objects and the request below
    // change as one step for the engine's threads.
    const EngineScopedLock sl (engine.stateLock);
    const auto now = (juce::int32) kplat::sys::nowMs32();

    int all = 0, kept = 0;
    for (auto& [region, o] : engine.objects)
    {
        if (o.audioSource != source)
            continue;
        ++all;
        o.samplesAccessible = enable;
        if (enable)
        {
            // The object went offline with a valid analysis and nothing reported a change since.
            // Its flags return to normal and its audio epoch stays, so the analysis stands.
            if (o.keptOffline && o.analysed && o.audioValid)
            {
                o.audioMissing = o.keptOffline = false;
                o.missingSinceMs = 0;
                ++kept;
            }
            else
            {
                // Without a kept analysis the object starts over, and the new epoch sets its
                // coming audio apart from whatever was read before.
                o.analysed = o.audioValid = o.audioMissing = o.keptOffline = false;
                o.missingSinceMs = 0;
                ++o.audioEpoch;
            }
        }
        else if (o.analysed && o.audioValid)
        {
            // Losing access does not spoil a finished analysis. The object is only marked, so that
            // the enabling branch above can take it back unread.
            o.keptOffline = true;
            ++kept;
        }
        else
        {
            o.audioMissing = true;
            o.analysed = false;
            // Only the first loss sets the time; repeated notices do not restart the wait.
            if (o.missingSinceMs == 0)
                o.missingSinceMs = now != 0 ? now : 1; // 0 means "not missing"
        }
    }

    // A new analysis is requested only if some object has to be read. With 3 objects and 2 kept,
    // one is left and the request goes out; with 3 of 3 kept, or no objects at all, nothing is
    // asked for.
    if (enable && kept < all)
    {
        ++engine.audioGeneration;
        engine.lastChangeTime = now;
        engine.analysisRequested = true;
        engine.cancelled = false;
        engine.analysisRetries = 0;
        engine.audioWaitTimeout = false;
    }

    const auto ending = (kept == all && all > 0) ? "host offline/online only: analysis kept, nothing re-read"
                        : enable                  ? "will re-read and verify"
                                                  : "file not found, others not blocked";
    log ("document: sample access " + state + " for " + juce::String (all) + " object(s)" + dash() + ending);

    engine.wake();
    engine.triggerUpdate();
    if (enable)
        engine.startThreadLocked();
}

void DocumentController::readersChanged (ARAAudioSource* source)
{
    for (auto* role : getPlaybackRenderers())
        if (auto* renderer = dynamic_cast<PlaybackRenderer*> (role))
            renderer->sourceSamplesChanged (source);
}

void DocumentController::contentChanged (ARAAudioSource* source, ARAContentUpdateScopes scopes)
{
    const bool samples = scopes.affectSamples();
    log ("ARA: audio source content changed '" + logName (source != nullptr ? source->getName() : nullptr) + "'"
         + (samples ? " (samples)" : ""));
    // Changes that leave the samples alone, such as notes or tuning, are logged and go no further.
    if (! samples || source == nullptr)
        return;

    // The framework's readers of the source died with its samples: the engine's threads read the
    // new ones from now on, and the renderers play them from their next block.
    engine.sourceReaders.renew (source);
    readersChanged (source);

    const EngineScopedLock sl (engine.stateLock);
    const auto now = kplat::sys::nowMs32();
    const auto sourceId = juce::String::fromUTF8 (source->getPersistentID());

    engine.changedSources.insert (source);
    // Memos are found by persistent ID, not by pointer. Erasing returns the next iterator, which
    // keeps the loop valid while it removes entries.
    for (auto it = engine.keptFileMemos.begin(); it != engine.keptFileMemos.end();)
        it = it->first.sourceId == sourceId ? engine.keptFileMemos.erase (it) : std::next (it);

    int count = 0;
    for (auto& [region, o] : engine.objects)
    {
        if (o.audioSource != source)
            continue;
        o.analysed = o.audioValid = o.audioMissing = o.keptOffline = o.movedSinceAnalysis = false;
        ++o.audioEpoch;
        // The cache key is source ID, start and end, none of which changed, so the old result
        // would otherwise be found again for the new audio.
        engine.objectCache.erase ({ o.sourceId.toStdString(), o.sourceStart, o.sourceEnd });
        ++count;
    }
    ++engine.audioGeneration;

    // Wrap-safe: the counter's distance from the end of the first analysis.
    if (engine.analysedOnce && ! engine.updateRequested && engine.firstAnalysisTime != 0
        && kplat::sys::msSince (now, (juce::uint32) engine.firstAnalysisTime) > kAutoAnalysisWindowMs)
    {
        engine.audioChangedAfterAnalysis = true;
        log ("document: audio changed after the analysis -> not analysed automatically (red note in the window)");
    }
    else
    {
        engine.lastChangeTime = (juce::int32) now;
        engine.analysisRequested = true;
        // An earlier cancel and used-up retries belonged to the old samples and must not count
        // against the new ones.
        engine.cancelled = false;
        engine.analysisRetries = 0;
    }

    log ("document: audio source content changed" + dash() + juce::String (count)
         + " object(s) will be re-read (saved cache not trusted)");

    // Reached on both paths: even when no analysis is requested, the objects above were reset and
    // the engine has to notice.
    engine.wake();
    engine.triggerUpdate();
    engine.startThreadLocked();
}
} // namespace ksm
