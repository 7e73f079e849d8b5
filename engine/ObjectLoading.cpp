// The read stage of the full analysis: every object to read is one job, the
// jobs are handed out one at a time to at most eight reading threads, and what
// was read is merged into the engine state one object at a time.
#include "engine/FullPass.h"

#include "engine/WorkerCount.h"
#include "platform/ara/Controller.h"
#include "platform/sys/Seams.h"
#include "base/Log.h"
#include "base/LogText.h"

#include <chrono>
#include <limits>
#include <thread>

namespace ksm
{
namespace
{
    /** Reading costs an object's progress weight at most this much audio. */
    constexpr double kMaxReadWeightSeconds = 300.0;
    // The supervisor sleeps this long between passes, so progress ticks and the reaction to an
    // exit request can lag by about this much.
    constexpr int kSupervisorPollMs = 40;

    // The key holds the source and its range but not the position on the timeline, so two regions
    // playing the same range share one entry in the envelope and object caches.
    AlignmentEngine::ObjectKey keyOf (const EngineSource& o) { return { o.sourceId.toStdString(), o.sourceStart, o.sourceEnd }; }
} // namespace

// Returns false when the pass has to end early. Objects merged before that point keep their new
// state.
bool FullPass::readStage()
{
    enter (AlignmentEngine::PassStage::reading);
    // Has to run before the jobs are built, because the loops below take each region's track and
    // weight from the maps it fills.
    weighReading();

    // One job per object to read.
    std::vector<LoadJob> jobs (readList.size());
    // Each reading thread writes only the slots of the jobs it drew, and the engine thread polls
    // them. The ticked list is plain bytes because the engine thread alone uses it.
    std::vector<std::atomic<juce::uint8>> done (readList.size());
    std::vector<juce::uint8> ticked (readList.size(), 0);
    for (auto& d : done)
        d.store (0);
    {
        // Everything a reading thread needs is copied here, so reading runs without the state
        // lock. A region no longer in the map keeps needsReading false: its job is still counted
        // as done but never merged.
        const EngineScopedLock sl (e.stateLock);
        for (size_t i = 0; i < readList.size(); ++i)
            if (const auto it = e.objects.find (readList[i]); it != e.objects.end())
            {
                auto& job = jobs[i];
                job.needsReading = true;
                job.source = it->second.audioSource;
                job.generation = it->second.sourceGeneration;
                job.sourceStart = it->second.sourceStart;
                job.length = it->second.length;
                job.sampleRate = it->second.sampleRate;
                job.accessible = it->second.samplesAccessible;
                job.audioEpoch = it->second.audioEpoch;
            }
        // The progress lock is taken inside the state lock, the same order as in weighReading.
        // Taking them the other way round elsewhere could deadlock.
        const EngineScopedLock pl (e.progressLock);
        for (auto* region : readList)
            if (const auto t = regionTrack.find (region); t != regionTrack.end() && t->second != nullptr)
                e.trackProgress[t->second].stage = 2;
    }

    // Returns only when no reading thread is left, so the merge loop can use the jobs without
    // synchronisation.
    readInParallel (jobs, done, ticked);

    for (size_t i = 0; i < jobs.size(); ++i)
    {
        if (leaveNow())
            return false;
        auto& job = jobs[i];
        if (! job.needsReading)
            continue;

        auto* region = readList[i];
        auto* track = regionTrack.count (region) != 0 ? regionTrack[region] : nullptr;
        const double weight = readWeight.count (region) != 0 ? readWeight[region] : 0.0;
        if (track != nullptr)
        {
            const EngineScopedLock pl (e.progressLock);
            auto& rec = e.trackProgress[track];
            // The weight is added before the outcome is looked at, so a failed read moves the
            // track's progress as far as a successful one.
            rec.readDone += weight;
            if (twoChannel[region])
                rec.unitsDone += weight;
        }
        // Supervised reading has ticked every job by now. This covers reading done directly on the
        // engine thread, where no supervisor ran, and the flag prevents a second tick.
        if (ticked[i] == 0)
        {
            ticked[i] = 1;
            e.stageTick (track, weight);
        }
        if (track != nullptr)
        {
            const EngineScopedLock pl (e.progressLock);
            auto& rec = e.trackProgress[track];
            // readTotal also holds the pair share, so a track with pair work stays at 1 here. With
            // one read of weight 100 and one pair at a loadUnit of 300, the total is 700 against
            // 100 done. Without the pair it is 100 of 100, which gives 4. The small tolerance
            // absorbs rounding in the sums.
            rec.stage = (rec.readTotal > 0.0 && rec.readTotal <= rec.readDone + 1e-9) ? 4 : 1;
        }
        // Asked before the merge, so a stop leaves this object as it was even though its audio has
        // been read.
        if (stopCheck())
            return false;

        if (job.succeeded)
            mergeRead (region, job);
        else
            mergeFailure (region, job);
    }

    if (piecesKept >= 1)
        log ("analysis: " + juce::String (piecesKept)
             + " piece(s) of a simple cut keep their file's pairs and spectrum (no pair analysis); "
             + juce::String ((int) reanalyse.size()) + " object(s) still to analyse");
    e.readSeconds = (kplat::sys::nowMsHiRes() - readStart) / 1000.0;
    coarseStart = kplat::sys::nowMsHiRes();

    const EngineScopedLock sl (e.stateLock);
    e.refreshPairChannelsLocked();
    // Rebuilt from nothing with copies of the objects, so later changes in the engine's map do not
    // reach these lists. Objects without a track or without a successful analysis are left out.
    byTrack = InDocumentOrder<std::vector<Source>> (DocumentOrder (e.tracks));
    for (const auto& [region, o] : e.objects)
        if (o.analysed && o.track != nullptr)
            byTrack[o.track].push_back (o);
    return true;
}

void FullPass::weighReading()
{
    std::map<ARARegionSequence*, double> weights;
    {
        const EngineScopedLock sl (e.stateLock);
        double sum = 0.0;
        for (auto* region : readList)
            if (const auto it = e.objects.find (region); it != e.objects.end())
            {
                const auto& o = it->second;
                // The weight is in samples and capped. At 48000 Hz the cap is 14,400,000, so a
                // ten-minute object of 28,800,000 samples weighs as much as a five-minute one.
                const double w = (double) juce::jmin (o.length, (juce::int64) (kMaxReadWeightSeconds * o.sampleRate));
                readWeight[region] = w;
                regionTrack[region] = o.track;
                twoChannel[region] = o.channels == 2;
                sum += w;
            }
        // Three times the mean read weight: weights of 2,880,000 and 14,400,000 give 25,920,000.
        // The empty case avoids a division by zero.
        loadUnit = readList.empty() ? 1.0 : 3.0 * sum / (double) readList.size();

        std::map<ARARegionSequence*, TrackProg> fresh;
        for (const auto& [region, w] : readWeight)
        {
            if (regionTrack[region] == nullptr)
                continue;
            auto& rec = fresh[regionTrack[region]];
            rec.readTotal += w;
            if (twoChannel[region])
                rec.unitsTotal += w;
            // Holds reading weight only, without the pair share, so it matches what the later
            // stageTick calls add up to.
            weights[regionTrack[region]] += w;
        }
        // The share of the pair work in each track's total.
        for (auto a = e.objects.begin(); a != e.objects.end(); ++a)
            for (auto b = std::next (a); b != e.objects.end(); ++b)
            {
                // The inner loop starts after the outer one, so each pair of objects is met once.
                // It counts only across two different tracks and when at least one side is to be
                // re-analysed. Two such objects on one track against one on another give both
                // tracks 4 times loadUnit.
                auto* A = a->second.track;
                auto* B = b->second.track;
                if (A == nullptr || B == nullptr || A == B)
                    continue;
                if (reanalyse.count (a->first) == 0 && reanalyse.count (b->first) == 0)
                    continue;
                fresh[A].readTotal += 2.0 * loadUnit;
                fresh[B].readTotal += 2.0 * loadUnit;
            }

        const EngineScopedLock pl (e.progressLock);
        for (auto& [track, rec] : fresh)
            if (const auto old = e.trackProgress.find (track); old != e.trackProgress.end())
                rec.shownMax = old->second.shownMax;
        // The whole map is swapped under the lock, so a reader holding it sees either the old
        // records or the new ones. Only shownMax is carried over, and a track with neither reads
        // nor pairs loses its record.
        e.trackProgress = std::move (fresh);
        for (auto& [track, rec] : e.trackProgress)
            if (rec.stage == 0)
                rec.stage = 1;
        e.comparingTracks = { nullptr, nullptr };
    }
    e.beginStage (0.0, 0.1, weights);
}

void FullPass::readInParallel (std::vector<LoadJob>& jobs, std::vector<std::atomic<juce::uint8>>& done,
                               std::vector<juce::uint8>& ticked)
{
    // fetch_add gives every index to exactly one thread. Each worker draws one index past the end
    // before it stops, so the counter finishes above the job count.
    std::atomic<int> next { 0 };
    auto* cancel = &e.cancelFlag;
    workers::FirstFailure failure;

    const auto loadWorker = [this, &jobs, &done, &next, cancel, &failure]
    {
        // The worker can also run on the engine thread, which goes on afterwards, so the previous
        // thread-local pointer has to be put back.
        auto* const before = AlignmentEngine::tlsCancel;
        AlignmentEngine::tlsCancel = cancel;
        for (;;)
        {
            const int i = next.fetch_add (1);
            if (i >= (int) jobs.size())
                break;
            auto& job = jobs[(size_t) i];
            job.succeeded = false;
            // After a failure the jobs left are only counted, so that the supervisor's wait ends.
            if (job.needsReading && ! cancel->load() && ! failure.failed())
                failure.run ([&] { readOne (job); });
            // Stored last, after the job's results are written, and also for skipped jobs. Without
            // it for every index the supervisor would never finish.
            done[(size_t) i].store (1);
        }
        AlignmentEngine::tlsCancel = before;
    };

    {
        const auto share = workers::readShare (kplat::sys::hardwareThreads(), (int) jobs.size());
        std::vector<std::thread> threads;
        // Declared after the vector and therefore destroyed before it. A std::thread that is still
        // joinable when destroyed terminates the program.
        const workers::JoinAll joinAll { threads };
        if (share.parallel)
        {
            log ("analysis: " + juce::String ((int) jobs.size()) + " object(s) read in parallel on "
                 + juce::String (share.cores) + " core(s)");
            try
            {
                // One thread fewer than the share, because the calling thread supervises: a share
                // of 4 starts 3 readers.
                for (int k = 0; k < share.cores - 1; ++k)
                    threads.emplace_back (loadWorker);
            }
            catch (...)
            {
                // The threads already started read everything.
            }
        }

        // Reached when the share is not parallel and also when not even the first thread could be
        // started. All jobs then run here, one after another.
        if (threads.empty())
            loadWorker();
        else
            superviseReading (jobs, done, ticked);
    }
    // A failure on a reading thread ends the pass on this one, as it would have here.
    failure.rethrow();
}

void FullPass::readOne (LoadJob& job)
{
    // Leaves succeeded at the false set by the worker, so the object goes through mergeFailure
    // like a read that went wrong.
    if (job.source == nullptr || job.length <= 0 || ! job.accessible)
        return;
    try
    {
        // All results land in the job, which belongs to one thread at this point. The engine's
        // objects change only later, in the merge.
        job.succeeded = e.loadObject (job.source, job.sourceStart, job.length, job.sampleRate, job.lr, job.stereo,
                                      job.hash, job.spectrum, &job.lrPoints, &job.peak, &job.rms, nullptr, 0, job.generation);
    }
    catch (...)
    {
        job.succeeded = false;
        log ("   object load EXCEPTION range " + juce::String (job.sourceStart) + " len " + juce::String (job.length));
    }
}

void FullPass::superviseReading (const std::vector<LoadJob>& jobs, const std::vector<std::atomic<juce::uint8>>& done,
                                 std::vector<juce::uint8>& ticked)
{
    // The engine thread supervises: it counts finished jobs and turns an exit request into a stop.
    for (;;)
    {
        // Recounted from zero on every pass, while ticked keeps each job to a single progress
        // tick. With jobs 1 and 3 of three done, this pass counts 2 and ticks twice; the next may
        // count 3 and tick once.
        size_t finished = 0;
        for (size_t i = 0; i < jobs.size(); ++i)
        {
            if (done[i].load() == 0)
                continue;
            ++finished;
            if (ticked[i] == 0)
            {
                ticked[i] = 1;
                auto* region = readList[i];
                e.stageTick (regionTrack.count (region) != 0 ? regionTrack[region] : nullptr,
                             readWeight.count (region) != 0 ? readWeight[region] : 0.0);
            }
        }
        if (finished == jobs.size())
            break;
        // Only raises the flag and keeps waiting. The workers see it before their next job and
        // mark the remaining ones done without reading, which ends this loop.
        if (exitAsked())
            e.cancelFlag.exchange (true);
        std::this_thread::sleep_for (std::chrono::milliseconds (kSupervisorPollMs));
    }
}

//==============================================================================
void FullPass::mergeRead (ARAPlaybackRegion* region, LoadJob& job)
{
    const EngineScopedLock sl (e.stateLock);
    // Looked up again because the state lock was free during reading, so the object may have been
    // removed or changed since.
    const auto it = e.objects.find (region);
    if (it == e.objects.end() || changedSinceRead (it->second, job))
        return;
    auto& o = it->second;

    const bool saved = std::exchange (o.fromCache, false);
    // A hash of zero means there is nothing to compare, so it never counts as a mismatch. Only an
    // object restored from the saved analysis is queued again here.
    if (o.cachedHash != 0 && job.hash != 0 && o.cachedHash != job.hash)
    {
        if (saved)
        {
            reanalyse.insert (region);
            e.waitingObjects.insert (region);
        }
        log ("document: audio for '" + logName (o.name) + juce::String::fromUTF8 ("' does not match the saved analysis — re-analysing"));
        // Copied first, because cachedHash is overwritten below and the stored pairs of the former
        // audio are found by this value, on either side of their key.
        const auto old = o.cachedHash;
        const EngineScopedLock cl (e.cacheLock);
        for (auto k = e.fullPairCache.begin(); k != e.fullPairCache.end();)
            if (hashOfAudio (std::get<0> (k->first), old) || hashOfAudio (std::get<1> (k->first), old))
            {
                // Kept for a stop, which puts the pass's removals back.
                e.stopStash.insert_or_assign (k->first, k->second);
                k = e.fullPairCache.erase (k);
            }
            else
                ++k;
    }

    // Both are set to the new hash, so reading the same audio again passes the comparison above.
    o.contentHash = o.cachedHash = job.hash;
    o.analysed = true;
    o.audioValid = true;
    o.audioMissing = false;
    o.missingSinceMs = 0;
    o.analysedAtValid = true;
    o.analysedStart = o.start;
    o.analysedSourceStart = o.sourceStart;
    o.analysedSourceEnd = o.sourceEnd;
    o.analysedTrack = o.track;

    o.lr = o.loadLr = job.lr;
    o.lrStereoByte = job.stereo ? 1 : 0;
    // Set only for objects that are not stereo, so this byte and the stereo byte are never both 1.
    o.lrMidSideByte = (! job.stereo && job.lr.midSidePair) ? 1 : 0;
    o.lrSpectrum = std::move (job.spectrum);
    o.lrPoints = std::move (job.lrPoints);
    o.peakEnvelope = std::move (job.peak);
    o.rmsEnvelope = std::move (job.rms);
    // Taken from the object, since the job's envelopes have just been moved out and must not be
    // used again.
    e.envelopes[keyOf (o)] = { o.peakEnvelope, o.rmsEnvelope };
    // Derived from the audio the object had before.
    o.windowDelays.clear();
    o.lrWindowDelays.clear();

    CacheObj c;
    c.sourceId = o.sourceId.toStdString();
    c.sourceStart = o.sourceStart;
    c.sourceEnd = o.sourceEnd;
    c.contentHash = o.contentHash;
    c.channels = o.channels;
    c.lr = o.lr;
    c.loadLr = o.loadLr;
    c.stereo = job.stereo;
    c.multichannelMidSide = o.lrMidSideByte != 0;
    e.objectCache[keyOf (o)] = c;

    // Runs after the new hash and the analysed state are in place, and still under the state lock
    // that takeOverFilePairs relies on.
    if (o.cutAliasHash != 0 && o.cutAliasHash != o.contentHash)
        takeOverFilePairs (o);
}

void FullPass::mergeFailure (ARAPlaybackRegion* region, const LoadJob& job)
{
    // While the object is in the map its audio source is alive: the host removes an object
    // before its source, and only under the state lock. An object removed meanwhile is dropped
    // without a line.
    const EngineScopedLock sl (e.stateLock);
    const auto it = e.objects.find (region);
    if (it == e.objects.end() || changedSinceRead (it->second, job))
        return;
    auto* const source = it->second.audioSource;
    const bool access = source != nullptr && source->isSampleAccessEnabled();
    log ("   object load FAILED (" + juce::String (access ? "host read error" : "sample access disabled") + ") range "
         + juce::String (job.sourceStart) + " len " + juce::String (job.length));
    // The stored hashes are left alone, so a later successful read can still be compared with the
    // earlier audio.
    it->second.audioValid = false;
    it->second.analysed = false;
    it->second.fromCache = false;
    notReadable = true;
}

bool FullPass::changedSinceRead (const Source& o, const LoadJob& job) const
{
    // Both merge methods ask this under the state lock. When any of these values differs, the
    // result is dropped, success or failure, and the object keeps its current state.
    if (o.audioEpoch == job.audioEpoch && o.audioSource == job.source && o.sourceStart == job.sourceStart
        && o.length == job.length)
        return false;
    log ("   object load: '" + logName (o.name) + "' changed while it was read -> read again by the next analysis");
    return true;
}

// The caller must hold the state lock, because the engine's objects are walked here without taking
// it.
void FullPass::takeOverFilePairs (Source& piece)
{
    // A stereo piece's pairs hear its pair channel, as its file's did.
    const auto H = pairHashOf (piece), P = channelHash (piece.cutAliasHash, piece.pairChannel);
    const auto s = piece.start, p = piece.cutAliasStart;
    int inserted = 0;
    bool allPartners = true;
    {
        const EngineScopedLock cl (e.cacheLock);
        // Pair keys hold the distance between two starts, so it has to shift with the piece. With
        // the file at 1000, the piece at 4000 and a partner at 6000, the distance goes from 5000
        // to 2000, a shift of p - s = -3000; seen from the partner it is the opposite. Only this
        // cache's count is kept.
        inserted = aliasEntries (e.fullPairCache, P, H, p - s, s - p);
        aliasEntries (e.coarsePairCache, P, H, p - s, s - p);
        aliasEntries (e.heardPairCache, P, H, p - s, s - p);

        for (const auto& [region, x] : e.objects)
        {
            if (x.track == nullptr || x.track == piece.track || ! x.analysed || x.contentHash == 0)
                continue;
            const auto X = pairHashOf (x);
            // Partners that do not overlap in time need no pair. Merely touching counts as no
            // overlap: ranges 0 to 100 and 100 to 200 give 100 >= 100 and are skipped.
            if (juce::jmax (x.start, piece.start) >= juce::jmin (x.start + x.length, piece.start + piece.length))
                continue;
            // The smallest possible last field makes lower_bound land on the first entry with
            // these hashes and this distance, whatever its last field is. The check below then
            // confirms that the first three fields really match.
            const FullPairKey from { H, X, x.start - s, std::numeric_limits<juce::int32>::min() };
            const auto k = e.fullPairCache.lower_bound (from);
            if (k == e.fullPairCache.end() || std::get<0> (k->first) != H || std::get<1> (k->first) != X
                || std::get<2> (k->first) != x.start - s)
                allPartners = false;
        }
    }

    log ("   cut piece '" + logName (piece.name) + "': " + juce::String (inserted) + " pair entr" + (inserted == 1 ? "y" : "ies")
         + " taken from its file" + (allPartners ? "" : " - some partner has no stored pair -> analysed normally"));
    // A piece without overlapping partners leaves allPartners true, so at least one entry must
    // also have been taken over before the analysis is skipped.
    if (allPartners && inserted >= 1)
    {
        // Removed from both sets together, just as mergeRead adds to both. Otherwise the piece
        // would still be waiting for an analysis that is not coming.
        reanalyse.erase (piece.region);
        e.waitingObjects.erase (piece.region);
        ++piecesKept;
    }
}
} // namespace ksm
