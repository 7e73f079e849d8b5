// The full refinement of the chosen track pairs: the object pairs without a
// full result are measured by worker threads first, then the engine thread
// walks every chosen object pair, measures what is still missing, keeps the
// coarse estimate where it is the better one, and regroups and publishes after
// each pair so that the window and the renderer follow the refinement live.
#include "engine/FullPass.h"

#include "engine/WorkerCount.h"
#include "grouping/AutoJoinPair.h"
#include "platform/sys/Seams.h"
#include "base/Log.h"
#include "base/LogText.h"

#include <chrono>
#include <deque>
#include <thread>

namespace ksm
{
namespace
{
    // While the workers run, the engine thread looks at the finished counter at this interval, so
    // it sees the end of the measuring up to about 40 ms late.
    constexpr int kSupervisorPollMs = 40;

    using TrackPair = std::pair<ARARegionSequence*, ARARegionSequence*>;
    using ObjectPair = std::pair<const EngineSource*, const EngineSource*>;

    // Gives a track pair one key whichever way round it is asked for. std::less is used because a
    // plain < between pointers to unrelated objects has no guaranteed order. The lookup in
    // refineStage only works if the chosen set holds its pairs in this same order.
    TrackPair ordered (ARARegionSequence* a, ARARegionSequence* b)
    {
        return std::less<ARARegionSequence*>() (a, b) ? TrackPair { a, b } : TrackPair { b, a };
    }

    // The key has a direction: objects starting at 1000 and 1500 give an offset of 500 one way and
    // -500 the other, so (a, b) and (b, a) are separate cache entries. Moving both objects by the
    // same amount leaves the key as it is.
    PairKey pairKey (const EngineSource& a, const EngineSource& b) { return { pairHashOf (a), pairHashOf (b), b.start - a.start }; }

    enum class Verdict
    {
        measure,
        no
    };

    /** The counters of the walk, for its accounting line. */
    struct Counts
    {
        // `done`, `hits`, `computed`, `unreadable` and `keptCoarse` count directed pairs, so two
        // per object pair walked in full. `skipped` mixes units: one for a whole track pair that
        // was not chosen, one for each object pair passed over inside a chosen one.
        int done = 0, hits = 0, computed = 0, unreadable = 0, skipped = 0, keptCoarse = 0;
    };
} // namespace

// `f` is the full result, valid only if `found`, and `C` the coarse one. A sure full result gives
// way only to a sure coarse one that is clearly more similar and no less sharp: against a full
// similarity of 0.60, a coarse 0.66 wins and 0.64 does not.
bool FullPass::coarseReplacesFull (bool found, const RobustResult& f, const RobustResult& C)
{
    const auto sure = [] (const RobustResult& r) { return r.pairClass == pairClasses::kSameSource && ! r.weakPeak && r.frames > 0; };
    if (found && sure (f))
        return sure (C) && C.similarity > f.similarity + 0.05 && C.sharpness >= f.sharpness;
    // A join the full measurement refuses does not come back with the coarse estimate: over its
    // few windows is where chance joins come from. Only a sure estimate outweighs the verdict.
    const bool refused = found && f.frames > 0 && ! sure (C)
                         && (f.pairClass == pairClasses::kUnrelated || (autoJoinPair (C) && ! autoJoinPair (f)));
    // Without a stored full result `refused` is false, so a coarse estimate with at least one
    // frame is enough. A coarse estimate without frames does not win here.
    return C.frames > 0 && ! refused;
}

// Returns false as soon as a stop is seen, and then neither the accounting line nor `pairsSeconds`
// is written; true means that the walk went through to its end.
bool FullPass::refineStage()
{
    enter (AlignmentEngine::PassStage::refining);
    // What the saved result never measured in full keeps its coarse estimate, as when it was saved.
    const bool verifyOnly = this->verifyOnly();
    const double start = kplat::sys::nowMsHiRes();

    TrackPairs chosen;
    std::set<ARARegionSequence*> stereoReferences;
    {
        // The chosen pairs and the stereo references are taken under one lock, so both describe
        // the same state. The lock is given up before the long measuring starts.
        const EngineScopedLock sl (e.stateLock);
        chosen = e.refineTrackPairsLocked();
        for (const auto& [track, t] : e.tracks)
            if (t.alignment.isReference && t.alignment.grouped && t.stereoCount > 0)
                stereoReferences.insert (track);
    }

    const auto isChosen = [&] (ARARegionSequence* A, ARARegionSequence* B) { return chosen.count (ordered (A, B)) != 0; };

    // Both directions of a pair count here: tracks with 3 and 4 objects add 24. The weights count
    // each object pair once, so either track gets 12, in step with the ticks of 1.0 the walk and
    // the workers share out per pair.
    int directedTotal = 0;
    std::map<ARARegionSequence*, double> weights;
    for (auto A = byTrack.begin(); A != byTrack.end(); ++A)
        for (auto B = std::next (A); B != byTrack.end(); ++B)
            if (isChosen (A->first, B->first))
            {
                const double nA = (double) A->second.size(), nB = (double) B->second.size();
                directedTotal += 2 * (int) (A->second.size() * B->second.size());
                weights[A->first] += nA * nB;
                weights[B->first] += nA * nB;
            }
    const int selected = juce::jmax (1, directedTotal / 2);
    const bool logEachPair = reanalyse.empty();
    e.beginStage (0.33, 0.82, weights);
    log ("analysis: full refine of " + juce::String ((int) chosen.size())
         + " track pair(s) (track to its reference, plus hub candidates if their scores are close); cross-group pairs are not fully analysed");

    // Returns a copy taken under the cache lock. A pair without an entry comes back as a default
    // result, and the users of this lambda look at `frames` to see whether there is an estimate at
    // all.
    const auto coarseOf = [this] (const Source& a, const Source& b)
    {
        const EngineScopedLock cl (e.cacheLock);
        const auto it = e.coarsePairCache.find (pairKey (a, b));
        return it != e.coarsePairCache.end() ? it->second.result : RobustResult {};
    };
    // One stored direction is enough to spare the joint measurement; the walk still asks for each
    // direction on its own through countPair.
    const auto hasFull = [this] (const Source& a, const Source& b)
    {
        CacheEntry found;
        return e.cachedEntry (a, b, found) || e.cachedEntry (b, a, found);
    };

    // The coarse check: whether a pair's coarse estimates ask for a full measurement.
    const auto verdictOf = [this] (const RobustResult& r)
    {
        if (autoJoinPair (r) || r.pairClass == pairClasses::kAmbiguous)
            return Verdict::measure;
        // Strong estimates that autoJoinPair accepts have already left with `measure`, so this
        // test sees the strong ones it refuses. They need no full measurement unless a full
        // recalculation is pending.
        if (r.pairClass == pairClasses::kSameSource && ! r.weakPeak && r.similarity >= 0.5 && r.sharpness >= 10.0)
            return e.fullRecalcPending ? Verdict::measure : Verdict::no;
        // Both values must be low to rule a pair out: sharpness 4 with similarity 0.05 is not
        // measured, sharpness 4 with similarity 0.2 is.
        return (r.sharpness < 5.0 && r.similarity < 0.1) ? Verdict::no : Verdict::measure;
    };
    // One direction asking for a measurement is enough. A direction without frames has no say, and
    // a pair with no estimate in either direction is measured, since nothing speaks against it.
    const auto needsFullMeasure = [&] (const RobustResult& X, const RobustResult& Y)
    {
        if (X.frames <= 0 && Y.frames <= 0)
            return true;
        if (X.frames <= 0)
            return verdictOf (Y) == Verdict::measure;
        if (verdictOf (X) == Verdict::measure)
            return true;
        return Y.frames > 0 && verdictOf (Y) == Verdict::measure;
    };

    // Objects of two rates are not measured against each other.
    const auto measurable = [] (const Source& a, const Source& b) { return a.sampleRate == b.sampleRate; };

    //--------------------------------------------------------------------------
    // A partner of a stereo reference is measured against each of its channels: its delay is the
    // one to the reference channel, and the other channel's is there when the user picks that one.
    std::deque<Source> otherChannels;
    // The job list keeps pointers to these copies. A deque leaves its elements in place when it
    // grows at the end, where a vector could move them and leave the earlier jobs dangling.
    const auto otherChannel = [&] (const Source& s) -> const Source*
    {
        if (s.pairChannel != 1 && s.pairChannel != 2)
            return nullptr;
        otherChannels.push_back (s);
        // Turns 1 into 2 and 2 into 1; other values were sent back above.
        otherChannels.back().pairChannel = 3 - s.pairChannel;
        return &otherChannels.back();
    };

    // The pointers lead into `byTrack` and `otherChannels`, so neither may lose or move an element
    // until the workers are joined.
    std::vector<ObjectPair> jobs;
    for (auto A = byTrack.begin(); A != byTrack.end(); ++A)
        for (auto B = std::next (A); B != byTrack.end(); ++B)
        {
            if (! isChosen (A->first, B->first))
                continue;
            const bool aStereoReference = stereoReferences.count (A->first) != 0, bStereoReference = stereoReferences.count (B->first) != 0;
            for (const auto& a : A->second)
                for (const auto& b : B->second)
                {
                    // In a verify-only pass no pair gets on the list. Otherwise a changed object
                    // or a coarse estimate that asks for it is enough; an unchanged pair left out
                    // here is still measured by the walk if it has no full result.
                    if (! measurable (a, b) || verifyOnly || ! (changed (a) || changed (b) || needsFullMeasure (coarseOf (a, b), coarseOf (b, a))))
                        continue;
                    if (! hasFull (a, b))
                        jobs.emplace_back (&a, &b);
                    const Source* other = aStereoReference ? otherChannel (a) : (bStereoReference ? otherChannel (b) : nullptr);
                    if (other != nullptr)
                    {
                        // The replaced channel stays on its own side, so the key keeps the A to B
                        // direction. Both branches name existing objects, so `x` and `y` are no
                        // temporaries and their addresses may go on the list.
                        const auto& x = aStereoReference ? *other : a;
                        const auto& y = aStereoReference ? b : *other;
                        if (! hasFull (x, y))
                            jobs.emplace_back (&x, &y);
                    }
                }
        }

    // The pairs given to the workers, looked up by object address in the walk to know how much
    // progress is already booked.
    std::set<ObjectPair> jobSet;
    const int hardware = kplat::sys::hardwareThreads();
    const int w = workers::pairThreads (hardware, (int) jobs.size());
    if (w > 0)
    {
        log ("analysis: " + juce::String ((int) jobs.size()) + " full pair(s) measured in parallel on " + juce::String (w)
             + " core(s) (" + juce::String (hardware) + " available)");

        std::atomic<int> next { 0 }, finished { 0 };
        auto* cancel = &e.cancelFlag;
        workers::FirstFailure failure;
        const auto pairWorker = [this, &jobs, &next, &finished, cancel, &failure]
        {
            AlignmentEngine::tlsCancel = cancel;
            for (;;)
            {
                // Each index goes to exactly one worker. With 5 jobs and 4 workers, 0 to 4 are
                // measured, and each worker leaves on its first index past the end, so `next`
                // stops at 9.
                const int i = next.fetch_add (1);
                if (i >= (int) jobs.size())
                    break;
                // After a cancel, an exit request or a failure the remaining jobs are passed over
                // but still counted below. The engine thread waits for the count to reach the
                // list's size and would otherwise wait for ever.
                if (! exitAsked() && ! cancel->load() && ! failure.failed())
                    failure.run ([&]
                                 {
                                     const auto& [a, b] = jobs[(size_t) i];
                                     try
                                     {
                                         e.analyseBoth (*a, *b);
                                     }
                                     catch (...)
                                     {
                                         // The walk treats the pair as one without a stored result.
                                         AlignmentEngine::logPairFailure (*a, *b);
                                     }
                                     e.stageTick (a->track, 0.9);
                                     e.stageTick (b->track, 0.9);
                                 });
                finished.fetch_add (1);
            }
            AlignmentEngine::tlsCancel = nullptr;
        };

        {
            std::vector<std::thread> threads;
            // Declared after `threads` and so destroyed before it: the threads are joined while
            // the vector still exists, also when an exception leaves the block. Destroying a
            // joinable std::thread would end the program.
            const workers::JoinAll joinAll { threads };
            try
            {
                // If a later thread cannot be started, those already running still work through
                // the list before the block ends, and the walk measures what has no full result by
                // then.
                for (int k = 0; k < w; ++k)
                    threads.emplace_back (pairWorker);
                jobSet.insert (jobs.begin(), jobs.end());
                while (finished.load() < (int) jobs.size())
                    std::this_thread::sleep_for (std::chrono::milliseconds (kSupervisorPollMs));
            }
            catch (...)
            {
                log ("analysis: parallel pairs failed to start - measured one by one");
            }
        }
        // Asked only after the join, because the workers use `jobs`, `next`, `finished` and
        // `failure` by reference and an exception from here takes those away.
        failure.rethrow();
    }
    // The workers have been joined: what they measured is in the caches.
    if (w > 0 && stopCheck())
        return false;
    jobs.clear();

    //--------------------------------------------------------------------------
    loadUnit *= 2.0;
    Counts counts;
    // The pairs the regroup reads changed since it last ran. The workers' results are all in
    // before the walk, so a step that measures nothing new would regroup to the same result
    // (and write the same lines again).
    bool pairsChanged = w > 0;

    // The cache is asked before analyseEntry runs, so what the workers or analyseBoth stored
    // counts as a hit, not as computed. The second lookup tells a new result from a failed
    // measurement. With 6 of 24 done, the progress line reads 25 % and 7/24.
    const auto countPair = [&] (const Source& a, const Source& b)
    {
        CacheEntry found;
        const bool hit = e.cachedEntry (a, b, found);
        if (! hit && logEachPair && directedTotal > 0)
            log ("analysis progress " + juce::String (counts.done * 100 / directedTotal) + juce::String::fromUTF8 ("% — pair ")
                 + juce::String (counts.done + 1) + "/" + juce::String (directedTotal) + " (objects cached, 60-window key)");
        e.analyseEntry (a, b);
        if (hit)
            ++counts.hits;
        else if (e.cachedEntry (a, b, found))
        {
            ++counts.computed;
            pairsChanged = true;
        }
        else
            ++counts.unreadable; // nothing stored: its coarse estimate stays in use
        ++counts.done;
    };

    const auto keepCoarseIfBetter = [&] (const Source& a, const Source& b)
    {
        CacheEntry F;
        const bool found = e.cachedEntry (a, b, F);
        const auto C = coarseOf (a, b);
        if (! coarseReplacesFull (found, F.result, C))
            return;
        // Both directions leave the full cache together, the second key having swapped hashes and
        // the negated offset. Each entry is copied to the stash before the erase, which makes the
        // iterator invalid.
        const EngineScopedLock cl (e.cacheLock);
        for (const FullPairKey& k : { FullPairKey { pairHashOf (a), pairHashOf (b), b.start - a.start, kFullWindowKey },
                                     FullPairKey { pairHashOf (b), pairHashOf (a), a.start - b.start, kFullWindowKey } })
            if (const auto it = e.fullPairCache.find (k); it != e.fullPairCache.end())
            {
                e.pairStash.insert_or_assign (k, it->second);
                e.fullPairCache.erase (it);
            }
        ++counts.keptCoarse;
        pairsChanged = true;
    };

    const auto markPairRefining = [this] (ARARegionSequence* A, ARARegionSequence* B, bool starting)
    {
        const EngineScopedLock pl (e.progressLock);
        if (starting)
        {
            e.comparingTracks = { A, B };
            e.trackProgress[B].stage = 5;
            e.trackProgress[A].stage = 5;
            return;
        }
        // A side is cleared only if it still names this track, so a newer entry is left alone.
        if (e.comparingTracks.first == A)
            e.comparingTracks.first = nullptr;
        if (e.comparingTracks.second == B)
            e.comparingTracks.second = nullptr;
        for (auto* t : { A, B })
        {
            auto& rec = e.trackProgress[t];
            // `readDone` is a sum of many small steps, so the comparison allows 1e-9 for rounding.
            // A track whose `readTotal` is 0 stays at stage 5.
            rec.stage = (rec.readTotal > 0.0 && rec.readTotal <= rec.readDone + 1e-9) ? 4 : 5;
        }
    };

    const auto publishPair = [this, &pairsChanged]
    {
        if (! pairsChanged)
            return;
        // Cleared before the regroup, so a walk over cached pairs does not regroup again until
        // something new is stored or a coarse estimate is kept.
        pairsChanged = false;
        const EngineScopedLock sl (e.stateLock);
        e.applyCurrentPairsLocked (false);
        e.triggerUpdate();
    };

    for (auto A = byTrack.begin(); A != byTrack.end(); ++A)
        for (auto B = std::next (A); B != byTrack.end(); ++B)
        {
            if (! isChosen (A->first, B->first))
            {
                ++counts.skipped;
                continue;
            }
            for (const auto& a : A->second)
                for (const auto& b : B->second)
                {
                    if (leaveNow())
                        return false;
                    if (! measurable (a, b))
                    {
                        ++counts.skipped;
                        continue;
                    }
                    markPairRefining (A->first, B->first, true);
                    // The worker has already booked 0.9 for a pair on its list, so the walk adds
                    // the remaining 0.1; a pair that was not on it brings the full 1.0 here.
                    const double t = jobSet.count ({ &a, &b }) != 0 ? 0.1 : 1.0;
                    const auto tick = [&]
                    {
                        e.stageTick (A->first, t);
                        e.stageTick (B->first, t);
                    };

                    if (changed (a) || changed (b))
                    {
                        if (! needsFullMeasure (coarseOf (a, b), coarseOf (b, a)))
                        {
                            tick();
                            ++counts.skipped;
                            markPairRefining (A->first, B->first, false);
                            continue;
                        }
                        if (! hasFull (a, b))
                        {
                            e.analyseBoth (a, b);
                            pairsChanged = true;
                        }
                        // Looked at before countPair, whose analyseEntry calls would otherwise
                        // start on both directions after a stop.
                        if (stopCheck())
                            return false;
                        countPair (a, b);
                        countPair (b, a);
                        // Both directions are counted before either is judged: keepCoarseIfBetter
                        // can take out the entries of both, and a countPair after it would no
                        // longer find its own.
                        keepCoarseIfBetter (a, b);
                        keepCoarseIfBetter (b, a);
                        {
                            // Booked before the pair is marked as ended, because that step
                            // compares `readDone` with `readTotal` to choose the stage.
                            const EngineScopedLock pl (e.progressLock);
                            e.trackProgress[A->first].readDone += loadUnit;
                            e.trackProgress[B->first].readDone += loadUnit;
                        }
                        tick();
                        markPairRefining (A->first, B->first, false);
                    }
                    else
                    {
                        // Without a full result an unchanged pair stays as it was saved; its
                        // progress is still booked so that the stage can reach its end.
                        if (verifyOnly && ! hasFull (a, b))
                        {
                            tick();
                            ++counts.skipped;
                            markPairRefining (A->first, B->first, false);
                            continue;
                        }
                        if (! hasFull (a, b))
                        {
                            e.analyseBoth (a, b);
                            pairsChanged = true;
                        }
                        countPair (a, b);
                        countPair (b, a);
                        markPairRefining (A->first, B->first, false);
                        tick();
                    }
                    // Comes before the publish, so a pair interrupted by a stop does not set off a
                    // regroup.
                    if (stopCheck())
                        return false;
                    publishPair();
                }
        }

    log ("pairs: cache hit " + juce::String (counts.hits) + ", computed " + juce::String (counts.computed) + ", unreadable "
         + juce::String (counts.unreadable) + ", skipped cross-group or not selected " + juce::String (counts.skipped)
         + ", kept coarse " + juce::String (counts.keptCoarse) + " (robust " + juce::String (kFullWindowKey) + " windows of "
         + juce::String (selected)
         + " selected track-to-reference pair(s); dynamic does not open a second window count)");
    e.pairsSeconds = (kplat::sys::nowMsHiRes() - start) / 1000.0;
    return true;
}
} // namespace ksm
