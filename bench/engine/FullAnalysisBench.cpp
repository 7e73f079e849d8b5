// The whole analysis of a 16-track, 3-minute, 48 kHz session of microphones
// around a drum kit (with a guitar amp bleeding into all of them), from
// nothing read to the settled result, on one thread and on eight; with the
// peak memory of the process during the pass. The same for two unrelated
// 8-microphone kits in one document. And the memory of the coarse pass's hop
// spectra for 100 objects.
#include "engine/AlignmentEngine.h"
#include "engine/CoarseWindows.h"
#include "platform/host/Fixtures.h"
#include "platform/host/HardKit.h"
#include "platform/host/Host.h"
#include "platform/host/MicSession.h"
#include "platform/sys/Seams.h"

#include <juce_events/juce_events.h>

#include <benchmark/benchmark.h>

#include <cmath>
#include <fstream>
#include <functional>
#include <set>
#include <stdexcept>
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

/** Microphone recordings opened as an engine's tracks, one object each, analysed by the
    engine's full analysis on the benchmark's thread. */
struct AnalysedSession
{
    struct Mic
    {
        juce::String name;
        juce::AudioBuffer<float> audio;
    };

    /** Takes the recordings over (their audio moves into the stand-in host). */
    explicit AnalysedSession (std::vector<Mic> mics)
    {
        host.loadPlugIn (kplat::host::fixtures::recordingPlugIn());
        slots.assign (2 * mics.size(), 0);
        for (size_t m = 0; m < mics.size(); ++m)
        {
            auto& mic = mics[m];
            const auto id = "kit-" + juce::String ((int) m);
            const auto length = mic.audio.getNumSamples();
            const auto channels = mic.audio.getNumChannels();
            auto* source = host.addSourceFromBuffer (id, mic.name, mic.audio, 48000.0);
            mic.audio = {};
            auto* track = reinterpret_cast<ksm::ARARegionSequence*> (&slots[m]);
            micTracks.push_back (track);
            auto* region = reinterpret_cast<ksm::ARAPlaybackRegion*> (&slots[mics.size() + m]);
            auto& t = engine.tracks[track];
            t.name = mic.name;
            t.index = (int) m;
            auto& o = engine.objects[region];
            o.region = region;
            o.track = track;
            o.audioSource = source;
            o.sourceId = id;
            o.name = mic.name;
            o.length = length;
            o.channels = channels;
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
        engine.windowLevels.clear();
    }

    const ksm::TrackState& state (size_t m) { return engine.tracks.at (micTracks[m]); }

    juce::ScopedJuceInitialiser_GUI gui;
    kplat::host::Host host;
    Engine engine;
    std::vector<char> slots;
    std::vector<ksm::ARARegionSequence*> micTracks;
};

/** The process's resident memory before a pass and its peak during it, KiB. */
struct PassMemory
{
    double before = 0.0, peak = 0.0;
};

/** The pass under the benchmark's timing, every result forgotten before it. */
PassMemory timedPass (benchmark::State& state, AnalysedSession& s)
{
    PassMemory m;
    state.PauseTiming();
    s.reset();
    m.before = statusKiB ("VmRSS:");
    resetPeak();
    state.ResumeTiming();

    s.engine.fullAnalysis();

    state.PauseTiming();
    m.peak = statusKiB ("VmHWM:");
    state.ResumeTiming();
    return m;
}

struct KitSession : AnalysedSession
{
    KitSession() : KitSession (kplat::host::MicSession::kit (kTracks, kSeconds, 1)) {}
    explicit KitSession (kplat::host::MicSession s) : AnalysedSession (mics (s)), session (std::move (s)) {}

    static std::vector<Mic> mics (const kplat::host::MicSession& session)
    {
        auto audio = session.renderAll();
        std::vector<Mic> out;
        for (size_t m = 0; m < audio.size(); ++m)
            out.push_back ({ session.mics()[m].name, std::move (audio[m]) });
        return out;
    }

    /** The largest distance of a member's delay from the room's, samples; -1 without a reference. */
    double worstDelayError()
    {
        const ksm::EngineScopedLock sl (engine.stateLock);
        int ref = -1;
        for (int m = 0; m < kTracks; ++m)
            if (state ((size_t) m).alignment.isReference)
                ref = m;
        if (ref < 0)
            return -1.0;
        double worst = 0.0;
        for (int m = 0; m < kTracks; ++m)
            if (m != ref)
                worst = std::max (worst, std::abs (state ((size_t) m).delay - session.delayAgainst ((size_t) m, (size_t) ref)));
        return worst;
    }

    const kplat::host::MicSession session;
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
        const auto memory = timedPass (state, s);
        baseKiB = memory.before;
        peakKiB = std::max (peakKiB, memory.peak);
        hopPeak = (double) s.engine.coarseHopPeak.load();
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

//==============================================================================
/** Two unrelated recordings in one document, three minutes each, the first kit's tracks
    before the second's. */
struct TwoKitSession : AnalysedSession
{
    /** Kit 0's or kit 1's microphones, rendered. */
    using Render = std::function<std::vector<Mic> (size_t kit)>;

    // The kits' own sessions are not kept: their dry sounds would weigh on the memory of the pass.
    explicit TwoKitSession (Render r) : TwoKitSession (r, r (0), r (1)) {}

    /** Two widened hard kits (real samples, eight microphones each, their own tempo, room and
        line-up): seeds 2 and 5, each with a spaced stereo overhead pair and converter latencies
        (the second's overheads among them). */
    static Render hardKits()
    {
        return [] (size_t k)
        {
            kplat::host::HardKit::Options o;
            o.seed = k == 0 ? 2 : 5;
            o.wide = true;
            o.seconds = kSeconds;
            kplat::host::DemoSession::Options d;
            juce::String error;
            if (! kplat::host::HardKit::make (o, d, error))
                throw std::runtime_error (error.toStdString());
            const kplat::host::DemoSession kit (d);
            std::vector<Mic> out;
            for (size_t m = 0; m < kit.mics().size(); ++m)
                out.push_back ({ kit.mics()[m].name, kit.render (m) });
            return out;
        };
    }

    /** Two of the one-kit benchmark's synthesised sessions of eight mono microphones, each seed
        its own velocities, fills and noise. The synthesis plays one tempo on one grid, so two
        sessions would share every beat: the second is played back 10 % slower (tempo, pitch and
        its room with it) so that the two recordings share no audio. */
    static Render synthesisedKits()
    {
        return [] (size_t k)
        {
            auto mics = KitSession::mics (kplat::host::MicSession::kit (8, kSeconds, (juce::uint32) k + 1));
            if (k == 1)
                for (auto& m : mics)
                    m.audio = playedAt (m.audio, 0.9);
            return mics;
        };
    }

    /** `in` played at `speed` times its rate (Catmull-Rom between samples), as long as `in`;
        silence once `in` runs out. */
    static juce::AudioBuffer<float> playedAt (const juce::AudioBuffer<float>& in, double speed)
    {
        const int n = in.getNumSamples();
        juce::AudioBuffer<float> out (in.getNumChannels(), n);
        out.clear();
        for (int c = 0; c < in.getNumChannels(); ++c)
        {
            const float* x = in.getReadPointer (c);
            float* y = out.getWritePointer (c);
            const auto at = [x, n] (int i) { return x[juce::jlimit (0, n - 1, i)]; };
            for (int i = 0; i < n; ++i)
            {
                const double t = i * speed;
                const int j = (int) t;
                if (j + 1 >= n)
                    break;
                const float f = (float) (t - j), p0 = at (j - 1), p1 = at (j), p2 = at (j + 1), p3 = at (j + 2);
                y[i] = p1 + 0.5f * f * (p2 - p0 + f * (2.0f * p0 - 5.0f * p1 + 4.0f * p2 - p3 + f * (3.0f * (p1 - p2) + p3 - p0)));
            }
        }
        return out;
    }

    /** Groups of two or more tracks. */
    int groups()
    {
        std::set<int> g;
        for (size_t m = 0; m < micTracks.size(); ++m)
            if (state (m).alignment.grouped)
                g.insert (state (m).alignment.group);
        return (int) g.size();
    }

    /** Object pairs across the kits with a full measurement. */
    int crossPairsMeasuredInFull()
    {
        std::map<juce::uint64, bool> second;
        for (const auto& [region, o] : engine.objects)
            for (const int c : { 0, 1, 2 })
                second[ksm::channelHash (o.contentHash, c)] = std::find (micTracks.begin() + (long) firstKit, micTracks.end(), o.track) != micTracks.end();
        int crossing = 0;
        const ksm::EngineScopedLock cl (engine.cacheLock);
        for (const auto& [key, entry] : engine.fullPairCache)
            crossing += second[std::get<0> (key)] != second[std::get<1> (key)] ? 1 : 0;
        return crossing;
    }

    /** The largest distance of a microphone's delay from the one it has when its kit is analysed
        alone (1000 samples for a polarity, a reference or an applied delay that differs). */
    double worstAgainstAlone()
    {
        double worst = 0.0;
        for (size_t k = 0; k < 2; ++k)
        {
            const size_t from = k == 0 ? 0 : firstKit;
            AnalysedSession alone (render (k));
            alone.engine.fullAnalysis();
            for (size_t m = 0; m < alone.micTracks.size(); ++m)
            {
                const auto &a = alone.state (m), &b = state (from + m);
                const bool same = a.polarity == b.polarity && a.alignment.isReference == b.alignment.isReference
                                  && a.delayApplied == b.delayApplied;
                worst = std::max (worst, same ? std::abs (a.delay - b.delay) : 1000.0);
            }
        }
        return worst;
    }

    /** The first kit's microphones; the second kit's follow. */
    const size_t firstKit;
    const Render render;

private:
    TwoKitSession (Render r, std::vector<Mic> first, std::vector<Mic> second)
        : AnalysedSession (joined (std::move (first), second)), firstKit (micTracks.size() - second.size()),
          render (std::move (r))
    {
    }

    static std::vector<Mic> joined (std::vector<Mic> first, std::vector<Mic>& second)
    {
        for (auto& m : second)
            first.push_back (std::move (m));
        return first;
    }
};

/** One pass over two kits of three minutes in one document, its memory, its groups, the
    pairs measured across the kits and each microphone against its kit alone. */
void runTwoKits (benchmark::State& state, TwoKitSession& s)
{
    const int threads = (int) state.range (0);
    kplat::sys::setHardwareThreads (threads == 1 ? 1 : threads + 1);

    PassMemory memory;
    int regroups = 0;
    for (auto _ : state)
    {
        const int before = s.engine.regroupsRun;
        const auto m = timedPass (state, s);
        memory.before = m.before;
        memory.peak = std::max (memory.peak, m.peak);
        regroups = s.engine.regroupsRun - before;
    }

    state.counters["x_realtime"] = benchmark::Counter ((double) s.micTracks.size() * kSeconds * (double) state.iterations(),
                                                       benchmark::Counter::kIsRate);
    state.counters["peak_rss_MiB"] = memory.peak / 1024.0;
    state.counters["rss_before_MiB"] = memory.before / 1024.0;
    state.counters["groups"] = s.groups();
    state.counters["cross_kit_full_pairs"] = s.crossPairsMeasuredInFull();
    state.counters["regroups"] = regroups;
    state.counters["worst_vs_alone"] = s.worstAgainstAlone();
    kplat::sys::setHardwareThreads (0);
}

void BM_FullAnalysis16Tracks3MinutesTwoKits (benchmark::State& state)
{
    static auto* s = new TwoKitSession (TwoKitSession::hardKits());
    runTwoKits (state, *s);
}
BENCHMARK (BM_FullAnalysis16Tracks3MinutesTwoKits)->Arg (8)->Iterations (1)->Unit (benchmark::kSecond)->UseRealTime();

/** The first of those kits alone in its document. */
void BM_FullAnalysis8Tracks3MinutesOneKit (benchmark::State& state)
{
    static auto* s = new AnalysedSession (TwoKitSession::hardKits() (0));
    const int threads = (int) state.range (0);
    kplat::sys::setHardwareThreads (threads == 1 ? 1 : threads + 1);
    PassMemory memory;
    for (auto _ : state)
    {
        const auto m = timedPass (state, *s);
        memory.before = m.before;
        memory.peak = std::max (memory.peak, m.peak);
    }
    state.counters["x_realtime"] = benchmark::Counter ((double) s->micTracks.size() * kSeconds * (double) state.iterations(),
                                                       benchmark::Counter::kIsRate);
    state.counters["peak_rss_MiB"] = memory.peak / 1024.0;
    kplat::sys::setHardwareThreads (0);
}
BENCHMARK (BM_FullAnalysis8Tracks3MinutesOneKit)->Arg (8)->Iterations (1)->Unit (benchmark::kSecond)->UseRealTime();

// The second recording's cost like for like against BM_FullAnalysis16Tracks3Minutes: the
// same synthesis, sixteen tracks as two unrelated kits of eight instead of one of sixteen.
void BM_FullAnalysis16Tracks3MinutesTwoSynthesisedKits (benchmark::State& state)
{
    static auto* s = new TwoKitSession (TwoKitSession::synthesisedKits());
    runTwoKits (state, *s);
}
BENCHMARK (BM_FullAnalysis16Tracks3MinutesTwoSynthesisedKits)->Arg (8)->Iterations (1)->Unit (benchmark::kSecond)->UseRealTime();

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
