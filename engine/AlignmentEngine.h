#pragma once

#include "platform/ara/Forward.h"
#include "base/LineMemo.h"
#include "engine/EngineLock.h"
#include "engine/EngineRecords.h"
#include "engine/EngineSource.h"
#include "engine/EngineStatus.h"
#include "engine/HeardMask.h"
#include "engine/LiveRecords.h"
#include "engine/RenderParams.h"
#include "engine/SourceReaders.h"
#include "engine/TrackSettings.h"
#include "engine/TrackState.h"
#include "engine/UndoStep.h"
#include "measure/ObjectReading.h"
#include "measure/ObjectWindowCache.h"
#include "measure/WindowChoice.h"
#include "measure/PairCaches.h"

#include <juce_audio_formats/juce_audio_formats.h>
#include <juce_events/juce_events.h>

#include <array>
#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

namespace ksm
{
struct PhaseMeasure;
struct SpecAccum;

/** The per-document alignment engine: it owns every piece of analysis state of
    one ARA document, is the engine thread "kestrane analysis" (started lazily
    at low priority) and the engine's message-thread updater.

    Locks (all recursive, priority inheriting): pendingTrimLock, cacheLock and
    progressLock may be taken inside stateLock, never the reverse;
    snapshotCacheLock is never held together with stateLock; pendingTrimLock may
    be taken inside snapshotCacheLock; nothing is taken inside windowCacheLock.
    Every function whose name ends in Locked expects stateLock held. */
class AlignmentEngine : public juce::Thread,
                        public juce::AsyncUpdater
{
public:
    using Source = EngineSource;
    using Status = EngineStatus;
    using RenderParams = ksm::RenderParams;
    using CacheEntry = ksm::CacheEntry;
    using LiveSess = ksm::LiveSess;
    using TrackHold = ksm::TrackHold;
    using SnapRec = ksm::SnapRec;
    using MaskJob = ksm::MaskJob;
    using TrackProg = ksm::TrackProg;
    using FileMemoKey = ksm::FileMemoKey;
    using FileMemo = ksm::FileMemo;

    /** A (track, TrackState) pair of a snapshot. */
    using TrackEntry = std::pair<ARARegionSequence*, TrackState>;

    /** One played span of the ring the renderers fill and the live pump drains. */
    struct PlayedSpan
    {
        juce::int64 start = 0;
        juce::int32 length = 0;
        double sampleRate = 48000.0;
    };

    /** The last successful snapshot, served while the state lock is busy. */
    struct SnapshotCache
    {
        Status status;
        std::vector<TrackEntry> tracks;
        bool valid = false;
    };

    /** One record of filePairResults. */
    struct FilePairResult
    {
        RobustResult result;
        /** The pair is not (a's track, b's track). */
        bool otherTracks = false;
        ARAPlaybackRegion* first = nullptr;
        ARAPlaybackRegion* second = nullptr;
    };

    /** Initialises the members only: no thread, no lock, no log. */
    AlignmentEngine();
    /** Shuts down, then releases the members. */
    ~AlignmentEngine() override;

    //==============================================================================
    // Lifecycle

    /** Stops the engine for good: exit requested, thread woken, pending update
        cancelled, thread stopped within 10 s, callbacks cleared. */
    void shutdown();

    /** Starts the engine thread at low priority unless it was ever started; caller holds stateLock. */
    void startThreadLocked();
    /** Signals the engine thread's wait event. */
    void wake();
    /** Schedules handleAsyncUpdate on the message thread. */
    void triggerUpdate();
    /** Whether the engine thread was ever started. */
    bool threadWasStarted() const noexcept { return threadStarted.load(); }

    /** The engine loop. */
    void run() override;
    /** The message-thread update: the change callback once per audio source of
        the objects and once with null. */
    void handleAsyncUpdate() override;

    /** Runs fn, logging and swallowing whatever it throws under the place name. */
    static void guarded (const char* place, const std::function<void()>& fn);

    //==============================================================================
    // Reading audio (engine thread and workers)

    /** The pass flag that readers on this thread check before each chunk and window; null never cancels. */
    static inline thread_local std::atomic<bool>* tlsCancel = nullptr;
    /** Set on a thread whose pair look-ups must not read audio. */
    static inline thread_local bool tlsCacheOnly = false;

    /** Reads n samples from `start` in chunks: the channel average into mono,
        the first two channels into ch1 and ch2 when both are given. */
    static bool readObj (juce::AudioFormatReader& reader, juce::int64 start, int n, std::vector<float>& mono,
                         std::vector<float>* ch1 = nullptr, std::vector<float>* ch2 = nullptr);

    /** One window of what an object's pairs hear (its pair channel, else its channel average)
        through the window read cache. */
    bool readWin (const Source& object, SourceReader& reader, juce::int64 position, int n, std::vector<float>& out);

    /** The mean square of one window of readWin, each window read for it once (later answers
        come from windowLevels); false when it cannot be read. Any thread with tlsCancel set. */
    bool windowLevel (const Source& object, SourceReader& reader, juce::int64 position, int n, double& level);

    /** readWin's core for any reader; `valid` is the reader's validity. `channel` 1 or 2 reads
        that channel of a file of two or more, anything else the channel average; `key` is the
        hash of what is read (pairHashOf). */
    bool readWinFrom (juce::uint64 key, juce::AudioFormatReader& reader, bool valid, juce::int64 position, int n,
                      std::vector<float>& out, int channel = 0);

    /** Loads one object: content hash, waveform and (two or more channels) the
        relation of its first two channels. */
    bool loadObject (ARAAudioSource* source, juce::int64 start, juce::int64 length, double sampleRate, RobustResult& lr,
                     bool& stereo, juce::uint64& hash, std::shared_ptr<const SpecAccum>& lrSpectrum,
                     std::vector<std::pair<double, double>>* lrPoints = nullptr, std::vector<float>* peakEnvelope = nullptr,
                     std::vector<float>* rmsEnvelope = nullptr, const araLive::HeardMask* mask = nullptr,
                     juce::int64 maskPosition = 0, juce::uint64 generation = SourceReaders::kAnyGeneration);

    /** loadObject's steps after the reader is made and found valid; N is the source's sample count. */
    bool loadFromReader (juce::AudioFormatReader& reader, juce::int64 sourceSamples, juce::int64 start, juce::int64 length,
                         double sampleRate, RobustResult& lr, bool& stereo, juce::uint64& hash,
                         std::shared_ptr<const SpecAccum>& lrSpectrum, std::vector<std::pair<double, double>>* lrPoints,
                         std::vector<float>* peakEnvelope, std::vector<float>* rmsEnvelope,
                         const araLive::HeardMask* mask, juce::int64 maskPosition);

    /** Waveform columns of an object: largest absolute sample (-1 none), sum of squares, count. */
    struct EnvColumn
    {
        float peak = -1.0f;
        double sumSquares = 0.0;
        int count = 0;
    };

    /** Turns 256 waveform columns into a peak and (optionally) an RMS curve. */
    static void finishEnv (const std::vector<EnvColumn>& columns, std::vector<float>& peak, std::vector<float>* rms);

    //==============================================================================
    // Pair measurement and caches

    /** The pair's entry from the caches, or measured now (not with the cache-only flag). */
    CacheEntry analyseEntry (const Source& a, const Source& b);
    /** Makes sure the pair is measured and cached. */
    void analyseBoth (const Source& a, const Source& b);
    /** Logs the failure being handled (call it inside a catch block) of a pair measured on a
        worker thread, which then stays unmeasured: "   pair EXCEPTION '" a "' @" s " / '" b
        "' @" s ": " message. Any thread. */
    static void logPairFailure (const Source& a, const Source& b) noexcept;

    /** A cached result for the pair, mirrored when found reversed; never measures or stores. */
    bool cachedEntry (const Source& a, const Source& b, CacheEntry& out);
    /** Only the relation of cachedEntry, without copying the entry's window results. Any thread. */
    bool cachedResult (const Source& a, const Source& b, RobustResult& out);
    /** Takes the pair from the stash into the full cache. */
    bool takeStashed (const Source& a, const Source& b, CacheEntry& out);
    /** Logs a measured pair and stores it; returns the stored entry. */
    CacheEntry storeEntry (const Source& a, const Source& b, const ObjPairResult& r, bool heard, int heardCount);
    /** Stores the mirror of (a, b)'s entry under (b, a) when that key is free. */
    void storeMirroredLocked (const Source& a, const Source& b, const CacheEntry& entry, bool heard);
    /** Stores a coarse estimate, replacing any. */
    void storeCoarse (const Source& a, const Source& b, const ObjPairResult& r);
    /** Files the cached results of the object a cut piece came from under the
        piece's keys in the full, coarse and heard caches; returns the insertions. */
    int aliasCutPieceLocked (const Source& piece);

    /** The track's analysed objects by start, then source ID. */
    std::vector<const Source*> objectsOf (ARARegionSequence* track) const;
    /** The results with frames of every pair of A x B. */
    std::vector<RobustResult> objectPairs (const std::vector<const Source*>& A, const std::vector<const Source*>& B);
    /** Cached results of other pairs of the same two files placed the same way. */
    std::vector<FilePairResult> filePairResults (const Source& a, const Source& b);

    /** True when the active heard mask governs the pair; out then holds its windows. */
    bool maskedPairWindows (const Source& a, const Source& b, WindowList& out) const;
    /** A track's analysis windows under the active heard mask. */
    WindowList maskedWindows (ARARegionSequence* track, WindowList windows, juce::int64 from, juce::int64 to,
                              double sampleRate) const;
    /** Distinct dense 5 s heard windows of the mask inside the spans. */
    static int denseCount (const std::vector<std::pair<juce::int64, juce::int64>>& spans, double sampleRate,
                           const araLive::HeardMask& mask);

    /** Measures a pair over windows through window readers of the two objects; with `choose`,
        over the longTakeWindows of them that both objects fill most (strongestWindows). */
    ObjPairResult measurePair (const Source& a, const Source& b, const WindowList& windows, bool fallback,
                               bool choose = false);

    //==============================================================================
    // Render parameters (any thread; never blocks)

    /** What the renderer applies to a region; false when the caller must keep
        what it had (the state lock is busy, the region or its track unknown, or
        retiredHandles full). Handles that leave `out` go to retiredHandles.
        Any thread, the audio thread included: never waits, allocates or frees. */
    bool getRenderParams (ARAPlaybackRegion* region, RenderParams& out) const;
    /** The hand trim that applies to one object, clamped. */
    double trimOfLocked (bool objectTrimApplies, const TrackState& track, float objectTrim) const;
    /** Rebuilds the published copy from the current state and leaves it inactive. */
    void publishLocked();

    //==============================================================================
    // Window snapshot (message thread; never blocks)

    /** Status and every track's state in window order, or the last snapshot while busy;
        `fresh`, when given, tells which of the two it was. */
    bool snapshot (Status& status, std::vector<TrackEntry>& tracksOut, bool* fresh = nullptr) const;
    /** Window order of tracks: by index, then by name in natural order, case-insensitive. */
    static bool trackLess (const TrackEntry& a, const TrackEntry& b);
    /** Packs a delay curve into at most 4097 points for an object row. */
    static void packCurve (const DelayCurve* curve, double timeScale, double delayOffset, std::vector<float>& times,
                           std::vector<float>& delays);

    //==============================================================================
    // Results log

    /** Writes the results of every track and row to the log under a title. */
    void logResultsLocked (const juce::String& title) const;

    //==============================================================================
    // Operations of other parts of the engine, called from here

    /** Brings objects and tracks up to date with the document: keeps what it
        does not meet unless confirmEmpty, parks objects no renderer holds,
        requests an analysis or a regroup; forceLog writes the report anyway. */
    void documentChanged (ARADocument& document, bool forceLog, bool confirmEmpty);
    /** Drops every object of an audio source and the listening sessions' pairs of them; once it
        returns no reader of the source is given out, so the sessions and jobs that hold copies of
        its objects are detached from it (also from a source the host makes later at its address).
        Message thread. */
    void forget (ARAAudioSource* source);
    /** Drops a track and its objects. */
    void forgetTrack (ARARegionSequence* track);
    /** Drops one object. */
    void forgetRegion (ARAPlaybackRegion* region);
    /** Keeps trackOrder and pairMatrix to the tracks still known; regroups when one went. */
    void pruneLocked();
    /** The full analysis pass. */
    void fullAnalysis();
    /** A pass over heard or attack windows. */
    void maskPass (const MaskJob& job);
    /** The deferred regroup of the engine thread. */
    void regroupPass();
    /** Recomputes every track's alignment and rows from the pairs and settings. */
    void regroupLocked();
    /** The channel a two-channel object's pairs hear (Source::pairChannel): the track's
        reference channel when its user chose one (`lrReference` 1 or 2), else the one that
        hears the file's sources first by the load's left/right lag (the right when it comes
        earlier), the left for a Mid/Side file and whenever that lag is not sure; 0 for other
        channel counts. Any thread. */
    static int pairChannelFor (const Source& object, int lrReference) noexcept;
    /** Sets every object's pairChannel from its track's settings; true when one changed. stateLock held. */
    bool refreshPairChannelsLocked();
    /** Rebuilds trackOrder and pairMatrix from the cached pairs (with coarseOnly from the
        coarse estimates alone). Engine or message thread, stateLock held. */
    void rebuildPairMatrixLocked (bool coarseOnly);
    /** Rebuilds trackOrder and pairMatrix from the cached pairs (with coarseOnly from the
        coarse estimates alone), regroups and publishes. Engine thread. */
    void applyCurrentPairsLocked (bool coarseOnly);
    /** The refit after hand trims: low-end check, spectral pass, spectral low-end check. */
    void refitSequence();
    /** Copies an object's spectral state into a window row. stateLock held. */
    void fillSpecInfo (const Source& object, ObjectInfo& row) const;
    /** Refreshes the spectral fields of every row of every track. stateLock held. */
    void updateSpecInfoLocked();
    /** Measures `target` against `reference` with the target read d samples later and
        multiplied by `polarity`, over up to twelve 5 s windows of their overlap; both curves
        get the fitted curve and `measureOut` (when given) the measure. False, outputs left
        alone, when audio is unreadable or the pass is cancelled. Engine thread, no lock. */
    bool measurePhase (const Source& target, const Source& reference, double d, int polarity, PhaseCurve& curve,
                       PhaseCurve& curve2, std::shared_ptr<const PhaseMeasure>* measureOut = nullptr) const;

    /** The low-end polarity check's verdict on a track, valid for the state `configHash` names. */
    struct LowGuard
    {
        juce::uint64 configHash = 0;
        /** Written only by the regroup. */
        juce::uint64 loggedHash = 0;
        bool undoFlip = false;
        double lowDb = 0.0, highDb = 0.0;
    };
    /** The spectral low-end check's verdict on a track's filter. */
    struct SpecLowGuard
    {
        juce::uint64 configHash = 0;
        bool limit400 = false, noFilter = false;
        double lowDb = 0.0, highDb = 0.0;
    };
    /** Verdicts of the two low-end checks per track. stateLock. */
    std::map<ARARegionSequence*, LowGuard> lowGuards;
    std::map<ARARegionSequence*, SpecLowGuard> specLowGuards;

    //==============================================================================
    // User operations: settings and colours with undo (UserSettings.cpp, Undo.cpp), hand
    // trims (HandTrims.cpp), hand links and reset (HandLinks.cpp), recalculation and stop
    // (Recalculation.cpp). Message thread unless said.

    /** Stores one track's edited settings: an undo step (also for an equal record), the
        normalised record without the caller's colour and group name, a "user: " line per
        logged change, and for a grouping change an instant regroup with regroupRequested
        set. Triggers the update and wakes the engine thread; an unknown track is ignored. */
    void setSettings (ARARegionSequence* track, TrackSettings settings);
    /** Records every track's settings as an undo step, or merges into the newest step
        within 400 ms of the last push; nothing while a step is replayed. stateLock held. */
    void pushUndoLocked();
    /** Every track's identity and settings, in key order. stateLock held. */
    UndoStep snapSettingsLocked() const;
    /** Replays the newest undo step (false) or redo step (true); false when that stack is empty. */
    bool undoRedo (bool redo);
    /** A track's colour (ARGB, 0 automatic), with an undo step when it changes. */
    void setColour (ARARegionSequence* track, juce::uint32 colour);
    /** Regroups from the cached pairs only (tlsCacheOnly set for the call) and publishes; a
        failure is logged and swallowed, and tlsCacheOnly is back as it was on every path.
        stateLock held. */
    void instantRegroupLocked();
    /** Stands in for regroupLocked in the instant and the deferred regroups while set (tests);
        set only while no operation runs. */
    std::function<void()> regroupSeam;

    /** A hand trim of the whole track, clamped to its limit; an equal value does nothing.
        Message thread, or the engine thread for pending trims. */
    void setTrimNow (ARARegionSequence* track, float trim);
    /** A hand trim of one object (a playback region) of the track, clamped to the track's
        limit; splits the object out of a glued row. Message or engine thread. */
    void setObjectTrimNow (ARARegionSequence* track, const void* object, float trim);
    /** The window's way in for a trim (null object: the whole track): applied at once when
        stateLock is free, else left in the pending map (last value wins) and the engine
        thread woken. Never waits for stateLock. Message thread. */
    void offerTrim (ARARegionSequence* track, const void* object, float trim);
    /** Applies the trims that waited for stateLock: tracks first, then objects, each in key
        order. Never holds pendingTrimLock and stateLock together. Engine thread. */
    void applyPendingTrims();
    /** A full analysis's stop check: the waiting trims are applied, then true when the
        pass must stop. Engine thread. */
    bool passStopCheck();
    /** Copies the trims that apply into the track's rows. stateLock held. */
    void refreshRowTrimsLocked (ARARegionSequence* track);
    /** Schedules the spectral refit 120 ms ahead unless one is scheduled. stateLock held. */
    void scheduleRefitLocked();

    /** Links a track by hand to a partner track, named by the partner's first source ID, and
        regroups at once; no undo step. */
    void setAlignTo (ARARegionSequence* track, ARARegionSequence* partner);
    /** Clears every hand-made alignment choice of the listed tracks (and their colours when
        coloursToo) and their objects' trims, regroups at once, schedules a refit; no undo step. */
    void resetToAuto (const std::vector<ARARegionSequence*>& list, bool coloursToo);

    /** Marks a track's changed or suspicious objects for reading, drops its pairs into the
        stop stash and requests an analysis; false when the track is unknown. Message thread,
        or the engine thread for its re-measure list. */
    bool recalculateTrack (ARARegionSequence* track);
    /** The same for all tracks, every pair dropped; the objects marked for reading. */
    int recalculate();
    /** Every readable object read again, the object cache emptied, every pair dropped; the
        objects marked for reading. */
    int recalculateFull();
    /** Stops the running or queued analysis; a queued one is undone from the stop stash,
        the read marks and the result kinds. Queued mask passes and all listening stop. */
    void cancelAnalysis();
    /** Stops a running pass so that the new request starts at once. stateLock held. */
    void preemptLocked (const char* what);
    /** Puts the stashed pair results back where their keys were not measured again. Any
        thread without cacheLock; takes cacheLock. */
    void restoreCacheStash();
    /** Keeps the objects a stopped recalculation had marked as read. stateLock held. */
    void restoreRereadMarksLocked();
    /** Shows each track the result kind it showed before the recalculation. stateLock held. */
    void restoreRecalcKindsLocked();
    /** Takes the document back to a freshly inserted plug-in (FreshStart.cpp): every track's
        settings to a new track's, every hand trim, link, removal, pending restore and stored
        measurement dropped (the heard-window pairs kept), the groups gone at once, every
        object read again by the analysis of the thread's next turn; returns that object count.
        Message thread; takes stateLock, and cacheLock inside it. */
    int resetAsFreshInsert();


    /** Remembers each listed track's shown kind in recalcKinds, ends its listening and shows
        its ARA result; publishes. Takes stateLock. */
    void returnLiveToAraForRecalc (const std::set<ARARegionSequence*>& list);
    /** Ends a track's listening session (its heard coverage stays in heardMasks). stateLock held. */
    void stopLiveLocked (ARARegionSequence* track);

    //==============================================================================
    // Live listening (LiveSessions.cpp) and the passes over heard or attack windows
    // (MaskPass.cpp). Operations on the message thread unless said.

    /** The group reference a member listens against; null for a reference, an ungrouped or
        a removed track. stateLock held. */
    ARARegionSequence* liveRefOfLocked (ARARegionSequence* track) const;
    /** Opens (or resumes) the track's listening session; true when it listens afterwards. */
    bool startLive (ARARegionSequence* track);
    /** Ends the track's listening; its heard time is kept. */
    void stopLive (ARARegionSequence* track);
    /** Ends listening and queues the pass over the heard time, or keeps the previous result
        when too little was heard. */
    void finishLive (ARARegionSequence* track);
    /** Queues the comparison of the track's ARA delay with its attack timing; true when queued. */
    bool compareAttacks (ARARegionSequence* track);
    /** liveCount = the sessions that listen. stateLock held. */
    void recountLiveLocked();
    /** The listening side of a finished, stopped or refused mask pass: the session ends when
        the job says so and the track shows `text`. stateLock held; engine thread. */
    void finishMaskSession (const MaskJob& job, const juce::String& text);

    //==============================================================================
    // Members, in declaration order

    std::function<void (ARAAudioSource*)> changeCallback;
    std::function<bool (ARAPlaybackRegion*)> rendererPredicate;
    std::atomic<bool> restartRequested { false };
    /** Set and cleared under stateLock; the refinement reads it without the lock. */
    std::atomic<bool> fullRecalcPending { false };
    /** The pair matrix is to be rebuilt before the next regroup: a stereo track's pairs hear
        another channel, and the pairs of that channel may have been measured since. */
    bool pairMatrixStale = false;
    std::set<std::pair<ARARegionSequence*, ARARegionSequence*>> refinePairs;
    juce::int32 recalcStartMs = 0;
    std::atomic<juce::int32> recalcRereadCount { 0 };
    std::map<ARARegionSequence*, ResultKind> recalcKinds;
    std::atomic<juce::int32> changeCounter { 1 };
    mutable std::atomic<juce::int32> renderMissCounter { 0 };
    /** The lock-order bookkeeping of the six locks below. */
    LockOrder lockOrder;
    EngineLock pendingTrimLock { lockOrder, LockId::pendingTrim };
    std::map<ARARegionSequence*, float> pendingTrackTrims;
    std::map<std::pair<ARARegionSequence*, ARAPlaybackRegion*>, float> pendingObjectTrims;
    std::vector<SavedObjTrim> archivedObjectTrims;
    std::atomic<bool> testOutput { false };
    std::atomic<juce::int32> testCounter { 0 };
    /** What the playback renderers returned last: 1 their aligned render, 2 the host's signal (0 nothing yet). */
    std::atomic<juce::int32> rendererOutputState { 0 };
    std::atomic<bool> globalApplyOff { false };
    juce::SpinLock soloSpin;
    std::set<ARARegionSequence*> soloSet;
    std::atomic<bool> soloOn { false };
    /** The window's lit group and track solos, kept for the document's next window. Message thread. */
    std::set<int> keptSoloGroups;
    std::set<ARARegionSequence*> keptSoloTracks;
    std::map<const void*, TrackSettings> keyedSettings;
    /** The settings each track had before the user took it out of the window; the window's
        menu fills and empties it. Message thread. */
    std::map<ARARegionSequence*, TrackSettings> removedTracks;
    std::atomic<bool> analysing { false };
    std::atomic<juce::int32> passKind { 0 };
    std::atomic<double> passProgress { -1.0 };
    std::atomic<double> playPositionSeconds { -1.0 };
    std::vector<UndoStep> undoStack;
    std::vector<UndoStep> redoStack;
    double lastUndoPush = 0.0;
    bool applyingUndo = false;
    EngineLock snapshotCacheLock { lockOrder, LockId::snapshotCache };
    mutable SnapshotCache snapshotCache;
    bool walkRegroup = false;
    std::set<ARARegionSequence*> autoRecalcTracks;
    std::map<FileMemoKey, FileMemo> keptFileMemos;
    std::map<FileMemoKey, FileMemo> fileMemos;
    std::map<std::tuple<std::string, juce::int64, juce::int64>, std::pair<std::vector<float>, std::vector<float>>> envelopes;
    /** Filter and curve handles the audio thread let go of, freed off it. */
    mutable RetireQueue retiredHandles;
    std::map<ARAPlaybackRegion*, RenderParams> published;
    std::atomic<bool> publishedValid { false };
    EngineLock stateLock { lockOrder, LockId::state };
    EngineLock cacheLock { lockOrder, LockId::cache };
    juce::int32 analysisRetries = 0;
    std::atomic<juce::int32> audioGeneration { 0 };
    std::atomic<bool> emptyWalkPending { false };
    bool analysedOnce = false;
    std::set<ARAAudioSource*> changedSources;
    bool audioWaitTimeout = false;
    juce::int32 audioWaitStart = 0;
    std::map<ARAPlaybackRegion*, Source> objects;
    std::map<ARAPlaybackRegion*, Source> objectsSeen;
    std::map<ARARegionSequence*, TrackState> tracks;
    std::map<juce::String, TrackSettings> savedSettings;
    std::map<juce::String, araLive::FrozenBlob> savedLive;
    std::map<juce::String, SnapRec> savedSnaps;
    std::map<ARARegionSequence*, std::shared_ptr<LiveSess>> liveSessions;
    /** Heard time per track: mirrored by the live pump while a session listens, kept after it
        stops; a later session of the track resumes from it. */
    std::map<ARARegionSequence*, araLive::HeardMask> heardMasks;
    std::map<ARARegionSequence*, std::array<TrackHold, 3>> holds;
    std::vector<MaskJob> maskJobs;
    PairCache heardPairCache;
    std::atomic<bool> cancelFlag { false };
    std::atomic<juce::int32> stopRequestMs { 0 };
    std::array<PlayedSpan, 128> playedSpanRing {};
    std::atomic<juce::int32> ringWrite { 0 };
    std::atomic<juce::int32> ringRead { 0 };
    std::atomic<juce::int32> liveCount { 0 };
    std::atomic<juce::int64> lastPlayedPos { juce::int64 (1) << 62 };
    std::map<std::tuple<std::string, juce::int64, juce::int64>, CacheObj> objectCache;
    juce::int32 knownAudioCount = 0;
    std::vector<ARARegionSequence*> trackOrder;
    std::vector<RobustResult> pairMatrix;
    FullPairCache fullPairCache;
    FullPairCache pairStash;
    std::map<juce::uint64, std::shared_ptr<const PhaseMeasure>> measureCache;
    std::map<juce::uint64, double> measureNudge;
    FullPairCache stopStash;
    std::set<ARAPlaybackRegion*> rereadMarks;
    std::vector<ARARegionSequence*> remeasureList;
    std::set<ARARegionSequence*> remeasureQueued;
    bool cancelled = false;
    std::atomic<bool> passRunning { false };
    bool analysisRequested = false;
    bool regroupRequested = false;
    /** One shot: the next regroup may measure pairs it has not measured yet. stateLock. */
    bool regroupMayMeasure = false;
    bool audioChangedAfterAnalysis = false;
    bool documentGrown = false;
    bool updateRequested = false;
    juce::int32 firstAnalysisTime = 0;
    juce::int32 lastChangeTime = 0;
    juce::String statusText;
    juce::int32 refitDeadline = 0;
    std::atomic<double> overallProgress { 0.0 };
    std::atomic<bool> progressShown { false };
    WindowReadCache windowReadCache;
    /** Mean squares of windows read for windowLevel, keyed as the window read cache (under
        windowCacheLock); a few bytes per window, for as long as the engine lives. */
    std::map<WindowReadCache::Key, double> windowLevels;
    EngineLock windowCacheLock { lockOrder, LockId::windowCache };
    /** Every reader of the document's audio sources is made here (see SourceReaders). */
    SourceReaders sourceReaders;
    PairCache coarsePairCache;
    EngineLock progressLock { lockOrder, LockId::progress };
    /** The snapshot raises each record's shownMax, so it is mutable. */
    mutable std::map<ARARegionSequence*, TrackProg> trackProgress;

    // Working state of the loop and the passes.

    /** A measurement of the full cache had a read failure; the full analysis retries. */
    std::atomic<bool> pairReadFailed { false };
    /** The active heard mask: the track of the running mask pass (null none) and its mask. */
    ARARegionSequence* maskPassTrack = nullptr;
    araLive::HeardMask maskPassHeard;
    /** Tracks returned to ARA by a recalculation while a mask pass runs on them. */
    std::set<ARARegionSequence*> returnedToAra;
    /** Overall value at which the stages of the current pass start. */
    double stageBase = 0.0;
    /** The current stage's span of the bar (progressLock). */
    double stageLo = 0.0, stageHi = 0.0;
    /** The per-track bars come from the pair prefill. */
    bool pairRefineMode = false;
    /** The track being loaded and analysed, and the pair being measured (progressLock). */
    ARARegionSequence* loadingTrack = nullptr;
    std::pair<ARARegionSequence*, ARARegionSequence*> comparingTracks { nullptr, nullptr };
    /** Objects waiting to be analysed in the running pass. */
    std::set<ARAPlaybackRegion*> waitingObjects;
    /** The last regroup pass was limited to pairs already measured. */
    bool lastRegroupLimited = false;

    //==============================================================================
    // Engine thread turns (EngineLoop.cpp) and progress stages (Progress.cpp)

    /** The settle delay for a host: 1000 ms for Samplitude, 5000 ms for every other. Any thread. */
    static juce::uint32 settleMsFor (bool samplitude) noexcept;
    /** This process's settle delay, decided from the host type the first time it is asked for
        and kept for the life of the process. Any thread. */
    static juce::uint32 settleMs();

    /** One turn of the loop after its wait: pending trims, then the passes that are due, in
        order, each failure contained. Engine thread; a test may run turns on its own thread
        while the engine thread is not running. */
    void runTurn();
    /** Turns the engine thread has finished. Any thread. */
    juce::int32 turnsDone() const noexcept { return turnCount.load(); }

    /** The full analysis; a failure is logged, passRunning cleared, the waiting objects
        dropped and the current state published. Engine thread. */
    void fullAnalysisContained();
    /** After a turn that ran a full analysis: closes the bar unless a newer analysis waits,
        and lowers `analysing` once the bar is down. Engine thread. */
    void endAnalysisTurn();
    /** Measures the pairs of the tracks on remeasureList again, unless a pass runs, is
        requested or is being stopped. Engine thread. */
    void remeasureListed();
    /** Runs the queued mask jobs in queue order while no full analysis runs or is requested. Engine thread. */
    void runMaskJobs();

    /** The low-end polarity check; true when the regroup must run again. Engine thread; takes stateLock itself. */
    bool lowEndPass();
    /** The spectral phase correction of every object against its reference, then a publish;
        without force it does nothing while a stop is asked or a full analysis runs. The second
        flag has no effect. Engine thread; takes stateLock itself. */
    void spectralPass (bool force, bool unused);
    /** The spectral low-end check; true when the spectral pass must run again. Engine thread; takes stateLock itself. */
    bool specLowPass();
    /** The object thumbnails the window still lacks. Engine thread. */
    void envPass();
    /** The live-listening hints of the running sessions. Engine thread. */
    void liveHintStep();
    /** Measures (or with measure false, counts) the pairs a regroup will consult that no cache
        holds; `what` names the reason in log lines. Engine thread; takes stateLock itself. */
    int prefillPairs (const char* what, bool measure);
    /** Measures, on the pair threads and without the lock, the object pairs that the next
        regroup's members will measure against their references and that no cache holds, in the
        orientation the regroup asks for, so that it finds them stored and gives what it would
        have measured itself. Returns the pairs measured. Engine thread; takes stateLock itself. */
    int fillReferencePairs (const char* what);
    /** Copies of the object pairs, (member's object, reference's object), the next regroup's
        members will measure against their references. Caller holds stateLock. */
    std::vector<std::pair<Source, Source>> referencePairsLocked();

    /** A reference pair with copies of the objects of its group's other members. */
    struct GroupedPair
    {
        Source member, reference;
        std::vector<Source> others;
    };
    /** referencePairsLocked, each pair with its group's other members. Caller holds stateLock. */
    std::vector<GroupedPair> referencePairsInGroupsLocked();

    /** Measures the own-source lag of each member against its reference again over the group's
        cells (GroupCells) where the stored pair was not yet, and stores it with the pair, on
        the pair threads and without the lock; `what` names the reason in the log line. The
        members that hear, on their own lag, the source the member's cells find against them
        (routes::kThroughTrack on the stored pairs) do not narrow its cells; those whose source
        the member's own lag may hold (routes::kThroughOther alone) narrow them where that is
        clearer (clearerOverGroup). A short take is read whole (cellWindows). Returns the pairs
        measured. Engine thread; takes stateLock itself. */
    int measureGroupCells (const char* what);

    /** The windows a full measurement of the pair reads (all of its overlap's, or the spread of
        the fullest on a long take), each object read through its reader. Any thread with
        tlsCancel set. */
    WindowList pairWindows (const Source& a, const Source& b, SourceReader* readerA, SourceReader* readerB);
    /** The windows the group's cells read of the pair: on a long take the pair's own; where the
        pair reads every window of its overlap, windows that leave none of it unread (windowsCovering),
        so that a fill between two windows counts. Any thread with tlsCancel set. */
    WindowList cellWindows (const Source& a, const Source& b, SourceReader* readerA, SourceReader* readerB);
    /** At most longTakeWindows of the pair's `windows`: spreadWindows over the fullest for both
        objects. Any thread with tlsCancel set. */
    WindowList spreadOver (const WindowList& windows, const Source& a, const Source& b, SourceReader* readerA,
                           SourceReader* readerB);

    /** The stored relation of the pair (b relative to a) that has frames: its full measurement
        (cachedResult) where `full`, else the all-pairs pass's coarse one. Any thread; takes
        cacheLock. */
    bool storedResult (const Source& a, const Source& b, RobustResult& out, bool full = true);

    /** Puts the own-source lag of a's side of the stored pair (a, b), and the mirrored one in the
        entry of (b, a), into every full entry stored for it; false when none is. Any thread;
        takes cacheLock. */
    bool storeOwnSourceOfA (const Source& a, const Source& b, const OwnSourceLag& own);

    /** Stand-ins for the passes a turn calls, so that tests can drive the loop; an empty member
        calls the engine's own pass. Set only while no turn runs. */
    struct PassSeam
    {
        std::function<void()> fullAnalysis, regroupPass, envPass, liveHintStep;
        std::function<bool()> lowEndPass, specLowPass;
        std::function<void (bool, bool)> spectralPass;
        std::function<void (const MaskJob&)> maskPass;
        std::function<void (ARARegionSequence*)> recalculateTrack;
        std::function<int (const char*)> fillReferencePairs;
    };
    PassSeam passSeam;

    /** Starts a progress stage spanning a..b of what is left of the bar above stageBase, with
        each track's weight in it (weights of 0 or less take no part). Engine thread. */
    void beginStage (double a, double b, const std::map<ARARegionSequence*, double>& weights);
    /** Counts work done for a track and raises the overall bar. Any thread; takes progressLock
        and must not hold it. */
    void stageTick (ARARegionSequence* track, double amount);
    /** Raises overallProgress to x by compare-and-swap; a lower x leaves it. Any thread. */
    void raiseOverallProgress (double x) noexcept;
    /** Puts the bar of a full analysis up: a bar still up goes on from where it stands, else it
        starts at 0 with no records. Engine thread; takes progressLock. */
    void openAnalysisBar();
    /** Takes the bar down: overall raised to 1, records emptied, stage range 0..0. Any thread;
        takes only progressLock. */
    void closeAnalysisBar();
    /** Takes over the per-track bars for the pair prefill when no full analysis runs and its bar
        is down, and begins the prefill's one stage; true when taken. Engine thread. */
    bool openPrefillBars (const std::map<ARARegionSequence*, double>& weights);
    /** Gives the prefill's bars back: prefill mode and the compared pair cleared, overall raised to 1. Engine thread. */
    void closePrefillBars();

    /** Counts finished turns; see turnsDone. */
    std::atomic<juce::int32> turnCount { 0 };

    //==============================================================================
    // The full analysis and what it keeps: the pass itself (FullAnalysis.cpp, ObjectLoading.cpp,
    // CoarsePass.cpp, Refinement.cpp), the state around a pass (PassState.cpp), stored result
    // kinds (StoredKinds.cpp), thumbnails (Thumbnails.cpp), live spans (HeardMask.cpp), the pair
    // matrix and the pairs chosen for refinement (grouping/PairMatrix.cpp, grouping/RefinePairs.cpp).

    /** Every track and object as it was before a pass, and the pair matrix with its order. */
    struct PreState
    {
        std::map<ARARegionSequence*, TrackState> tracks;
        std::map<ARAPlaybackRegion*, Source> objects;
        std::vector<ARARegionSequence*> trackOrder;
        std::vector<RobustResult> pairMatrix;
    };

    /** Copies of the tracks, objects, track order and pair matrix. Engine thread. */
    PreState capturePreLocked() const;
    /** Puts every track that still exists back to the copy, keeping the user's settings; the
        order and matrix only when the set of tracks is the one captured. A reason is logged. */
    void restorePreLocked (const PreState& pre, const char* reason);

    /** The track's shown result as a stored one (empty without a track state). */
    TrackHold captureHoldLocked (ARARegionSequence* track) const;
    /** Puts a stored result back into the track's state, objects and rows, keeping what the
        user and the grouping own; `text` (may be null) names the switch in the log. */
    void restoreHoldLocked (ARARegionSequence* track, const TrackHold& hold, const char* text, bool anyContent);
    /** Shows the stored result of `kind` (0 ARA, 1 live, 2 ARA with attacks); force shows ARA
        without a stored one. True when the kind is shown afterwards. Any thread holding stateLock. */
    bool switchResultLocked (ARARegionSequence* track, int kind, bool force);

    /** The track pairs that get a full measurement, each (lower handle, higher handle). */
    std::set<std::pair<ARARegionSequence*, ARARegionSequence*>> refineTrackPairsLocked() const;
    /** The window's link of two tracks: the pair is measured if not cached and the groups are
        derived again on the engine thread. Message thread. */
    void ensurePairAndRegroup (ARARegionSequence* a, ARARegionSequence* b);

    /** The (start, end) spans over which a live session on `track` listens: its stereo objects
        (insideFile) or its overlaps with the partner's objects. */
    std::vector<std::pair<juce::int64, juce::int64>> liveSpansLocked (ARARegionSequence* track, ARARegionSequence* partner,
                                                                      bool insideFile) const;

    /** At the end of a standing analysis: the live results saved with the project go to their
        tracks and the passes over saved heard time are queued. Engine thread. */
    void applySavedLiveLocked();
    /** At the end of a standing analysis: one grouped track that has nothing to draw is
        recalculated, each track at most once. Engine thread. */
    void autoRecalculateOnceLocked();

    /** An older project's saved live result put on a track: its delay, polarity and curve with
        the filter built from it (null or empty: none). stateLock held. */
    void applyLiveToTrackLocked (ARARegionSequence* track, const RobustResult& result, const PhaseCurve& curve,
                                 std::shared_ptr<const PhaseFir> filter);
    /** The same for the relation inside the track's stereo files; channel 2 makes the right
        channel the reference, any other value the left. stateLock held. */
    void applyLiveLRToTrackLocked (ARARegionSequence* track, const RobustResult& result, const PhaseCurve& curve,
                                   std::shared_ptr<const PhaseFir> filter, int channel);
    /** Queues the passes that measure the project's saved live and attack results again from
        their heard time. stateLock held. */
    void queueSavedSnapsLocked();

    //==============================================================================
    // The document archive's view of the engine (EngineArchive.cpp, ArchivePayloads.cpp).
    // Message thread (the host's store and restore); each takes the locks it names.

    /** The settings of the track that plays `source`'s first object in map order (a
        track the engine knows), or the defaults. Takes stateLock. */
    TrackSettings settingsForSource (ARAAudioSource* source) const;
    /** Calls the visitor with each stored-result record, in byte-wise order of the
        persistent IDs, under stateLock. */
    void visitSnapArchive (const std::function<void (const juce::String&, const SnapRec&)>& visitor) const;
    /** Calls the visitor with each object hand trim of objects, then objectsSeen, under stateLock. */
    void visitObjTrims (const std::function<void (const SavedObjTrim&)>& visitor) const;
    /** Calls the visitor with (persistent ID, band, partner) of each object whose track has a
        band or a hand link, under stateLock. */
    void visitLinkArchive (const std::function<void (const juce::String&, int, const juce::String&)>& visitor) const;
    /** The thumbnail payload of the whole memo, at most `maxBytes` long. Takes stateLock. */
    std::vector<juce::uint8> exportEnv (size_t maxBytes) const;
    /** Parses a thumbnail payload into the memo; logs the entries read. Takes stateLock. */
    void importEnv (const juce::uint8* bytes, size_t length);
    /** The spectral-measurement payload of the objects' measurements, at most `maxBytes`
        long; `records` gets their number. Takes stateLock, then cacheLock. */
    std::vector<juce::uint8> exportMeas (size_t maxBytes, int& records) const;
    /** Parses a spectral-measurement payload into the caches; logs the records kept.
        Takes cacheLock per record. */
    void importMeas (const juce::uint8* bytes, size_t length);
    /** Holding-map setters of the restore; each takes stateLock. An ID without a
        savedSettings entry changes nothing in the first three. */
    void restoreColour (const juce::String& id, juce::uint32 colour);
    void restoreBand (const juce::String& id, int band, const juce::String& partner);
    void restoreGroupName (const juce::String& id, const juce::String& name);
    void restoreLive (const juce::String& id, const araLive::FrozenBlob& blob);
    void restoreSnap (const juce::String& id, const SnapRec& snap);
    void restoreObjTrims (std::vector<SavedObjTrim> trims);
    /** Gives each track the restored settings of its first object's source (map order) and
        drops the entry, so that an edit the user makes before the first regroup is not
        overwritten by the project's settings afterwards. The walk's step; stateLock held. */
    void applySavedSettingsLocked();

    /** Growths of the document (new audio or new objects) the document walk has counted. Any thread. */
    std::atomic<juce::int32> growthCount { 0 };
    /** growthCount as the running full analysis opened. Engine thread. */
    juce::int32 passGrowthCount = 0;

    /** The stage the running full analysis is in, for progress lines. */
    enum class PassStage : int
    {
        none = 0,
        reading,
        coarse,
        refining,
        closing
    };
    std::atomic<int> passStage { 0 };
    /** Test seam: called on the engine thread as the full analysis enters each stage. Set
        only while no pass runs. */
    std::function<void (PassStage)> onPassStage;

    /** Key of the per-object stores: (persistent ID, start in source, end in source). */
    using ObjectKey = std::tuple<std::string, juce::int64, juce::int64>;

    /** The shown result stands: the last pass ended with it, or the user stopped. */
    bool resultsFrozen = false;
    /** When a pass last ended at the user's stop, millisecond counter (0 none); the window
        reads it without the lock. */
    std::atomic<juce::int32> stopHonouredTime { 0 };
    /** Local time of the last standing analysis, "%d.%m.%Y %H:%M". */
    juce::String analysisStamp;
    /** The running pass started after an earlier analysis. */
    bool incrementalPass = false;
    /** The wait for an empty document's objects has been logged. */
    bool waitNoteLogged = false;
    /** Durations of the last pass's stages, seconds. */
    double readSeconds = 0.0, pairsSeconds = 0.0, dynamicSeconds = 0.0, spectralSeconds = 0.0;
    /** The last logged line about tracks without a trace of any relation. */
    mutable juce::String lastLonely;
    /** The groups the last regroup logged. */
    juce::String lastRegroupSummary;
    /** The count of the last "names:" line this engine's regroups logged, -1 none yet; each
        document's log says it once and again when it changes. stateLock. */
    int lastSplit = -1;
    /** Regroups run since the engine was made (under stateLock); tests and benchmarks read it. */
    int regroupsRun = 0;
    /** The regroup's per-track lines written in this analysis: each again only when it changes.
        Emptied when a full analysis opens. */
    LineMemo regroupLines;
    /** Thumbnail keys queued for a light read, and their unreadable reads. */
    std::set<ObjectKey> thumbnailTried;
    std::map<ObjectKey, juce::int32> thumbnailFailures;
    /** When the thumbnail step last passed its throttle. */
    juce::uint32 lastThumbnailPass = 0;
    /** Bytes of hop spectra the coarse pass keeps at once; windows beyond it are transformed
        again from their samples when a pair needs them. */
    size_t coarseHopBudget = size_t (256) << 20;
    /** The most hop-spectrum bytes the last coarse pass held. */
    std::atomic<size_t> coarseHopPeak { 0 };
    /** Windows that a full pair measurement and an object's left/right analysis work on when
        the overlap offers more (the hash and the thumbnail still read every window); 0 takes
        every window. Set before a pass; read by its threads. */
    int longTakeWindows = kLongTakeWindows;

private:
    std::atomic<bool> threadStarted { false };
    std::atomic<bool> shutDown { false };

    JUCE_DECLARE_NON_COPYABLE (AlignmentEngine)
};
} // namespace ksm
