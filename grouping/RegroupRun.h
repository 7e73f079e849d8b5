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
    /** The object pairs the members' turns will measure against their references, each
        as (member's object, reference's object): the pass's stages up to the trees, run
        without a log line and without changing the engine. The caller holds stateLock
        with tlsCacheOnly set. */
    std::vector<std::pair<const Source*, const Source*>> referencePairs();

    /** A reference pair of referencePairs and the objects of the other members of its group
        (neither the member's track nor the reference's). */
    struct GroupedPair
    {
        const Source* member = nullptr;
        const Source* reference = nullptr;
        std::vector<const Source*> others;
    };
    /** referencePairs, each with its group's other members. As referencePairs. */
    std::vector<GroupedPair> referencePairsInGroups();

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
    /** The reference of the group (the last member marked so), -1 none. */
    int referenceOf (int group) const noexcept;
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
    /** Within each group of three or more whose tracks hear several sources, the track that
        stands back from the rest ranks 1 where its name gives no rank; true when one did. */
    bool rankDistantListeners();
    /** Track i records the kit through two capsules in one file: each of its objects has two
        channels whose left/right relation was measured, and none is a Mid/Side pair. */
    bool capsulePairOf (int i) const;
    /** R3: a track that holds another group's reference files becomes its group's reference. */
    void promoteReferenceHolders();
    /** The groups and references of the joined pairs as this pass stands (forced groups,
        pinned references, name ranks). Regroup thread. */
    std::vector<TrackAlignment> groupedByPairs() const;
    /** After R1: which tracks hold nothing to align by (grouping/RegroupSignal.cpp); those
        grouped automatically are set apart before the grouping. */
    void findSignalless();
    /** After R3: no group's reference is a track without signal, and such a track alone is
        no reference either. */
    void keepSignallessFromReference();
    /** Each member's pair with its reference read on the member's own source where the
        pair's peak follows another source's path (grouping/OwnSource.h). */
    void followOwnSources();
    /** R4, once per pass: each group's maximum-similarity tree and every member's delay along it. */
    void buildTrees();
    /** R1 to R4 in their order: the groups, references and trees every turn reads. */
    void groupAndBuildTrees();

    /** Track i's delay follows its tree path through another member to `ref`. */
    bool followsTreePath (int i, int ref) const;
    /** Track i's turn works file by file against `ref`, given whether it follows its tree path. */
    bool worksByFile (int i, int ref, bool treeUsed) const;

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
    /** The stages after the delays, R15 to R23, in their order. */
    void laterStages();
    /** R15: each file's time-varying delay sliced onto its pieces (objects that take part only). */
    void followDynamicDelay();
    /** R16: every stereo object's left/right result from its load, and the track's consensus. */
    void restoreLeftRight();
    /** R17: one left/right delay per stereo file, voted over its pieces in the whole project. */
    void voteFileLeftRight();
    /** R18: each object's left/right decision against the track's value, its status and spread. */
    void decideLeftRight();
    /** R18 for one sure object that asks for it: its own time-varying left/right delay. */
    void followObjectLeftRight (Source& o);
    /** R19: each stereo file's time-varying left/right delay sliced onto its pieces. */
    void followDynamicLeftRight();
    /** R20: the left/right curves of back-to-back pieces of one file meet at their seams. */
    void joinLeftRightSeams();
    /** The track's left/right summary, reference channel, counts and spread. */
    void summariseLeftRight();
    /** R20: the delay curves of neighbouring pieces meet (seen only in the log). */
    void joinDelaySeams();
    /** R21: one delay per file (a file only cut since the analysis keeps its delay), the
        track's one delay, one left/right shift per stereo file, and no delay curves left. */
    void unifyFiles();
    /** R23: a polarity flip that the low-end check undid stays undone while its key holds. */
    void applyLowEndMemo();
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
    /** Logs a decision line of the current track's turn, unless the track's story in the
        previous regroup of this analysis held it already (AlignmentEngine::regroupLines). */
    void logLine (const juce::String& line) const { logFor (turn.seq, line); }
    /** The same for a line about track `subject` outside its turn. */
    void logFor (const ARARegionSequence* subject, const juce::String& line) const;
    /** logLine of a line that begins with "   track '" + the current track's name + "' ". */
    void logTrack (const juce::String& rest) const;
    /** Appends a packed curve (times in seconds) to another; a first knot within 1 ms of
        the last one replaces that knot's value instead of adding one. */
    static void mergeCurve (std::vector<float>& times, std::vector<float>& values, const std::vector<float>& otherTimes,
                            const std::vector<float>& otherValues);
    /** Two channels whose left/right relation was measured when the object was loaded. */
    static bool measuredStereo (const Source& o) noexcept { return o.channels == 2 && o.lrStereoByte != 0; }
    /** The object's left/right result is sure with a clear peak. */
    static bool sureLeftRight (const Source& o) noexcept { return surePeak (o.lr); }
    /** The track's objects in the engine's object order, excluded ones too. */
    std::vector<Source*> allObjectsOfTurn() const;
    /** The key of the file memo for the current track and file. */
    FileMemoKey fileMemoKey (const juce::String& sourceId) const;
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
    /** A planning run: the stages before the turns log nothing and leave the shared memory of
        logged lines alone. */
    bool quiet = false;

    /** The working copy of the engine's pair matrix that every stage reads. */
    std::vector<RobustResult> pairMatrix;
    /** What the grouping joins by, and its copy before the join rules. */
    std::vector<PairResult> coarseMatrix, coarseSnapshot;
    /** Pairs that never join (both directions set). */
    std::vector<char> pairBlocked;
    /** Entries the screening of R1 found doubtful: only a sure measurement joins them. */
    std::vector<char> pairDoubtful;
    std::vector<int> trackClass, forcedGroup, nameRank;
    std::vector<bool> manualRefFlags;
    std::set<ARARegionSequence*> tracksWithObjects;
    std::vector<TrackAlignment> alignments;
    /** Per track: what findSignalless found. */
    std::vector<NoSignal> signalless;

    /** Members whose own-source lag against their reference a triangle confirmed, with that
        lag (the member's against the reference), for the object pairs of their turn. */
    std::map<int, double> confirmedOwn;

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

        /** Sure left/right lags of the track's stereo objects, with their length as weight. */
        std::vector<std::pair<double, double>> lrSureList;
        /** The track's left/right value and whether enough of the sure weight agrees with it. */
        double lrTrack = 0.0;
        bool lrConsensus = false;
        /** Lags and polarity sum of the objects that end the decision sure. */
        std::vector<double> lrSureLags;
        int lrPolaritySum = 0;
        /** Stereo objects, those without a measurement, and those of no correlation. */
        int stereoObjects = 0, unmeasuredStereo = 0, unrelatedStereo = 0;
    };
    Turn turn;

private:
    void runTurn();
};
} // namespace ksm
