// The system's own transform against FFTW (double, FFTW_MEASURE plan, same size,
// in place) and against juce::dsp::FFT, which is single precision only.
#include "base/Fft.h"

#include <juce_dsp/juce_dsp.h>

#include <benchmark/benchmark.h>
#include <fftw3.h>

#include <algorithm>
#include <complex>
#include <random>
#include <vector>

namespace
{
std::vector<std::complex<double>> noise (size_t n)
{
    // The fixed seed gives every transform of a given size the same input, in every run.
    std::mt19937 rng (7);
    std::uniform_real_distribution<double> u (-1.0, 1.0);
    std::vector<std::complex<double>> x (n);
    for (auto& v : x)
        v = { u (rng), u (rng) };
    return x;
}

void ownForward (benchmark::State& state)
{
    const auto n = static_cast<size_t> (state.range (0));
    const auto src = noise (n);
    auto x = src;
    for (auto _ : state)
    {
        state.PauseTiming(); // a fresh input each time: repeated transforms would overflow
        // Both vectors have the same size, so the copy reuses x's memory and the transform keeps
        // working on the same buffer.
        x = src;
        state.ResumeTiming();
        ksm::fft (x, false);
        benchmark::DoNotOptimize (x.data());
        benchmark::ClobberMemory();
    }
    // Points per iteration, so the reported rate can be compared across sizes.
    state.SetItemsProcessed (state.iterations() * static_cast<int64_t> (n));
}

void ownInverse (benchmark::State& state)
{
    const auto n = static_cast<size_t> (state.range (0));
    const auto src = noise (n);
    auto x = src;
    for (auto _ : state)
    {
        state.PauseTiming();
        // The inverse works in place too, so its last output must be replaced before the next
        // pass.
        x = src;
        state.ResumeTiming();
        ksm::fft (x, true);
        benchmark::DoNotOptimize (x.data());
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed (state.iterations() * static_cast<int64_t> (n));
}

void fftwForward (benchmark::State& state)
{
    const auto n = static_cast<int> (state.range (0));
    auto* buf = static_cast<fftw_complex*> (fftw_malloc (sizeof (fftw_complex) * static_cast<size_t> (n)));
    // Planning with FFTW_MEASURE overwrites the buffer, so the input is written only afterwards,
    // inside the loop. Passing buf twice makes the transform in place, and the plan stays tied to
    // that buffer.
    fftw_plan plan = fftw_plan_dft_1d (n, buf, buf, FFTW_FORWARD, FFTW_MEASURE);
    const auto src = noise (static_cast<size_t> (n));
    for (auto _ : state)
    {
        // Executing the plan leaves the result in buf, so the input is restored each time with the
        // clock stopped.
        state.PauseTiming();
        for (int i = 0; i < n; ++i)
        {
            buf[i][0] = src[static_cast<size_t> (i)].real();
            buf[i][1] = src[static_cast<size_t> (i)].imag();
        }
        state.ResumeTiming();
        fftw_execute (plan);
        benchmark::DoNotOptimize (buf);
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed (state.iterations() * n);
    // The plan refers to buf but does not own it, so each is released separately.
    fftw_destroy_plan (plan);
    fftw_free (buf);
}

// juce::dsp::FFT is float only and its order is capped; it is timed for scale, not parity.
void juceForwardFloat (benchmark::State& state)
{
    const auto n = static_cast<int> (state.range (0));
    // Ends at the smallest order with 2^order >= n: 14 for 16384, 18 for 262144. n has to be a
    // power of two, since the transform handles 2^order points while the buffers hold n.
    int order = 0;
    while ((1 << order) < n)
        ++order;
    juce::dsp::FFT fft (order);
    std::vector<juce::dsp::Complex<float>> in (static_cast<size_t> (n)), out (static_cast<size_t> (n));
    const auto src = noise (static_cast<size_t> (n));
    for (size_t i = 0; i < in.size(); ++i)
        in[i] = { static_cast<float> (src[i].real()), static_cast<float> (src[i].imag()) };
    // The output goes to a separate buffer and the input stays intact, so nothing needs refilling
    // or pausing here, unlike in the in-place benchmarks.
    for (auto _ : state)
    {
        fft.perform (in.data(), out.data(), false);
        benchmark::DoNotOptimize (out.data());
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed (state.iterations() * n);
}
// The machine is shared: the fastest repetition is the fairest figure for a ratio.
double minOf (const std::vector<double>& v) { return *std::min_element (v.begin(), v.end()); }
} // namespace

// The minimum is taken over repetitions, so it appears only when the run asks for more than one.
BENCHMARK (ownForward)->Arg (16384)->Arg (262144)->Unit (benchmark::kMicrosecond)->ComputeStatistics ("min", minOf);
BENCHMARK (ownInverse)->Arg (16384)->Arg (262144)->Unit (benchmark::kMicrosecond)->ComputeStatistics ("min", minOf);
BENCHMARK (fftwForward)->Arg (16384)->Arg (262144)->Unit (benchmark::kMicrosecond)->ComputeStatistics ("min", minOf);
BENCHMARK (juceForwardFloat)->Arg (16384)->Arg (262144)->Unit (benchmark::kMicrosecond)->ComputeStatistics ("min", minOf);

BENCHMARK_MAIN();
