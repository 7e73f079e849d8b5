// The lamp renders on every paint: a 24 px lamp from its photo and procedurally.

#include "ui/look/Lamp.h"

#include <benchmark/benchmark.h>

namespace
{
ksm::lamp::Look greenLit()
{
    ksm::lamp::Look l;
    l.r = 0.25f, l.g = 0.8f, l.b = 0.4f;
    l.on = true;
    l.windowY = 0.4f;
    return l;
}

// A 24 px lamp from the photo that suits its size, into the image it paints, at scale 1, 2 or 4.
void BM_LampPhoto (benchmark::State& state)
{
    const int n = (int) (24 * state.range (0));
    const auto look = greenLit();
    const auto photo = ksm::Lamp::photoFor (n);
    for (auto _ : state)
        benchmark::DoNotOptimize (ksm::lamp::toImage (ksm::lamp::renderPhoto (n, n, look, photo), n, n));
    state.SetLabel (std::to_string (n) + " px from the " + std::to_string (photo.size) + " px photo");
}
BENCHMARK (BM_LampPhoto)->Arg (1)->Arg (2)->Arg (4)->Unit (benchmark::kMicrosecond);

// The same lamp drawn procedurally, 2 x 2 supersampled.
void BM_LampProcedural (benchmark::State& state)
{
    const int n = (int) (24 * state.range (0));
    const auto look = greenLit();
    for (auto _ : state)
        benchmark::DoNotOptimize (ksm::lamp::toImage (ksm::lamp::renderProcedural (n, n, look), n, n));
    state.SetLabel (std::to_string (n) + " px");
}
BENCHMARK (BM_LampProcedural)->Arg (1)->Arg (2)->Arg (4)->Unit (benchmark::kMicrosecond);
} // namespace
