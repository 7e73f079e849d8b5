#pragma once

#include <array>
#include <atomic>
#include <complex>
#include <cstdint>
#include <vector>

namespace ksm
{
/** FFT size of every phase measurement and curve. */
inline constexpr int kPhaseFftSize = 8192;
/** Bins 0 .. 4096 (DC to Nyquist) of a phase measurement or curve. */
inline constexpr int kPhaseBins = kPhaseFftSize / 2 + 1;

/** A number no other measure object of this process holds: every new or
    copied measure takes a fresh one, and an assignment keeps its own. It
    names a measure where an address could come back for a later one. */
struct MeasureSerial
{
    uint64_t value = next();

    MeasureSerial() noexcept = default;
    MeasureSerial (const MeasureSerial&) noexcept : value (next()) {}
    MeasureSerial& operator= (const MeasureSerial&) noexcept { return *this; }

    static uint64_t next() noexcept
    {
        static std::atomic<uint64_t> last { 0 };
        return ++last;
    }
};

/** Cross-spectral accumulator of a reference and a target signal.

    Frames of 8192 samples (hop 2048, periodic Hann) are summed per bin; every
    16 accepted frames close a block whose unit phasor feeds the consistency
    measure. Blocks alternate between two halves so that a curve fitted on one
    half can be tested on the other. Once filled it is frozen and shared as
    std::shared_ptr<const PhaseMeasure>.
*/
struct PhaseMeasure
{
    /** Frames per consistency block. */
    static constexpr int kBlockFrames = 16;
    /** Distance between frame starts. */
    static constexpr int kHop = 2048;

    /** All sums zero, 4097 bins each. */
    PhaseMeasure();

    /** Accumulates every whole frame of n samples of reference and target.
        Frames whose reference is silent (mean square below 1e-9) are skipped.
        A block in progress carries over to the next call. */
    void add (const float* reference, const float* target, int64_t n);

    /** A measure holding half i (0 or 1) of the sums, with the whole
        measure's block phasors and block count. */
    PhaseMeasure half (int i) const;

    /** Σ A·conj(B) over accepted frames (A reference, B target spectrum). */
    std::vector<std::complex<double>> cross;
    /** Σ |A|². */
    std::vector<double> powRef;
    /** Σ |B|². */
    std::vector<double> powTarget;
    /** Accepted frames. */
    int32_t frames = 0;
    /** A·conj(B) summed over the block in progress. */
    std::vector<std::complex<double>> blockSum;
    /** Sum of the unit phasors of all completed blocks. */
    std::vector<std::complex<double>> blockPhasors;
    /** Accepted frames of the block in progress (0 .. 15). */
    int32_t framesInBlock = 0;
    /** Completed blocks. */
    int32_t blocks = 0;
    /** `cross` split by half (even blocks, odd blocks). */
    std::array<std::vector<std::complex<double>>, 2> halfCross;
    /** `powRef` split by half. */
    std::array<std::vector<double>, 2> halfPowRef;
    /** `powTarget` split by half. */
    std::array<std::vector<double>, 2> halfPowTarget;
    /** `frames` split by half. */
    std::array<int32_t, 2> halfFrames { 0, 0 };
    /** This object's identity (not part of its value). */
    MeasureSerial serial;
};

/** The same pair with every target sample taken d samples later (fractional
    allowed); d == 0 returns an exact copy. */
PhaseMeasure rotateMeasure (const PhaseMeasure& m, double d);
} // namespace ksm
