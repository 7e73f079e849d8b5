// What reading the window's size file costs while the window is built: one walk over
// its text, whatever its length (the file is read only up to 1 MiB).
#include "ui/KestraneEditor.h"

#include <benchmark/benchmark.h>

namespace
{
// A size file of n bytes that is still a valid size: leading zeros before the height.
void BM_WindowSizeText (benchmark::State& state)
{
    const auto n = (size_t) state.range (0);
    const juce::String text (std::string ("1200 ") + std::string (n - 8, '0') + "600");
    int height = 0;
    for (auto _ : state)
    {
        const auto size = ksm::KestraneEditor::sizeInText (text);
        height = size.has_value() ? size->y : 0;
        benchmark::DoNotOptimize (height);
    }
    state.counters["bytes"] = (double) n;
    state.counters["ns_per_byte"] =
        benchmark::Counter ((double) n, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
    state.counters["height"] = height;
}
} // namespace

BENCHMARK (BM_WindowSizeText)->Unit (benchmark::kMicrosecond)->RangeMultiplier (10)->Range (1000, 1000000);
BENCHMARK_MAIN();
