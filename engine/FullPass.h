#pragma once

// One run of the engine's full analysis: the records it keeps while it runs
// and its stages. Private to the engine's sources.

#include "engine/AlignmentEngine.h"
#include "engine/TrackOrder.h"

#include <map>
#include <set>
#include <vector>

namespace ksm
{
/** The full analysis of the whole document: read what changed in parallel, estimate every new
    object pair coarsely and publish those groups, measure the chosen track pairs in full while
    the result follows pair by pair, then regroup, refit and settle. Every stage leaves early at
    a stop check that answers true, or when the engine thread is asked to exit. Engine thread;
    it takes stateLock only in short holds and never while audio is read or pairs are measured. */
class FullPass
{
public:
    using Source = AlignmentEngine::Source;
    using TrackPairs = std::set<std::pair<ARARegionSequence*, ARARegionSequence*>>;

    explicit FullPass (AlignmentEngine& engine) : e (engine) {}

    /** The whole pass; returns when it ends in any of its ways. */
    void run();

    /** Whether the coarse estimate `coarse` of an object pair takes the place of its full result
        `full` (`found` false: none is stored). A sure full result gives way only to a clearly
        better sure estimate; any other to an estimate with frames, unless the full result calls
        the pair unrelated or refuses a join the estimate would make (then only a sure estimate
        does). Any thread. */
    static bool coarseReplacesFull (bool found, const RobustResult& full, const RobustResult& coarse);

private:
    /** One object to read, with what the reading gives. */
    struct LoadJob
    {
        ARAAudioSource* source = nullptr;
        /** The source's generation in the object's record (see SourceReaders). */
        juce::uint64 generation = 0;
        juce::int64 sourceStart = 0, length = 0;
        double sampleRate = 48000.0;
        /** The host let the object's samples be read when the job was made. */
        bool accessible = false;
        /** The object's audioEpoch when the job was made. */
        juce::uint32 audioEpoch = 0;
        bool needsReading = false, succeeded = false;
        RobustResult lr;
        bool stereo = false;
        juce::uint64 hash = 0;
        std::shared_ptr<const SpecAccum> spectrum;
        std::vector<std::pair<double, double>> lrPoints;
        std::vector<float> peak, rms;
    };

    // FullAnalysis.cpp: the frame of the pass.
    bool waitForObjects();
    void open();
    void chooseObjects();
    /** Between units of work: pending trims, then a stop (restart or user stop) when asked. */
    bool stopCheck();
    /** The engine thread is asked to exit: the pass ends without restoring anything. */
    void interruptPass();
    /** Before a unit of work: an exit request interrupts the pass, then the stop check. True
        when the pass must end now. */
    bool leaveNow();
    bool exitAsked() const { return e.threadShouldExit(); }
    /** Shows the stage and tells the test seam. */
    void enter (AlignmentEngine::PassStage stage);

    // AnalysisEnd.cpp: the final regroup and refit, then the settling of the result.
    void closeStage();
    /** Settles the pass under one hold of stateLock: marks, stashes and requests, the publish
        and the dump, whether the result stands, the saved live results and the one automatic
        recalculation. */
    void settleLocked();

    // ObjectLoading.cpp
    bool readStage();
    void weighReading();
    void readInParallel (std::vector<LoadJob>& jobs, std::vector<std::atomic<juce::uint8>>& done,
                         std::vector<juce::uint8>& ticked);
    /** One job's read, on the thread that took it; loadObject's own failure is a failed read. */
    void readOne (LoadJob& job);
    /** The engine thread while the reading threads work: progress, and an exit turned into a stop. */
    void superviseReading (const std::vector<LoadJob>& jobs, const std::vector<std::atomic<juce::uint8>>& done,
                           std::vector<juce::uint8>& ticked);
    void mergeRead (ARAPlaybackRegion* region, LoadJob& job);
    void mergeFailure (ARAPlaybackRegion* region, const LoadJob& job);
    /** The host changed the object's audio after its job was made: the read is of other audio,
        and the object stays marked to be read by the next analysis. Engine thread, stateLock held. */
    bool changedSinceRead (const Source& o, const LoadJob& job) const;
    void takeOverFilePairs (Source& piece);

    // CoarsePass.cpp
    bool coarseStage();

    // Refinement.cpp
    bool refineStage();

    bool changed (const Source& o) const { return reanalyse.count (o.region) != 0; }
    /** The project's saved result, its audio read and found unchanged, is only verified: the
        pass measures no pair that the saved result did not measure. */
    bool verifyOnly() const { return savedResultApplied && reanalyse.empty(); }

    AlignmentEngine& e;
    AlignmentEngine::PreState pre;
    std::vector<ARAPlaybackRegion*> readList;
    std::set<ARAPlaybackRegion*> reanalyse;
    std::map<ARAPlaybackRegion*, double> readWeight;
    std::map<ARAPlaybackRegion*, ARARegionSequence*> regionTrack;
    std::map<ARAPlaybackRegion*, bool> twoChannel;
    double loadUnit = 1.0;
    int piecesKept = 0;
    bool notReadable = false;
    /** The project's saved result was applied at the start of this pass. */
    bool savedResultApplied = false;
    double readStart = 0.0, coarseStart = 0.0;
    /** The pass's own copies of the loaded objects of every track, the tracks in document
        order and each track's objects in object-map order. */
    InDocumentOrder<std::vector<Source>> byTrack;
};
} // namespace ksm
