// The regroup pass's frame: the start of every pass, the stage order, and each
// track's turn from its start to its rows.
#include "grouping/RegroupRun.h"

#include "engine/ThreadScopes.h"

#include "base/Log.h"
#include "base/LogText.h"

namespace ksm
{
// Runs one full pass; the caller must hold stateLock. The channel refresh stands first in the
// condition so that it runs even when the matrix is already stale, and the rebuild must precede
// the pass that reads the pairs. A new RegroupRun is made for the pass, so none of its members
// carry over from the last one.
void AlignmentEngine::regroupLocked()
{
    jassert (stateLock.isHeldByCurrentThread());
    // The pairs of a stereo file that now hears another channel are other pairs.
    if (refreshPairChannelsLocked() || pairMatrixStale)
        rebuildPairMatrixLocked (false);
    ++regroupsRun;
    regroupLines.nextRound();
    RegroupRun (*this).run();
}

std::vector<std::pair<AlignmentEngine::Source, AlignmentEngine::Source>> AlignmentEngine::referencePairsLocked()
{
    jassert (stateLock.isHeldByCurrentThread());
    // Must be in place before the listing starts, because referencePairsInGroups asserts
    // cache-only mode.
    const CacheOnlyScope storedOnly;
    std::vector<std::pair<Source, Source>> out;
    // The run yields pointers to engine objects. Copying them here, under the lock, gives the
    // caller values that stay usable after the engine's objects change.
    for (const auto& [a, b] : RegroupRun (*this).referencePairs())
        out.emplace_back (*a, *b);
    return out;
}

std::vector<AlignmentEngine::GroupedPair> AlignmentEngine::referencePairsInGroupsLocked()
{
    jassert (stateLock.isHeldByCurrentThread());
    const CacheOnlyScope storedOnly;
    std::vector<GroupedPair> out;
    // The temporary run may be gone before the loop body executes, so its pairs must point at
    // engine objects and not into the run itself.
    for (const auto& p : RegroupRun (*this).referencePairsInGroups())
    {
        GroupedPair copy { *p.member, *p.reference, {} };
        for (const auto* o : p.others)
            copy.others.push_back (*o);
        out.push_back (std::move (copy));
    }
    return out;
}

RegroupRun::RegroupRun (AlignmentEngine& e) : engine (e) {}

// Grouping covers the whole project before the first turn, since a turn reads other tracks' groups
// and tree delays. The ascending order matters too: a hand link may use the summary of a partner
// whose turn came earlier. With no tracks the pass ends before finishPass, leaving the holds and
// the last summary alone.
void RegroupRun::run()
{
    startPass();
    if (n == 0)
        return;

    groupAndBuildTrees();
    for (int i = 0; i < n; ++i)
        if (beginTurn (i))
            runTurn();

    finishPass();
}

std::vector<std::pair<const RegroupRun::Source*, const RegroupRun::Source*>> RegroupRun::referencePairs()
{
    std::vector<std::pair<const Source*, const Source*>> out;
    for (const auto& p : referencePairsInGroups())
        out.emplace_back (p.member, p.reference);
    return out;
}

// Lists what would be compared without deciding anything: it groups the tracks as a pass does, but
// takes no turns and restores no settings. A member with three objects and a reference with two
// give six pairs, all with the same list of objects from the rest of the group.
std::vector<RegroupRun::GroupedPair> RegroupRun::referencePairsInGroups()
{
    jassert (AlignmentEngine::tlsCacheOnly);
    quiet = true;
    // startPass is not called here, so the track count has to be set before grouping.
    n = (int) engine.trackOrder.size();
    std::vector<GroupedPair> out;
    if (n == 0)
        return out;

    groupAndBuildTrees();
    for (int i = 0; i < n; ++i)
    {
        const auto& a = alignments[(size_t) i];
        const int ref = referenceOf (a.group);
        if (stateOf (i) == nullptr || ! worksByFile (i, ref, followsTreePath (i, ref)))
            continue;
        std::vector<const Source*> others;
        for (const int j : membersOf (i))
            if (j != i && j != ref && stateOf (j) != nullptr)
                for (const auto* o : engine.objectsOf (engine.trackOrder[(size_t) j]))
                    others.push_back (o);
        const auto refObjects = engine.objectsOf (engine.trackOrder[(size_t) ref]);
        for (const auto* o : engine.objectsOf (engine.trackOrder[(size_t) i]))
            for (const auto* r : refObjects)
                out.push_back ({ o, r, others });
    }
    return out;
}

// Shared by the pass and the pair listing so that both work on the same groups; moving a stage
// here changes both.
void RegroupRun::groupAndBuildTrees()
{
    buildPairMatrix();
    findSignalless();
    groupByPairs();
    promoteReferenceHolders();
    keepSignallessFromReference();
    followOwnSources();
    buildTrees();
}

void RegroupRun::startPass()
{
    engine.fileMemos.clear();
    n = (int) engine.trackOrder.size();

    // A restored track's settings wait for the first object of its file.
    for (const auto& [region, object] : engine.objects)
    {
        // Saved settings are keyed by file and used up by the first object whose track has a
        // state. Until then the entry waits for a later pass. This comes before the turns because
        // they read t.settings.
        const auto pending = engine.savedSettings.find (object.sourceId);
        if (pending == engine.savedSettings.end())
            continue;
        const auto state = engine.tracks.find (object.track);
        if (state == engine.tracks.end())
            continue;
        state->second.settings = pending->second;
        engine.savedSettings.erase (pending);
    }
}

// Clears the turn and the track's summary, and returns false for a track without a state, which
// then gets no turn. turn.ref keeps its default when the group has no reference, and later stages
// test it for a negative value.
bool RegroupRun::beginTurn (int i)
{
    turn = Turn {};
    turn.i = i;
    turn.seq = engine.trackOrder[(size_t) i];
    turn.t = stateOf (i);
    if (turn.t == nullptr)
        return false;

    auto& t = *turn.t;
    t.alignment = alignments[(size_t) i];
    // The list may be shorter than the track order; a track beyond its end counts as having a
    // signal.
    t.noSignal = (size_t) i < signalless.size() ? signalless[(size_t) i] : NoSignal::none;
    t.pair = RobustResult {};
    // The summary is decided afresh; nothing of the last pass's delay stays.
    t.delayApplied = false;
    t.delay = t.delayMin = t.delayMax = 0.0;
    t.polarity = 1;
    t.inPhase = false;

    if (const int ref = referenceOf (alignments[(size_t) i].group); ref >= 0)
        turn.ref = ref;
    return true;
}

void RegroupRun::runTurn()
{
    chooseBasis();
    settleTurnFields();
    giveObjectResults();
    poolFiles();
    checkEnvelope();
    checkConsensus();
    settleMajority();
    applyHandLink();

    // A track whose object delays found no majority keeps that verdict: the
    // fallbacks would only bring back the weak pair it rests on.
    const auto& t = *turn.t;
    // Holds the conditions that stay fixed for the three searches below. delayApplied is read
    // again before each one, so the first search that finds a delay ends the seeking.
    const bool seeking = t.alignment.grouped && ! t.alignment.isReference && turn.ref >= 0 && ! turn.noShift;
    if (seeking && ! t.delayApplied)
        followNeighbourPath();
    if (seeking && ! t.delayApplied)
        crossCheckWeakPair();
    if (seeking && ! t.delayApplied)
        tryFallbacks();

    laterStages();
    buildRows();
}

void RegroupRun::laterStages()
{
    followDynamicDelay();
    restoreLeftRight();
    voteFileLeftRight();
    decideLeftRight();
    followDynamicLeftRight();
    joinLeftRightSeams();
    summariseLeftRight();
    joinDelaySeams();
    unifyFiles();
    applyLowEndMemo();
}

void RegroupRun::finishPass()
{
    // A shown live or attack result survives the regroup; a shown kind without a
    // valid stored result (or one no hold slot can stand for) goes back to the analysis.
    for (auto& [seq, t] : engine.tracks)
    {
        const int kind = t.settings.resultKind;
        if (seq == engine.maskPassTrack || kind == 0)
            continue;
        const auto h = engine.holds.find (seq);
        // The range and the lookup are tested before the kind is used as an index. Restoring waits
        // until all turns are done, as a turn would write over the restored result.
        if (kind >= 1 && kind <= 2 && h != engine.holds.end() && h->second[(size_t) kind].valid)
            engine.restoreHoldLocked (seq, h->second[(size_t) kind], nullptr, false);
        else
        {
            t.settings.resultKind = 0;
            t.settings.storedResultOn = false;
        }
    }
    int listening = 0;
    for (const auto& [seq, session] : engine.liveSessions)
        if (session != nullptr && session->listenState.load() == 1)
            ++listening;
    engine.liveCount.store (listening);

    // One summary of what stands, whenever it differs from the last pass's.
    juce::String summary;
    for (int i = 0; i < n; ++i)
    {
        const auto* t = stateOf (i);
        if (t == nullptr)
            continue;
        const auto& a = t->alignment;
        summary << "\n      '" << logName (t->name) << "' group " << a.group;
        // The order of the cases matters: a track without a usable signal is reported as such even
        // if it is also marked as a reference.
        if (t->noSignal != NoSignal::none)
            summary << (t->noSignal == NoSignal::silence ? " silent" : " shares nothing") << ", not aligned";
        else if (a.isReference)
            summary << (a.grouped ? " reference" : " alone");
        else if (! t->delayApplied)
            summary << " -> '" << logName (t->referenceName) << "' no delay";
        else
            summary << " -> '" << logName (t->referenceName) << "' " << juce::String (t->delay, 2) << " smp pol "
                    << (t->polarity < 0 ? "-1" : "+1") << " sim " << juce::String (t->pair.similarity, 2);
    }
    // The text is compared as printed, so a delay moving from 100.251 to 100.254 logs nothing new.
    if (summary != engine.lastRegroupSummary)
    {
        engine.lastRegroupSummary = summary;
        log ("   regroup: " + juce::String (n) + " track(s)" + summary);
    }
}
} // namespace ksm
