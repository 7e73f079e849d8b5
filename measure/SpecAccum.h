#pragma once

#include <complex>
#include <cstddef>
#include <vector>

namespace ksm
{
class LoudCells;

/** Samples either side of a correlation peak that belong to its main lobe (PairResult::standout). */
inline constexpr double kStandoutLobe = 8.0;

/** Parameters of one cross-spectrum accumulator, copied into it. */
struct AnalysisSettings
{
    /** Frame length N in samples, a power of two. */
    int fftSize = 8192;
    /** Default lower band edge for callers, Hz. */
    double loHz = 80.0;
    /** Default upper band edge for callers, Hz. */
    double hiHz = 8000.0;
    /** Half-width of the lag search, milliseconds. */
    double maxLagMs = 20.0;
    /** Upsampling factor of the correlation. */
    int interpolation = 16;
    /** Frame gate: RMS below this in either signal skips the frame. */
    double silenceRms = 0.0001;
};

/** One band or window measurement: the delay of b relative to a. */
struct PairResult
{
    /** Delay of b relative to a in samples, positive when b is later. */
    double lag = 0.0;
    /** +1 or -1, applies to b. */
    int polarity = 1;
    /** Coherence-weighted mean magnitude-squared coherence in the band, 0..1. */
    double similarity = 0.0;
    /** Correlation peak over the mean absolute correlation of the lag range. */
    double sharpness = 0.0;
    /** Frames behind the measurement. */
    int frames = 0;
    /** The peak over the highest correlation of the search outside its main lobe: how far it
        stands out from the peaks chance gives the same bins and frames. Only finishBins
        computes it; 0 where it was not. Not stored. */
    double standout = 0.0;
};

/** A precomputed frame spectrum of one object (made by the coarse all-pairs pass). */
struct HopSpec
{
    /** Sum of squares of the frame's N unwindowed samples. */
    double energy = 0.0;
    /** Forward transform of the Hann-windowed frame zero-padded to 2N (2N bins). */
    std::vector<std::complex<double>> spectrum;
};

/** Welch accumulator of the power and cross spectra of two signals, turned into a
    delay estimate by a coherence-weighted phase-transform cross-correlation. */
struct SpecAccum
{
    /** Zeroed sums for the given settings. */
    explicit SpecAccum (const AnalysisSettings& s = AnalysisSettings {});
    SpecAccum (const SpecAccum&) = default;
    SpecAccum& operator= (const SpecAccum&) = default;
    SpecAccum (SpecAccum&&) noexcept = default;
    SpecAccum& operator= (SpecAccum&&) noexcept = default;
    ~SpecAccum() = default;

    /** Accumulates every full, non-silent frame (hop N/2) of two blocks of length n. */
    void add (const float* a, const float* b, size_t n);

    /** pair.add (a, b, n) and sumDiff.add (a + b, a - b, n) at once, from one transform
        per frame (the sum and difference spectra are A ± B); each keeps its own gate.
        Every frame the pair takes is also offered to `cells` when given. Any thread, on
        accumulators it alone fills. */
    static void addWithSumDiff (SpecAccum& pair, SpecAccum& sumDiff, const float* a, const float* b, size_t n,
                                LoudCells* cells = nullptr);

    /** add (a, b, n), each frame it takes also offered to `cells`, and to `alsoCells` when
        given (two choices of cells from one transform a frame). Any thread, on an accumulator
        it alone fills. */
    void addWithCells (const float* a, const float* b, size_t n, LoudCells& cells, LoudCells* alsoCells = nullptr)
    {
        addFrames (a, b, n, nullptr, &cells, alsoCells);
    }

    /** Where the frames add takes from two blocks of length n start: every full frame (hop
        N/2) that is silent in neither. Any thread. */
    std::vector<size_t> framesTaken (const float* a, const float* b, size_t n) const;

    /** Back to no frames, keeping the settings. Any thread, on its own accumulator. */
    void reset();

    /** Accumulates precomputed frame spectra pairwise, up to the shorter list; every frame
        pair it takes is also offered to `cells` when given. */
    void addFromHops (const std::vector<HopSpec>& a, const std::vector<HopSpec>& b, LoudCells* cells = nullptr);

    /** The delay estimate of the sums in [loHz, hiHz], the peak restricted to lags in
        [minLag, maxLag] samples (±maxLagMs still applies). Pass -1e9 / 1e9 for an
        unrestricted peak; noInterpolation makes the upsampling factor 1. */
    PairResult finishBand (double fs, double loHz, double hiHz, double minLag, double maxLag,
                           bool noInterpolation = false) const;

    /** As finishBand over the bins k of [loHz, hiHz] for which use[k] is set (use holds
        N + 1 flags); the other bins count nowhere, not even in the similarity. */
    PairResult finishBins (double fs, double loHz, double hiHz, const std::vector<char>& use, double minLag,
                           double maxLag) const;

    /** The band [settings.loHz, settings.hiHz] with lag bounds and interpolation. */
    PairResult finishDefault (double fs, double minLag = -1e9, double maxLag = 1e9) const
    {
        return finishBand (fs, settings.loHz, settings.hiHz, minLag, maxLag, false);
    }

    /** First and last bin of a band as the estimate uses it. */
    void bandBins (double fs, double loHz, double hiHz, int& kLo, int& kHi) const;

    AnalysisSettings settings;
    /** N, the frame length. */
    int n = 0;
    /** 2N, the transform length (frames are zero-padded to twice their length). */
    int paddedSize = 0;
    /** N/2, the frame advance. */
    int hop = 0;
    /** Frames accumulated so far. */
    int frames = 0;
    /** Periodic Hann window of N values. */
    std::vector<double> window;
    /** Per bin 0..N: sum of |A|². */
    std::vector<double> saa;
    /** Per bin 0..N: sum of |B|². */
    std::vector<double> sbb;
    /** Per bin 0..N: sum of conj(A)·B. */
    std::vector<std::complex<double>> sab;
    // The frame transforms work in a per-thread buffer, so that accumulators stay
    // cheap to copy; both signals of a frame share one complex transform.

private:
    void addFrames (const float* a, const float* b, size_t n, SpecAccum* sumDiff, LoudCells* cells, LoudCells* alsoCells = nullptr);
    PairResult finishOver (double fs, double loHz, double hiHz, const char* use, double minLag, double maxLag,
                           bool noInterpolation, bool standout = false) const;
};
} // namespace ksm
