#pragma once

#include "measure/ObjPairResult.h"

#include <array>
#include <utility>

namespace ksm
{
/** Band edges of the narrow-band fallback: band i is [edge i, edge i+1). */
inline constexpr std::array<double, 7> kBleedBandEdges { 15.0, 80.0, 200.0, 500.0, 1000.0, 2000.0, 8000.0 };

/** The band of kBleedBandEdges in which signal a (saa) has most energy; 0 when none has any. */
int bleedBandOf (const SpecAccum& all, double fs);

/** The measuring range of a band: its edges widened by 1.25, kept within 40..8000 Hz. */
std::pair<double, double> bleedBandRange (int band);

/** Measures the accumulated spectra again in the band where signal a has most of
    its energy and adopts that result when it is clearly good. */
void maybeApplyBleedAccum (RobustResult& r, const SpecAccum& all, double fs);

/** Turns the accumulators of the coarse all-pairs pass into the pair's result;
    out's window counts must already be set. */
void fillCoarseResult (ObjPairResult& out, const SpecAccum& acc, const EnvAccum& env, double fs);
} // namespace ksm
