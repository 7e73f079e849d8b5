// The loud cells of one pair measurement: 8192-point frames offered as both spectra (the
// coarse pass) or as the transform of a + i·b (the full measurement), in a short and a long
// measurement, and the own-source lags of the kept cells at its end.
#include "measure/LoudCells.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <complex>
#include <random>
#include <vector>

namespace
{
using cd = std::complex<double>;
constexpr double kFs = 48000.0;
constexpr int kPerWindow = 57; // a 5 s window's frames

/** Frames of a close microphone (a) and one that hears it as bleed (b), each side at a level
    of its own per frame, so that which side is loudest changes from frame to frame and bin to
    bin, and a long measurement keeps few of its later cells. */
struct FrameSource
{
    void next()
    {
        const size_t N = (size_t) settings.fftSize, L = 2 * N;
        A.resize (N + 1);
        B.resize (N + 1);
        z.resize (L);
        const double la = std::exp (level (rng)), lb = std::exp (level (rng));
        for (size_t k = 0; k <= N; ++k)
        {
            const double tilt = 1.0 / (1.0 + (double) k / 400.0);
            A[k] = la * tilt * cd (g (rng), g (rng));
            B[k] = lb * (0.2 + tilt) * cd (g (rng), g (rng)) + 0.3 * A[k];
        }
        // The transform of a + i·b: A + i·B at k, its conjugate mirror at L - k.
        for (size_t k = 0; k <= N; ++k)
            z[k] = A[k] + cd (0.0, 1.0) * B[k];
        for (size_t k = 1; k < N; ++k)
            z[L - k] = std::conj (A[k]) + cd (0.0, 1.0) * std::conj (B[k]);
    }

    ksm::AnalysisSettings settings; // 8192-point frames, as both passes take them
    std::mt19937 rng { 5 };
    std::normal_distribution<double> g { 0.0, 1.0 }, level { 0.0, 1.0 };
    std::vector<cd> A, B, z;
};

/** One measurement of `frames` frames in windows of kPerWindow; with `state` the spectra
    are made with its clock stopped. */
void offerMeasurement (benchmark::State* state, FrameSource& src, ksm::LoudCells& cells, int frames, bool transform)
{
    cells.reset();
    const ksm::SpecAccum shape (src.settings);
    for (int f = 0; f < frames; ++f)
    {
        if (state != nullptr)
            state->PauseTiming();
        src.next();
        if (state != nullptr)
            state->ResumeTiming();
        if (f % kPerWindow == 0)
            cells.beginWindow (shape, kFs);
        if (transform)
            cells.add (src.z.data(), src.z.size());
        else
            cells.addSpectra (src.A.data(), src.B.data(), src.A.size());
        if (f % kPerWindow == kPerWindow - 1 || f == frames - 1)
            cells.endWindow (1.0 + 0.1 * (f / kPerWindow));
    }
}

/** Args: 0 both spectra per frame (the coarse pass), 1 the transform of a + i·b (the full
    measurement); frames in the measurement (a 24 s overlap's 4 windows of 57, or 36). */
void BM_LoudCellsPerFrame (benchmark::State& state)
{
    FrameSource src;
    ksm::LoudCells cells;
    const int frames = (int) state.range (1);
    for (auto _ : state)
    {
        offerMeasurement (&state, src, cells, frames, state.range (0) != 0);
        benchmark::DoNotOptimize (cells.frames());
    }
    state.counters["per_frame"] = benchmark::Counter ((double) state.iterations() * frames,
                                                      benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK (BM_LoudCellsPerFrame)->ArgsProduct ({ { 0, 1 }, { 4 * kPerWindow, 36 * kPerWindow } })->Unit (benchmark::kMillisecond);

/** The own-source lags of both sides from the kept cells of 36 windows. */
void BM_LoudCellsOwnSources (benchmark::State& state)
{
    FrameSource src;
    ksm::LoudCells cells;
    for (auto _ : state)
    {
        state.PauseTiming();
        offerMeasurement (nullptr, src, cells, 36 * kPerWindow, true);
        state.ResumeTiming();
        ksm::RobustResult r;
        ksm::fillOwnSources (r, cells, src.settings, kFs);
        benchmark::DoNotOptimize (r);
    }
}
BENCHMARK (BM_LoudCellsOwnSources)->Iterations (10)->Unit (benchmark::kMillisecond);
} // namespace

BENCHMARK_MAIN();
