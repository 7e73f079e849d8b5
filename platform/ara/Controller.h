#pragma once

// The document-controller side of the ARA stand-in: what the host provides
// (HostInstance and its interfaces), the plug-in entry that creates document
// controllers, the controller base with its host-side calls and overridable
// callbacks, the archive streams and filters, and the audio-source reader.

#include "platform/ara/Model.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace kplat::ara
{
class PlaybackRenderer;
class EditorRenderer;
class EditorView;
class ProcessorExtension;

//==============================================================================
// What the host provides.

/** The host's handle of one archive (the bytes it stores or restores). */
using ArchiveRef = void*;

/** One host reader of an audio source's samples; owned by one
    AudioSourceReader and only ever used by one thread at a time. */
struct HostAudioReader
{
    virtual ~HostAudioReader() = default;
    /** Fills `numChannels` channel pointers with `numSamples` 32-bit float
        samples from `startSample` on; false when the host fails. The range is
        always inside the source. */
    virtual bool read (juce::int64 startSample, int numSamples, float* const* channels, int numChannels) = 0;
};

/** The host's sample delivery. Always present. */
struct HostAudioAccess
{
    virtual ~HostAudioAccess() = default;
    /** A new reader for `source`; null when the host cannot make one. Any thread. */
    virtual std::unique_ptr<HostAudioReader> openReader (AudioSource* source) = 0;
};

/** The host's archive storage. Always present. A refused call changes nothing. */
struct HostArchiving
{
    virtual ~HostArchiving() = default;
    /** The archive's size in bytes. */
    virtual juce::int64 size (ArchiveRef archive) = 0;
    /** Reads `length` bytes at `position`; false when the host refuses. */
    virtual bool readBytes (ArchiveRef archive, juce::int64 position, juce::int64 length, juce::uint8* buffer) = 0;
    /** Writes `length` bytes at `position`; false when the host refuses. */
    virtual bool writeBytes (ArchiveRef archive, juce::int64 position, juce::int64 length, const juce::uint8* buffer) = 0;
};

/** The host's receiver of content-change notifications. Optional. */
struct HostModelUpdate
{
    virtual ~HostModelUpdate() = default;
    virtual void notifyAudioSourceContentChanged (AudioSource*, ContentUpdateScopes) = 0;
    virtual void notifyAudioModificationContentChanged (AudioModification*, ContentUpdateScopes) = 0;
    virtual void notifyPlaybackRegionContentChanged (PlaybackRegion*, ContentUpdateScopes) = 0;
};

/** The host's transport, as far as the plug-in may ask it. Optional. */
struct HostPlaybackController
{
    virtual ~HostPlaybackController() = default;
    /** Asks the host to move its play cursor; the host may ignore it. */
    virtual void requestSetPlaybackPosition (double timeInSeconds) = 0;
    virtual void requestStartPlayback() {}
    virtual void requestStopPlayback() {}
};

/** Everything a host hands to a new document controller. It must outlive the
    controller. */
struct HostInstance
{
    HostAudioAccess* audioAccess = nullptr;            ///< required
    HostArchiving* archiving = nullptr;                ///< required
    HostModelUpdate* modelUpdate = nullptr;            ///< optional
    HostPlaybackController* playbackController = nullptr; ///< optional

    /** The document exists from construction on; when false it appears at the
        start of the first edit cycle. */
    bool documentBeforeFirstEdit = true;
    /** A destroyed object's address is handed to the next object of the same
        kind (for tests of pointer-keyed maps); otherwise never reused. */
    bool reuseAddresses = false;
    DocumentProperties documentProperties;
};

//==============================================================================
/** Host contract checks (message thread, calls only inside a cycle, unique IDs,
    teardown order, positive finite sample rates, no negative counts or
    durations, finite times). A broken rule is counted and the call is refused
    where it can be; nothing crashes. */
int contractViolationCount() noexcept;
/** The text of the last broken rule, "" when none. */
juce::String lastContractViolation();

//==============================================================================
/** The archive the host offers for storing. Writes are all-or-nothing: a
    refused write returns false, adds nothing and leaves the position alone.
    The primitives are JUCE's, so little-endian. */
class ARAOutputStream : public juce::OutputStream
{
public:
    ARAOutputStream (HostArchiving& host, ArchiveRef archive);

    void flush() override {}
    bool setPosition (juce::int64 newPosition) override;
    juce::int64 getPosition() override { return position; }
    bool write (const void* data, size_t numBytes) override;

    /** True once the host refused a write. */
    bool failed() const noexcept { return refused; }

private:
    HostArchiving& host;
    ArchiveRef archive;
    juce::int64 position = 0;
    bool refused = false;
};

/** The archive the host hands back for restoring. Past the end it delivers
    what is left (zeros after it) without failing. A host refusal sets failed()
    for good: that read and every later one gives zeros, returns 0 and does not
    move the position. */
class ARAInputStream : public juce::InputStream
{
public:
    ARAInputStream (HostArchiving& host, ArchiveRef archive);

    juce::int64 getTotalLength() override { return total; }
    bool isExhausted() override { return position >= total; }
    int read (void* destBuffer, int maxBytesToRead) override;
    juce::int64 getPosition() override { return position; }
    bool setPosition (juce::int64 newPosition) override;

    /** True once the host refused a read. */
    bool failed() const noexcept { return refused; }

private:
    HostArchiving& host;
    ArchiveRef archive;
    juce::int64 total = 0;
    juce::int64 position = 0;
    bool refused = false;
};

/** What a store covers: audio sources and their modifications. */
class StoreObjectsFilter
{
public:
    StoreObjectsFilter() = default;
    StoreObjectsFilter (std::vector<AudioSource*> sources, std::vector<AudioModification*> modifications,
                        bool documentData = true);

    /** Every audio source of the document in document order, each followed by
        its modifications in source order. */
    static StoreObjectsFilter everythingIn (const Document& document);

    const std::vector<AudioSource*>& getAudioSourcesToStore() const noexcept { return audioSources; }
    const std::vector<AudioModification*>& getAudioModificationsToStore() const noexcept { return audioModifications; }
    bool shouldStoreDocumentData() const noexcept { return documentData; }

private:
    std::vector<AudioSource*> audioSources;
    std::vector<AudioModification*> audioModifications;
    bool documentData = true;
};

/** What a restore covers: pairs of (archived ID, current ID) and whether the
    document's own data is restored. Passed on to the plug-in unchanged. */
class RestoreObjectsFilter
{
public:
    using IDPair = std::pair<std::string, std::string>;

    RestoreObjectsFilter() = default;
    RestoreObjectsFilter (std::vector<IDPair> audioSourceIDs, std::vector<IDPair> audioModificationIDs,
                          bool documentData = true);

    const std::vector<IDPair>& getAudioSourceIDPairs() const noexcept { return sourceIDs; }
    const std::vector<IDPair>& getAudioModificationIDPairs() const noexcept { return modificationIDs; }
    bool shouldRestoreDocumentData() const noexcept { return documentData; }

private:
    std::vector<IDPair> sourceIDs, modificationIDs;
    bool documentData = true;
};

//==============================================================================
/** The factory's description of the plug-in. */
struct FactoryInfo
{
    std::string factoryID;
    std::string plugInName;
    std::string manufacturerName;
    std::string informationURL;
    std::string version;
    std::string documentArchiveID;
    std::vector<std::string> compatibleDocumentArchiveIDs;
};

/** The ARA factory: describes the plug-in and makes its document controllers. */
class PlugInEntry
{
public:
    using Creator = DocumentControllerBase* (*) (const PlugInEntry*, const HostInstance*);

    PlugInEntry (FactoryInfo info, Creator creator);

    const FactoryInfo& getFactoryInfo() const noexcept { return info; }
    const std::string& getFactoryID() const noexcept { return info.factoryID; }
    const std::string& getPlugInName() const noexcept { return info.plugInName; }
    const std::string& getManufacturerName() const noexcept { return info.manufacturerName; }
    const std::string& getInformationURL() const noexcept { return info.informationURL; }
    const std::string& getVersion() const noexcept { return info.version; }
    const std::string& getDocumentArchiveID() const noexcept { return info.documentArchiveID; }
    const std::vector<std::string>& getCompatibleDocumentArchiveIDs() const noexcept { return info.compatibleDocumentArchiveIDs; }

    /** True for the own archive ID and every compatible one. */
    bool canRestoreArchive (const std::string& archiveID) const;

    /** A new document controller for the host; the host keeps `host` alive
        and hands the controller back to destroyDocumentController. */
    DocumentControllerBase* createDocumentController (const HostInstance& host) const;
    /** Destroys a controller made here; its instances must be gone. */
    void destroyDocumentController (DocumentControllerBase* controller) const;

private:
    FactoryInfo info;
    Creator creator;
};

/** The plug-in entry for document controllers of type DC, which is built as
    DC (const PlugInEntry*, const HostInstance*). */
template <class DC>
PlugInEntry makePlugInEntry (FactoryInfo info)
{
    return PlugInEntry (std::move (info), [] (const PlugInEntry* e, const HostInstance* h) -> DocumentControllerBase*
                        { return new DC (e, h); });
}

//==============================================================================
/** The document controller: one per ARA document. The host drives it through
    the host-side calls (message thread); the plug-in derives from it and
    overrides the callbacks it needs. The controller is the first listener of
    every model object: each event reaches its override (no-op by default)
    first, then the object's other listeners in registration order. It needs
    no registration of its own; if it registers anyway it still hears each
    event once. */
class DocumentControllerBase : public Document::Listener,
                               public RegionSequence::Listener,
                               public AudioSource::Listener,
                               public AudioModification::Listener,
                               public PlaybackRegion::Listener
{
public:
    DocumentControllerBase (const PlugInEntry* entry, const HostInstance* host);
    virtual ~DocumentControllerBase();

    DocumentControllerBase (const DocumentControllerBase&) = delete;
    DocumentControllerBase& operator= (const DocumentControllerBase&) = delete;

    //==========================================================================
    // Plug-in side

    /** The document; null before the first cycle when the host creates it late. */
    Document* getDocument() const noexcept { return document.get(); }
    const PlugInEntry* getPlugInEntry() const noexcept { return entry; }
    const HostInstance* getHostInstance() const noexcept { return host; }
    /** True when the host receives content-change notifications. */
    bool hasHostModelUpdateController() const noexcept;
    /** The host's transport; null when the host offers none. */
    HostPlaybackController* getHostPlaybackController() const noexcept;
    HostAudioAccess* getHostAudioAccess() const noexcept;
    /** True between beginEditing and endEditing. */
    bool isHostEditingDocument() const noexcept { return editing; }

    const std::vector<PlaybackRenderer*>& getPlaybackRenderers() const noexcept { return playbackRenderers; }
    const std::vector<EditorRenderer*>& getEditorRenderers() const noexcept { return editorRenderers; }
    const std::vector<EditorView*>& getEditorViews() const noexcept { return editorViews; }

    /** Notifications waiting for the host's next poll. */
    int getPendingHostNotificationCount() const noexcept { return (int) queue.size(); }
    /** Notifications dropped at a poll because the host has no model-update
        controller. */
    int getDroppedHostNotificationCount() const noexcept { return droppedNotifications; }

    /** `dc` as the plug-in's own controller type; null when it is another type. */
    template <class T>
    static T* getSpecialised (DocumentControllerBase* dc) noexcept { return dynamic_cast<T*> (dc); }

    //==========================================================================
    // Host side: message thread. Create, update, destroy and restore only
    // inside an edit cycle.

    void beginEditing();
    void endEditing();
    void updateDocumentProperties (const DocumentProperties& properties);

    RegionSequence* createRegionSequence (const RegionSequenceProperties& properties);
    void updateRegionSequenceProperties (RegionSequence* sequence, const RegionSequenceProperties& properties);
    /** Destroys the sequence; regions still on it are destroyed first. */
    void destroyRegionSequence (RegionSequence* sequence);

    /** A new audio source; its IDs must be unique in the document ("" excepted).
        Null for a sample rate that is not positive and finite or a negative count. */
    AudioSource* createAudioSource (const AudioSourceProperties& properties, bool sampleAccessEnabled = true);
    void updateAudioSourceProperties (AudioSource* source, const AudioSourceProperties& properties);
    /** Destroys the source; its modifications and regions go first, then its
        readers are invalidated for good. */
    void destroyAudioSource (AudioSource* source);

    AudioModification* createAudioModification (AudioSource* source, const AudioModificationProperties& properties);
    void updateAudioModificationProperties (AudioModification* modification, const AudioModificationProperties& properties);
    /** Destroys the modification; its regions go first. */
    void destroyAudioModification (AudioModification* modification);

    /** A new region; null for a negative or non-finite duration or a non-finite start. */
    PlaybackRegion* createPlaybackRegion (AudioModification* modification, const PlaybackRegionProperties& properties);
    /** Updates a region (refused for the times createPlaybackRegion refuses); a
        new region sequence moves it to that track. */
    void updatePlaybackRegionProperties (PlaybackRegion* region, const PlaybackRegionProperties& properties);
    /** Destroys a region. The host takes it out of every role first (a region
        still held is taken out here, with the role's callback). */
    void destroyPlaybackRegion (PlaybackRegion* region);

    /** The host changed a source's content; readers lose validity for good when
        the samples are affected, before the plug-in hears of it. */
    void updateAudioSourceContent (AudioSource* source, ContentUpdateScopes scopes);
    /** The host grants or withdraws reading; readers are invalid while it is off. */
    void enableAudioSourceSamplesAccess (AudioSource* source, bool enable);

    /** The host's poll: document listeners hear willNotifyModelUpdates, then the
        queued notifications go to the host in order (or are dropped and counted
        when it has no model-update controller). */
    void notifyModelUpdates();

    /** Stores into the host's archive; a null filter means everything. */
    bool storeObjectsToArchive (ArchiveRef archive, const StoreObjectsFilter* filter = nullptr);
    /** Restores from the host's archive (inside a cycle). */
    bool restoreObjectsFromArchive (ArchiveRef archive, const RestoreObjectsFilter* filter = nullptr);

protected:
    //==========================================================================
    // Callbacks beyond the listeners' (whose events, with willBeginEditing,
    // didEndEditing, the did-add/will-remove, update, content, access and
    // will-destroy calls, the controller overrides directly).

    /** Writes the archive; the filter is never null. */
    virtual bool doStoreObjectsToStream (ARAOutputStream&, const StoreObjectsFilter*) { return true; }
    /** Reads the archive; the filter may be null. */
    virtual bool doRestoreObjectsFromStream (ARAInputStream&, const RestoreObjectsFilter*) { return true; }

    /** The head and tail, in seconds, that the plug-in adds around a region;
        the default adds none. */
    virtual void doGetPlaybackRegionHeadAndTailTime (const PlaybackRegion*, double* headTime, double* tailTime)
    {
        *headTime = *tailTime = 0.0;
    }

    /** The role objects for a newly bound instance; the defaults are plain roles. */
    virtual PlaybackRenderer* doCreatePlaybackRenderer();
    virtual EditorRenderer* doCreateEditorRenderer();
    virtual EditorView* doCreateEditorView();

private:
    friend class AudioSource;
    friend class AudioModification;
    friend class PlaybackRegion;
    friend class PlaybackRenderer;
    friend class EditorRenderer;
    friend class EditorView;
    friend class ProcessorExtension;

    struct Storage;
    struct Queued
    {
        int kind;     // 0 source, 1 modification, 2 region
        void* object;
        ContentUpdateScopes scopes;
    };

    template <typename L, typename Fn>
    void dispatch (OrderedListeners<L>& listeners, Fn&& fn)
    {
        auto* self = static_cast<L*> (this);
        fn (*self);
        listeners.call ([&] (L& l) { if (&l != self) fn (l); });
    }

    /** A notice of one source being dispatched: the framework walks the source's listener list,
        which its readers enter and leave, so a reader made or destroyed on another thread
        meanwhile is counted as a broken rule. */
    struct SourceNotice
    {
        explicit SourceNotice (AudioSource& source);
        ~SourceNotice();
        std::shared_ptr<ReaderRegistry> registry;
        SourceNotice (const SourceNotice&) = delete;
        SourceNotice& operator= (const SourceNotice&) = delete;
    };

    template <typename Fn>
    void dispatchToSource (AudioSource* s, Fn&& fn)
    {
        const SourceNotice notice (*s);
        dispatch (s->listeners, std::forward<Fn> (fn));
    }

    bool expectHostCall (const char* call, bool needsCycle);
    void createDocumentIfNeeded();
    void queueForHost (int kind, void* object, ContentUpdateScopes scopes);
    void dropQueued (void* object);
    void forgetInRoles (PlaybackRegion* region);
    void forgetInViews (RegionSequence* sequence);
    void removeRegionFromSequence (PlaybackRegion* region, RegionSequence* sequence);
    void addRegionToSequence (PlaybackRegion* region, RegionSequence* sequence);
    void freeEverythingSilently();

    void notifySourceContentFromPlugIn (AudioSource*, ContentUpdateScopes, bool notifyHost);
    void notifyModificationContentFromPlugIn (AudioModification*, ContentUpdateScopes, bool notifyHost);
    void notifyRegionContentFromPlugIn (PlaybackRegion*, ContentUpdateScopes, bool notifyHost);

    const PlugInEntry* entry;
    const HostInstance* host;
    std::unique_ptr<Document> document;
    std::unique_ptr<Storage> storage;
    bool editing = false;
    std::vector<Queued> queue;
    int droppedNotifications = 0;
    std::vector<PlaybackRenderer*> playbackRenderers;
    std::vector<EditorRenderer*> editorRenderers;
    std::vector<EditorView*> editorViews;
};

/** `dc` as the plug-in's own controller type; null when it is another type. */
template <class T>
T* getSpecialised (DocumentControllerBase* dc) noexcept { return dynamic_cast<T*> (dc); }

//==============================================================================
/** Reads an audio source's samples as 32-bit floats. Can be made, used and
    destroyed on any thread, and may outlive its source. Each reader owns its
    host reader, so readers never block one another.

    As the framework's, the readers of one source must be made and destroyed one
    at a time (they enter their source's listener list, which takes no lock): a
    second one at the same moment is counted as a broken rule, and so is one made
    or destroyed on another thread while a notice of the source is dispatched (the
    framework walks that list then). A reader made from the pointer of a destroyed
    source is refused (invalid) and counted.

    Samples outside [0, length) read as zeros and succeed. A host failure gives
    false and zeros. A reader is invalid (false and zeros) while the host has
    withdrawn sample access, and for good after a content change that affects
    the samples, after its source was destroyed, or after invalidate(). */
class AudioSourceReader : public juce::AudioFormatReader
{
public:
    /** A reader for `source` with its rate, channels and length. A reader made
        while access is off starts invalid. */
    explicit AudioSourceReader (AudioSource* source);
    ~AudioSourceReader() override;

    bool readSamples (int* const* destChannels, int numDestChannels, int startOffsetInDestBuffer,
                      juce::int64 startSampleInFile, int numSamples) override;

    /** True while reads can succeed. */
    bool isValid() const noexcept;
    /** Makes the reader invalid for good; waits only for this reader's read in
        flight. */
    void invalidate();
    /** The source read from; null once the source was destroyed. */
    AudioSource* getAudioSource() const noexcept { return source.load(); }

private:
    friend struct ReaderRegistry;

    void withdrawAccess();  // registry lock held
    void restoreAccess();   // registry lock held
    void killForGood();     // registry lock held
    void waitForReadsInFlight();

    std::shared_ptr<ReaderRegistry> registry;
    std::atomic<AudioSource*> source;
    std::unique_ptr<HostAudioReader> hostReader;
    std::atomic<bool> accessOff { false };
    std::atomic<bool> dead { false };
    std::atomic<int> readsInFlight { 0 };
};
} // namespace kplat::ara

/** The plug-in's ARA factory; defined by the plug-in, called by the Audio Unit
    stand-in whenever the host asks for it. Always the same entry. */
const kplat::ara::PlugInEntry* createARAFactory();

namespace ksm
{
using ARAContentUpdateScopes = kplat::ara::ContentUpdateScopes;
using ARADocumentControllerSpecialisation = kplat::ara::DocumentControllerBase;
using ARADocumentController = kplat::ara::DocumentControllerBase;
using ARAOutputStream = kplat::ara::ARAOutputStream;
using ARAInputStream = kplat::ara::ARAInputStream;
using ARAStoreObjectsFilter = kplat::ara::StoreObjectsFilter;
using ARARestoreObjectsFilter = kplat::ara::RestoreObjectsFilter;
using ARAPlugInEntry = kplat::ara::PlugInEntry;
} // namespace ksm
