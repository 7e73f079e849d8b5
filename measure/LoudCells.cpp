#include "measure/LoudCells.h"

#include <algorithm>
#include <cmath>

namespace ksm
{
void LoudCells::beginWindow (int binCount)
{
    binCount = std::max (binCount, 0);
    if (binCount != bins)
    {
        bins = binCount;
        offered = 0;
        gains.clear();
        for (int s = 0; s < 2; ++s)
        {
            cells[s].assign ((size_t) bins * (size_t) kKeep, Cell {});
            filled[s].assign ((size_t) bins, 0);
            weakest[s].assign ((size_t) bins, 0);
            weakestRatio[s].assign ((size_t) bins, 0.0f);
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

namespace
{
    float ratioOf (float num, float den) noexcept { return num / den; }
}

void LoudCells::offer (int side, size_t k, const Cell& c, float ratio)
{
    auto* slot = cells[side].data() + k * (size_t) kKeep;
    auto& used = filled[side][k];
    auto& low = weakest[side][k];
    auto& lowRatio = weakestRatio[side][k];
    const auto ratioAt = [side, slot] (int j) { return side == 0 ? ratioOf (slot[j].pa, slot[j].pb) : ratioOf (slot[j].pb, slot[j].pa); };
    if (used < kKeep)
    {
        slot[used] = c;
        if (used == 0 || ratio < lowRatio)
        {
            low = used;
            lowRatio = ratio;
        }
        ++used;
        return;
    }
    if (! (ratio > lowRatio))
        return;
    slot[low] = c;
    low = 0;
    lowRatio = ratioAt (0);
    for (std::uint8_t j = 1; j < kKeep; ++j)
        if (const float r = ratioAt (j); r < lowRatio)
        {
            low = j;
            lowRatio = r;
        }
}

void LoudCells::offerBin (size_t k, double ar, double ai, double br, double bi)
{
    Cell c;
    c.pa = (float) (ar * ar + ai * ai);
    c.pb = (float) (br * br + bi * bi);
    if (! (c.pa > 0.0f && c.pb > 0.0f))
        return;
    c.re = (float) (ar * br + ai * bi); // conj (A) · B, as the pair's own sums
    c.im = (float) (ar * bi - ai * br);
    c.window = (std::uint16_t) (gains.size() - 1);
    offer (0, k, c, ratioOf (c.pa, c.pb));
    offer (1, k, c, ratioOf (c.pb, c.pa));
}

void LoudCells::add (const std::complex<double>* z, size_t L)
{
    const size_t N = L / 2;
    if (z == nullptr || L < 2 || gains.empty() || (size_t) bins != N + 1)
        return;
    ++offered;
    for (size_t k = 0; k <= N; ++k)
    {
        // The two spectra of a + i·b, as the pair's own sums unpack them.
        const auto zk = z[k], zm = z[(L - k) & (L - 1)];
        offerBin (k, 0.5 * (zk.real() + zm.real()), 0.5 * (zk.imag() - zm.imag()), 0.5 * (zk.imag() + zm.imag()),
                  -0.5 * (zk.real() - zm.real()));
    }
}

void LoudCells::addSpectra (const std::complex<double>* A, const std::complex<double>* B, size_t count)
{
    if (A == nullptr || B == nullptr || gains.empty() || count != (size_t) bins)
        return;
    ++offered;
    for (size_t k = 0; k < count; ++k)
        offerBin (k, A[k].real(), A[k].imag(), B[k].real(), B[k].imag());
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
        const size_t count = std::min ((size_t) bins, acc.saa.size());
        for (size_t k = 0; k < count; ++k)
        {
            const auto* slot = cells[s].data() + k * (size_t) kKeep;
            order.clear();
            for (int j = 0; j < filled[s][k]; ++j)
                order.emplace_back (s == 0 ? ratioOf (slot[j].pa, slot[j].pb) : ratioOf (slot[j].pb, slot[j].pa), j);
            const auto n = std::min (order.size(), (size_t) use);
            // The loudest first; equal ratios in the order they were kept.
            std::partial_sort (order.begin(), order.begin() + (std::ptrdiff_t) n, order.end(),
                               [] (const auto& x, const auto& y) { return x.first > y.first || (x.first == y.first && x.second < y.second); });
            for (size_t i = 0; i < n; ++i)
            {
                const auto& c = slot[order[i].second];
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
    cells.sums (settings, aLoud, bLoud);
    r.ownSourceA = ownSourceLag (aLoud, fs, false);
    r.ownSourceB = ownSourceLag (bLoud, fs, true);
}
} // namespace ksm
