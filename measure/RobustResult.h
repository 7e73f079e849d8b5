#pragma once

#include "measure/AttackInfo.h"
#include "measure/EnvAccum.h"
#include "measure/SpecAccum.h"

#include <array>

namespace ksm
{
/** An alternative lag measured in another band. */
struct LagAlternative
{
    /** Lag in samples. */
    float lag = 0.0f;
    /** Similarity in that band. */
    float similarity = 0.0f;
    /** Sharpness in that band. */
    float sharpness = 0.0f;
    /** Band's lower edge, Hz. */
    float loHz = 0.0f;
    /** Band's upper edge, Hz. */
    float hiHz = 0.0f;
    /** +1 or -1. */
    int polarity = 0;
    /** 1 whole band, 2 low band 40 Hz .. split, 3 upper band split .. 1000 or 2000 Hz. */
    int kind = 0;
};

/** The lag of a pair (b relative to a) over the cells of time and frequency where one side
    is loudest relative to the other: the path of the source that side hears loudest, its
    own drum for a close microphone against one that stands back from the kit. */
struct OwnSourceLag
{
    /** Lag in samples, b relative to a. */
    float lag = 0.0f;
    /** Coherence-weighted similarity over those cells' bins. */
    float similarity = 0.0f;
    /** Peak over mean absolute correlation. */
    float sharpness = 0.0f;
    /** +1 or -1; 0 when it was not measured (older records, coarse estimates). */
    int polarity = 0;
    /** Its peak over the highest one of the search outside its main lobe (SpecAccum's
        standout); 0 in records of older builds, which did not measure it. */
    float standout = 0.0f;
    /** A triangle through a third track closes on this lag (the regroup's working state; not
        stored, and never set in a cache). */
    bool confirmed = false;
    /** `lag` was measured again over the group's cells: only those of its loud cells where the
        track is also louder than usual against every other member of its group that does not
        hear its source as its own (GroupCells). False in records of older builds and in pairs
        no group measured. */
    bool overGroup = false;
    /** The lag over all the loud cells, as the pair measured it, where overGroup is set. */
    float pairLag = 0.0f;

    bool measured() const noexcept { return polarity != 0; }
    /** The lag the pair itself measured, whatever a group measured since. */
    float measuredByPair() const noexcept { return overGroup ? pairLag : lag; }
};

/** How the lag of a RobustResult was decided. */
namespace reasons
{
    inline constexpr int kPlainPeak = 0;
    inline constexpr int kEvenOdd = 1;
    inline constexpr int kWindowConsensus = 2;
    /** Combined from the sure results of several pairs. */
    inline constexpr int kSureSubset = 3;
    inline constexpr int kMajorityCluster = 4;
    inline constexpr int kNearZeroEvenOdd = 5;
    inline constexpr int kNearZeroWindows = 6;
    inline constexpr int kMidSide = 7;
    inline constexpr int kAttackTiming = 8;
    inline constexpr int kNarrowBand = 9;
} // namespace reasons

/** Verdicts of a pair: unrelated, ambiguous, same source. */
namespace pairClasses
{
    inline constexpr int kUnrelated = 0;
    inline constexpr int kAmbiguous = 1;
    inline constexpr int kSameSource = 2;
} // namespace pairClasses

/** The class rule: 2 if similarity ≥ 0.3 and sharpness ≥ 8; else 0 below similarity
    0.15; else 1 if sharpness ≥ 4 or similarity ≥ 0.3; else 0. */
int pairClassOf (double similarity, double sharpness) noexcept;

/** The measured relation of one object pair (b relative to a). A plain value. */
struct RobustResult
{
    /** Delay of b relative to a in samples, positive when b is later. */
    double lag = 0.0;
    /** +1 or -1, applies to b. */
    int polarity = 1;
    /** 0..1. */
    double similarity = 0.0;
    /** Peak over mean absolute correlation. */
    double sharpness = 0.0;
    /** FFT frames behind the result. */
    int frames = 0;
    /** Weighted inter-quartile range of the lags of confident windows, samples. */
    double spread = 0.0;
    /** Windows offered to the combination. */
    int windows = 0;
    /** 0..1. */
    double confidence = 0.0;
    /** The peak is not clearly sharp. */
    bool weakPeak = true;
    /** 0 unrelated, 1 ambiguous, 2 same source. */
    int pairClass = 0;
    /** Windows with similarity ≥ 0.3 and sharpness ≥ 8. */
    int confidentWindows = 0;
    /** Even and odd windows agree (some other checks set it too). */
    bool evenOdd = false;
    /** How the lag was decided (see reasons). */
    int reason = 0;
    /** Weighted mean lag of the heaviest ±3-sample cluster of windows. */
    double majorityLag = 0.0;
    /** Weight share of that cluster. */
    double majorityShare = 0.0;
    /** Sharpness share of windows with abs(lag) ≤ 5. */
    double nearZeroShare = 0.0;
    /** Windows in that cluster. */
    int majorityCount = 0;
    /** The peak was searched again in a restricted range. */
    bool repeaked = false;
    /** Result of the 20 ms envelope accumulator. */
    EnvResult env;
    /** The lag was searched again around the envelope lag. */
    bool envGuided = false;
    /** A same-source verdict was withdrawn for a far, weak peak. */
    bool farWeak = false;
    /** The two signals are a Mid/Side pair. */
    bool midSidePair = false;
    /** Similarity of the sum a+b against the difference a-b. */
    double msSimilarity = 0.0;
    /** Its sharpness. */
    double msSharpness = 0.0;
    /** Share of band energy in bins where one signal has at least twice the other's power. */
    double dominance = 0.0;
    /** Sharpness of the whole-accumulator peak restricted to ±2 samples. */
    double zeroSharpness = 0.0;
    /** Sum/difference coherence that level imbalance alone would give. */
    double levelBaseline = 0.0;
    /** Lag before the envelope step. */
    double lagBeforeEnvelope = 0.0;
    /** The result before the Mid/Side replacement. */
    PairResult plain;
    /** pairClass before the Mid/Side replacement. */
    int plainClass = 0;
    /** Lag before the fractional refinement. */
    double lagBeforeFine = 0.0;
    /** Attack order of the two channels of a stereo file (filled by the object load). */
    AttackSide attackOrder;
    /** At least one window had an envelope-shape comparison. */
    bool shapeMeasured = false;
    /** Mean of the windows' shape correlations. */
    double shapeCorrelation = 0.0;
    /** Mean of the windows' shape lags weighted by max(correlation, 0), samples. */
    double shapeLag = 0.0;
    /** Largest peak ratio of the windows. */
    double shapePeakRatio = 0.0;
    /** Largest band count of the windows. */
    int shapeBands = 0;
    /** Band index 0..5 of the narrow-band fallback, -1 none. */
    int bleedBand = -1;
    /** Lower edge used there. */
    double bleedLoHz = 0.0;
    /** Upper edge used there. */
    double bleedHiHz = 0.0;
    /** Alternative lags in other bands. */
    std::array<LagAlternative, 3> lagAlternatives {};
    /** 0..3. */
    int lagAlternativeCount = 0;
    /** Attack-timing record. */
    AttackTimeInfo attackTime;
    /** The lag of the source a hears loudest relative to b, and of the one b hears loudest. */
    OwnSourceLag ownSourceA, ownSourceB;
};
} // namespace ksm
