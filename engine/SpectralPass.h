#pragma once

// The engine's spectral pass, split by stage: the frame and its jobs
// (SpectralPass.cpp), the measurements and verdicts (SpectralMeasure.cpp), the
// sharing of curves between pieces and tracks and the delay refinement
// (SpectralPooling.cpp), and the filters with their publishing
// (SpectralFilters.cpp). Engine thread only.

#include "engine/AlignmentEngine.h"
#include "spectral/PhaseCurve.h"
#include "spectral/PhaseFir.h"

#include <memory>
#include <vector>

namespace ksm::spectralpass
{
using Source = AlignmentEngine::Source;

inline constexpr juce::uint64 kKeySeed = 0x14650fb0739d0383ull;
inline constexpr juce::uint64 kKeyPrime = 0x100000001b3ull;

/** h := (h XOR v) · m, wrapping. */
inline juce::uint64 mix (juce::uint64 h, juce::uint64 v, juce::uint64 m) noexcept { return (h ^ v) * m; }
inline juce::uint64 u64 (juce::int64 v) noexcept { return (juce::uint64) v; }

/** Where an object stood when a key was made: its audio and placement. */
struct KeyPlace
{
    juce::uint64 hash = 0;
    juce::int64 start = 0, sourceStart = 0, sourceEnd = 0;
};
inline KeyPlace placeOf (const Source& o) noexcept { return { o.contentHash, o.start, o.sourceStart, o.sourceEnd }; }
/** The analysed object this one is a cut piece of (hash 0 = none). */
inline KeyPlace originOf (const Source& o) noexcept
{
    return { o.cutAliasHash, o.cutAliasStart, o.cutAliasSourceStart, o.cutAliasSourceEnd };
}

/** Key of a measurement of target against reference; never below 2. */
juce::uint64 crossKey (const KeyPlace& target, const Source& reference, double delay, int polarity) noexcept;
/** Key of a measurement between an object's two channels; never below 2. */
juce::uint64 lrKey (juce::uint64 contentHash, double delay, int polarity, int channel) noexcept;

/** A curve with no angles, not applied, every statistic 0. */
inline PhaseCurve emptyCurve() { return PhaseCurve {}; }

/** One measurement to make. */
struct Job
{
    ARAPlaybackRegion* region = nullptr;
    Source target, reference;
    double delay = 0.0;
    int polarity = 1;
    juce::uint64 cacheKey = 0;
    bool isLR = false;
    int lrChannel = 0;
    juce::uint64 key = 0;

    /** A measurement made ahead by a worker (premeasured), used when the cache has none. */
    bool premeasured = false, preMeasured = false;
    PhaseCurve preCurve;
    std::shared_ptr<const PhaseMeasure> preMeasure;
};

/** One object whose filters are to be rebuilt. */
struct FirJob
{
    ARAPlaybackRegion* region = nullptr;
    double crossCode = 0.0, lrCode = 0.0, crossEdge = 0.0, lrEdge = 0.0, bandTop = 0.0;
    int lrChannel = 2, channels = 1, crossSetting = 0, lrSetting = 0;
    double crossRefitTrim = 0.0, lrRefitTrim = 0.0, sampleRate = 48000.0, trim = 0.0;
    bool followsTrim = false;
    std::shared_ptr<const PhaseMeasure> crossMeasure, lrMeasure;
    PhaseCurve crossCurve, lrCurve;
    juce::String name, trackName, sourceId;
    double time = 0.0;
    juce::int64 sourceStart = 0, sourceEnd = 0;
};

/** A built filter pair, waiting to be applied. */
struct FirDone
{
    ARAPlaybackRegion* region = nullptr;
    double crossCode = 0.0, lrCode = 0.0, crossEdge = 0.0, lrEdge = 0.0;
    int lrChannel = 2;
    PhaseCurve crossLimited, lrLimited;
    std::shared_ptr<const PhaseFir> firLeft, firRight;
    juce::String logLine;
    double crossRefitTrim = 0.0, lrRefitTrim = 0.0, trim = 0.0;
    bool followsTrim = false;
    PhaseCurve crossRefit, lrRefit;
};

/** Upper limit (Hz) of a limit code for a curve; 0 = off. */
double limitOfCode (int code, const PhaseCurve& curve) noexcept;

/** The default text of a double: six significant digits. */
juce::String plain (double v);
/** Seconds of `samples` at `rate` with 3 decimals (0 for a rate that is not positive). */
juce::String seconds3 (juce::int64 samples, double rate);

/** The jobs of the pass, in the engine's object order. stateLock held. */
std::vector<Job> buildJobsLocked (AlignmentEngine& e);
/** Measures a job's audio (not its cache): false when it cannot be read (also when a single
    window inside the audio cannot) or the pass is cancelled. Any thread, no lock. */
bool measureJob (const AlignmentEngine& e, const Job& job, PhaseCurve& curve, PhaseCurve& curve2,
                 std::shared_ptr<const PhaseMeasure>& measure);
/** Measures ahead, on up to eight workers, the jobs whose key the cache does not hold; the job
    loop then takes these instead of reading the audio itself. Engine thread, no lock held. */
void premeasure (AlignmentEngine& e, std::vector<Job>& jobs);
/** Measures one job, looks for a nearer reference when weak, logs and stores its verdict; a
    job whose audio could not be read stores no key, so that a later pass measures it again.
    False when the pass was cancelled (nothing logged or stored). Engine thread, no lock held. */
bool processJob (AlignmentEngine& e, Job& job);
/** The pieces of one file share the curve of their best measured piece. stateLock held. */
void shareFileCurvesLocked (AlignmentEngine& e);
/** One pooled curve per track, delay and polarity, for the cross and the L/R curves. stateLock held. */
void poolTrackCurvesLocked (AlignmentEngine& e);
/** The delay refinement by the spectrum: the searches run without the state lock, the
    results are applied in one hold of it. Takes stateLock itself (it must not be held). */
void refineDelays (AlignmentEngine& e);
/** Limits, refits, filters, group filters and publishing; then the closing log lines.
    Takes and releases stateLock itself (it must not be held). */
void buildFilters (AlignmentEngine& e, bool force, const std::vector<Job>& jobs);
/** Builds the filters of one job. Any thread, no lock. */
FirDone buildFirJob (FirJob job);
/** The state key of a track's filters for the spectral low-end check. stateLock held. */
juce::uint64 specLowKeyLocked (const AlignmentEngine& e, ARARegionSequence* track, const TrackSettings& s);
} // namespace ksm::spectralpass
