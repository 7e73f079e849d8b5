// What one stereo track costs the audio thread: the playback renderer bound
// to the stand-in host's document, its read-ahead holding the whole source,
// blocks of 32 to 2048 samples at 48 kHz with a fractional delay, with and
// without the phase filters; the two forms of the filter alone; and the
// worst block while the engine publishes new parameters and filters.
#include "base/Fft.h"
#include "platform/host/Host.h"
#include "platform/sys/Seams.h"
#include "render/PhaseConvolver.h"
#include "render/PlaybackRenderer.h"
#include "shell/DocumentController.h"
#include "spectral/PhaseFir.h"

#include <juce_events/juce_events.h>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <thread>
#include <time.h>
#include <vector>

namespace
{
constexpr double kRate = 48000.0;
// Shorter than the read-ahead's four seconds: once buffered, every read is from memory.
constexpr int kSourceSamples = 160000;

std::shared_ptr<const ksm::PhaseFir> turningFilter (double rate)
{
    std::vector<double> angles (4097);
    for (size_t k = 0; k < angles.size(); ++k)
        angles[k] = 0.9 * std::sin ((double) k / rate);
    return ksm::buildPhaseFirFromAngles (angles);
}

juce::AudioBuffer<float> pair()
{
    juce::AudioBuffer<float> b (2, kSourceSamples);
    juce::Random rng (3);
    for (int i = 0; i < kSourceSamples; ++i)
    {
        const float common = (float) (0.3 * std::sin (2.0 * M_PI * 110.0 * i / kRate) + 0.2 * (rng.nextDouble() - 0.5));
        b.setSample (0, i, common + 0.05f * (float) (rng.nextDouble() - 0.5));
        b.setSample (1, i, common + 0.05f * (float) (rng.nextDouble() - 0.5));
    }
    return b;
}

/** One stereo track through one renderer; blocks are pulled here as a host's audio thread would. */
struct Track
{
    juce::ScopedJuceInitialiser_GUI gui;
    kplat::sys::ScopedManualClock clock;
    kplat::host::Host host;
    kplat::ara::PlaybackRegion* region = nullptr;
    ksm::PlaybackRenderer* renderer = nullptr;
    juce::AudioBuffer<float> input;
    juce::int64 position = 0;
    int block = 512;

    Track (int blockSize, bool filtered) : block (blockSize)
    {
        host.loadPlugIn();
        // Only what is published here may reach the renderer: the engine's own publish would
        // replace the filters with its (unfiltered) state.
        engine().shutdown();
        const auto samples = pair();
        auto* source = host.addSourceFromBuffer ("P", "P", samples, kRate);
        auto* t = host.addTrack ("Pair");
        region = host.addRegion (t, source, 0.0, 0.0, kSourceSamples / kRate);
        const int inst = host.addInstance (t, kplat::ara::roles::playbackRenderer, { region });
        renderer = host.extension (inst)->getPlaybackRenderer<ksm::PlaybackRenderer>();
        renderer->prepareToPlay (kRate, block, 2, juce::AudioProcessor::ProcessingPrecision::singlePrecision);
        input = host.hostSignal (t, 0, kSourceSamples);
        publish (filtered, 0);

        // Until the read-ahead holds the whole source.
        auto* head = renderer->chains.begin()->second.latest()->head();
        juce::AudioBuffer<float> probe (2, 64);
        for (juce::int64 p = 0; p < kSourceSamples; p += 16384)
            while (! head->buffered().read (&probe, 0, 64, p, true, true))
                std::this_thread::yield();
        for (int k = 0; k < 400; ++k)
            next();
    }

    ksm::AlignmentEngine& engine() { return kplat::ara::getSpecialised<ksm::DocumentController> (host.controller())->engine; }

    /** Whether the last `blocks` blocks each filtered both channels. */
    bool filtering (int blocks)
    {
        const int before = renderer->firBlocks;
        for (int k = 0; k < blocks; ++k)
            next();
        return renderer->firBlocks - before == 2 * blocks;
    }

    void publish (bool filtered, int n)
    {
        static const auto left = turningFilter (310.0), right = turningFilter (170.0);
        auto& e = engine();
        const ksm::EngineScopedLock sl (e.stateLock);
        e.retiredHandles.drain();
        ksm::RenderParams p;
        p.delay = -12.37 - 0.01 * (n % 7);
        p.delayR = -14.81;
        p.polarity = -1;
        p.lrMode = 1;
        if (filtered)
        {
            p.crossFir = n % 16 == 15 ? turningFilter (200.0 + n % 50) : left;
            p.lrFir = right;
        }
        e.published[region] = p;
        e.publishedValid = true;
        ++e.changeCounter;
    }

    /** One block, wrapping round before the source's end. */
    void next()
    {
        if (position + block > kSourceSamples - 8192)
            position = 0;
        juce::AudioBuffer<float> view (2, block);
        for (int c = 0; c < 2; ++c)
            view.copyFrom (c, 0, input, c, (int) position, block);
        juce::AudioPlayHead::PositionInfo info;
        info.setTimeInSamples (position);
        info.setIsPlaying (true);
        renderer->processBlock (view, juce::AudioProcessor::Realtime::yes, info);
        benchmark::DoNotOptimize (view.getReadPointer (0)[block - 1]);
        position += block;
    }
};

void BM_StereoTrack (benchmark::State& state)
{
    const int block = (int) state.range (0);
    const bool filtered = state.range (1) != 0;
    Track track (block, filtered);
    // The filtered figure is the filtered cost only when every block filters.
    if (filtered && ! track.filtering (64))
    {
        state.SkipWithError ("the phase filters are not engaged");
        return;
    }
    const int firBefore = track.renderer->firBlocks;
    for (auto _ : state)
        track.next();
    // Audio seconds per second: 100 / this is the share of one core in percent.
    state.counters["realtime_x"] = benchmark::Counter ((double) state.iterations() * block / kRate, benchmark::Counter::kIsRate);
    state.counters["misses"] = track.renderer->readMisses;
    state.counters["filtered"] = (double) (track.renderer->firBlocks - firBefore) / (2.0 * (double) state.iterations());
}
// The machine the figures come from is shared: the fastest repetition is the one least disturbed.
double fastest (const std::vector<double>& v) { return *std::min_element (v.begin(), v.end()); }

BENCHMARK (BM_StereoTrack)
    ->ArgsProduct ({ { 32, 64, 128, 512, 2048 }, { 0, 1 } })
    ->ArgNames ({ "block", "filter" })
    ->ComputeStatistics ("min", fastest)
    ->Unit (benchmark::kMicrosecond);

/** The two forms of the phase filter over one channel of n outputs. */
void BM_PhaseFilter (benchmark::State& state)
{
    const int n = (int) state.range (0);
    const bool transformed = state.range (1) != 0;
    const auto fir = turningFilter (310.0);
    std::vector<float> z ((size_t) n + 2048), out ((size_t) n);
    juce::Random rng (1);
    for (auto& v : z)
        v = (float) (rng.nextDouble() - 0.5);
    ksm::PhaseConvolver convolver;
    for (auto _ : state)
    {
        if (transformed)
            convolver.transformed (fir->taps.data(), z.data(), out.data(), n);
        else
            ksm::PhaseConvolver::direct (fir->taps.data(), z.data(), out.data(), n);
        benchmark::DoNotOptimize (out[0]);
    }
}
BENCHMARK (BM_PhaseFilter)
    ->ArgsProduct ({ { 32, 64, 96, 128, 256, 512, 2048 }, { 0, 1 } })
    ->ArgNames ({ "n", "fft" })
    ->ComputeStatistics ("min", fastest)
    ->Unit (benchmark::kMicrosecond);

double threadCpuMicros()
{
    timespec t {};
    clock_gettime (CLOCK_THREAD_CPUTIME_ID, &t);
    return (double) t.tv_sec * 1e6 + (double) t.tv_nsec * 1e-3;
}

/** The slowest blocks of 512 while another thread publishes as fast as it can: every block
    sees new parameters (a crossfade each time) and every 16th publish a new filter. Wall
    time counts preemption by other processes; the thread's own CPU time does not. */
void BM_WorstBlockAcrossPublish (benchmark::State& state)
{
    Track track (512, true);
    std::atomic<bool> stop { false };
    std::thread publisher ([&] {
        for (int n = 0; ! stop.load(); ++n)
            track.publish (true, n);
    });
    std::vector<double> wall, cpu;
    wall.reserve (400000);
    cpu.reserve (400000);
    for (auto _ : state)
    {
        const auto t0 = std::chrono::steady_clock::now();
        const double c0 = threadCpuMicros();
        track.next();
        cpu.push_back (threadCpuMicros() - c0);
        wall.push_back (std::chrono::duration<double, std::micro> (std::chrono::steady_clock::now() - t0).count());
    }
    stop = true;
    publisher.join();
    for (auto* v : { &wall, &cpu })
        std::sort (v->begin(), v->end());
    const auto at = [] (const std::vector<double>& v, double q) { return v[(size_t) std::min ((double) v.size() - 1, q * (double) v.size())]; };
    state.counters["p50_us"] = at (wall, 0.5);
    state.counters["p999_us"] = at (wall, 0.999);
    state.counters["max_us"] = wall.back();
    state.counters["cpu_p999_us"] = at (cpu, 0.999);
    state.counters["cpu_max_us"] = cpu.back();
    state.counters["budget_us"] = 512.0 / kRate * 1e6;
}
BENCHMARK (BM_WorstBlockAcrossPublish)->MinTime (2.0)->Unit (benchmark::kMicrosecond);
/** The system's transform of 16,384 points, which the measure section also times: a yardstick
    for how fast the shared machine ran during the other figures. */
void BM_YardstickFft16384 (benchmark::State& state)
{
    std::vector<std::complex<double>> x (16384, { 0.5, 0.25 });
    for (auto _ : state)
    {
        ksm::fft (x, false);
        benchmark::DoNotOptimize (x[0]);
    }
}
BENCHMARK (BM_YardstickFft16384)->ComputeStatistics ("min", fastest)->Unit (benchmark::kMicrosecond);
} // namespace

BENCHMARK_MAIN();
