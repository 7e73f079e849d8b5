#pragma once

#include "measure/RobustResult.h"

#include <vector>

namespace ksm
{
/** One delay choice that a measured pair offers. */
struct LagCand
{
    /** Lag, samples. */
    double delay = 0.0;
    /** Similarity at that lag. */
    double sim = 0.0;
    /** Sharpness at that lag. */
    double sharp = 0.0;
    /** Lower edge of the band that gave the lag, Hz (0 for the pair's own lag). */
    double loHz = 0.0;
    /** Upper edge of that band, Hz (0 for the pair's own lag). */
    double hiHz = 0.0;
    /** Polarity, +1 or -1. */
    int pol = 1;
    /** 0 the pair's own lag, 1 the whole band, 2 a low band, 3 a split band. */
    int band = 0;
    /** A third track that backs the lag, -1 none. */
    int tag = -1;
};

/** The pair's chosen lag followed by its stored band alternatives (at most 3);
    empty for a pair without frames. Any thread. */
std::vector<LagCand> lagCandidates (const RobustResult& r);
} // namespace ksm
