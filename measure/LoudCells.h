#pragma once

#include "measure/RobustResult.h"

#include <complex>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace ksm
{
/** The cells of time and frequency in which each of two signals is loudest relative to the
    other. A close microphone hears its own drum far louder than a microphone that stands
    back from the kit does, and far louder than the bleed it hears meanwhile; so where and
    when the ratio of the two powers is highest, the pair follows that drum's path, however
    many bins another source fills over the whole measurement.

    Per bin and side it keeps the kShare of the whole measurement's frames with the highest
    ratio, at most kKeep: a drum that plays seldom (a tom in its fills) still fills them,
    where a share of every window would take the bleed of the windows it is silent in, and
    the cap keeps a long measurement as pure as a short one. Each window's cells are weighted
    as the pair's own sums weight that window. One per measurement; any thread. */
class LoudCells
{
public:
    /** Share of the frames that count per bin and side, and the most that count. */
    static constexpr double kShare = 0.1;
    static constexpr int kKeep = 24;

    /** Forgets every cell, keeping the storage: the next window starts a new measurement. */
    void reset() noexcept { bins = 0; }

    /** Starts a window of frames of `bins` bins (N + 1); a change of size starts afresh. */
    void beginWindow (int bins);

    /** One frame: the transform z of L = 2N points of a + i·b, as SpecAccum forms it. */
    void add (const std::complex<double>* z, size_t L);

    /** One frame from the two spectra, bins 0 .. count - 1 (N + 1 of them). */
    void addSpectra (const std::complex<double>* A, const std::complex<double>* B, size_t count);

    /** Ends the window: its cells count `gain` times (0: not at all). */
    void endWindow (double gain);

    /** The kept cells' power and cross sums: into aLoud where a is loudest relative to b,
        into bLoud where b is; each counts the frames offered. Both take `settings`. */
    void sums (const AnalysisSettings& settings, SpecAccum& aLoud, SpecAccum& bLoud) const;

    /** Frames offered so far. */
    int frames() const noexcept { return offered; }

private:
    struct Cell
    {
        float pa = 0.0f, pb = 0.0f, re = 0.0f, im = 0.0f;
        std::uint16_t window = 0;
    };
    /** Side 0: a loudest; side 1: b loudest; `ratio` is that side's power over the other's. */
    void offer (int side, size_t k, const Cell& c, float ratio);
    void offerBin (size_t k, double ar, double ai, double br, double bi);

    int bins = 0, offered = 0;
    std::vector<double> gains;
    std::vector<Cell> cells[2];
    std::vector<std::uint8_t> filled[2], weakest[2];
    /** Per bin and side the ratio of the weakest cell kept. */
    std::vector<float> weakestRatio[2];
};

/** The own-source lag of one side from its loud cells: the bins of the accumulator's band
    where that side's summed power is highest relative to the other's (the kTopBins share,
    at least kLeastBins of them), through the whitened, coherence-weighted correlation of
    those bins alone. Not measured (polarity 0) without frames or usable bins. Any thread. */
OwnSourceLag ownSourceLag (const SpecAccum& loud, double fs, bool sideB);

/** Both sides' own-source lags of a measurement's loud cells. */
void fillOwnSources (RobustResult& r, const LoudCells& cells, const AnalysisSettings& settings, double fs);

inline constexpr double kTopBins = 0.2;
inline constexpr int kLeastBins = 8;
} // namespace ksm
