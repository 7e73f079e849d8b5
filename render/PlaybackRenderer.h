#pragma once

#include "engine/AlignmentEngine.h"
#include "platform/ara/Roles.h"
#include "render/DocumentLock.h"
#include "render/FilterAhead.h"
#include "render/HeadCachedReader.h"
#include "render/HostSync.h"
#include "render/LogLine.h"
#include "render/OutputFade.h"
#include "render/PhaseConvolver.h"
#include "render/RendererLink.h"
#include "render/SnapshotCell.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <array>
#include <map>
#include <memory>
#include <optional>
#include <vector>

namespace ksm
{
/** The playback renderer of one plug-in instance: it plays the regions the
    host gives it from their audio sources with the engine's alignment (delay,
    polarity, phase filter), once it has shown that its reads match what the
    host plays, and otherwise the host's own signal. Reads go through a head
    cache and a read-ahead reader filled by the thread "kestrane read-ahead".

    Threads: the message thread creates, prepares, releases and destroys it
    and tells it of regions; the audio thread calls processBlock, which only
    ever tries locks and never allocates, frees or writes a file (its lines go
    through logAsync); the read-ahead thread fills the readers and the heads. */
class PlaybackRenderer : public ARAPlaybackRenderer
{
public:
    using RenderParams = AlignmentEngine::RenderParams;

    /** A renderer for `controller`; its link is the controller when it is the plug-in's own. Message thread. */
    explicit PlaybackRenderer (ARADocumentController* controller);
    /** Stops the read-ahead thread (up to 5 s), drops the readers and hands the regions back. Message thread. */
    ~PlaybackRenderer() override;

    /** Sizes the buffers, resets the proof and the level follow and builds the
        reader chains of regions that have none. Message thread. */
    void prepareToPlay (double sampleRate, int maximumSamplesPerBlock, int numChannels,
                        juce::AudioProcessor::ProcessingPrecision precision,
                        AlwaysNonRealtime alwaysNonRealtime = AlwaysNonRealtime::no) override;
    /** Drops the readers and the queued heads; slots and thread stay. Message thread. */
    void releaseResources() override;
    /** Renders the block in place, then ramps the solo gain; always true. Audio thread. */
    bool processBlock (juce::AudioBuffer<float>& buffer, juce::AudioProcessor::Realtime realtime,
                       const juce::AudioPlayHead::PositionInfo& positionInfo) noexcept override;

    /** The block without the solo ramp. Audio thread. */
    void processBlockInner (juce::AudioBuffer<float>& buffer, juce::AudioProcessor::Realtime realtime,
                            const juce::AudioPlayHead::PositionInfo& positionInfo) noexcept;

    /** Queues the region's head for the head fill unless it is held or queued. Message thread. */
    void queueHead (ARAPlaybackRegion* region);

    /** The samples of `source` changed (or its rate, channels or length), and the framework's
        readers of it died with them: its regions are played from a new reader chain from the next
        block on, with heads of their own; the old chain and its heads go once the audio thread
        has left them. Nothing for a source this renderer has no chain of. Message thread. */
    void sourceSamplesChanged (ARAAudioSource* source);

    /** The reader `source`'s regions are played from, as the message thread sees it; null when
        there is none. Message thread (the host not rendering), or tests. */
    juce::AudioFormatReader* playReaderOf (ARAAudioSource* source) const;
    /** How many sources have a reader chain. Message thread. */
    size_t chainCount() const;

protected:
    /** Reports the region to the controller, makes its slot and queues its head. Message thread. */
    void didAddPlaybackRegion (ARAPlaybackRegion* region) override;
    /** Reports the loss and drops the queued heads of the region's source. Message thread. */
    void willRemovePlaybackRegion (ARAPlaybackRegion* region) override;

public:

    /** The parameters of one output channel. */
    struct ChannelParams
    {
        double delay = 0.0;
        int polarity = 1;
        const PhaseFir* fir = nullptr;
        const DelayCurve* lrCurve = nullptr;
        double lrScale = -1.0;
        const DelayCurve* dynamicCurve = nullptr;
        double dynamicReference = 0.0;
    };
    /** What an output channel playing source channel `sourceChannel` gets of `p`. Any thread. */
    static ChannelParams channelParams (const RenderParams& p, int sourceChannel) noexcept;
    /** Same curves and filters (by identity) and same numbers and flags, leaving
        out the L/R mode and the removed flag. Any thread. */
    static bool sameParams (const RenderParams& a, const RenderParams& b) noexcept;

    /** n samples of one source channel from `start`, delayed by the channel's
        delay (fixed or along its curves) and times its polarity, into out;
        false when a read failed (out holds what was read). Audio thread. */
    bool renderSpan (juce::AudioFormatReader& reader, juce::int64 sourceLength, juce::int64 start, int n, double delay,
                     int polarity, int channel, float* out, const DelayCurve* dynamicCurve, double dynamicReference,
                     juce::int64 origin, const DelayCurve* lrCurve, double lrScale) noexcept;
    /** Source channel `channel` from position p on into dest[0 .. need): zeros
        outside the source, the direct reader's samples when the chain fails
        offline; false when a read failed. `early` marks audio read before it
        is due, which in real time never waits for the read-ahead and never
        falls back. `channel` below 64. Audio thread. */
    bool readSource (juce::AudioFormatReader& reader, juce::int64 sourceLength, juce::int64 p, int need, int channel,
                     float* dest, bool early = false) noexcept;
    /** renderSpan, then the phase filter when one is given and fits. With an
        `owner`, a fixed delay's filtered render is served from audio made
        ahead in that owner's lane (see FilterAhead). Audio thread. */
    bool renderChannel (juce::AudioFormatReader& reader, juce::int64 sourceLength, juce::int64 start, int n,
                        double delay, int polarity, int channel, float* out, const DelayCurve* dynamicCurve,
                        double dynamicReference, juce::int64 origin, const DelayCurve* lrCurve, double lrScale,
                        const PhaseFir* fir, const FilterAhead::Owner* owner = nullptr) noexcept;

    //==============================================================================
    /** One region's render state, kept for the renderer's life. */
    struct Slot
    {
        RenderParams params, oldParams, pendingParams;
        /** The engine's answer of this block. */
        RenderParams fresh;
        bool hasParams = false;
        bool pendingChange = false;
        /** Counts the changes of `params`: the filtered audio made ahead for older ones is void. */
        juce::uint32 epoch = 0;
        juce::int32 seenChange = 0;
        int fadeLeft = 0;
        int fadeLength = 0;
        juce::int64 primedStart = -1;
    };

    /** One source's readers: the reader its regions are played from (the head cache over the
        read-ahead over the framework's reader; without read-ahead the framework's reader) and
        the plain framework reader a failed offline read falls back to. Made on the message
        thread, replaced whole when the source's samples change, read by the audio thread. */
    struct SourceChain
    {
        std::unique_ptr<juce::AudioFormatReader> play;
        std::unique_ptr<juce::AudioFormatReader> direct;
        /** The framework's reader at the end of `play`: invalid for good once the samples change. */
        ARAAudioSourceReader* base = nullptr;
        /** Names the chain among every chain of the renderer: what was made from another is not served. */
        juce::uint32 serial = 0;

        HeadCachedReader* head() const noexcept { return dynamic_cast<HeadCachedReader*> (play.get()); }
    };
    using ChainCell = SnapshotCell<SourceChain>;

    /** A queued head read. */
    struct HeadJob
    {
        ARAAudioSource* audioSource = nullptr;
        std::shared_ptr<ARAAudioSourceReader> reader;
        juce::int64 start = 0;
        juce::int32 length = 0;
        /** The chain whose head it fills; a span read for a chain since replaced is dropped. */
        juce::uint32 chain = 0;
    };
    /** Takes the queued head reads of `source` out of headJobs, for the caller to let go
        outside `lock`. Message thread, under `lock`. */
    std::vector<HeadJob> takeHeadJobsOf (ARAAudioSource* source);

    /** Fills the heads on the read-ahead thread. */
    class HeadFill : public juce::TimeSliceClient
    {
    public:
        explicit HeadFill (PlaybackRenderer& r) noexcept : renderer (r) {}
        /** One job: 0 after it, 500 with nothing to do or after a caught exception. Read-ahead thread. */
        int useTimeSlice() override;

    private:
        PlaybackRenderer& renderer;
    };

    /** Frees the replaced reader chains once the audio thread has left them. */
    class ChainCollector : public juce::Timer
    {
    public:
        explicit ChainCollector (PlaybackRenderer& r) noexcept : renderer (r) {}
        /** Frees what it can; stops when nothing waits. Message thread. */
        void timerCallback() override;

    private:
        PlaybackRenderer& renderer;
    };

    /** The 2-second output-path counters. */
    struct PathCounters
    {
        int processed = 0, fading = 0, hostUnverified = 0, hostReadMiss = 0, bypass = 0;
        juce::int64 samples = 0;
        int reports = 0;
        double diffSquares = 0.0, inSquares = 0.0, sumDiffSquares = 0.0, sumInSquares = 0.0;
        int muted = 0, blockProofs = 0, primes = 0, realtimeCalls = 0, offlineCalls = 0, jumps = 0;
    };

    //==============================================================================
    // Members, in the order of their meaning.

    float outputGain = 1.0f;
    float gainTarget = 1.0f;
    double sampleRate = 48000.0;
    int maxBlockSize = 0;
    int numChannels = 2;
    bool useReadAhead = true;
    /** The reader chain of every source a region plays. The map changes only while the host does
        not render (prepare, release, teardown); a chain is replaced in its cell (under `lock`) and
        read by the audio thread through the cell, without a lock. */
    std::map<ARAAudioSource*, ChainCell> chains;
    /** The direct reader of the region being rendered (audio thread), else null. */
    juce::AudioFormatReader* directReader = nullptr;
    int directReads = 0, directReadFailures = 0;
    std::array<float, 8> followTarget {}, followGain {};
    std::array<bool, 8> followStarted {};
    OutputFade fade;
    int unprovenSamples = 0;
    std::array<bool, 8> followLogged {};
    juce::int64 eventEnd = -1;
    double wetEnergy = 0.0, dryEnergy = 0.0;
    double windowDbMax = -200.0, windowDbMin = 200.0;
    juce::int64 eventSamples = 0;
    /** What started the 300 ms window; "" none. */
    char eventText[160] {};
    int wetDryReports = 0, eventReadMisses = 0, eventHostBlocks = 0;
    double windowWet = 0.0, windowDry = 0.0;
    int windowCount = 0;
    juce::AudioBuffer<float> readScratch, renderBuffer, oldParamsBuffer, proofAhead, proofSpan, proofNow;
    HostSync sync;
    juce::int64 expectedPos = -1;
    juce::int64 primedPos = -1;
    int syncLogCount = 0;
    int hostBlocks = 0;
    float mixWeight = 0.0f;
    bool mixJump = true;
    PathCounters path;
    std::map<ARAPlaybackRegion*, Slot> slots;
    std::array<double, 2> inEnergy {}, outEnergy {};
    juce::int64 measuredSamples = 0;
    bool firstReportDone = false;
    bool wasPlaying = false;
    int firstReports = 0;
    juce::AudioBuffer<float> firScratch;
    bool passActive = false;
    bool lastPassThrough = false;
    bool passKnown = false;
    int switchRequest = 0;
    juce::AudioBuffer<float> hostInput;
    int firBlocks = 0, firSkipped = 0;
    /** Filtered renders served at least partly from audio made ahead. */
    int aheadServed = 0;
    bool lastTestFlag = false;
    int muteChannel = -1;
    std::array<double, 2> preMuteRms {};
    int readMisses = 0;
    int missFades = 0;
    int notRenderedReports = 0;
    bool hostSeen = false;
    juce::TimeSliceThread readAheadThread { "kestrane read-ahead" };
    HeadFill headFill { *this };
    /** Guards the chains' writer side and headJobs between the message and read-ahead threads
        (recursive, priority inheriting); the audio thread never takes it. Nothing is freed under it. */
    juce::CriticalSection lock;
    std::vector<HeadJob> headJobs;
    juce::uint32 lastChainSerial = 0;
    ChainCollector chainCollector { *this };
    juce::int64 startWindowEnd = -1;
    double startTime = 0.0;
    int startBlocks = 0, startHostBlocks = 0, startReadMisses = 0, startServedBase = 0, startReports = 0;
    bool startHeadInMemory = false;
    /** The source and chain of the object-start window (its head's served reads). */
    ARAAudioSource* startSource = nullptr;
    juce::uint32 startChain = 0;

    /** A switch to the render waits (read miss or busy lock): its lines are written once. */
    bool switchPostponed = false, postponeLogged = false;
    /** Reads that skipped the direct reader because the host renders in real time. */
    int directReadsSkipped = 0;
    /** The block being rendered is a real-time one (the direct reader is not used then). */
    bool blockRealtime = true;

private:
    /** The chain of a source, held while the audio thread reads it: a reader of its cell. Audio
        thread (and the renderer's other threads); never locks or allocates. */
    class ChainHold
    {
    public:
        ChainHold (const PlaybackRenderer& r, ARAAudioSource* source) noexcept;
        const SourceChain* get() const noexcept { return chain; }

    private:
        std::optional<ChainCell::Reader> reader;
        const SourceChain* chain = nullptr;
    };

    /** Per-block values shared by the steps of one block. */
    struct Block
    {
        juce::int64 position = 0;
        int n = 0, channels = 0;
        bool playing = false, realtime = true, copied = false, readLock = false, measuring = false;
        int missesAtStart = 0;
        int lo = 0, hi = 0; // proof range, offsets in the block; empty when lo >= hi
        bool rendered = false;
        int notRendered = 0;
        // How step 6 of the output counted the block.
        bool countedProcessed = false, countedFading = false, countedUnverified = false;

        bool readMiss (int misses) const noexcept { return misses > missesAtStart; }
    };

    /** Holds the meter of every track the regions play, and lets go of those no
        region plays any more (`leaving` is on its way out; with `allLeave`
        every region is). Message thread. */
    void holdMeters (const ARAPlaybackRegion* leaving, bool allLeave = false);
    void prepareSlots();
    /** Gives the region's source a chain when it has none, or one whose readers died. Message thread. */
    void buildReaders (ARAPlaybackRegion* region);
    /** A new chain of `source`; null when the engine refuses the source. Message thread. */
    std::unique_ptr<const SourceChain> makeChain (ARAAudioSource* source);
    /** The chains replaced while the audio thread may still read them, freed now if it has left. Message thread. */
    void collectChains();
    void writeChannelLines (ARAPlaybackRegion* region, int channels) const;
    void sizeBlockLists();

    void soloRamp (juce::AudioBuffer<float>& buffer) noexcept;
    void readExcludedFlags() noexcept;
    bool takePassDecision (Block& b, juce::AudioBuffer<float>& buffer) noexcept;
    void idleOutput (Block& b, juce::AudioBuffer<float>& buffer) noexcept;
    void stoppedPrime (juce::int64 position) noexcept;
    void renderRegion (size_t index, Block& b, juce::AudioBuffer<float>& buffer) noexcept;
    void stageParams (ARAPlaybackRegion* region, Slot& slot, Block& b) noexcept;
    void nextObjectPrime (ARAPlaybackRegion* region, Slot& slot, juce::int64 s, const Block& b) noexcept;
    void primeRead (juce::AudioFormatReader& reader, juce::int64 position) noexcept;
    void afterRegions (Block& b, juce::AudioBuffer<float>& buffer) noexcept;
    void followHostLevel (Block& b, juce::AudioBuffer<float>& buffer) noexcept;
    void proofDrivenMix (Block& b, juce::AudioBuffer<float>& buffer) noexcept;
    void outputMode (Block& b, juce::AudioBuffer<float>& buffer) noexcept;
    void copyHostInput (juce::AudioBuffer<float>& buffer, int n, int channels) noexcept;

    // Reports and test mode.
    void regionLines (ARAPlaybackRegion* region, const RenderParams& p, int hostChannels) noexcept;
    void changeLine (ARAPlaybackRegion* region, const RenderParams& p, juce::int32 change) noexcept;
    void notRenderedLine (ARAPlaybackRegion* region, bool noReader) noexcept;
    void setEventText (const char* t) noexcept;
    void openEventWindow (juce::int64 position) noexcept;
    void openObjectStart (ARAPlaybackRegion* region, juce::int64 s, const SourceChain& chain) noexcept;
    void eventWindowStep (const Block& b, const juce::AudioBuffer<float>& buffer) noexcept;
    void objectStartStep (const Block& b) noexcept;
    void testMode (const Block& b, juce::AudioBuffer<float>& buffer) noexcept;
    void testClear (int channels, juce::AudioBuffer<float>& buffer) noexcept;
    void summaryStep (const Block& b, const juce::AudioBuffer<float>& buffer) noexcept;
    void firstReportStep (const Block& b, const juce::AudioBuffer<float>& buffer, bool counted) noexcept;
    void metersStep (const juce::AudioBuffer<float>& buffer) noexcept;
    void setOutputState (int state) noexcept;
    void line (const LogLine& l) noexcept { l.post(); }

    bool assignParams (RenderParams& out, const RenderParams& in) noexcept;
    /** The filtered render of a fixed delay in the owner's lane: a whole transform's
        worth of outputs from `start` on when the lane does not hold them. Audio thread. */
    bool renderAhead (const FilterAhead::Owner& owner, juce::AudioFormatReader& reader, juce::int64 sourceLength,
                      juce::int64 start, int n, double delay, int polarity, int channel, float* out,
                      const PhaseFir& fir) noexcept;
    /** The kernel-and-filter convolution of n outputs from raw source read whole samples late. Audio thread. */
    void convolveWithKernel (const PhaseFir& fir, double fraction, float* raw, int polarity, float* out, int n) noexcept;
    /** The static kernel of a fraction, from the last few made. */
    const double* kernelFor (double fraction) noexcept;
    juce::int64 regionStart (const ARAPlaybackRegion* region) const noexcept;
    juce::int64 regionEnd (const ARAPlaybackRegion* region) const noexcept;
    int rounded (double seconds) const noexcept;

    RendererLink* link = nullptr;
    AlignmentEngine* engine = nullptr;
    PhaseConvolver convolver;
    FilterAhead ahead;
    LogLine text;
    /** Per block: one flag per region, the sources of the regions touched. */
    std::vector<unsigned char> excluded;
    std::vector<ARAAudioSource*> activeSources;
    size_t activeCount = 0;
    struct Kernel
    {
        double fraction = -1.0;
        double taps[64] {};
    };
    std::array<Kernel, 8> kernels {};
    int nextKernel = 0;
    /** The tracks whose meters this renderer holds, sorted. */
    std::vector<juce::int64> meterKeys;

    JUCE_DECLARE_NON_COPYABLE (PlaybackRenderer)
};
} // namespace ksm
