// The spectral pass of a 16-track, 3-minute, 48 kHz drum-kit session after its
// full analysis: cold (every object measured from its audio) on one thread and
// on eight, and again with nothing changed; the longest hold of the state lock
// during the cold pass; and the filter build of one object.
#include "engine/AlignmentEngine.h"
#include "engine/SpectralPass.h"
#include "platform/host/Fixtures.h"
#include "platform/host/Host.h"
#include "platform/host/MicSession.h"
#include "platform/sys/Seams.h"

#include <juce_events/juce_events.h>

#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <thread>

namespace
{
using Engine = ksm::AlignmentEngine;
using Clock = std::chrono::steady_clock;
constexpr int kTracks = 16;
constexpr double kSeconds = 180.0;

// A kit that is rendered, loaded into the host, entered in the engine's maps by hand and fully
// analysed, all in the constructor. The benchmarks then work on this one engine, so what one
// leaves behind is what the next finds.
struct AnalysedKit
{
    AnalysedKit()
    {
        host.loadPlugIn (kplat::host::fixtures::recordingPlugIn());
        auto audio = session.renderAll();
        for (int m = 0; m < kTracks; ++m)
        {
            const auto& mic = session.mics()[(size_t) m];
            auto* source = host.addSourceFromBuffer ("kit-" + juce::String (m), mic.name, audio[(size_t) m], 48000.0);
            // The rendered buffer is emptied as soon as the source is added, so the sixteen 180 s
            // buffers do not all stay here until the loop ends.
            audio[(size_t) m] = {};
            // These pointers serve as distinct map keys and lead to plain bytes in slots, not to
            // real ARA objects. Nothing may read through them.
            auto* track = reinterpret_cast<ksm::ARARegionSequence*> (&slots[m]);
            auto* region = reinterpret_cast<ksm::ARAPlaybackRegion*> (&slots[64 + m]);
            auto& t = engine.tracks[track];
            t.name = mic.name;
            t.index = m;
            auto& o = engine.objects[region];
            o.region = region;
            o.track = track;
            o.audioSource = source;
            o.sourceId = "kit-" + juce::String (m);
            o.name = mic.name;
            o.length = session.lengthInSamples();
            o.sourceEnd = o.length;
            o.samplesAccessible = true;
        }
        // The filters stay as the pass builds them: the group's low-end check is not timed here.
        engine.passSeam.specLowPass = [] { return false; };
        // Runs last, when all tracks and objects are entered; the pass that the benchmarks repeat
        // builds on its results.
        engine.fullAnalysis();
    }

    /** Every phase measurement forgotten: the next pass reads and measures every object. */
    void forgetSpectra()
    {
        // The state lock is taken first and the cache lock inside it. Code that needs both must
        // keep this order, or two threads could wait for each other.
        const ksm::EngineScopedLock sl (engine.stateLock);
        for (auto& [region, o] : engine.objects)
        {
            o.crossMeasureKey = o.lrMeasureKey = 0;
            o.crossCurveKey = o.lrCurveKey = 0;
            o.crossCodeUsed = o.lrCodeUsed = -1.0;
            o.nudgedMeasure.reset();
        }
        const ksm::EngineScopedLock cl (engine.cacheLock);
        // Clearing the objects' keys alone would leave finished measurements in the shared cache,
        // and the next pass would not be cold.
        engine.measureCache.clear();
        engine.measureNudge.clear();
    }

    // Counts the objects that hold a cross filter; an L/R filter does not count.
    int filters()
    {
        const ksm::EngineScopedLock sl (engine.stateLock);
        int n = 0;
        for (const auto& [region, o] : engine.objects)
            n += o.crossFir != nullptr ? 1 : 0;
        return n;
    }

    // Members are built in this order, so JUCE is initialised before the host and the engine
    // exist.
    const kplat::host::MicSession session = kplat::host::MicSession::kit (kTracks, kSeconds, 1);
    juce::ScopedJuceInitialiser_GUI gui;
    kplat::host::Host host;
    Engine engine;
    // Track keys use bytes 0 to 15 and region keys 64 to 79. Beyond 64 tracks the two ranges would
    // meet and the region keys would run past the end.
    char slots[128] {};
};

AnalysedKit& analysedKit()
{
    // Created on first use and never deleted, so the analysis runs once per process and no engine
    // or host is torn down during static destruction.
    static auto* s = new AnalysedKit();
    return *s;
}

/** Runs fn while a second thread tries the state lock; the longest time it found it busy, ms. */
template <typename Fn>
double longestHoldMs (Engine& e, Fn&& fn)
{
    std::atomic<bool> done { false };
    // Written only by the probe thread and read after join(), so it needs no atomic.
    double longest = 0.0;
    std::thread probe ([&]
                       {
                           bool busy = false;
                           auto since = Clock::now();
                           while (! done.load())
                           {
                               // The time is taken before the try. A hold counts from the first
                               // failed try to the next successful one: failures at 2 ms and 3 ms
                               // and a success at 7 ms give 5 ms. A hold that falls between two
                               // tries goes unseen, and two holds with no success between them
                               // count as one.
                               const auto now = Clock::now();
                               if (e.stateLock.tryEnter())
                               {
                                   // Released at once, so the probe itself hardly delays the
                                   // threads it watches.
                                   e.stateLock.exit();
                                   if (busy)
                                       longest = std::max (longest, std::chrono::duration<double, std::milli> (now - since).count());
                                   busy = false;
                               }
                               else if (! busy)
                               {
                                   busy = true;
                                   since = now;
                               }
                               std::this_thread::yield();
                           }
                       });
    fn();
    // Set only after fn has returned; the probe then leaves its loop and join() makes its result
    // readable here.
    done = true;
    probe.join();
    return longest;
}

void BM_SpectralPassCold16Tracks3Minutes (benchmark::State& state)
{
    auto& s = analysedKit();
    const int threads = (int) state.range (0);
    // Workers are the hardware's threads minus one: 9 give 8.
    kplat::sys::setHardwareThreads (threads == 1 ? 1 : threads + 1);
    double hold = 0.0;
    for (auto _ : state)
    {
        // Forgetting is setup and is not timed, but starting and joining the probe thread falls
        // inside the measured time.
        state.PauseTiming();
        s.forgetSpectra();
        state.ResumeTiming();
        // Keeps the worst hold over all iterations, not that of the last one.
        hold = std::max (hold, longestHoldMs (s.engine, [&] { s.engine.spectralPass (true, false); }));
    }
    kplat::sys::setHardwareThreads (0);
    state.counters["filters"] = s.filters();
    state.counters["longest_state_hold_ms"] = hold;
}
// The iteration count is fixed because each one is a whole cold pass. Real time is reported
// because the CPU time of the calling thread would miss the work done on the workers.
BENCHMARK (BM_SpectralPassCold16Tracks3Minutes)->Arg (1)->Arg (8)->Iterations (2)->Unit (benchmark::kMillisecond)->UseRealTime();

void BM_SpectralPassUnchanged16Tracks (benchmark::State& state)
{
    auto& s = analysedKit();
    // One untimed pass first, so the loop finds everything up to date whether or not the cold
    // benchmark ran before.
    s.engine.spectralPass (true, false);
    for (auto _ : state)
        s.engine.spectralPass (false, false);
}
BENCHMARK (BM_SpectralPassUnchanged16Tracks)->Unit (benchmark::kMicrosecond);

void BM_FirBuildPerObject (benchmark::State& state)
{
    auto& s = analysedKit();
    // The job is filled with copies under the state lock; the timed builds then run without the
    // lock.
    ksm::spectralpass::FirJob job;
    {
        const ksm::EngineScopedLock sl (s.engine.stateLock);
        for (const auto& [region, o] : s.engine.objects)
            if (o.crossPhaseCurve.applied)
            {
                job.crossCurve = o.crossPhaseCurve;
                job.sampleRate = o.sampleRate;
                break;
            }
    }
    job.crossCode = 102.0;
    job.crossSetting = 101;
    // After SkipWithError the loop below runs no iterations, so an empty job is never built.
    if (! job.crossCurve.applied)
        state.SkipWithError ("no object with a correcting curve");
    for (auto _ : state)
        benchmark::DoNotOptimize (ksm::spectralpass::buildFirJob (job));
}
BENCHMARK (BM_FirBuildPerObject)->Unit (benchmark::kMillisecond);
} // namespace
BENCHMARK_MAIN();
