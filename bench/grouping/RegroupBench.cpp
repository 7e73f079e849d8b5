// One regroup pass over n tracks whose every pair is cached: the instant
// regroup of a user action on the message thread.
#include "engine/AlignmentEngine.h"

#include <juce_events/juce_events.h>

#include <benchmark/benchmark.h>

#include <cmath>
#include <memory>
#include <vector>

namespace
{
/** Keys for the engine's maps, never dereferenced. */
template <typename T>
T* key (int n)
{
    // Each T gets its own static array, so the same n gives distinct addresses for different
    // types, and the same n and T give the same address on every call. That repeatability lets the
    // constructor find an object again from its number alone. n has to stay below 65536; the
    // largest used at 128 tracks is 40255.
    static std::vector<char> slots (1 << 16);
    return reinterpret_cast<T*> (&slots[(size_t) n]);
}

/** Microphone i sits 0.37 * i m from the source; delays in samples at 48 kHz. */
double arrival (int i) { return 0.37 * i / 343.0 * 48000.0; }

// The class is worked out from similarity and sharpness, and the weak-peak flag, confident windows
// and confidence follow from it, so a record cannot contradict itself: same source gives 6 windows
// and 0.8, anything else 0 and 0.1.
ksm::RobustResult measured (double lag, double sim, double sharp)
{
    ksm::RobustResult r;
    r.lag = lag;
    r.similarity = sim;
    r.sharpness = sharp;
    r.frames = 240;
    r.windows = 6;
    r.spread = 0.5;
    r.pairClass = ksm::pairClassOf (sim, sharp);
    r.weakPeak = r.pairClass != ksm::pairClasses::kSameSource;
    r.confidentWindows = r.pairClass == ksm::pairClasses::kSameSource ? 6 : 0;
    r.confidence = r.pairClass == ksm::pairClasses::kSameSource ? 0.8 : 0.1;
    return r;
}

/** n tracks, each with two takes of its own two files (0-30 s and 30-60 s), one
    source heard by all: the pair matrix and every overlapping object pair cached,
    with their window results and envelope accumulators. */
class Session
{
public:
    explicit Session (int n)
    {
        constexpr double rate = 48000.0;
        for (int i = 0; i < n; ++i)
        {
            auto* track = key<ksm::ARARegionSequence> (i);
            ksm::TrackState t;
            t.name = "Mic " + juce::String (i + 1);
            t.index = i;
            engine.tracks[track] = t;
            engine.trackOrder.push_back (track);
            for (int take = 0; take < 2; ++take)
            {
                ksm::EngineSource o;
                o.name = t.name + " take " + juce::String (take + 1);
                o.sourceId = "file-" + juce::String (2 * i + take);
                o.audioSource = key<ksm::ARAAudioSource> (20000 + 2 * i + take);
                o.region = key<ksm::ARAPlaybackRegion> (40000 + 2 * i + take);
                o.track = track;
                // Take 0 covers samples 0 to 1440000 and take 1 covers 1440000 to 2880000. They
                // touch without overlapping, so across two tracks only equal take numbers share
                // time, and the cache loop below needs no cross-take pairs.
                o.start = o.sourceStart = (juce::int64) (take * 30 * rate);
                o.length = (juce::int64) (30 * rate);
                o.sourceEnd = o.sourceStart + o.length;
                o.analysed = true;
                // Has to differ for each object, because the cache is keyed by content hash and
                // two equal hashes would overwrite each other's entries.
                o.contentHash = 0x1000 + (juce::uint64) (2 * i + take);
                engine.objects[o.region] = o;
            }
        }

        // Row-major n by n; only the cells with a < b are filled, the rest stay default.
        engine.pairMatrix.assign ((size_t) n * (size_t) n, {});
        for (int a = 0; a < n; ++a)
            for (int b = a + 1; b < n; ++b)
            {
                // Falls with distance but stays above 0.35: with 8 tracks, neighbours get 0.875
                // and sharpness 43, the two ends 0.425 and 25.
                const double sim = 0.95 - 0.6 * (b - a) / n;
                const auto r = measured (arrival (b) - arrival (a), sim, 8.0 + 40.0 * sim);
                engine.pairMatrix[(size_t) a * (size_t) n + (size_t) b] = r;
                for (int take = 0; take < 2; ++take)
                {
                    const auto& x = engine.objects.at (key<ksm::ARAPlaybackRegion> (40000 + 2 * a + take));
                    const auto& y = engine.objects.at (key<ksm::ARAPlaybackRegion> (40000 + 2 * b + take));
                    ksm::CacheEntry e;
                    e.result = r;
                    // Six 5 s windows centred at 2.5 to 27.5 s tile the 30 s take, and 6 * 40
                    // frames add up to the 240 of the result.
                    for (int w = 0; w < 6; ++w)
                        e.windowEntries.push_back ({ (double) x.start + (w + 0.5) * 5.0 * rate,
                                                     { r.lag, 1, r.similarity, r.sharpness, 40 } });
                    e.envelope.corr.assign (241, 0.01);
                    // The modulo keeps the peak between 120 and 219, inside the 241 values,
                    // however long the lag. Neighbours are 51.8 samples apart, which puts it at
                    // 126.
                    e.envelope.corr[120 + (size_t) std::lround (r.lag / 8.0) % 100] = 1.0;
                    e.envelope.lags.assign (6, (int) std::lround (r.lag));
                    e.envelope.windows = 6;
                    const auto k = ksm::FullPairKey { x.contentHash, y.contentHash, y.start - x.start, ksm::kFullWindowKey };
                    engine.fullPairCache[k] = e;
                    // The swapped key negates the offset and holds the mirrored entry, so a lookup
                    // finds the pair in either order.
                    engine.fullPairCache[{ y.contentHash, x.contentHash, x.start - y.start, ksm::kFullWindowKey }] = ksm::mirrorEntry (e);
                }
            }
    }

    void regroup()
    {
        const ksm::EngineScopedLock sl (engine.stateLock);
        // Set only for the pass and cleared after it, while the state lock is held throughout.
        ksm::AlignmentEngine::tlsCacheOnly = true;
        engine.regroupLocked();
        ksm::AlignmentEngine::tlsCacheOnly = false;
    }

    // Declared before the engine so that JUCE is initialised before the engine is built and shut
    // down after it is destroyed.
    juce::ScopedJuceInitialiser_GUI gui;
    ksm::AlignmentEngine engine;
};

void BM_RegroupAllPairsCached (benchmark::State& state)
{
    // Built before the loop and so not timed. Every iteration regroups the same session, starting
    // from the state the previous pass left.
    Session s ((int) state.range (0));
    for (auto _ : state)
        s.regroup();
    // Counted after the timing, to show beside the figure how many tracks ended up grouped with a
    // delay applied.
    int applied = 0;
    for (const auto& [track, t] : s.engine.tracks)
        applied += t.alignment.grouped && t.delayApplied ? 1 : 0;
    state.counters["applied"] = applied;
    state.SetLabel (juce::String (s.engine.fullPairCache.size()).toStdString() + " cached object pairs");
}
BENCHMARK (BM_RegroupAllPairsCached)->Arg (8)->Arg (32)->Arg (64)->Arg (128)->Unit (benchmark::kMillisecond);
} // namespace

BENCHMARK_MAIN();
