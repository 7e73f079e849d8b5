// The pair prefill: before the engine thread regroups under the state lock, the
// object pairs of the track pairs the regroup will consult in full, and that no
// cache holds yet, are measured without the lock, on worker threads and then
// one by one, while the previous result keeps playing. Or only counted.
#include "engine/AlignmentEngine.h"

#include "engine/ThreadScopes.h"
#include "engine/TrackOrder.h"
#include "engine/WorkerCount.h"
#include "platform/sys/Seams.h"
#include "base/Log.h"
#include "base/LogText.h"

#include <chrono>
#include <thread>

namespace ksm
{
namespace
{
    constexpr int kSupervisorPollMs = 40;
    // passProgress while the prefill measures never shows a finished pass.
    constexpr double kProgressCap = 0.99;

    using TrackPair = std::pair<ARARegionSequence*, ARARegionSequence*>;

    TrackPair ordered (ARARegionSequence* a, ARARegionSequence* b)
    {
        return std::less<ARARegionSequence*>() (a, b) ? TrackPair { a, b } : TrackPair { b, a };
    }

    /** One object pair of a refine pair, pointing into the prefill's copies. */
    struct ObjectPair
    {
        const EngineSource* a = nullptr;
        const EngineSource* b = nullptr;
        ARARegionSequence* A = nullptr;
        ARARegionSequence* B = nullptr;
    };
} // namespace

void AlignmentEngine::logPairFailure (const Source& a, const Source& b) noexcept
{
    try
    {
        juce::String message ("unknown");
        try
        {
            throw;
        }
        catch (const std::exception& x)
        {
            message = juce::String::fromUTF8 (x.what());
        }
        catch (...)
        {
        }
        const auto at = [] (const Source& o)
        { return juce::String (o.sampleRate > 0.0 ? (double) o.start / o.sampleRate : 0.0, 3); };
        log ("   pair EXCEPTION '" + logName (a.name) + "' @" + at (a) + " / '" + logName (b.name) + "' @" + at (b) + ": "
             + message + " (the pair stays unmeasured)");
    }
    catch (...)
    {
        // Not even the line could be made (out of memory): the pair stays unmeasured all the same.
    }
}

int AlignmentEngine::prefillPairs (const char* what, bool measure)
{
    const auto reason = juce::String::fromUTF8 (what != nullptr ? what : "");
    const CancelScope readersStop (cancelFlag);

    // Copies of the objects, so that nothing below needs the lock.
    InDocumentOrder<std::vector<Source>> byTrack;
    std::set<TrackPair> refine;
    {
        const EngineScopedLock sl (stateLock);
        refreshPairChannelsLocked();
        byTrack = InDocumentOrder<std::vector<Source>> (DocumentOrder (tracks));
        for (const auto& [region, o] : objects)
            if (o.analysed && o.track != nullptr && o.audioSource != nullptr)
                byTrack[o.track].push_back (o);
        refine = refineTrackPairsLocked();
    }
    const double start = kplat::sys::nowMsHiRes();

    // Every walk of the prefill: A before B in document order, then A's objects, then B's, each in table order.
    std::vector<ObjectPair> walk;
    for (auto A = byTrack.begin(); A != byTrack.end(); ++A)
        for (auto B = std::next (A); B != byTrack.end(); ++B)
            if (refine.count (ordered (A->first, B->first)) != 0)
                for (const auto& a : A->second)
                    for (const auto& b : B->second)
                        walk.push_back ({ &a, &b, A->first, B->first });
    const int total = (int) walk.size();

    if (refine.empty())
    {
        if (measure)
            log ("regroup (" + reason + "): no track-to-reference pairs to fill, no all-pairs recompute");
        return 0;
    }

    const auto missing = [this] (const ObjectPair& p)
    {
        CacheEntry found;
        return ! (cachedEntry (*p.a, *p.b, found) && cachedEntry (*p.b, *p.a, found));
    };
    const auto stopAsked = [this] { return cancelFlag.load() || threadShouldExit(); };
    const auto cappedOverall = [this] { return juce::jmin (overallProgress.load(), kProgressCap); };

    // The jobs, in walk order; walkJob[k] is walk entry k's job, -1 when it had none.
    std::vector<ObjectPair> jobs;
    std::vector<int> walkJob ((size_t) total, -1);
    std::map<ARARegionSequence*, double> weights;
    if (measure)
        for (int k = 0; k < total; ++k)
            if (missing (walk[(size_t) k]))
            {
                const auto& p = walk[(size_t) k];
                walkJob[(size_t) k] = (int) jobs.size();
                jobs.push_back (p);
                weights[p.A] += 1.0;
                weights[p.B] += 1.0;
            }

    // While a full analysis runs or its bar is up, the bars stay its own. Whatever leaves the
    // prefill from here on, an exception included, gives them back.
    const bool owner = ! jobs.empty() && openPrefillBars (weights);
    struct BarsBack
    {
        AlignmentEngine& e;
        const bool owner;
        ~BarsBack()
        {
            if (owner)
                e.closePrefillBars();
        }
    } barsBack { *this, owner };

    //--------------------------------------------------------------------------
    // Jobs a worker measured (not skipped for a stop): the one-by-one stage tries them once
    // more when they stored nothing, without counting them again.
    std::vector<std::atomic<juce::uint8>> measuredByWorker (jobs.size());
    int count = 0;
    const int workers = workers::pairThreads (kplat::sys::hardwareThreads(), (int) jobs.size());
    if (workers > 0)
    {
        log ("regroup (" + reason + "): " + juce::String ((int) jobs.size()) + " pair(s) measured in parallel on "
             + juce::String (workers) + " core(s)");

        std::atomic<int> next { 0 }, jobsDone { 0 };
        workers::FirstFailure failure;
        const auto prefillWorker = [this, &jobs, &next, &jobsDone, &measuredByWorker, owner, &failure]
        {
            tlsCancel = &cancelFlag;
            for (;;)
            {
                const int i = next.fetch_add (1);
                if (i >= (int) jobs.size())
                    break;
                if (! cancelFlag.load() && ! threadShouldExit() && ! failure.failed())
                    failure.run ([&]
                                 {
                                     const auto& p = jobs[(size_t) i];
                                     try
                                     {
                                         analyseBoth (*p.a, *p.b);
                                     }
                                     catch (...)
                                     {
                                         // The pair stays missing; the engine thread tries it once more.
                                         logPairFailure (*p.a, *p.b);
                                     }
                                     measuredByWorker[(size_t) i].store (1);
                                     if (owner)
                                     {
                                         stageTick (p.A, 1.0);
                                         stageTick (p.B, 1.0);
                                     }
                                 });
                // Also a job skipped for a stop or after a failure, so that the wait below ends.
                jobsDone.fetch_add (1);
            }
            tlsCancel = nullptr;
        };

        std::vector<std::thread> threads;
        {
            const workers::JoinAll joinAll { threads };
            try
            {
                for (int k = 0; k < workers; ++k)
                    threads.emplace_back (prefillWorker);
            }
            catch (...)
            {
                log ("regroup: parallel pairs failed to start - measured one by one");
            }
            // The threads that started take every job between them.
            while (! threads.empty() && jobsDone.load() < (int) jobs.size())
            {
                const double shown = owner ? cappedOverall()
                                           : (double) jobsDone.load() / (double) juce::jmax (1, (int) jobs.size());
                passProgress.exchange (juce::jlimit (0.0, kProgressCap, shown));
                std::this_thread::sleep_for (std::chrono::milliseconds (kSupervisorPollMs));
            }
        }
        failure.rethrow();
        for (const auto& flag : measuredByWorker)
            count += flag.load();
    }

    //--------------------------------------------------------------------------
    for (int k = 0; k < total; ++k)
    {
        if (stopAsked())
            return count;
        const auto& p = walk[(size_t) k];
        if (! missing (p))
            continue;
        if (! measure)
        {
            ++count;
            continue;
        }

        if (owner)
        {
            {
                const EngineScopedLock pl (progressLock);
                comparingTracks = { p.A, p.B };
            }
            passProgress.exchange (cappedOverall());
        }
        else
            passProgress.exchange (total > 0 ? juce::jlimit (0.0, kProgressCap, (double) count / (double) total) : -1.0);

        analyseBoth (*p.a, *p.b);
        const int job = walkJob[(size_t) k];
        if (job < 0 || measuredByWorker[(size_t) job].load() == 0)
            ++count;

        if (owner)
        {
            stageTick (p.A, 1.0);
            stageTick (p.B, 1.0);
            passProgress.exchange (cappedOverall());
        }
    }

    if (measure)
    {
        if (count > 0)
            log ("pairs filled outside the lock before the regroup (" + reason + "): " + juce::String (count)
                 + " object pair(s), " + juce::String ((kplat::sys::nowMsHiRes() - start) / 1000.0, 1)
                 + " s; the previous result played meanwhile");
        else
            log ("regroup (" + reason + "): track-to-reference pairs already in the cache, no recompute");
    }
    return count;
}

int AlignmentEngine::fillReferencePairs (const char* what)
{
    const auto reason = juce::String::fromUTF8 (what != nullptr ? what : "");
    std::vector<std::pair<Source, Source>> planned;
    {
        const EngineScopedLock sl (stateLock);
        planned = referencePairsLocked();
    }

    // Objects of two rates are left to the regroup, which treats them as it always has.
    std::vector<const std::pair<Source, Source>*> jobs;
    for (const auto& p : planned)
    {
        CacheEntry found;
        if (p.first.sampleRate == p.second.sampleRate && ! cachedEntry (p.first, p.second, found)
            && ! cachedEntry (p.second, p.first, found))
            jobs.push_back (&p);
    }
    // One pair or one core: the regroup measures it itself, as fast.
    const int workers = workers::pairThreads (kplat::sys::hardwareThreads(), (int) jobs.size());
    if (workers == 0)
        return 0;

    log ("analysis: " + juce::String ((int) jobs.size()) + " reference pair(s) measured in parallel on "
         + juce::String (workers) + " core(s) before the " + reason);
    std::atomic<int> measured { 0 };
    const bool ran = workers::runJobs (workers, (int) jobs.size(), [this, &jobs, &measured] (int k)
    {
        const CancelScope readersStop (cancelFlag);
        if (cancelFlag.load() || threadShouldExit())
            return;
        try
        {
            analyseEntry (jobs[(size_t) k]->first, jobs[(size_t) k]->second);
            measured.fetch_add (1);
        }
        catch (...)
        {
            // The regroup meets the pair missing and measures it itself.
            logPairFailure (jobs[(size_t) k]->first, jobs[(size_t) k]->second);
        }
    });
    if (! ran)
        log ("analysis: parallel reference pairs failed to start - the regroup measures them one by one");
    return measured.load();
}
} // namespace ksm
