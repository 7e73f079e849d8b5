/*
 * Accumulates windowed spectra of a signal pair so that phase and its consistency can be read per
 * bin. One pass over the frames feeds three sets of sums: the whole, one of two halves, and the
 * open block, which on completion is reduced to unit phasors. The sums can later be split by half,
 * or turned as if the target had been delayed, without the audio. Nothing here locks, so a measure
 * must be filled before it is shared.
 */
#include "spectral/PhaseMeasure.h"

#include "base/Fft.h"

#include <cmath>

namespace ksm
{
namespace
{
const std::vector<double>& hannWindow()
{
    static const std::vector<double> w = []
    {
        std::vector<double> v (kPhaseFftSize);
        for (int i = 0; i < kPhaseFftSize; ++i)
            v[(size_t) i] = 0.5 - 0.5 * std::cos (2.0 * M_PI * i / kPhaseFftSize);
        return v;
    }();
    return w;
}

// A frame whose reference has a mean square below 1e-9 carries no phase.
constexpr double kSilentFrameEnergy = 8.192e-6;
} // namespace

PhaseMeasure::PhaseMeasure()
    : cross (kPhaseBins),
      powRef (kPhaseBins),
      powTarget (kPhaseBins),
      blockSum (kPhaseBins),
      blockPhasors (kPhaseBins)
{
    for (int h = 0; h < 2; ++h)
    {
        halfCross[(size_t) h].assign (kPhaseBins, {});
        halfPowRef[(size_t) h].assign (kPhaseBins, 0.0);
        halfPowTarget[(size_t) h].assign (kPhaseBins, 0.0);
    }
}

void PhaseMeasure::add (const float* reference, const float* target, int64_t n)
{
    if (reference == nullptr || target == nullptr || n < kPhaseFftSize)
        return;

    const auto& w = hannWindow();
    std::vector<std::complex<double>> a (kPhaseFftSize), b (kPhaseFftSize);

    // 10240 samples give two frames, at 0 and 2048. Samples after the last whole frame are not
    // kept for the next call.
    for (int64_t s = 0; s + kPhaseFftSize <= n; s += kHop)
    {
        const float* r = reference + s;
        const float* t = target + s;
        double energy = 0.0;
        for (int i = 0; i < kPhaseFftSize; ++i)
        {
            const double x = r[i];
            energy += x * x;
            a[(size_t) i] = { w[(size_t) i] * x, 0.0 };
            b[(size_t) i] = { w[(size_t) i] * (double) t[i], 0.0 };
        }
        // Judged on the reference before windowing; a silent target is still counted.
        if (energy < kSilentFrameEnergy)
            continue;

        fft (a, false);
        fft (b, false);

        // The block count moves only when a block completes, so its 16 frames all land in the same
        // half.
        const size_t h = (size_t) (blocks % 2);
        auto& hc = halfCross[h];
        auto& hr = halfPowRef[h];
        auto& ht = halfPowTarget[h];
        for (size_t k = 0; k < (size_t) kPhaseBins; ++k)
        {
            // The phase is reference minus target: a target that lags gives a phase rising with k.
            const auto x = a[k] * std::conj (b[k]);
            const double pa = std::norm (a[k]);
            const double pb = std::norm (b[k]);
            cross[k] += x;
            blockSum[k] += x;
            powRef[k] += pa;
            powTarget[k] += pb;
            hc[k] += x;
            hr[k] += pa;
            ht[k] += pb;
        }

        ++frames;
        ++halfFrames[h];
        if (++framesInBlock == kBlockFrames)
        {
            for (size_t k = 0; k < (size_t) kPhaseBins; ++k)
            {
                // Normalising lets a loud block count no more than a quiet one; a bin without
                // energy adds nothing.
                const double mag = std::abs (blockSum[k]);
                if (mag > 0.0)
                    blockPhasors[k] += blockSum[k] / mag;
                blockSum[k] = {};
            }
            framesInBlock = 0;
            ++blocks;
        }
    }
}

PhaseMeasure PhaseMeasure::half (int i) const
{
    const size_t h = i == 0 ? 0 : 1;
    // The new measure's own halves and open block stay zero, so it cannot be split again or
    // continued as the original.
    PhaseMeasure m;
    m.cross = halfCross[h];
    m.powRef = halfPowRef[h];
    m.powTarget = halfPowTarget[h];
    m.frames = halfFrames[h];
    // Consistency is judged on the whole measure's blocks.
    m.blockPhasors = blockPhasors;
    m.blocks = blocks;
    return m;
}

PhaseMeasure rotateMeasure (const PhaseMeasure& m, double d)
{
    PhaseMeasure r = m;
    if (d == 0.0)
        return r;

    // Turning has unit magnitude, so the powers stay valid and are left alone. All frames share
    // one factor per bin, so finished block phasors can be turned too.
    for (size_t k = 0; k < (size_t) kPhaseBins; ++k)
    {
        // Reduce k·d before scaling so large delays keep their precision.
        const double turns = std::fmod ((double) k * d, (double) kPhaseFftSize);
        const double phi = -2.0 * M_PI * turns / kPhaseFftSize;
        const std::complex<double> e (std::cos (phi), std::sin (phi));
        auto rotate = [&] (std::vector<std::complex<double>>& v)
        {
            if (k < v.size())
                v[k] *= e;
        };
        rotate (r.cross);
        rotate (r.blockSum);
        rotate (r.blockPhasors);
        rotate (r.halfCross[0]);
        rotate (r.halfCross[1]);
    }
    return r;
}
} // namespace ksm
