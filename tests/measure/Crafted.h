#pragma once

#include "measure/SpecAccum.h"

#include <cmath>
#include <complex>

namespace ksmtest
{
/** An accumulator whose sums say: b is a delayed by `delay` samples, with per-bin
    coherence rho² over [loHz, hiHz] and no power elsewhere. */
inline ksm::SpecAccum craftedAccum (double delay, double rho, double loHz, double hiHz, double fs = 48000.0,
                                    int frames = 20)
{
    ksm::SpecAccum acc;
    const int N = acc.n;
    for (int k = 0; k <= N; ++k)
    {
        const double f = k * fs / (2.0 * N);
        if (f < loHz || f > hiHz)
            continue;
        const double th = -2.0 * M_PI * k * delay / (2.0 * N);
        acc.saa[static_cast<size_t> (k)] = 1.0;
        acc.sbb[static_cast<size_t> (k)] = 1.0;
        acc.sab[static_cast<size_t> (k)] = rho * std::complex<double> (std::cos (th), std::sin (th));
    }
    acc.frames = frames;
    return acc;
}

inline ksm::PairResult windowAt (double lag, double similarity, double sharpness, int frames = 10, int polarity = 1)
{
    ksm::PairResult p;
    p.lag = lag;
    p.similarity = similarity;
    p.sharpness = sharpness;
    p.frames = frames;
    p.polarity = polarity;
    return p;
}
} // namespace ksmtest
