#pragma once

#include "spectral/PhaseCurve.h"
#include "spectral/PhaseMeasure.h"

#include <cmath>
#include <complex>
#include <cstdint>
#include <functional>
#include <vector>

namespace ksmtest
{
inline double deg (double d) { return d * M_PI / 180.0; }
inline double toDeg (double r) { return r * 180.0 / M_PI; }
inline double binHz (int k, double fs) { return k * fs / ksm::kPhaseFftSize; }
inline int binOf (double hz, double fs) { return (int) std::lround (hz * ksm::kPhaseFftSize / fs); }

/** Deterministic white noise in [-0.5, 0.5). */
inline std::vector<float> noise (size_t n, uint32_t seed)
{
    std::vector<float> v (n);
    uint64_t s = seed * 6364136223846793005ull + 1442695040888963407ull;
    for (auto& x : v)
    {
        s = s * 6364136223846793005ull + 1442695040888963407ull;
        x = (float) ((double) (s >> 11) / 9007199254740992.0 - 0.5);
    }
    return v;
}

/** Second-order all-pass section: unit magnitude, phase falling by 360° around f0. */
struct AllPass
{
    double f0, q;
};

inline std::vector<float> allPass (const std::vector<float>& x, const std::vector<AllPass>& sections, double fs)
{
    std::vector<double> y (x.begin(), x.end());
    for (const auto& s : sections)
    {
        const double w0 = 2.0 * M_PI * s.f0 / fs, alpha = std::sin (w0) / (2.0 * s.q), c = std::cos (w0);
        const double a0 = 1.0 + alpha;
        const double b0 = (1.0 - alpha) / a0, b1 = -2.0 * c / a0, b2 = 1.0;
        const double a1 = b1, a2 = b0;
        double x1 = 0, x2 = 0, y1 = 0, y2 = 0;
        for (auto& v : y)
        {
            const double in = v;
            const double out = b0 * in + b1 * x1 + b2 * x2 - a1 * y1 - a2 * y2;
            x2 = x1; x1 = in; y2 = y1; y1 = out;
            v = out;
        }
    }
    return std::vector<float> (y.begin(), y.end());
}

/** Per-bin relation of a synthetic pair. */
struct BinRelation
{
    double coherence = 0.0;
    double phase = 0.0;       // arg(A·conj(B)), rad
    double consistency = 1.0; // |block phasor sum| / blocks
};

/** A measure built directly from per-bin relations: unit powers, both halves
    alike, consistency as given. */
inline ksm::PhaseMeasure syntheticMeasure (const std::function<BinRelation (int)>& rel, int frames = 64, int blocks = 4,
                                           int framesHalf0 = -1)
{
    ksm::PhaseMeasure m;
    m.frames = frames;
    m.blocks = blocks;
    m.halfFrames[0] = framesHalf0 >= 0 ? framesHalf0 : frames / 2;
    m.halfFrames[1] = frames - m.halfFrames[0];
    const double share0 = frames > 0 ? (double) m.halfFrames[0] / frames : 0.5;
    for (int k = 0; k < ksm::kPhaseBins; ++k)
    {
        m.powRef[(size_t) k] = m.powTarget[(size_t) k] = 1.0;
        if (k == 0 || k == ksm::kPhaseBins - 1)
            continue;
        const auto r = rel (k);
        const auto x = std::polar (std::sqrt (r.coherence), r.phase);
        m.cross[(size_t) k] = x;
        m.blockPhasors[(size_t) k] = std::polar (r.consistency * blocks, r.phase);
        m.halfCross[0][(size_t) k] = x * share0;
        m.halfCross[1][(size_t) k] = x * (1.0 - share0);
    }
    for (int k = 0; k < ksm::kPhaseBins; ++k)
    {
        m.halfPowRef[0][(size_t) k] = m.halfPowTarget[0][(size_t) k] = share0;
        m.halfPowRef[1][(size_t) k] = m.halfPowTarget[1][(size_t) k] = 1.0 - share0;
    }
    return m;
}

/** Coherence that gives a bin the coherence weight w (default fit). */
inline double coherenceForWeight (double w) { return 0.15 + 0.3 * w; }

/** A hand-made applied curve with the given angle in bins 1 .. 4096. */
inline ksm::PhaseCurve flatCurve (double angle, double fs)
{
    ksm::PhaseCurve c;
    c.fs = fs;
    c.applied = true;
    c.angles.assign (ksm::kPhaseBins, angle);
    c.angles[0] = 0.0;
    return c;
}

/** Coherence-weighted phase of the cross terms over bins lo .. hi (deg). */
inline double bandPhaseDeg (const ksm::PhaseMeasure& m, int lo, int hi)
{
    std::complex<double> s;
    for (int k = lo; k <= hi; ++k)
        s += m.cross[(size_t) k];
    return toDeg (std::arg (s));
}
} // namespace ksmtest
