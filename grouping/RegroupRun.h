#pragma once

#include "engine/AlignmentEngine.h"
#include "grouping/LagCandidates.h"

#include <map>
#include <set>
#include <vector>

namespace ksm
{
/** One run of the regroup pass: the working copies it builds from the engine's
    pair matrix and settings, and its stages in the order they run. It writes
    every track's group, reference, delay and polarity, every object's applied
    delay, and one log line per decision. The stages live in files of their own
    by concept; this header is what they share.

    The caller holds the engine's stateLock for the whole run, on the message
    thread or the engine thread; with AlignmentEngine::tlsCacheOnly set no pair
    is measured. */
class RegroupRun
{
public:
    using Source = AlignmentEngine::Source;

    explicit RegroupRun (AlignmentEngine& engine);

    /** The whole pass. */
    void run();

    //==============================================================================
    // Operations every stage of a track's turn may use

    /** Gives the current track the delay D and polarity pol (0 counts as +1) found
        through `via` (-1 none), logs it with `reason` and hands it to every object
        that is not displaced. */
    void applyTrackDelay (double D, int pol, int via, const char* reason);
    /** The text of track i in path lines: its short name, with its first object's
        cleaned name when that says more. */
    juce::String trackDisplayName (int i) const;

    /** The track's name as a log line quotes it; empty without a state. */
    juce::String nameOf (int i) const;
    /** The state of track i, or null. */
    TrackState* stateOf (int i) const;
    /** The pair i -> j of the working matrix (j's lag relative to i). */
    RobustResult pair (int i, int j) const;
    /** The working matrix holds n * n entries. */
    bool wholeMatrix() const noexcept;
    /** The object as the pass may change it. */
    static Source& edit (const Source* object) noexcept { return const_cast<Source&> (*object); }

    //==============================================================================
    // Stages, in the order run() calls them

    /** R0: the file memo emptied, restored settings moved into their tracks, n taken. */
    void startPass();
    /** R1: working copies, Mid/Side undo, forced groups, screening, name classes. */
    void buildPairMatrix();
    /** R2: the join rules and the first grouping. */
    void groupByPairs();
    /** R3: a track that holds another group's reference files becomes its group's reference. */
    void promoteReferenceHolders();
    /** R4, once per pass: each group's maximum-similarity tree and every member's delay along it. */
    void buildTrees();

    /** Opens track i's turn; false when the track has no state. */
    bool beginTurn (int i);
    /** R4 in the turn: the measured basis of the track's delay and its acceptance. */
    void chooseBasis();
    /** R5: the nearest track of a solo track, per-turn resets, the partner hint, the tree delay. */
    void settleTurnFields();
    /** R6: files matched with the reference's, each object's own result. */
    void giveObjectResults();
    /** R7: pieces of one file pool their measurement and vote one delay. */
    void poolFiles();
    /** R8: the summed envelope rejects own delays far from it. */
    void checkEnvelope();
    /** R9: consensus, crowd and leave-one-out tests of the own delays. */
    void checkConsensus();
    /** R10: the track's summary from its own delays, then the majority of its objects. */
    void settleMajority();
    /** R11: the user's alignment band and hand link. */
    void applyHandLink();
    /** R12: a chain of accepted pairs through other members. */
    void followNeighbourPath();
    /** R13: a weak direct pair confirmed by a third track or by one confident band. */
    void crossCheckWeakPair();
    /** R14: moderate paths, the stereo partner, in-phase pairs, the best link; or leaving the group. */
    void tryFallbacks();
    /** The stages after the delays (dynamic delay, left/right, seams, low-end memo): they come later. */
    void laterStages();
    /** R22: the track's rows for the window. */
    void buildRows();
    /** R25: what stands after every turn. */
    void finishPass();

    //==============================================================================
    // Helpers of the stages

    /** The Mid/Side undo of a result whose track or reference has the detection overridden. */
    static void undoMidSide (RobustResult& r) noexcept;
    /** The working pair's result shared by the file stages: Mid/Side undone when either
        track asks, and turned into the track's delay against the reference. */
    RobustResult towardsReference (RobustResult combined) const;
    /** Track i holds objects and is not set alone: its pairs may join it to others. */
    bool joinable (int i) const;
    /** The members of track i's group (i included) in index order. */
    std::vector<int> membersOf (int i) const;
    /** Rebuilds ownDelays and ownPolarities from the objects that carry a delay of their own. */
    void collectOwnDelays();
    /** Logs a line that begins with "   track '" + the current track's name + "' ". */
    void logTrack (const juce::String& rest) const;
    /** A polarity as +1 or -1 (a stored 0 counts as +1). */
    static int signOf (int polarity) noexcept { return polarity < 0 ? -1 : 1; }
    /** Too little similarity and too blunt a peak to say anything. */
    static bool tooWeak (const RobustResult& r) noexcept { return r.similarity < 0.1 && r.sharpness < 5.0; }
    /** Same source with a clear peak. */
    static bool surePeak (const RobustResult& r) noexcept { return r.pairClass == pairClasses::kSameSource && ! r.weakPeak; }
    /** The lag the other way round; a zero stays +0, so that no log line shows "-0.000". */
    static double reversed (double lag) noexcept { return 0.0 - lag; }
    /** A band edge as the log writes it: whole hertz. */
    static juce::String wholeHz (double hz);

    //==============================================================================
    AlignmentEngine& engine;
    int n = 0;

    /** The working copy of the engine's pair matrix that every stage reads. */
    std::vector<RobustResult> pairMatrix;
    /** What the grouping joins by, and its copy before the join rules. */
    std::vector<PairResult> coarseMatrix, coarseSnapshot;
    /** Pairs that never join (both directions set). */
    std::vector<char> pairBlocked;
    std::vector<int> trackClass, forcedGroup, nameRank;
    std::vector<bool> manualRefFlags;
    std::set<ARARegionSequence*> tracksWithObjects;
    std::vector<TrackAlignment> alignments;

    std::vector<int> treeParent;
    std::vector<bool> treeOk;
    std::vector<double> treeDelay;
    std::vector<int> treePolarity;
    std::vector<std::vector<int>> treePaths;

    /** The current track's turn. */
    struct Turn
    {
        int i = -1;
        ARARegionSequence* seq = nullptr;
        TrackState* t = nullptr;
        /** The group reference's index, -1 none. */
        int ref = -1;
        /** The delay rests on the tree path through another member. */
        bool treeUsed = false;
        /** The file stages work file by file against the reference. */
        bool fileMode = false;
        /** The object delays disagree too widely for a weak pair: the track plays unshifted. */
        bool noShift = false;
        /** A third track confirms the basis; the reference sounds distant. */
        bool confirmed = false, reverberant = false;
        std::vector<const Source*> trackObjects, refObjects;
        std::vector<double> ownDelays;
        std::vector<int> ownPolarities;
        /** Per file of the track: the combined result of its matched file pair, and that file. */
        std::map<ARAAudioSource*, RobustResult> fileResult;
        std::map<ARAAudioSource*, ARAAudioSource*> filePartner;
    };
    Turn turn;

private:
    void runTurn();
};
} // namespace ksm
