// The one hold of the state lock in which a full analysis settles (its marks,
// stashes and requests, the publish, the results dump, the decision whether it
// stands, the saved live results and the automatic recalculation), for 32
// microphones of a drum kit with two takes each. While the hold lasts the
// window's snapshot and the renderer's parameter query find the lock busy.
#include "engine/AlignmentEngine.h"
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
constexpr int kTracks = 32;
constexpr int kTakes = 2;
constexpr double kSeconds = 8.0;

using Clock = std::chrono::steady_clock;

/** 32 microphones around a kit, each track two takes of 4 s, analysed once. */
struct SettledKit
{
    SettledKit()
    {
        host.loadPlugIn (kplat::host::fixtures::recordingPlugIn());
        const auto audio = session.renderAll();
        const int take = session.lengthInSamples() / kTakes;
        for (int m = 0; m < kTracks; ++m)
        {
            auto* track = reinterpret_cast<ksm::ARARegionSequence*> (&slots[m]);
            tracks.push_back (track);
            auto& t = engine.tracks[track];
            t.name = session.mics()[(size_t) m].name;
            t.index = m;
            for (int k = 0; k < kTakes; ++k)
            {
                juce::AudioBuffer<float> piece (1, take);
                piece.copyFrom (0, 0, audio[(size_t) m], 0, k * take, take);
                const auto id = "kit-" + juce::String (m) + "-" + juce::String (k);
                auto* source = host.addSourceFromBuffer (id, t.name, piece, 48000.0);
                auto* region = reinterpret_cast<ksm::ARAPlaybackRegion*> (&slots[64 + m * kTakes + k]);
                auto& o = engine.objects[region];
                o.region = region;
                o.track = track;
                o.audioSource = source;
                o.sourceId = id;
                o.name = t.name + " take " + juce::String (k + 1);
                o.start = (juce::int64) k * take;
                o.length = take;
                o.sourceEnd = take;
                o.samplesAccessible = true;
            }
        }
        kplat::sys::setHardwareThreads (9);
        engine.autoRecalcTracks.insert (tracks.begin(), tracks.end());
        engine.fullAnalysis();
        engine.prefillPairs ("settings change", true);
        kplat::sys::setHardwareThreads (0);
    }

    /** The longest stretch in which another thread could not take the state lock, from the
        moment the pass has finished its refit until it returns. */
    double settleHoldMs (const std::function<void()>& beforeSettle)
    {
        std::atomic<bool> armed { false }, done { false };
        double longest = 0.0;
        std::thread probe ([&]
                           {
                               bool busy = false;
                               auto since = Clock::now();
                               while (! done.load())
                               {
                                   if (! armed.load())
                                   {
                                       std::this_thread::yield();
                                       continue;
                                   }
                                   const auto now = Clock::now();
                                   if (engine.stateLock.tryEnter())
                                   {
                                       engine.stateLock.exit();
                                       if (busy)
                                           longest = std::max (longest, std::chrono::duration<double, std::milli> (now - since).count());
                                       busy = false;
                                   }
                                   else if (! busy)
                                   {
                                       busy = true;
                                       since = now;
                                   }
                               }
                               if (busy)
                                   longest = std::max (longest, std::chrono::duration<double, std::milli> (Clock::now() - since).count());
                           });
        // The spectral low-end check is the last step before the hold.
        engine.passSeam.specLowPass = [&]
        {
            beforeSettle();
            armed = true;
            return false;
        };
        engine.fullAnalysis();
        done = true;
        probe.join();
        engine.passSeam.specLowPass = nullptr;
        return longest;
    }

    const kplat::host::MicSession session = kplat::host::MicSession::kit (kTracks, kSeconds, 3);
    juce::ScopedJuceInitialiser_GUI gui;
    kplat::host::Host host;
    ksm::AlignmentEngine engine;
    char slots[160] {};
    std::vector<ksm::ARARegionSequence*> tracks;
};

SettledKit& settledKit()
{
    static auto* s = new SettledKit();
    return *s;
}

/** /0: the result stands and nothing follows; /1: the hold also recalculates one member that
    has nothing to draw (every other member gets a drawn curve). */
void BM_SettleHold32Tracks (benchmark::State& state)
{
    auto& s = settledKit();
    auto& e = s.engine;
    const bool recalculates = state.range (0) != 0;
    auto* curveless = s.tracks.back();
    e.passSeam.spectralPass = [&] (bool, bool)
    {
        const ksm::EngineScopedLock sl (e.stateLock);
        for (auto& [track, t] : e.tracks)
            if (t.alignment.grouped && ! t.alignment.isReference && track != curveless)
                for (auto& row : t.rows)
                {
                    row.specState = 1;
                    row.phaseGraphDeg = { 0.0f, 10.0f };
                }
        e.publishLocked();
    };

    double worst = 0.0, sum = 0.0;
    int recalcs = 0;
    for (auto _ : state)
    {
        const double ms = s.settleHoldMs ([&]
                                          {
                                              const ksm::EngineScopedLock sl (e.stateLock);
                                              e.autoRecalcTracks.clear();
                                              if (! recalculates)
                                                  e.autoRecalcTracks.insert (s.tracks.begin(), s.tracks.end());
                                          });
        state.SetIterationTime (ms / 1000.0);
        worst = std::max (worst, ms);
        sum += ms;
        const ksm::EngineScopedLock sl (e.stateLock);
        recalcs += e.analysisRequested ? 1 : 0;
        e.analysisRequested = false;
    }
    e.passSeam.spectralPass = nullptr;

    int grouped = 0;
    for (const auto& [track, t] : e.tracks)
        grouped += t.alignment.grouped ? 1 : 0;
    state.counters["longest_hold_ms"] = worst;
    state.counters["mean_hold_ms"] = sum / (double) state.iterations();
    state.counters["objects"] = (double) e.objects.size();
    state.counters["grouped_tracks"] = grouped;
    state.counters["recalculated"] = recalcs;
}
BENCHMARK (BM_SettleHold32Tracks)->Arg (0)->Arg (1)->Iterations (10)->UseManualTime()->Unit (benchmark::kMillisecond);
} // namespace
