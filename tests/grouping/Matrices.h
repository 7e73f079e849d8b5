#pragma once

#include "measure/RobustResult.h"

#include <vector>

namespace groupingtest
{
/** A band result. */
inline ksm::PairResult band (double lag, double sim, double sharp, int pol = 1, int frames = 20)
{
    ksm::PairResult r;
    r.lag = lag;
    r.similarity = sim;
    r.sharpness = sharp;
    r.polarity = pol;
    r.frames = frames;
    return r;
}

/** A measured pair; its class follows from similarity and sharpness, a sure
    class with a clear peak. */
inline ksm::RobustResult measured (double lag, double sim, double sharp, int pol = 1, int frames = 40, double spread = 1.0)
{
    ksm::RobustResult r;
    r.lag = lag;
    r.similarity = sim;
    r.sharpness = sharp;
    r.polarity = pol;
    r.frames = frames;
    r.spread = spread;
    r.pairClass = frames == 0 ? ksm::pairClasses::kAmbiguous : ksm::pairClassOf (sim, sharp);
    r.weakPeak = r.pairClass != ksm::pairClasses::kSameSource;
    r.confidentWindows = r.pairClass == ksm::pairClasses::kSameSource ? 3 : 0;
    return r;
}

/** r with an envelope correlation of z-score `z` (confident from 3.5) and share `share` over
    `windows` windows, and an envelope shape of score `shape` with a clear peak. */
inline ksm::RobustResult withEnvelope (ksm::RobustResult r, double z, double share, int windows, double shape)
{
    r.env.ok = true;
    r.env.confident = z >= 3.5;
    r.env.zScore = z;
    r.env.share = share;
    r.env.windows = windows;
    r.shapeMeasured = true;
    r.shapeCorrelation = shape;
    r.shapePeakRatio = 1.5;
    return r;
}

/** An n * n pair matrix filled above the diagonal. set (a, b) takes the
    relation from a to b in either order and stores it the way round the
    matrix keeps it. */
template <typename Result>
struct Matrix
{
    explicit Matrix (int count) : n (count), cells ((size_t) count * (size_t) count) {}

    Matrix& set (int a, int b, Result r)
    {
        if (a > b)
        {
            r.lag = -r.lag;
            std::swap (a, b);
        }
        cells[(size_t) a * (size_t) n + (size_t) b] = r;
        return *this;
    }

    Result& at (int a, int b) { return cells[(size_t) a * (size_t) n + (size_t) b]; }

    int n;
    std::vector<Result> cells;
};

using BandMatrix = Matrix<ksm::PairResult>;
using RobustMatrix = Matrix<ksm::RobustResult>;
} // namespace groupingtest
