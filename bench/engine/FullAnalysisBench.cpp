// The whole analysis of a 16-track, 3-minute, 48 kHz session of microphones
// around a drum kit (with a guitar amp bleeding into all of them), from
// nothing read to the settled result, on one thread and on eight; with the
// peak memory of the process during the pass. And the memory of the coarse
// pass's hop spectra for 100 objects.
#include "engine/AlignmentEngine.h"
#include "engine/CoarseWindows.h"
#include "platform/host/Fixtures.h"
#include "platform/host/Host.h"
#include "platform/host/MicSession.h"
#include "platform/sys/Seams.h"

#include <juce_events/juce_events.h>

#include <benchmark/benchmark.h>

#include <cmath>
#include <fstream>
#include <string>

namespace
{
using Engine = ksm::AlignmentEngine;
constexpr int kTracks = 16;
constexpr double kSeconds = 180.0;

/** A /proc/self/status field in KiB; 0 when it cannot be read. */
double statusKiB (const char* field)
{
    std::ifstream in ("/proc/self/status");
    std::string line;
    while (std::getline (in, line))
        if (line.rfind (field, 0) == 0)
            return std::stod (line.substr (std::string (field).size()));
    return 0.0;
}

/** Starts the peak-resident counter afresh (Linux). */
void resetPeak()
{
    std::ofstream ("/proc/self/clear_refs") << "5";
}

struct KitSession
{
    KitSession()
    {
        host.loadPlugIn (kplat::host::fixtures::recordingPlugIn());
        auto audio = session.renderAll();
        for (int m = 0; m < kTracks; ++m)
        {
            const auto& mic = session.mics()[(size_t) m];
            auto* source = host.addSourceFromBuffer ("kit-" + juce::String (m), mic.name, audio[(size_t) m], 48000.0);
            audio[(size_t) m] = {};
            auto* track = reinterpret_cast<ksm::ARARegionSequence*> (&slots[m]);
            micTracks.push_back (track);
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
    }

    /** Everything back to unread: the next pass starts from scratch. */
    void reset()
    {
        const ksm::EngineScopedLock sl (engine.stateLock);
        for (auto& [region, o] : engine.objects)
        {
            o.analysed = o.audioValid = o.fromCache = o.movedSinceAnalysis = false;
            o.contentHash = o.cachedHash = 0;
            o.peakEnvelope.clear();
            o.rmsEnvelope.clear();
            o.crossMeasureKey = o.lrMeasureKey = 0;
            o.crossCurveKey = o.lrCurveKey = 0;
            o.crossCodeUsed = o.lrCodeUsed = -1.0;
            o.nudgedMeasure.reset();
            o.firOffset = 0.0;
        }
        // The spectral pass and the low-end checks measure again too.
        engine.lowGuards.clear();
        engine.specLowGuards.clear();
        for (auto& [track, t] : engine.tracks)
        {
            const auto name = t.name;
            const auto index = t.index;
            t = {};
            t.name = name;
            t.index = index;
        }
        engine.trackOrder.clear();
        engine.pairMatrix.clear();
        engine.objectCache.clear();
        engine.envelopes.clear();
        engine.analysedOnce = false;
        {
            const ksm::EngineScopedLock cl (engine.cacheLock);
            engine.fullPairCache.clear();
            engine.coarsePairCache.clear();
            engine.pairStash.clear();
            engine.measureCache.clear();
            engine.measureNudge.clear();
        }
        const ksm::EngineScopedLock wl (engine.windowCacheLock);
        engine.windowReadCache.clear();
    }

    /** The largest distance of a member's delay from the room's, samples; -1 without a reference. */
    double worstDelayError()
    {
        const ksm::EngineScopedLock sl (engine.stateLock);
        int ref = -1;
        for (int m = 0; m < kTracks; ++m)
            if (engine.tracks.at (micTracks[(size_t) m]).alignment.isReference)
                ref = m;
        if (ref < 0)
            return -1.0;
        double worst = 0.0;
        for (int m = 0; m < kTracks; ++m)
            if (m != ref)
                worst = std::max (worst, std::abs (engine.tracks.at (micTracks[(size_t) m]).delay
                                                   - session.delayAgainst ((size_t) m, (size_t) ref)));
        return worst;
    }

    const kplat::host::MicSession session = kplat::host::MicSession::kit (kTracks, kSeconds, 1);
    juce::ScopedJuceInitialiser_GUI gui;
    kplat::host::Host host;
    Engine engine;
    char slots[128] {};
    std::vector<ksm::ARARegionSequence*> micTracks;
};

// Built once and kept to the end of the process (rendering the session takes a while).
KitSession& kitSession()
{
    static auto* s = new KitSession();
    return *s;
}

void BM_FullAnalysis16Tracks3Minutes (benchmark::State& state)
{
    auto& s = kitSession();
    const int threads = (int) state.range (0);
    // The engine thread plus one thread less than the hardware's: 9 hardware threads give 8.
    kplat::sys::setHardwareThreads (threads == 1 ? 1 : threads + 1);

    double peakKiB = 0.0, baseKiB = 0.0, hopPeak = 0.0;
    for (auto _ : state)
    {
        state.PauseTiming();
        s.reset();
        baseKiB = statusKiB ("VmRSS:");
        resetPeak();
        state.ResumeTiming();

        s.engine.fullAnalysis();

        state.PauseTiming();
        peakKiB = std::max (peakKiB, statusKiB ("VmHWM:"));
        hopPeak = (double) s.engine.coarseHopPeak.load();
        state.ResumeTiming();
    }
    kplat::sys::setHardwareThreads (0);

    int grouped = 0;
    for (const auto& [track, t] : s.engine.tracks)
        grouped += t.alignment.grouped ? 1 : 0;
    // Seconds of audio analysed per second: every track's three minutes.
    state.counters["x_realtime"] = benchmark::Counter (kTracks * kSeconds * (double) state.iterations(), benchmark::Counter::kIsRate);
    state.counters["peak_rss_MiB"] = peakKiB / 1024.0;
    state.counters["rss_before_MiB"] = baseKiB / 1024.0;
    state.counters["hop_spectra_MiB"] = hopPeak / (1024.0 * 1024.0);
    state.counters["grouped_tracks"] = grouped;
    state.counters["worst_delay_error"] = s.worstDelayError();
}
BENCHMARK (BM_FullAnalysis16Tracks3Minutes)->Arg (1)->Arg (8)->Iterations (1)->Unit (benchmark::kSecond)->UseRealTime();

/** The coarse pass's windows of 100 one-minute objects: four one-second windows each. */
void BM_CoarseHopSpectra100Objects (benchmark::State& state)
{
    const size_t budget = state.range (0) == 0 ? std::numeric_limits<size_t>::max() : (size_t) state.range (0) << 20;
    juce::Random rng (7);
    std::vector<float> samples (48000);
    size_t kept = 0, hops = 0;
    for (auto _ : state)
    {
        ksm::CoarseWindows store (budget);
        for (int o = 0; o < 100; ++o)
            for (int w = 0; w < 4; ++w)
            {
                for (auto& x : samples)
                    x = rng.nextFloat() - 0.5f;
                store.put ({ (juce::uint64) o, (juce::int64) w * 48000, 48000 }, samples);
            }
        kept = store.peakHopBytes();
        hops = 100 * 4 * ksm::CoarseWindows::hopsOf (samples).size();
    }
    state.counters["kept_MiB"] = (double) kept / (1024.0 * 1024.0);
    // What the same hops would take with their whole 16,384-bin spectra.
    state.counters["whole_spectra_MiB"] = (double) (hops * 16384 * sizeof (std::complex<double>)) / (1024.0 * 1024.0);
}
BENCHMARK (BM_CoarseHopSpectra100Objects)->Arg (0)->Arg (256)->Iterations (1)->Unit (benchmark::kSecond)->UseRealTime();
} // namespace
