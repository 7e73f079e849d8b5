#include "measure/LoudCells.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace ksm
{
void LoudCells::beginWindow (const SpecAccum& frames, double fs)
{
    const int binCount = frames.n + 1;
    int kLo = 0, kHi = 0;
    frames.bandBins (fs, frames.settings.loHz, frames.settings.hiHz, kLo, kHi);
    const int bandWidth = std::max (kHi - kLo + 1, 0);
    if (binCount != bins || kLo != firstBin || bandWidth != width)
    {
        bins = binCount;
        firstBin = kLo;
        width = bandWidth;
        offered = 0;
        gains.clear();
        limits.assign ((size_t) width, Limit { { -std::numeric_limits<float>::infinity(), -std::numeric_limits<float>::infinity() } });
        kept.resize (2 * (size_t) width);
        for (auto& k : kept)
        {
            k.used = k.low = 0;
            k.lowRatio = 0.0f;
        }
    }
    // Cells name their window in 16 bits; a longer measurement keeps weighing the last one.
    if (gains.size() < 65535)
        gains.push_back (0.0);
}

void LoudCells::endWindow (double gain)
{
    if (! gains.empty())
        gains.back() = gain;
}

void LoudCells::offer (int side, size_t i, const Cell& c, float ratio)
{
    auto& k = kept[2 * i + (size_t) side];
    if (k.used < kKeep)
    {
        k.cell[k.used] = c;
        k.ratio[k.used] = ratio;
        if (k.used == 0 || ratio < k.lowRatio)
        {
            k.low = k.used;
            k.lowRatio = ratio;
        }
        if (++k.used == kKeep)
            limits[i].side[side] = k.lowRatio;
        return;
    }
    if (! (ratio > k.lowRatio))
        return;
    k.cell[k.low] = c;
    k.ratio[k.low] = ratio;
    k.low = 0;
    k.lowRatio = k.ratio[0];
    for (std::uint8_t j = 1; j < kKeep; ++j)
        if (k.ratio[j] < k.lowRatio)
        {
            k.low = j;
            k.lowRatio = k.ratio[j];
        }
    limits[i].side[side] = k.lowRatio;
}

void LoudCells::keepBin (size_t i, bool sideA, bool sideB, float pa, float pb, double ar, double ai, double br, double bi)
{
    Cell c;
    c.pa = pa;
    c.pb = pb;
    c.re = (float) (ar * br + ai * bi); // conj (A) · B, as the pair's own sums
    c.im = (float) (ar * bi - ai * br);
    c.window = (std::uint16_t) (gains.size() - 1);
    if (sideA)
        offer (0, i, c, pa / pb);
    if (sideB)
        offer (1, i, c, pb / pa);
}

inline void LoudCells::offerBin (size_t i, double ar, double ai, double br, double bi)
{
    const float pa = (float) (ar * ar + ai * ai);
    const float pb = (float) (br * br + bi * bi);
    if (! (pa > 0.0f && pb > 0.0f))
        return;
    // A ratio pa / pb beats the limit t only if pa > t · pb exactly; the product of two floats
    // is exact in double, so what fails here fails the float division too (rounding keeps
    // order), and the few that pass are decided by the division itself.
    const auto& lim = limits[i];
    const bool sideA = (double) pa > (double) lim.side[0] * (double) pb;
    const bool sideB = (double) pb > (double) lim.side[1] * (double) pa;
    if (sideA || sideB)
        keepBin (i, sideA, sideB, pa, pb, ar, ai, br, bi);
}

void LoudCells::add (const std::complex<double>* z, size_t L)
{
    const size_t N = L / 2;
    if (z == nullptr || L < 2 || gains.empty() || (size_t) bins != N + 1)
        return;
    ++offered;
    for (size_t i = 0; i < (size_t) width; ++i)
    {
        // The two spectra of a + i·b, as the pair's own sums unpack them.
        const size_t k = (size_t) firstBin + i;
        const auto zk = z[k], zm = z[(L - k) & (L - 1)];
        offerBin (i, 0.5 * (zk.real() + zm.real()), 0.5 * (zk.imag() - zm.imag()), 0.5 * (zk.imag() + zm.imag()),
                  -0.5 * (zk.real() - zm.real()));
    }
}

void LoudCells::addSpectra (const std::complex<double>* A, const std::complex<double>* B, size_t count)
{
    if (A == nullptr || B == nullptr || gains.empty() || count != (size_t) bins)
        return;
    ++offered;
    for (size_t i = 0; i < (size_t) width; ++i)
    {
        const size_t k = (size_t) firstBin + i;
        offerBin (i, A[k].real(), A[k].imag(), B[k].real(), B[k].imag());
    }
}

void LoudCells::sums (const AnalysisSettings& settings, SpecAccum& aLoud, SpecAccum& bLoud) const
{
    const int use = std::clamp ((int) std::ceil (kShare * offered), 1, (int) kKeep);
    SpecAccum* into[2] = { &aLoud, &bLoud };
    std::vector<std::pair<float, int>> order;
    for (int s = 0; s < 2; ++s)
    {
        auto& acc = *into[s];
        acc = SpecAccum (settings);
        for (size_t i = 0; i < (size_t) width && (size_t) firstBin + i < acc.saa.size(); ++i)
        {
            const size_t k = (size_t) firstBin + i;
            const auto& kk = kept[2 * i + (size_t) s];
            order.clear();
            for (int j = 0; j < kk.used; ++j)
                order.emplace_back (kk.ratio[j], j);
            const auto n = std::min (order.size(), (size_t) use);
            // The loudest first; equal ratios in the order of their places.
            std::partial_sort (order.begin(), order.begin() + (std::ptrdiff_t) n, order.end(),
                               [] (const auto& x, const auto& y) { return x.first > y.first || (x.first == y.first && x.second < y.second); });
            for (size_t j = 0; j < n; ++j)
            {
                const auto& c = kk.cell[order[j].second];
                const double g = c.window < gains.size() ? gains[c.window] : 0.0;
                acc.saa[k] += g * c.pa;
                acc.sbb[k] += g * c.pb;
                acc.sab[k] += g * std::complex<double> (c.re, c.im);
            }
        }
        acc.frames = offered;
    }
}

OwnSourceLag ownSourceLag (const SpecAccum& loud, double fs, bool sideB)
{
    OwnSourceLag out;
    if (loud.frames <= 0 || ! (fs > 0.0))
        return out;
    int kLo = 0, kHi = 0;
    loud.bandBins (fs, loud.settings.loHz, loud.settings.hiHz, kLo, kHi);
    std::vector<std::pair<double, int>> byRatio;
    for (int k = kLo; k <= kHi; ++k)
    {
        const double pa = loud.saa[(size_t) k], pb = loud.sbb[(size_t) k];
        if (pa > 0.0 && pb > 0.0)
            byRatio.emplace_back (sideB ? pb / pa : pa / pb, k);
    }
    if ((int) byRatio.size() < kLeastBins)
        return out;
    const auto take = std::min (byRatio.size(), (size_t) std::max<double> (kLeastBins, std::ceil (kTopBins * (double) byRatio.size())));
    // Equal ratios keep the lower bin first, so that the choice does not depend on the sort.
    std::partial_sort (byRatio.begin(), byRatio.begin() + (std::ptrdiff_t) take, byRatio.end(),
                       [] (const auto& x, const auto& y) { return x.first > y.first || (x.first == y.first && x.second < y.second); });
    std::vector<char> use (loud.saa.size(), 0);
    for (size_t j = 0; j < take; ++j)
        use[(size_t) byRatio[j].second] = 1;

    const auto p = loud.finishBins (fs, loud.settings.loHz, loud.settings.hiHz, use, -1e9, 1e9);
    if (p.frames <= 0 || ! (p.similarity > 0.0) || ! (p.sharpness > 0.0))
        return out;
    out.lag = (float) p.lag;
    out.similarity = (float) p.similarity;
    out.sharpness = (float) p.sharpness;
    out.polarity = p.polarity < 0 ? -1 : 1;
    return out;
}

void fillOwnSources (RobustResult& r, const LoudCells& cells, const AnalysisSettings& settings, double fs)
{
    SpecAccum aLoud (settings), bLoud (settings);
    int kLo = 0, kHi = 0;
    aLoud.bandBins (fs, settings.loHz, settings.hiHz, kLo, kHi);
    if (cells.frames() > 0 && ! cells.keepsBand (kLo, kHi))
    {
        // Cells of another band would give a lag of bins the caller never asked for.
        r.ownSourceA = r.ownSourceB = OwnSourceLag {};
        return;
    }
    cells.sums (settings, aLoud, bLoud);
    r.ownSourceA = ownSourceLag (aLoud, fs, false);
    r.ownSourceB = ownSourceLag (bLoud, fs, true);
}
} // namespace ksm
