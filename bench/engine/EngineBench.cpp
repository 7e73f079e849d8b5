// The engine's two never-blocking queries and its pair measurement:
// getRenderParams latency while another thread holds the state lock in short
// bursts, snapshot and publishLocked with 500 objects, and one pair of two
// 5-minute objects through analyseBoth, cold and cached.
#include "engine/AlignmentEngine.h"
#include "platform/host/Fixtures.h"
#include "platform/host/Host.h"

#include <juce_events/juce_events.h>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

namespace
{
using Engine = ksm::AlignmentEngine;
using Clock = std::chrono::steady_clock;

// Gives stable, distinct addresses to serve as map keys: the same n yields the same pointer on
// each call, so a benchmark can find an object that fill stored. n must stay below 4096.
template <typename T>
T* fakeKey (size_t n)
{
    static std::vector<char> slots (4096);
    return reinterpret_cast<T*> (&slots[n]);
}

/** 50 tracks of 10 objects each, with rows, filters and curves like an analysed document. */
void fill (Engine& e, size_t objects = 500, size_t perTrack = 10)
{
    // One filter and one curve are shared by all objects through their pointers, so the data
    // measures bookkeeping rather than filter storage.
    auto fir = std::make_shared<const ksm::PhaseFir>();
    auto curve = std::make_shared<const ksm::PhaseCurve>();
    for (size_t i = 0; i < objects; ++i)
    {
        auto* track = fakeKey<ksm::ARARegionSequence> (i / perTrack);
        // The 1024 offset keeps region keys clear of track keys: 500 objects use 0 to 49 for
        // tracks and 1024 to 1523 for regions. Object 17 gets track 1 and region key 1041.
        auto* region = fakeKey<ksm::ARAPlaybackRegion> (1024 + i);
        // The first object of a track creates its entry; the next nine write the same values again
        // and only add their rows.
        auto& t = e.tracks[track];
        t.name = "Track " + juce::String ((int) (i / perTrack));
        t.index = (int) (i / perTrack);
        t.alignment.grouped = true;
        t.alignment.isReference = (i / perTrack) == 0;
        t.delayApplied = true;
        t.objectCount = (int) perTrack;

        auto& o = e.objects[region];
        o.region = region;
        o.track = track;
        o.channels = i % 3 == 0 ? 2 : 1;
        // Objects lie end to end within their track: object 17 is at position 7 and starts at
        // sample 3,360,000.
        o.start = (juce::int64) (i % perTrack) * 480000;
        o.length = 480000;
        o.appliedValid = true;
        o.appliedDelay = 3.25;
        o.lrShiftMode = 3;
        o.crossFir = fir;

        ksm::ObjectInfo row;
        row.name = "object " + juce::String ((int) i);
        row.region = region;
        row.crossCurve = curve;
        row.crossFir = fir;
        row.phaseGraphDeg.assign (48, 1.0f);
        row.specProfile.assign (48, 0.5f);
        t.rows.push_back (row);
    }
}

// Sorts the caller's samples in place, so their time order is lost. With no samples, no counters
// are set.
void percentiles (benchmark::State& state, std::vector<double>& ns)
{
    if (ns.empty())
        return;
    std::sort (ns.begin(), ns.end());
    // Takes the element at the truncated rank without interpolating: for 1000 samples the median
    // is ns[500]. The min keeps the index inside the vector.
    auto at = [&] (double q) { return ns[std::min (ns.size() - 1, (size_t) (q * (double) ns.size()))]; };
    state.counters["p50_ns"] = at (0.50);
    state.counters["p99_ns"] = at (0.99);
    state.counters["p99.9_ns"] = at (0.999);
    state.counters["max_ns"] = ns.back();
}

//==============================================================================
void BM_RenderParamsDuringStateLockBursts (benchmark::State& state)
{
    Engine e;
    fill (e);
    auto* region = fakeKey<ksm::ARAPlaybackRegion> (1024 + 17);

    // The engine takes the state lock for 50 µs out of every 250 µs.
    std::atomic<bool> stop { false };
    // The thread captures the engine and the stop flag by reference, so it must be joined before
    // either goes out of scope.
    std::thread holder ([&]
    {
        while (! stop.load())
        {
            {
                const ksm::EngineScopedLock sl (e.stateLock);
                const auto until = Clock::now() + std::chrono::microseconds (50);
                // Spins instead of sleeping, because a sleep can overrun and stretch the burst
                // well past 50 µs.
                while (Clock::now() < until) {}
            }
            const auto until = Clock::now() + std::chrono::microseconds (200);
            while (Clock::now() < until)
                std::this_thread::yield();
        }
    });

    std::vector<double> ns;
    // Room for 4,194,304 samples is set aside up front and the loop stops storing once it is full,
    // so no reallocation disturbs the measurement.
    ns.reserve (1 << 22);
    const int missesBefore = e.renderMissCounter.load();
    Engine::RenderParams p;
    for (auto _ : state)
    {
        // Each call is timed on its own, since an average would hide the rare slow calls that the
        // percentiles are meant to show.
        const auto t0 = Clock::now();
        const bool answered = e.getRenderParams (region, p);
        const auto t1 = Clock::now();
        benchmark::DoNotOptimize (answered);
        if (ns.size() < ns.capacity())
            ns.push_back ((double) std::chrono::duration_cast<std::chrono::nanoseconds> (t1 - t0).count());
    }
    // Must precede the join, as the holder loops until it sees the flag.
    stop = true;
    holder.join();

    state.counters["busy_share"] = (double) (e.renderMissCounter.load() - missesBefore) / (double) state.iterations();
    percentiles (state, ns);
}
// Two seconds span about 8000 lock cycles of 250 µs, enough for calls to land both inside and
// outside the bursts.
BENCHMARK (BM_RenderParamsDuringStateLockBursts)->MinTime (2.0)->UseRealTime();

void BM_Snapshot500Objects (benchmark::State& state)
{
    Engine e;
    fill (e);
    Engine::Status st;
    std::vector<Engine::TrackEntry> tracks;
    for (auto _ : state)
    {
        st = {};
        benchmark::DoNotOptimize (e.snapshot (st, tracks));
    }
}
BENCHMARK (BM_Snapshot500Objects)->Unit (benchmark::kMicrosecond);

void BM_PublishLocked500Objects (benchmark::State& state)
{
    Engine e;
    fill (e);
    // Taken once outside the loop, so the timings contain the publishing but not this lock's
    // acquisition.
    const ksm::EngineScopedLock sl (e.stateLock);
    for (auto _ : state)
    {
        e.publishLocked();
        benchmark::DoNotOptimize (e.published.size());
    }
}
BENCHMARK (BM_PublishLocked500Objects)->Unit (benchmark::kMicrosecond);

//==============================================================================
/** Two 5-minute objects on two tracks of a stand-in host document, loaded. */
struct FiveMinutePair
{
    FiveMinutePair()
    {
        namespace fx = kplat::host::fixtures;
        host.loadPlugIn (fx::recordingPlugIn());
        const auto a = fx::signal (300.0, 1, 7);
        juce::AudioBuffer<float> b (1, a.getNumSamples());
        b.clear();
        // b is a delayed by 37 samples: it opens with 37 samples of silence and loses a's last 37.
        // The clear is needed because a new buffer's contents are undefined.
        b.copyFrom (0, 37, a, 0, 0, a.getNumSamples() - 37);
        auto* sa = host.addSourceFromBuffer ("bench-a", "Close", a, fx::kRate);
        auto* sb = host.addSourceFromBuffer ("bench-b", "Room", b, fx::kRate);
        auto* ta = host.addTrack ("Close");
        auto* tb = host.addTrack ("Room");
        ra = host.addRegion (ta, sa, 0.0, 0.0, 300.0, juce::String ("close"));
        rb = host.addRegion (tb, sb, 0.0, 0.0, 300.0, juce::String ("room"));
        // Has to run before the loop below, which walks the engine's objects.
        engine.documentChanged (*host.document(), false, false);
        for (auto& [region, o] : engine.objects)
        {
            ksm::RobustResult lr;
            bool stereo;
            std::shared_ptr<const ksm::SpecAccum> spectrum;
            engine.loadObject (o.audioSource, o.sourceStart, o.length, o.sampleRate, lr, stereo, o.contentHash, spectrum);
            o.analysed = true;
        }
    }

    // Declared first so that JUCE is initialised before the host and engine are built and shut
    // down after them.
    juce::ScopedJuceInitialiser_GUI gui;
    kplat::host::Host host;
    Engine engine;
    ksm::ARAPlaybackRegion* ra = nullptr;
    ksm::ARAPlaybackRegion* rb = nullptr;
};

// Built once and kept to the end of the process: the host and its message
// thread must not be torn down among the static destructors.
FiveMinutePair& fiveMinutePair()
{
    static auto* pair = new FiveMinutePair();
    return *pair;
}

// Decides what is forgotten before each timed call: cold clears both caches, windowsRead only the
// pair results, pairCached nothing.
enum class Warmth { cold, windowsRead, pairCached };

void BM_AnalyseBothFiveMinutes (benchmark::State& state)
{
    auto& f = fiveMinutePair();
    auto& e = f.engine;
    const auto warmth = (Warmth) state.range (0);
    const auto& a = e.objects.at (f.ra);
    const auto& b = e.objects.at (f.rb);
    // An untimed first call fills the caches, so even the first pairCached iteration finds its
    // result.
    e.analyseBoth (a, b);

    for (auto _ : state)
    {
        state.PauseTiming();
        if (warmth != Warmth::pairCached)
        {
            // The inner scope releases the lock before the timed call starts.
            const ksm::EngineScopedLock cl (e.cacheLock);
            e.fullPairCache.clear();
        }
        if (warmth == Warmth::cold)
        {
            const ksm::EngineScopedLock wl (e.windowCacheLock);
            e.windowReadCache.clear();
        }
        state.ResumeTiming();
        e.analyseBoth (a, b);
    }

    const ksm::EngineScopedLock cl (e.cacheLock);
    // The last timed call left this entry in the cache; at throws if the key is absent. The lag
    // can be checked against the 37 samples built into the pair.
    state.counters["lag"] = e.fullPairCache.at ({ a.contentHash, b.contentHash, 0, 60 }).result.lag;
    // 300 s of audio per iteration: how many times faster than real time.
    state.counters["x_realtime"] = benchmark::Counter (300.0 * (double) state.iterations(), benchmark::Counter::kIsRate);
}
BENCHMARK (BM_AnalyseBothFiveMinutes)->Arg ((int) Warmth::cold)->Arg ((int) Warmth::windowsRead)->Arg ((int) Warmth::pairCached)
    ->Unit (benchmark::kMillisecond)->UseRealTime();
} // namespace

BENCHMARK_MAIN();
