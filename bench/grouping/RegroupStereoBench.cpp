// One regroup pass over n tracks whose every pair is cached, half of them
// stereo files cut into ten back-to-back pieces: the file votes, the left/right
// stages, the seams, the unification and the glued rows of a track's turn.
#include "engine/AlignmentEngine.h"

#include <juce_events/juce_events.h>

#include <benchmark/benchmark.h>

#include <cmath>
#include <vector>

namespace
{
/** Keys for the engine's maps, never dereferenced. */
template <typename T>
T* key (int n)
{
    // One array per T, so keys of different types never coincide, and the same number always gives
    // the same address. Numbers have to stay below 65536; at 32 tracks the highest is 40175.
    static std::vector<char> slots (1 << 16);
    return reinterpret_cast<T*> (&slots[(size_t) n]);
}

constexpr double kRate = 48000.0;
// Pieces times seconds gives the 60 s of a mono object, so a cut track spans the same time as a
// whole one.
constexpr int kPieces = 10;
constexpr double kPieceSeconds = 6.0;

// Each step of 0.37 m at 343 m/s adds about 51.8 samples.
double arrival (int i) { return 0.37 * i / 343.0 * kRate; }

// Flag, confident windows and confidence all follow from the class, so they agree with the
// similarity and sharpness passed in.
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

/** n tracks hearing one source; every odd track is a stereo file cut into ten pieces of
    6 s laid back to back, with a left/right lag of its own measured per piece; every even
    track one mono object of the whole 60 s. Every overlapping object pair is cached. */
class Session
{
public:
    explicit Session (int n)
    {
        // Runs across all tracks, not per track, so every object has its own region key and
        // content hash. The hash reads it after the increment: the first object has region 40000
        // and hash 0x1001.
        int next = 0;
        for (int i = 0; i < n; ++i)
        {
            auto* track = key<ksm::ARARegionSequence> (i);
            ksm::TrackState t;
            t.name = "Mic " + juce::String (i + 1);
            t.index = i;
            engine.tracks[track] = t;
            engine.trackOrder.push_back (track);
            const bool stereo = i % 2 == 1;
            for (int p = 0; p < (stereo ? kPieces : 1); ++p)
            {
                ksm::EngineSource o;
                o.name = t.name;
                // Numbered by track, like the audio source below: all ten pieces share one file,
                // which is what makes them cuts of it.
                o.sourceId = "file-" + juce::String (i);
                o.audioSource = key<ksm::ARAAudioSource> (20000 + i);
                o.region = key<ksm::ARAPlaybackRegion> (40000 + next++);
                o.track = track;
                // Piece p starts at p * 288000 both on the timeline and in the file, exactly where
                // piece p - 1 ends, so no seam has a gap or a jump.
                o.start = o.sourceStart = (juce::int64) (p * kPieceSeconds * kRate);
                o.length = (juce::int64) ((stereo ? kPieceSeconds : kPieces * kPieceSeconds) * kRate);
                o.sourceEnd = o.sourceStart + o.length;
                o.analysed = true;
                o.contentHash = 0x1000 + (juce::uint64) next;
                if (stereo)
                {
                    o.channels = 2;
                    o.lrStereoByte = 1;
                    // The left/right lag drifts a little from piece to piece, 12.00 to 12.18
                    // samples, while the ten points below cycle through 12.00, 12.05 and 12.10 in
                    // every piece.
                    o.loadLr = measured (12.0 + 0.02 * p, 0.9, 30.0);
                    for (int w = 0; w < 10; ++w)
                        o.lrPoints.emplace_back ((w + 0.5) * 0.6 * kRate, 12.0 + 0.05 * (w % 3));
                }
                engine.objects[o.region] = o;
            }
        }

        engine.pairMatrix.assign ((size_t) n * (size_t) n, {});
        for (int a = 0; a < n; ++a)
            for (int b = a + 1; b < n; ++b)
            {
                const double sim = 0.95 - 0.6 * (b - a) / n;
                const auto r = measured (arrival (b) - arrival (a), sim, 8.0 + 40.0 * sim);
                engine.pairMatrix[(size_t) a * (size_t) n + (size_t) b] = r;
                // Strict comparisons leave out objects that only touch, so two stereo tracks pair
                // piece by piece (10 pairs), a stereo and a mono track also give 10, and two mono
                // tracks 1. At 32 tracks that is 3880 pairs, stored in both orders as 7760
                // entries.
                for (const auto& [rx, x] : engine.objects)
                    for (const auto& [ry, y] : engine.objects)
                        if (x.track == key<ksm::ARARegionSequence> (a) && y.track == key<ksm::ARARegionSequence> (b)
                            && x.start < y.start + y.length && y.start < x.start + x.length)
                            cache (x, y, r);
            }
    }

    void cache (const ksm::EngineSource& x, const ksm::EngineSource& y, const ksm::RobustResult& r)
    {
        ksm::CacheEntry e;
        e.result = r;
        // The overlap begins at the later start; the six 1 s windows are laid from there and fill
        // a 6 s piece.
        const auto from = std::max (x.start, y.start);
        for (int w = 0; w < 6; ++w)
            e.windowEntries.push_back ({ (double) from + (w + 0.5) * 1.0 * kRate, { r.lag, 1, r.similarity, r.sharpness, 40 } });
        e.envelope.corr.assign (241, 0.01);
        // The modulo keeps the peak inside the 241 values for any lag; lags are positive here
        // because a < b.
        e.envelope.corr[120 + (size_t) std::lround (r.lag / 8.0) % 100] = 1.0;
        e.envelope.lags.assign (6, (int) std::lround (r.lag));
        e.envelope.windows = 6;
        // The offset is part of the key: a mono object against piece 3 is stored under 864000, and
        // the reversed pair under -864000.
        engine.fullPairCache[{ x.contentHash, y.contentHash, y.start - x.start, ksm::kFullWindowKey }] = e;
        engine.fullPairCache[{ y.contentHash, x.contentHash, x.start - y.start, ksm::kFullWindowKey }] = ksm::mirrorEntry (e);
    }

    void regroup()
    {
        const ksm::EngineScopedLock sl (engine.stateLock);
        // Held only around the pass, so the flag is off again once regroup returns.
        ksm::AlignmentEngine::tlsCacheOnly = true;
        engine.regroupLocked();
        ksm::AlignmentEngine::tlsCacheOnly = false;
    }

    // Must stay ahead of the engine: members are built in this order and destroyed in reverse, so
    // JUCE outlives the engine.
    juce::ScopedJuceInitialiser_GUI gui;
    ksm::AlignmentEngine engine;
};

void BM_RegroupStereoPieces (benchmark::State& state)
{
    Session s ((int) state.range (0));
    for (auto _ : state)
        s.regroup();
    int applied = 0, glued = 0;
    for (const auto& [track, t] : s.engine.tracks)
    {
        applied += t.alignment.grouped && t.delayApplied ? 1 : 0;
        // A row counts only when it holds all ten pieces; a partly joined one adds nothing. The
        // session has one stereo track for every two, so 16 at 32 tracks.
        for (const auto& row : t.rows)
            glued += row.pieces.size() == (size_t) kPieces ? 1 : 0;
    }
    state.counters["applied"] = applied;
    state.counters["glued"] = glued;
    state.SetLabel (juce::String (s.engine.fullPairCache.size()).toStdString() + " cached object pairs");
}
BENCHMARK (BM_RegroupStereoPieces)->Arg (32)->Unit (benchmark::kMillisecond);
} // namespace

BENCHMARK_MAIN();
