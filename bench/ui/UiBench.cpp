// The window's costly pictures and the colour assignment every snapshot runs.

#include "ui/look/KnobLF.h"
#include "ui/look/RainbowBtn.h"
#include "ui/look/TrackColours.h"

#include <benchmark/benchmark.h>

namespace
{
// One aurora picture of a 220 x 40 button, nothing cached, at pixel scale 1, 2 or 4.
void BM_AuroraCold (benchmark::State& state)
{
    const float s = (float) state.range (0);
    for (auto _ : state)
        benchmark::DoNotOptimize (ksm::rainbow::renderPicture ((int) (220 * s), (int) (40 * s), s, 16, false, 1));
    state.SetLabel ("220 x 40 at scale " + std::to_string (state.range (0)));
}
BENCHMARK (BM_AuroraCold)->Arg (1)->Arg (2)->Arg (4)->Unit (benchmark::kMillisecond);

// The bow at the same size, for comparison.
void BM_BowCold (benchmark::State& state)
{
    const float s = (float) state.range (0);
    for (auto _ : state)
        benchmark::DoNotOptimize (ksm::rainbow::renderPicture ((int) (220 * s), (int) (40 * s), s, 16, false, 0));
}
BENCHMARK (BM_BowCold)->Arg (1)->Arg (2)->Unit (benchmark::kMillisecond);

// A whole 0.7 s glide from cold: the 17 brightness steps of one 220 x 40 aurora at scale 2.
void BM_AuroraGlide (benchmark::State& state)
{
    for (auto _ : state)
        for (int q = 0; q <= 16; ++q)
            benchmark::DoNotOptimize (ksm::rainbow::renderPicture (440, 80, 2.0f, q, false, 1));
}
BENCHMARK (BM_AuroraGlide)->Unit (benchmark::kMillisecond);

// The jog slider's stone, built once per process.
void BM_LapisBuild (benchmark::State& state)
{
    for (auto _ : state)
        benchmark::DoNotOptimize (ksm::KnobLF::buildLapisTexture());
}
BENCHMARK (BM_LapisBuild)->Unit (benchmark::kMillisecond);

// Colours of a snapshot of lone tracks without user colours: the palette runs
// out after twelve, so the rest go through the generated hues.
void BM_AssignGroupColours (benchmark::State& state)
{
    ksm::TrackList list;
    for (int i = 0; i < state.range (0); ++i)
    {
        ksm::TrackState t;
        t.index = i;
        t.araResult = true;
        list.emplace_back (reinterpret_cast<ksm::ARARegionSequence*> ((std::uintptr_t) (i + 1) * 64), t);
    }
    for (auto _ : state)
    {
        ksm::assignGroupColours (list);
        benchmark::DoNotOptimize (list.data());
    }
    state.SetLabel (std::to_string (state.range (0)) + " lone tracks");
}
BENCHMARK (BM_AssignGroupColours)->Arg (32)->Arg (128)->Unit (benchmark::kMicrosecond);
} // namespace

BENCHMARK_MAIN();
