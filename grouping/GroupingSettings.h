#pragma once

namespace ksm
{
/** The thresholds of an accepted pair: similarity and sharpness both at least these. */
struct GroupingSettings
{
    /** Lowest similarity of an accepted pair. */
    double minSim = 0.3;
    /** Lowest sharpness of an accepted pair. */
    double minSharp = 6.0;

    /** The pair's similarity and sharpness both reach the thresholds. */
    bool accepts (double sim, double sharp) const noexcept { return sim >= minSim && sharp >= minSharp; }
};
} // namespace ksm
