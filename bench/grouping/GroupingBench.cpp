// Grouping and the path search over n tracks with every pair measured.
#include "grouping/GroupTracks.h"
#include "grouping/PathSearch.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <vector>

namespace
{
/** Microphone i sits i * 0.37 m along a line; delays in samples at 48 kHz. */
double position (int i) { return 0.37 * i / 343.0 * 48000.0; }

ksm::PairResult bandPair (int a, int b, double sim, double sharp)
{
    ksm::PairResult r;
    r.lag = position (b) - position (a);
    r.similarity = sim;
    r.sharpness = sharp;
    r.polarity = (a + b) % 7 == 0 ? -1 : 1;
    r.frames = 40;
    return r;
}

/** Two sources heard by half the tracks each: every pair inside a half is
    accepted with a similarity that falls with distance, pairs across the
    halves are unrelated but measured. */
std::vector<ksm::PairResult> twoSources (int n)
{
    std::vector<ksm::PairResult> m ((size_t) n * (size_t) n);
    for (int a = 0; a < n; ++a)
        for (int b = a + 1; b < n; ++b)
        {
            const bool same = (a < n / 2) == (b < n / 2);
            m[(size_t) a * (size_t) n + (size_t) b] = same ? bandPair (a, b, 0.9 - 0.3 * (b - a) / n, 20.0)
                                                           : bandPair (a, b, 0.04, 2.0);
        }
    return m;
}

/** One source along a line: only neighbours are accepted, every other pair is
    measured but weak, so members far from the reference need paths. */
std::vector<ksm::PairResult> chain (int n)
{
    std::vector<ksm::PairResult> m ((size_t) n * (size_t) n);
    for (int a = 0; a < n; ++a)
        for (int b = a + 1; b < n; ++b)
            m[(size_t) a * (size_t) n + (size_t) b] = b == a + 1 ? bandPair (a, b, 0.8, 20.0) : bandPair (a, b, 0.1, 3.0);
    return m;
}

std::vector<ksm::RobustResult> measuredChain (int n)
{
    const auto bands = chain (n);
    std::vector<ksm::RobustResult> m (bands.size());
    for (size_t k = 0; k < bands.size(); ++k)
    {
        auto& r = m[k];
        r.lag = bands[k].lag;
        r.similarity = bands[k].similarity;
        r.sharpness = bands[k].sharpness;
        r.polarity = bands[k].polarity;
        r.frames = bands[k].frames;
        r.pairClass = ksm::pairClassOf (r.similarity, r.sharpness);
        r.weakPeak = r.pairClass != ksm::pairClasses::kSameSource;
    }
    return m;
}

std::vector<int> allTracks (int n)
{
    std::vector<int> members;
    for (int i = 0; i < n; ++i)
        members.push_back (i);
    return members;
}

void groupTracksBench (benchmark::State& state, std::vector<ksm::PairResult> (*make) (int))
{
    const int n = (int) state.range (0);
    const auto m = make (n);
    std::vector<int> ranks ((size_t) n, 0);
    ranks[1] = 2;
    for (auto _ : state)
    {
        auto a = ksm::groupTracks (n, m, { 0.3, 6.0 }, {}, {}, m, ranks);
        benchmark::DoNotOptimize (a.data());
    }
}

void BM_GroupTracksTwoSources (benchmark::State& state) { groupTracksBench (state, twoSources); }
void BM_GroupTracksChain (benchmark::State& state) { groupTracksBench (state, chain); }

/** From one end of the chain to the other: no two- or three-hop path, so the
    longer-path stage walks every member. */
void BM_PathSearchChain (benchmark::State& state)
{
    const int n = (int) state.range (0);
    const auto m = measuredChain (n);
    const auto members = allTracks (n);
    for (auto _ : state)
    {
        auto r = ksm::shiftThroughAccepted (0, n - 1, n, members, m);
        benchmark::DoNotOptimize (r.delay);
        if (! r.found)
            state.SkipWithError ("no path");
    }
}

/** Every member but the target joins the start: n - 2 two-hop candidates to choose from. */
void BM_PathSearchTwoHops (benchmark::State& state)
{
    const int n = (int) state.range (0);
    auto m = measuredChain (n);
    for (int k = 1; k < n - 1; ++k)
    {
        auto& toStart = m[(size_t) k];
        auto& toTarget = m[(size_t) k * (size_t) n + (size_t) (n - 1)];
        for (auto* r : { &toStart, &toTarget })
        {
            r->similarity = 0.8;
            r->sharpness = 20.0;
            r->pairClass = ksm::pairClasses::kSameSource;
            r->weakPeak = false;
        }
        toStart.lag = position (k);
        toTarget.lag = position (n - 1) - position (k);
    }
    const auto members = allTracks (n);
    for (auto _ : state)
    {
        auto r = ksm::shiftThroughAccepted (0, n - 1, n, members, m);
        benchmark::DoNotOptimize (r.delay);
    }
}
} // namespace

BENCHMARK (BM_GroupTracksTwoSources)->Arg (8)->Arg (32)->Arg (64)->Arg (128)->Unit (benchmark::kMicrosecond);
BENCHMARK (BM_GroupTracksChain)->Arg (8)->Arg (32)->Arg (64)->Arg (128)->Unit (benchmark::kMicrosecond);
BENCHMARK (BM_PathSearchChain)->Arg (8)->Arg (32)->Arg (64)->Arg (128)->Unit (benchmark::kMicrosecond);
BENCHMARK (BM_PathSearchTwoHops)->Arg (8)->Arg (32)->Arg (64)->Arg (128)->Unit (benchmark::kMicrosecond);

BENCHMARK_MAIN();
