#pragma once

namespace ksm
{
/** Which of two signals hears the attacks first. */
struct AttackSide
{
    /** At least one window of usable length was added. */
    bool measured = false;
    /** The order is sure. */
    bool sure = false;
    /** Attacks compared. */
    int attacks = 0;
    /** Attacks whose best lag is above +30 samples (signal a first). */
    int firstInA = 0;
    /** Attacks whose best lag is -31 samples or below (signal b first). */
    int firstInB = 0;
    /** Lag of the summed comparison in samples (a multiple of the step). */
    double lag = 0.0;
    /** Mean normalised mismatch at that lag. */
    double error = 1.0;
    /** Smallest mean mismatch beyond 30 samples on the opposite side. */
    double otherSideError = 1.0;
};

/** What the attack timing check did to a pair result. */
struct AttackTimeInfo
{
    /** The check ran. */
    bool checked = false;
    /** The attack median is sure. */
    bool sure = false;
    /** The lag was taken from the attacks. */
    bool fromAttacks = false;
    /** A spectral peak near the attack median refined it. */
    bool fineGcc = false;
    /** The attacks confirmed the spectral lag. */
    bool confirmed = false;
    /** Candidates were scored by the heard low-band sum. */
    bool heardMode = false;
    /** The lag was taken from the 40..1000 Hz band. */
    bool fromLowBand = false;
    /** Attack lags recorded. */
    int attackTotal = 0;
    /** Attack lags used for the median. */
    int attackPaired = 0;
    /** Polarity of the spectral result before the check. */
    int gccPolarity = 0;
    /** Polarity of the low-band result. */
    int lowBandPolarity = 0;
    /** Median attack lag, samples. */
    float attackMedian = 0.0f;
    /** Median absolute deviation of the attack lags. */
    float attackMad = 0.0f;
    /** Spectral lag before the check, samples. */
    float gccLag = 0.0f;
    /** Summed level unshifted, dB. */
    float sumDryDb = 0.0f;
    /** Summed level at the spectral lag, dB. */
    float sumGccDb = 0.0f;
    /** Summed level at the chosen lag, dB. */
    float sumChosenDb = 0.0f;
    /** Score of the spectral candidate. */
    float scoreGcc = 0.0f;
    /** Score of the attack candidate (0 if none). */
    float scoreAttacks = 0.0f;
    /** Score of the low-band candidate (0 if none). */
    float scoreLow = 0.0f;
    /** Lag of the low-band result, samples. */
    float lowBandLag = 0.0f;
};
} // namespace ksm
