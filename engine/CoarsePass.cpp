// The coarse all-pairs stage of the full analysis: at most four one-second
// windows per object, transformed once, give every new object pair on two
// tracks a cheap estimate in both directions; the document is then regrouped
// from these alone and published long before the full measurement ends.
#include "engine/FullPass.h"

#include "engine/CoarseWindows.h"
#include "engine/WorkerCount.h"
#include "grouping/AutoJoinPair.h"
#include "measure/BleedFallback.h"
#include "measure/LoudCells.h"
#include "platform/ara/Controller.h"
#include "platform/sys/Seams.h"
#include "base/Log.h"
#include "base/LogText.h"

#include <memory>

namespace ksm
{
namespace
{
    constexpr int kWindowsPerObject = 4;

    // The frame size is the store's own, because the accumulators are fed with the hops the store
    // returns. The band and the 20 ms lag are repeated as literals in coarseStage and should be
    // changed together with these.
    AnalysisSettings coarseSettings()
    {
        AnalysisSettings s;
        s.fftSize = CoarseWindows::kFrame;
        s.loHz = 80.0;
        s.hiHz = 8000.0;
        s.maxLagMs = 20.0;
        s.interpolation = 4;
        s.silenceRms = 1e-4;
        return s;
    }

    /** The keys of an object's windows, in order. */
    std::vector<CoarseWindows::Key> windowKeys (const EngineSource& o)
    {
        std::vector<CoarseWindows::Key> keys;
        // Turns a window's document position into a source position: with the object at 100000 and
        // sourceStart 5000, a window at 148000 becomes 53000. Reading and lookUp both build their
        // keys here, so they agree.
        for (const auto& [start, length] : windowsOver (o.start, o.start + o.length, o.sampleRate, kWindowsPerObject, 1.0))
            keys.emplace_back (pairHashOf (o), start - o.start + o.sourceStart, (juce::int32) length);
        return keys;
    }

    /** An object's windows as a pair uses them: samples (null: not read) and hops. */
    struct Looked
    {
        // The sample pointers lead into the CoarseWindows store, which must outlive them.
        std::vector<const std::vector<float>*> samples;
        std::vector<std::vector<HopSpec>> hops;
    };

    void lookUp (const CoarseWindows& store, const EngineSource& o, Looked& out)
    {
        const auto keys = windowKeys (o);
        // The same Looked is reused for one partner after another, so pointers of the previous
        // object are cleared here.
        out.samples.assign (keys.size(), nullptr);
        out.hops.resize (keys.size());
        for (size_t i = 0; i < keys.size(); ++i)
            out.samples[i] = store.lookup (keys[i], out.hops[i]);
    }

    /** The summary of a pair's per-window envelope-shape comparisons. */
    struct ShapeSum
    {
        // score is a sum for the mean, while peak and bands keep the largest value of any window.
        int count = 0, bands = 0;
        double score = 0.0, peak = 0.0, weight = 0.0, weightedLag = 0.0;

        void add (const ShapeMatch& m)
        {
            if (! m.ok)
                return;
            ++count;
            score += m.correlation;
            peak = juce::jmax (peak, m.peakRatio);
            bands = juce::jmax (bands, m.bands);
            // A negative correlation lowers the mean but gets no say in the lag. Correlations 0.8
            // at lag 10 and 0.2 at lag 20 give a mean of 0.5 and a lag of (8 + 4) / 1.0 = 12; a
            // third window at -0.4 makes the mean 0.2 and leaves the lag at 12.
            const double w = juce::jmax (m.correlation, 0.0);
            weight += w;
            weightedLag += w * m.lag;
        }

        // Shapes are compared once per pair, from a to b; the opposite direction takes the same
        // figures with sign -1, which turns only the lag. Without a usable window all values are
        // 0, and without positive weight the lag is 0.
        void fill (RobustResult& r, double sign) const
        {
            r.shapeMeasured = count > 0;
            r.shapeCorrelation = count > 0 ? score / count : 0.0;
            r.shapeLag = count > 0 && weight > 0.0 ? sign * weightedLag / weight : 0.0;
            r.shapePeakRatio = count > 0 ? peak : 0.0;
            r.shapeBands = count > 0 ? bands : 0;
        }
    };
} // namespace

// Reads the windows of all objects into a store, measures the wanted pairs on several threads,
// then stores both directions on this thread and regroups the document under stateLock. Returns
// false when the pass is to stop, and true at once when there is nothing to reanalyse.
bool FullPass::coarseStage()
{
    if (reanalyse.empty())
        return true;
    enter (AlignmentEngine::PassStage::coarse);

    // A pair of two unchanged objects is skipped here, and nothing is stored for it.
    const auto pairWanted = [this] (const Source& a, const Source& b) { return changed (a) || changed (b); };

    // The weights must equal the ticks given below: one per object read, and one to each track per
    // pair. Two new objects on one track and three on another give 2 + 6 = 8 and 3 + 6 = 9.
    std::map<ARARegionSequence*, double> weights;
    for (const auto& [track, list] : byTrack)
        weights[track] += (double) list.size();
    for (auto A = byTrack.begin(); A != byTrack.end(); ++A)
        for (auto B = std::next (A); B != byTrack.end(); ++B)
            for (const auto& a : A->second)
                for (const auto& b : B->second)
                    if (pairWanted (a, b))
                    {
                        weights[A->first] += 1.0;
                        weights[B->first] += 1.0;
                    }
    {
        const EngineScopedLock pl (e.progressLock);
        for (auto& [track, rec] : e.trackProgress)
            rec.stage = 3;
    }
    e.beginStage (0.1, 0.33, weights);

    CoarseWindows store (e.coarseHopBudget);
    for (const auto& [track, list] : byTrack)
        for (const auto& o : list)
        {
            if (leaveNow())
                return false;

            // Unchanged objects are read as well, since they can be partners of a changed one.
            auto reader = e.sourceReaders.open (o.audioSource, o.sourceGeneration);
            for (const auto& key : windowKeys (o))
            {
                std::vector<float> samples;
                // A window that cannot be read is simply not stored; its lookup then gives null,
                // and each pair using it counts a read failure.
                if (reader != nullptr && e.readWin (o, *reader, std::get<1> (key), std::get<2> (key), samples))
                    store.put (key, std::move (samples));
            }
            reader.reset();
            e.stageTick (track, 1.0);
        }
    e.coarseHopPeak.store (store.peakHopBytes());

    if (stopCheck())
        return false;

    // One job per object of a track against every object of a later track: the pairs are measured
    // on the pair threads, then stored, logged and counted in this order, as on one thread.
    struct Job
    {
        // The pointers lead into byTrack, which must not change while jobs exist. ab[p] and ba[p]
        // belong to partners[p], and only the thread running the job writes them, so they need no
        // lock.
        ARARegionSequence* A = nullptr;
        ARARegionSequence* B = nullptr;
        const Source* a = nullptr;
        std::vector<const Source*> partners;
        /** Per partner: measured, or left alone for its sample rate. */
        std::vector<ObjPairResult> ab, ba;
    };
    std::vector<Job> jobs;
    for (auto A = byTrack.begin(); A != byTrack.end(); ++A)
        for (auto B = std::next (A); B != byTrack.end(); ++B)
            for (const auto& a : A->second)
            {
                Job job { A->first, B->first, &a, {}, {}, {} };
                for (const auto& b : B->second)
                    if (pairWanted (a, b))
                        job.partners.push_back (&b);
                if (! job.partners.empty())
                    jobs.push_back (std::move (job));
            }

    const auto settings = coarseSettings();
    // An empty accumulator, copied for each pair and for each single window; it is never added to
    // itself.
    const SpecAccum fresh (settings);
    // Runs on the pair threads and captures by reference, so it writes only to its own job, apart
    // from progress. On an early return the remaining results are still empty, which is why
    // leaveNow is asked before anything is stored.
    const auto measureJob = [&] (int k)
    {
        auto& job = jobs[(size_t) k];
        job.ab.resize (job.partners.size());
        job.ba.resize (job.partners.size());
        Looked wa, wb;
        bool aLooked = false;
        const auto& a = *job.a;
        for (size_t p = 0; p < job.partners.size(); ++p)
        {
            if (exitAsked() || e.cancelFlag.load())
                return;
            const auto& b = *job.partners[p];
            {
                const EngineScopedLock pl (e.progressLock);
                e.comparingTracks = { job.A, job.B };
            }
            // Windows of two rates are neither the same length nor the same time.
            if (a.sampleRate != b.sampleRate)
                continue;

            // The windows of a are looked up at the first partner with the same rate and serve all
            // later ones.
            if (! aLooked)
            {
                lookUp (store, a, wa);
                aLooked = true;
            }
            lookUp (store, b, wb);

            const double fs = a.sampleRate;
            // Objects at 0 and 240000, each 480000 long at 48000 Hz, overlap by 480000 - 240000
            // samples, or 5 s. Objects that do not meet give a negative difference, held at 0.
            const double overlap = (double) juce::jmax<juce::int64> (
                                       0, juce::jmin (a.start + a.length, b.start + b.length) - juce::jmax (a.start, b.start))
                                   / fs;

            SpecAccum ab (fresh);
            // Kept by the thread from one pair to the next, so it must be reset here or cells of
            // the previous pair would count in this one.
            thread_local LoudCells cells;
            cells.reset();
            EnvAccum envAb, envBa;
            ShapeSum shape;
            int tried = 0, failures = 0, confident = 0;
            const size_t n = juce::jmin (wa.samples.size(), wb.samples.size());
            for (size_t i = 0; i < n; ++i)
            {
                ++tried;
                const auto* sa = wa.samples[i];
                const auto* sb = wb.samples[i];
                // The window still counts as tried, so the measured ones are tried minus failures.
                if (sa == nullptr || sb == nullptr)
                {
                    ++failures;
                    continue;
                }
                cells.beginWindow (ab, fs);
                ab.addFromHops (wa.hops[i], wb.hops[i], &cells);
                cells.endWindow (1.0);
                // Both windows are read only as far as the shorter one reaches.
                const size_t count = juce::jmin (sa->size(), sb->size());
                EnvAccum::addBothWays (envAb, envBa, sa->data(), sb->data(), count, fs, 20.0);
                shape.add (envShapeCompare (sa->data(), sb->data(), count, fs));

                // Judges this window by itself, apart from the pair's running sum: confident
                // counts the windows that pass both limits, so one strong window cannot stand for
                // the rest.
                SpecAccum single (fresh);
                single.addFromHops (wa.hops[i], wb.hops[i]);
                const auto q = single.finishBand (fs, 80.0, 8000.0, -1e9, 1e9, false);
                if (q.similarity >= 0.3 && q.sharpness >= 6.0)
                    ++confident;
            }

            auto& rab = job.ab[p];
            auto& rba = job.ba[p];
            for (auto* r : { &rab, &rba })
            {
                r->overlapSeconds = overlap;
                r->windowsTried = tried;
                r->readFailures = failures;
            }
            fillCoarseResult (rab, ab, envAb, fs);
            // The opposite direction is derived from the same accumulator instead of adding the
            // hops again.
            fillCoarseResult (rba, CoarseWindows::reversed (ab), envBa, fs);
            fillOwnSources (rab.result, cells, settings, fs);
            // The copies must come before mirrorOwnSources, which works on the values in rba.
            rba.result.ownSourceA = rab.result.ownSourceA;
            rba.result.ownSourceB = rab.result.ownSourceB;
            mirrorOwnSources (rba.result);
            shape.fill (rab.result, 1.0);
            shape.fill (rba.result, -1.0);
            rab.result.confidentWindows = rba.result.confidentWindows = confident;
            e.stageTick (job.A, 1.0);
            e.stageTick (job.B, 1.0);
        }
    };
    // The results are read below without a lock, so every job must be finished when this returns.
    workers::forEach (workers::pairThreads (kplat::sys::hardwareThreads(), (int) jobs.size()), (int) jobs.size(), measureJob);
    // Clears a read failure noted during a cancelled pass, so the flag does not stay set.
    if (e.cancelFlag.load())
        e.pairReadFailed.exchange (false);
    if (leaveNow())
        return false;

    int measured = 0, confidentOrJoined = 0;
    for (const auto& job : jobs)
        for (size_t p = 0; p < job.partners.size(); ++p)
        {
            const auto& a = *job.a;
            const auto& b = *job.partners[p];
            if (a.sampleRate != b.sampleRate)
            {
                log ("   coarse: '" + logName (a.name) + "' x '" + logName (b.name) + "': sample rates differ ("
                     + juce::String (a.sampleRate) + " / " + juce::String (b.sampleRate) + " Hz) -> not compared");
                // measureJob skipped this pair without a tick, but the weights include it; without
                // these two the tracks would fall short of their totals.
                e.stageTick (job.A, 1.0);
                e.stageTick (job.B, 1.0);
                continue;
            }
            e.storeCoarse (a, b, job.ab[p]);
            e.storeCoarse (b, a, job.ba[p]);

            // Only for the log line: a pair counts with a same-source result that has frames and
            // no weak peak, or when autoJoinPair accepts it. Only the a to b direction is looked
            // at.
            const auto& r = job.ab[p].result;
            if ((r.pairClass == pairClasses::kSameSource && ! r.weakPeak && r.frames > 0) || autoJoinPair (r))
                ++confidentOrJoined;
            ++measured;
        }

    {
        // Applied once, after all pairs are stored, and the update is triggered under the same
        // hold.
        const EngineScopedLock sl (e.stateLock);
        e.applyCurrentPairsLocked (true);
        e.triggerUpdate();
    }
    log ("analysis: coarse pass done in " + juce::String ((kplat::sys::nowMsHiRes() - coarseStart) / 1000.0, 2) + juce::String::fromUTF8 (" s — ")
         + juce::String (confidentOrJoined) + " confident/joined pair(s) of " + juce::String (measured)
         + "; groups and delays applied, cheap all-pairs done, full refinement is track-to-reference only");
    // The groups are already applied at this point, even when the answer is to stop.
    return ! stopCheck();
}
} // namespace ksm
