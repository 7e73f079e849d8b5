#pragma once

#include "platform/host/HostArchive.h"
#include "platform/host/HostAudio.h"
#include "platform/host/HostMix.h"
#include "platform/host/HostSession.h"
#include "platform/host/PlugInSlot.h"

#include <juce_events/juce_events.h>

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <shared_mutex>
#include <vector>

namespace kplat::host
{
/** How the stand-in host behaves. */
struct HostOptions
{
    /** The host receives content-change notifications. */
    bool modelUpdateController = true;
    /** The plug-in may ask the host to move its play cursor. */
    bool playbackController = true;
    /** The document exists before the first edit cycle. */
    bool documentBeforeFirstEdit = true;
    /** Destroyed objects' addresses are handed to the next object. */
    bool reuseAddresses = false;
    /** The host polls for model updates on a timer, like a DAW. */
    bool autoPoll = false;
    int pollIntervalMs = 50;
    /** A seek request moves the host's play position. */
    bool honourSeekRequests = false;
    /** The host the plug-in believes it runs in, by name ("Reaper", "samplitude" …);
        "" or an unknown name leaves the detected one. Process-wide while the host lives. */
    juce::String hostType;
};

/** Something the host did or received, in order. */
struct HostEvent
{
    enum class Kind
    {
        beginEditing, endEditing,
        notifySource, notifyModification, notifyRegion, // content changes the plug-in sent
        poll, seekRequest, startRequest, stopRequest,
        prepare, render, store, restore, refused
    };

    HostEvent (Kind k, const void* o = nullptr, juce::int32 s = 0, double v = 0.0, juce::String t = {})
        : kind (k), object (o), scopes (s), value (v), text (std::move (t)) {}

    Kind kind;
    const void* object = nullptr;
    juce::int32 scopes = 0;
    double value = 0.0;
    juce::String text;
};

/** A content change the host received through its model-update controller. */
struct HostNotification
{
    HostEvent::Kind kind;
    const void* object;
    juce::int32 scopes;
};

/** How `Host::render` pulls blocks. */
struct RenderOptions
{
    enum class Mode { offline, realtime };

    Mode mode = Mode::offline;
    int blockSize = 512;
    /** The play head gives the block's time. */
    bool reportTime = true;
    /** The play head says the transport is playing. */
    bool reportPlaying = true;
    /** Realtime pacing relative to the clock (1 = real time, 4 = four times as fast). */
    double speed = 1.0;
    /** Keep every instance's output in the result. */
    bool keepOutput = true;
    /** Realtime only: every instance plays on an audio thread of its own, all
        at once, as a DAW renders parallel tracks on several cores. */
    bool parallel = false;
    /** Sees each instance's output block after it was rendered (audio thread in realtime). */
    std::function<void (int instance, const juce::AudioBuffer<float>& block, juce::int64 start)> sink;
};

/** What one `Host::render` produced. */
struct RenderResult
{
    bool ok = false;
    juce::String error;
    juce::int64 start = 0;                                // first project sample
    std::map<int, juce::AudioBuffer<float>> outputs;      // by instance id
    int blocks = 0;
};

/** The stand-in DAW: one ARA document with its sources, tracks and regions,
    the plug-in instances bound to it, the host's transport and mix, its
    archive and its record of events. Message thread only (asserted), except
    where a member says otherwise. */
class Host
{
public:
    explicit Host (HostOptions options = {});
    ~Host();

    Host (const Host&) = delete;
    Host& operator= (const Host&) = delete;

    //==========================================================================
    // Setup

    /** Loads the plug-in and creates the document controller. False when the
        plug-in has no factory or refuses the host. */
    bool loadPlugIn (PlugIn plugIn = PlugIn::kestrane());
    ara::DocumentControllerBase* controller() const noexcept { return dc; }
    const ara::PlugInEntry* entry() const noexcept { return plugInEntry; }
    ara::Document* document() const noexcept;
    const HostOptions& options() const noexcept { return opts; }

    //==========================================================================
    // Sources

    /** A source made from samples; one modification with it. */
    ara::AudioSource* addSourceFromBuffer (const juce::String& persistentId, const juce::String& name,
                                           const juce::AudioBuffer<float>& samples, double sampleRate);
    /** A source read from a WAV/AIFF file (channels kept, at the file's own
        rate); its ID is "kh-" and the FNV-1a-64 of the absolute path. Null
        with `error` set when the file is unusable. */
    ara::AudioSource* addSourceFromFile (const juce::File& file, juce::String* error = nullptr);
    /** The ID `addSourceFromFile` gives a file. */
    static juce::String fileSourceId (const juce::File& file);
    /** The file a source was read from; "" for one made from a buffer. */
    juce::String fileOf (const ara::AudioSource* source) const;

    //==========================================================================
    // Edits: one cycle each; inside `edit` they share one cycle.

    ara::RegionSequence* addTrack (const juce::String& name, std::optional<ara::Color> colour = std::nullopt,
                                   std::optional<int> orderIndex = std::nullopt);
    /** A region of `source` on `track`; times in seconds. */
    ara::PlaybackRegion* addRegion (ara::RegionSequence* track, ara::AudioSource* source, double startInPlayback,
                                    double startInSource, double duration,
                                    std::optional<juce::String> name = std::nullopt);
    void moveRegion (ara::PlaybackRegion* region, double newStartInPlayback);
    /** Plays another span of the region's audio: its start in the source and its duration
        change, its start on the timeline stays. */
    void trimRegion (ara::PlaybackRegion* region, double startInSource, double duration);
    void moveRegionToTrack (ara::PlaybackRegion* region, ara::RegionSequence* track);
    /** Cuts at `atPlaybackTime`: the region keeps the left piece, the new
        right-hand piece is returned (null when the time is not inside). */
    ara::PlaybackRegion* cutRegion (ara::PlaybackRegion* region, double atPlaybackTime);
    void removeRegion (ara::PlaybackRegion* region);
    void removeTrack (ara::RegionSequence* track);
    void removeSource (ara::AudioSource* source);
    void renameTrack (ara::RegionSequence* track, std::optional<juce::String> name);
    void setTrackColour (ara::RegionSequence* track, std::optional<ara::Color> colour);
    /** Runs `fn` inside one edit cycle. */
    void edit (const std::function<void()>& fn);

    //==========================================================================
    // Audio

    /** Replaces what `source` plays and tells the plug-in, outside a cycle.
        False (and nothing changed) when the channel count or length differs. */
    bool changeSamples (ara::AudioSource* source, const juce::AudioBuffer<float>& samples,
                        ara::ContentUpdateScopes scopes = ara::ContentUpdateScopes::everything());
    void setSampleAccess (ara::AudioSource* source, bool enabled);
    void withdrawSampleAccess (ara::AudioSource* source) { setSampleAccess (source, false); }
    void restoreSampleAccess (ara::AudioSource* source) { setSampleAccess (source, true); }
    /** The samples the host holds for `source`. */
    HostAudio::Samples samplesOf (const ara::AudioSource* source) const { return audio.samples (source); }

    //==========================================================================
    // Instances (ids count from 0)

    /** A new instance on `track`, bound in `roles`; its playback renderer (and
        editor renderer) get `regions`. -1 when the plug-in refuses. */
    int addInstance (ara::RegionSequence* track, ara::Roles roles, const std::vector<ara::PlaybackRegion*>& regions);
    /** One instance per track with every role and the track's regions. */
    void bindAllTracks();
    void giveRegion (int instance, ara::PlaybackRegion* region);
    void takeRegion (int instance, ara::PlaybackRegion* region);
    void giveToEditorRenderer (int instance, ara::PlaybackRegion* region);
    void destroyInstance (int instance);
    bool openEditor (int instance);
    void closeEditor (int instance);
    /** The instance's open window, for painting it, sending it events and
        ticking it; null while none is open. */
    juce::AudioProcessorEditor* editor (int instance) const;
    juce::MemoryBlock classInfo (int instance);
    void setClassInfo (int instance, const juce::MemoryBlock& state);
    /** Live instance ids in creation order. */
    std::vector<int> instances() const;
    ara::ProcessorExtension* extension (int instance) const;
    ara::RegionSequence* trackOf (int instance) const;
    /** The instance's channel count (its track's). */
    int channelsOf (int instance) const;

    //==========================================================================
    // Render

    /** Prepares every instance (and those added later) for `sampleRate` and `maxBlock`. */
    void prepare (double sampleRate, int maxBlock);
    double sampleRate() const noexcept { return projectRate; }
    /** Plays `seconds` from `startSeconds` through every instance. Realtime runs
        on a host audio thread paced by the clock while the message loop runs. */
    RenderResult render (double startSeconds, double seconds, const RenderOptions& options = {});
    /** Sends `n` stopped blocks at the current position. */
    RenderResult idleBlocks (int n, const RenderOptions& options = {});
    /** Moves the play position (seconds). */
    void seek (double seconds);
    double position() const noexcept;

    //==========================================================================
    // Host mix

    /** The regions of `track` as the host mixes them. */
    std::vector<MixRegion> mixRegions (const ara::RegionSequence* track) const;
    /** The track's own signal over project samples [start, start + n). */
    juce::AudioBuffer<float> hostSignal (const ara::RegionSequence* track, juce::int64 start, int n) const;
    /** What `instance` hears over [start, start + n): its track with its fault. */
    juce::AudioBuffer<float> instanceInput (int instance, juce::int64 start, int n) const;
    /** Every track summed (stereo when any track is wider than mono). */
    juce::AudioBuffer<float> hostMix (juce::int64 start, int n) const;
    /** Every instance's output summed, as a DAW's master bus would. */
    static juce::AudioBuffer<float> alignedSum (const RenderResult& result);
    /** A deliberate fault in what `instance` hears. */
    void setInstanceFault (int instance, SignalFault fault);

    //==========================================================================
    // Selection and transport requests

    /** Sends the selection to every editor view. */
    void select (const std::vector<ara::PlaybackRegion*>& regions, const std::vector<ara::RegionSequence*>& sequences,
                 std::optional<ara::TimeRange> range = std::nullopt);
    /** Play-cursor requests the plug-in made, in seconds. */
    const std::vector<double>& seekRequests() const noexcept { return seeks; }

    //==========================================================================
    // Poll

    /** The host's poll for model updates. */
    void poll();
    const std::vector<HostNotification>& receivedNotifications() const noexcept { return notifications; }
    void clearNotifications() { notifications.clear(); }
    /** Runs the message loop for `ms`. */
    void pump (int ms);
    bool pumpUntil (const std::function<bool()>& done, int ms);

    //==========================================================================
    // Archive

    struct Stored
    {
        bool ok = false;
        juce::MemoryBlock bytes;
    };
    /** Asks the plug-in for its document archive. */
    Stored storeArchive();
    /** Hands `bytes` to the plug-in as an archive, in a cycle of its own. */
    bool restoreArchiveNow (const juce::MemoryBlock& bytes);
    /** Everything needed to open this project again. */
    HostSession session();
    /** Tears the document down and opens `saved` with a new controller: the same
        model and IDs, the archive restored in the first cycle, then the
        instances bound again with their class info. False (and nothing
        restored) when the archive belongs to another plug-in. False, with a
        `refused` event naming it, when a source's file is unusable or is not
        the recording saved (another rate, channel count or length): that
        source and its regions are left out. */
    bool reload (const HostSession& saved);

    //==========================================================================
    // Faults

    void refuseArchiveWritesAt (juce::int64 k) { archive.refuseWritesAt (k); }
    void refuseArchiveReadsAt (juce::int64 k) { archive.refuseReadsAt (k); }
    void failReads (ara::AudioSource* source, const ReadFault& fault) { audio.failReads (source, fault); }
    juce::int64 readCalls (const ara::AudioSource* source) const { return audio.readCalls (source); }
    /** Runs `hook` on the reading thread before every read of `source` (ReadPause holds them). */
    void setReadHook (ara::AudioSource* source, ReadHook hook) { audio.setReadHook (source, std::move (hook)); }
    /** Runs `hook` on the thread that makes a reader of `source`, before the host's reader is made. */
    void setOpenHook (ara::AudioSource* source, OpenHook hook) { audio.setOpenHook (source, std::move (hook)); }

    //==========================================================================
    /** Everything the host did and received, in order. */
    const std::vector<HostEvent>& events() const noexcept { return eventLog; }
    void clearEvents() { eventLog.clear(); }

private:
    /** Runs `fn` on an instance's roles under the role lock; nothing for an unknown instance or a null region. */
    void withRoles (int instance, ara::PlaybackRegion* region, const std::function<void (ara::ProcessorExtension&)>& fn);
    struct Instance;
    struct SourceInfo
    {
        juce::String file; // "" when made from a buffer
    };
    class Services;
    class PollTimer;
    class AudioThread;
    class PlayHead;

    /** A source playing `samples`, with its modification, in one cycle. */
    ara::AudioSource* addSource (const juce::String& persistentId, std::optional<std::string> name,
                                 HostAudio::Samples samples, double sampleRate);
    void record (HostEvent e);
    /** Starts the DAW-like poll timer when the options ask for it. */
    void startPolling();
    void inCycle (const std::function<void()>& fn);
    void takeOutOfRoles (ara::PlaybackRegion* region);
    Instance* find (int instance) const;
    void prepareInstance (Instance& inst);
    /** One block through every instance, or only through `onlyInstance` (>= 0). */
    void renderBlock (juce::int64 start, int n, const RenderOptions& options, bool playing, RenderResult& result,
                      juce::AudioBuffer<float>& scratch, int onlyInstance = -1);
    void teardown();
    bool buildModel (const HostSession& saved, std::vector<ara::RegionSequence*>& tracksOut);
    static ara::AudioModification* modificationOf (ara::AudioSource* source);

    HostOptions opts;
    std::unique_ptr<Services> services;
    ara::HostInstance hostInstance;
    HostAudio audio;
    HostArchive archive;
    PlugIn plugIn;
    const ara::PlugInEntry* plugInEntry = nullptr;
    ara::DocumentControllerBase* dc = nullptr;

    std::map<const ara::AudioSource*, SourceInfo> sourceInfo;
    std::vector<std::unique_ptr<Instance>> instanceList;
    int nextInstanceId = 0;
    std::map<int, SignalFault> faults;

    double projectRate = 0.0;
    int maxBlockSize = 0;
    std::atomic<juce::int64> playPosition { 0 };
    /** Held by the audio threads (shared) around each block, and by role changes (alone). */
    std::shared_mutex roleLock;

    int cycleDepth = 0;
    bool overridesHostType = false;
    std::vector<HostEvent> eventLog;
    std::vector<HostNotification> notifications;
    std::vector<double> seeks;
    std::unique_ptr<PollTimer> pollTimer;
};
} // namespace kplat::host
