#pragma once

#include "measure/RobustResult.h"

#include <algorithm>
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

    /** Starts a window of the frames `frames` takes (N + 1 bins); cells are kept only for the
        bins of its band [settings.loHz, settings.hiHz] at rate fs, the ones the own-source lags
        read. A change of size or band starts afresh. */
    void beginWindow (const SpecAccum& frames, double fs);

    /** One frame: the transform z of L = 2N points of a + i·b, as SpecAccum forms it. */
    void add (const std::complex<double>* z, size_t L);

    /** One frame from the two spectra, bins 0 .. count - 1 (N + 1 of them). */
    void addSpectra (const std::complex<double>* A, const std::complex<double>* B, size_t count);

    /** From the next frame on, a cell counts for side a only where `allowed` is set: one flag
        per frame offered since the measurement started and bin of the band, frame after frame
        (frames beyond its end count everywhere). Null counts every cell, as before. Side b is
        unchanged. The caller keeps the flags alive while it adds frames. */
    void keepSideAWhere (const std::vector<char>* allowed) noexcept { sideAAllowed = allowed; }

    /** Ends the window: its cells count `gain` times (0: not at all). */
    void endWindow (double gain);

    /** The kept cells' power and cross sums: into aLoud where a is loudest relative to b,
        into bLoud where b is; each counts the frames offered. Both take `settings`; bins
        outside the kept band stay zero. Per bin and side the kept cells with the highest
        ratio count, equal ratios in the order of their places (a later cell takes the place
        of the weakest kept, the first place among equally weak ones, and only with a ratio
        above it), summed loudest first. */
    void sums (const AnalysisSettings& settings, SpecAccum& aLoud, SpecAccum& bLoud) const;

    /** Frames offered so far. */
    int frames() const noexcept { return offered; }

    /** Whether the cells are kept for bins kLo .. kHi: the band the own-source lags read. */
    bool keepsBand (int kLo, int kHi) const noexcept { return kLo == firstBin && std::max (kHi - kLo + 1, 0) == width; }

private:
    struct Cell
    {
        float pa = 0.0f, pb = 0.0f, re = 0.0f, im = 0.0f;
        std::uint16_t window = 0;
    };
    /** One bin's kept cells of one side: each place's ratio and the weakest's place; the
        cells themselves lie apart, as only a kept cell writes them. */
    struct alignas (64) Rank
    {
        float ratio[kKeep];
        float lowRatio;
        std::uint8_t used, low;
    };
    /** Per bin and side the ratio a cell must beat (the weakest kept's once all places are
        taken, -inf before): the frame's common case, a reject on both sides, reads only this. */
    struct Limit
    {
        float side[2];
    };
    /** A cell of the frame that may be kept on side 0 (a loudest) and/or 1 (b loudest). */
    struct Candidate
    {
        std::uint32_t bin;
        bool sideA, sideB;
        Cell cell;
    };
    /** Notes the cell of bin i for keepCandidates on `sides` (bit 0: a loudest, 1: b). */
    void keepLater (size_t i, int sides, float pa, float pb, double ar, double ai, double br, double bi, size_t& count);
    /** Keeps the frame's candidates; `vectors`: compare four places at a time. */
    void keepCandidates (size_t count, bool vectors);
    /** `ratio` is that side's power over the other's. */
    void offer (int side, size_t i, const Cell& c, float ratio, bool vectors);

    /** The flags of side a's frame being added, or null where every cell counts. */
    const char* allowedOfFrame() const noexcept;

    int bins = 0, firstBin = 0, width = 0, offered = 0;
    const std::vector<char>* sideAAllowed = nullptr;
    std::vector<double> gains;
    /** Indexed by bin - firstBin; ranks hold both sides of a bin side by side, cells kKeep a side. */
    std::vector<Limit> limits;
    std::vector<Rank> ranks;
    std::vector<Cell> cells;
    std::vector<Candidate> candidates;
};

/** The own-source lag of one side from its loud cells: the bins of the accumulator's band
    where that side's summed power is highest relative to the other's (the kTopBins share,
    at least kLeastBins of them), through the whitened, coherence-weighted correlation of
    those bins alone. Not measured (polarity 0) without frames or usable bins. Any thread. */
OwnSourceLag ownSourceLag (const SpecAccum& loud, double fs, bool sideB);

/** Both sides' own-source lags of a measurement's loud cells; `settings` and fs as the cells'
    frames took them (cells kept for another band measure nothing). */
void fillOwnSources (RobustResult& r, const LoudCells& cells, const AnalysisSettings& settings, double fs);

inline constexpr double kTopBins = 0.2;
inline constexpr int kLeastBins = 8;
} // namespace ksm
