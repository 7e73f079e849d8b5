#pragma once

#include "measure/RobustResult.h"

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace ksm
{
/** The per-attack lags of an accumulator condensed into a median delay. */
struct AttackDelay
{
    /** Lags were recorded and the side was measured. */
    bool ok = false;
    /** The median is a sure delay. */
    bool sure = false;
    /** Attack lags recorded. */
    int total = 0;
    /** Attack lags used. */
    int used = 0;
    /** Median of the used lags, samples. */
    double median = 0.0;
    /** Median absolute deviation of the used lags. */
    double mad = 0.0;
    /** Fraction of all attack lags near the median. */
    double share = 0.0;
};

/** A candidate lag of the attack timing check. */
struct Cand
{
    /** Lag in samples. */
    double lag = 0.0;
    /** +1 or -1. */
    int polarity = 1;
    /** 0 the spectral result, 1 the attacks, 2 the low band. */
    int kind = 0;
    /** Its score. */
    double score = -99.0;
};

/** Scores a candidate (lag in samples, polarity) by a level in dB. */
using AttackScoreFn = std::function<double (double lag, int polarity)>;

namespace live
{
    /** Finds attacks in windows of two signals, measures for each the lag that best
        lines up the rising edges, and sums the comparisons. */
    struct AttackAcc
    {
        /** Adds one window of length n (at least one second). */
        void add (const float* a, const float* b, size_t n, double fs);

        /** The attack order of the summed comparison. */
        AttackSide finish() const;

        /** The verdict head. */
        AttackSide head;
        /** Summed normalised mismatch per lag step. */
        std::vector<double> costSum;
        /** R = ceil(0.02·fs), samples. */
        int range = 0;
        /** J, the lag step in samples. */
        int step = 2;
        /** 2·(R/J) + 1 lag steps. */
        int size = 0;
        /** The fs the sizes belong to. */
        double rate = 0.0;
        /** Sample position of each compared attack within its window. */
        std::vector<std::int64_t> positions;
        /** Each attack's refined lag. */
        std::vector<double> lags;
        /** Each attack's 1 - best mismatch / zero-lag mismatch. */
        std::vector<double> strengths;

        /** Work buffers of add, kept from window to window. */
        struct Scratch
        {
            std::vector<double> prefixA, prefixB, mean;
            std::vector<float> ea, eb;
        };
        Scratch scratch;
    };

    /** The median delay of the accumulator's attack lags with its sureness. */
    AttackDelay attackDelayOf (const AttackAcc& acc, const AttackSide& side);

    /** Checks r against the spectral, attack and low-band candidate lags and adopts
        or confirms one; fills r.attackTime. With a callable score the candidates are
        ranked by it (heard mode), otherwise by the spectral fit of `all`. */
    void applyAttackTime (RobustResult& r, const AttackAcc& acc, const SpecAccum& all, double fs,
                          const AttackScoreFn* score);

    /** Level in dB of a plus the phase-corrected b below about 1.4 kHz relative to
        their uncorrelated sum; -99 when it cannot be computed. */
    double heardSumLow (const float* a, const float* b, size_t n, double fs);

    /** One log line describing an attack-timing record (at most 419 characters). */
    std::string attackTimeSummary (const AttackTimeInfo& info);
} // namespace live
} // namespace ksm
