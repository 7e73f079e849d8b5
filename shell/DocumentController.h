#pragma once

#include "engine/AlignmentEngine.h"
#include "platform/ara/Controller.h"
#include "platform/ara/Roles.h"
#include "render/DocumentLock.h"
#include "render/RendererLink.h"
#include "shell/PlayedSpanRing.h"

#include <juce_events/juce_events.h>

#include <map>
#include <memory>
#include <set>

namespace ksm
{
/** The plug-in's per-document object: it holds the document's engine, hears
    every ARA model callback and passes it on to the engine, tells the host
    which audio changed, runs the live-listening pump and creates the playback
    renderers. Message thread, unless a member says otherwise. */
class DocumentController : public ARADocumentControllerSpecialisation,
                           public RendererLink
{
public:
    class LivePump;
    class PollSpy;
    class NotifyDebounce;

    /** The asynchronous rescan of the document; triggers coalesce into one walk. */
    class Rescan : public juce::AsyncUpdater
    {
    public:
        explicit Rescan (DocumentController* c) noexcept : controller (c) {}
        ~Rescan() override { cancelPendingUpdate(); }
        /** Walks the document, guarded as "rescan". */
        void handleAsyncUpdate() override;

    private:
        DocumentController* controller;
    };

    /** Confirms, 600 ms after a walk that found no tracks, that the document is empty. */
    class EmptyConfirm : public juce::Timer
    {
    public:
        explicit EmptyConfirm (DocumentController* c) noexcept : controller (c) {}
        ~EmptyConfirm() override { stopTimer(); }
        /** Walks once more, accepting an empty document, guarded as "empty-confirm". */
        void timerCallback() override;

    private:
        DocumentController* controller;
    };

    /** Built by the factory for the host's document-controller instance. */
    DocumentController (const ARAPlugInEntry* entry, const kplat::ara::HostInstance* host);
    /** Stops the pump (up to 5 s), then the engine (up to 10 s). */
    ~DocumentController() override;

    //==============================================================================
    // Renderers and the window

    /** A playback renderer got (gained) or lost a region; guarded as "renderer region". */
    void rendererRegion (ARAPlaybackRegion* region, bool gained) override;
    /** The engine, for the renderers. Any thread. */
    AlignmentEngine& rendererEngine() noexcept override { return engine; }
    /** The document's lock, for the renderers. Any thread. */
    DocumentLock& rendererDocumentLock() noexcept override { return documentLock; }
    /** A renderer's played span into the engine's ring. Audio thread; never blocks. */
    bool writePlayedSpan (juce::int64 start, juce::int32 length, double sampleRate) noexcept override
    {
        return playedSpans.write (start, length, sampleRate);
    }
    /** Walks the document now, writing the report lines; the argument has no effect. */
    void rescanNow (bool ignored = false);
    /** Stores the renderer predicate into the engine: every region counts until a
        renderer has reported one, then only the regions some renderer holds. */
    void installLive();
    /** Starts the live-listening pump unless it runs. */
    void ensureLivePump();

    //==============================================================================
    // Host notices

    /** Stores the change callback into the engine: it collects audio sources and,
        on its null call, (re)starts the 350 ms notification timer. */
    void installChangeCallback();
    /** Tells the host that the samples of `source`'s modifications and regions
        changed; null ends a batch with its log line. */
    void notifyChangedNow (ARAAudioSource* source);

    //==============================================================================
    // Members, in declaration order

    AlignmentEngine engine;
    std::unique_ptr<LivePump> livePump;
    juce::int32 notifiedSincePoll = 0;
    juce::int32 notifiedThisBatch = 0;
    juce::int32 pollCount = 0;
    bool pollWarned = false;
    std::unique_ptr<PollSpy> pollSpy;
    std::set<ARAAudioSource*> pendingSources;
    std::unique_ptr<NotifyDebounce> notifyDebounce;
    std::map<ARAPlaybackRegion*, juce::int32> rendererRegions;
    bool rendererReported = false;
    Rescan rescan { this };
    EmptyConfirm emptyConfirm { this };
    bool editing = false;
    bool ready = false;
    /** Held for writing through the host's edit cycle; the renderers only try it for reading. */
    DocumentLock documentLock;
    /** The renderers' way into the engine's played-span ring (any thread). */
    PlayedSpanRing playedSpans { engine };

protected:
    //==============================================================================
    // Model callbacks (message thread)

    void willBeginEditing (ARADocument*) override;
    void didEndEditing (ARADocument*) override;
    void didAddRegionSequenceToDocument (ARADocument*, ARARegionSequence*) override;
    void willRemoveRegionSequenceFromDocument (ARADocument*, ARARegionSequence*) override;
    void didAddAudioSourceToDocument (ARADocument*, ARAAudioSource*) override;
    void willRemoveAudioSourceFromDocument (ARADocument*, ARAAudioSource*) override;
    /** Reads the document archive into the engine's holding maps, then triggers the
        rescan; false when the host refused a read. Guarded as "doRestoreObjectsFromStream". */
    bool doRestoreObjectsFromStream (ARAInputStream& input, const ARARestoreObjectsFilter* filter) override;
    /** Writes the document archive; false when the host refused a write. Guarded as
        "doStoreObjectsToStream". */
    bool doStoreObjectsToStream (ARAOutputStream& output, const ARAStoreObjectsFilter* filter) override;
    ARAPlaybackRenderer* doCreatePlaybackRenderer() override;
    void didUpdatePlaybackRegionProperties (ARAPlaybackRegion*) override;
    void didAddPlaybackRegionToRegionSequence (ARARegionSequence*, ARAPlaybackRegion*) override;
    void doUpdateAudioSourceContent (ARAAudioSource*, ARAContentUpdateScopes) override;
    void didEnableAudioSourceSamplesAccess (ARAAudioSource*, bool) override;
    void didUpdateAudioSourceProperties (ARAAudioSource*) override;
    void willDestroyPlaybackRegion (ARAPlaybackRegion*) override;
    void willRemovePlaybackRegionFromRegionSequence (ARARegionSequence*, ARAPlaybackRegion*) override;
    void willDestroyAudioSource (ARAAudioSource*) override;
    void willDestroyRegionSequence (ARARegionSequence*) override;

private:
    void sampleAccessChanged (ARAAudioSource* source, bool enable);
    void contentChanged (ARAAudioSource* source, ARAContentUpdateScopes scopes);
    /** The readers of `source` were made anew: every renderer of the document makes its own anew. */
    void readersChanged (ARAAudioSource* source);

    JUCE_DECLARE_NON_COPYABLE (DocumentController)
};
} // namespace ksm
