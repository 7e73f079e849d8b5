#include "measure/LoudCells.h"

#include "base/VectorOps.h"

#include <algorithm>
#include <cmath>
#include <limits>

#if defined(__SSE2__)
    #include <emmintrin.h>
#endif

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
        constexpr float none = -std::numeric_limits<float>::infinity();
        limits.assign ((size_t) width, Limit { { none, none } });
        ranks.resize (2 * (size_t) width);
        for (auto& r : ranks)
        {
            r.used = r.low = 0;
            r.lowRatio = 0.0f;
        }
        cells.resize (2 * (size_t) width * (size_t) kKeep);
        candidates.resize ((size_t) width);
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
    /** The place of the weakest ratio, as a scan from place 0 finds it that moves only to a
        strictly lower one. */
    std::uint8_t weakestPlace (const float* ratio, int count) noexcept
    {
        std::uint8_t low = 0;
        for (int j = 1; j < count; ++j)
            if (ratio[j] < ratio[low])
                low = (std::uint8_t) j;
        return low;
    }

#if defined(__SSE2__)
    /** weakestPlace of `count` ratios once place `at` holds `ratio`, four at a time: the
        lowest value, then its first place. The new ratio goes in as the places are loaded,
        not through memory, so that no load waits on its store. A NaN, which the scan never
        moves to, takes the scan. */
    template <int count>
    std::uint8_t weakestPlaceAfter (float* ratio, int at, float value) noexcept
    {
        static_assert (count % 4 == 0 && count <= 32);
        __m128 v[count / 4];
        const __m128i place = _mm_set1_epi32 (at);
        const __m128 put = _mm_set1_ps (value);
        __m128 unordered = _mm_cmpunord_ps (put, put);
        for (int q = 0; q < count / 4; ++q)
        {
            const __m128 here = _mm_castsi128_ps (_mm_cmpeq_epi32 (_mm_setr_epi32 (4 * q, 4 * q + 1, 4 * q + 2, 4 * q + 3), place));
            v[q] = _mm_or_ps (_mm_and_ps (here, put), _mm_andnot_ps (here, _mm_loadu_ps (ratio + 4 * q)));
            unordered = _mm_or_ps (unordered, _mm_cmpunord_ps (v[q], v[q]));
        }
        ratio[at] = value;
        if (_mm_movemask_ps (unordered) != 0)
            return weakestPlace (ratio, count);
        __m128 m = v[0];
        for (int q = 1; q < count / 4; ++q)
            m = _mm_min_ps (m, v[q]);
        m = _mm_min_ps (m, _mm_shuffle_ps (m, m, _MM_SHUFFLE (1, 0, 3, 2)));
        m = _mm_min_ps (m, _mm_shuffle_ps (m, m, _MM_SHUFFLE (2, 3, 0, 1)));
        std::uint32_t first = 0;
        for (int q = 0; q < count / 4; ++q)
            first |= (std::uint32_t) _mm_movemask_ps (_mm_cmpeq_ps (v[q], m)) << (4 * q);
        return (std::uint8_t) __builtin_ctz (first);
    }
#endif
} // namespace

void LoudCells::offer (int side, size_t i, const Cell& c, float ratio, bool vectors)
{
    const size_t at = 2 * i + (size_t) side;
    auto& r = ranks[at];
    auto* slot = cells.data() + at * (size_t) kKeep;
    if (r.used < kKeep)
    {
        slot[r.used] = c;
        r.ratio[r.used] = ratio;
        if (r.used == 0 || ratio < r.lowRatio)
        {
            r.low = r.used;
            r.lowRatio = ratio;
        }
        if (++r.used == kKeep)
            limits[i].side[side] = r.lowRatio;
        return;
    }
    if (! (ratio > r.lowRatio))
        return;
    slot[r.low] = c;
#if defined(__SSE2__)
    if (vectors)
        r.low = weakestPlaceAfter<kKeep> (r.ratio, r.low, ratio);
    else
#endif
    {
        r.ratio[r.low] = ratio;
        r.low = weakestPlace (r.ratio, kKeep);
    }
    r.lowRatio = r.ratio[r.low];
    limits[i].side[side] = r.lowRatio;
}

namespace
{
    /** A bin's two powers as floats and the sides whose limit they may beat (bit 0: a over
        b, bit 1: b over a). A ratio pa / pb beats a limit t only if pa > t · pb exactly: the
        product of two floats is exact in double, so what fails here fails the float division
        too (rounding keeps order), and the few that pass are decided by the division itself. */
    struct Powers
    {
        float pa, pb;
        int sides;
    };

    Powers powersPlain (double ar, double ai, double br, double bi, const float* limit) noexcept
    {
        Powers p;
        p.pa = (float) (ar * ar + ai * ai);
        p.pb = (float) (br * br + bi * bi);
        p.sides = 0;
        if (p.pa > 0.0f && p.pb > 0.0f)
            p.sides = ((double) p.pa > (double) limit[0] * (double) p.pb ? 1 : 0)
                      | ((double) p.pb > (double) limit[1] * (double) p.pa ? 2 : 0);
        return p;
    }

#if defined(__SSE2__)
    /** powersPlain of the doubles (|A|², |B|²), both at once, with the same roundings. */
    Powers powersSse (__m128d squares, const float* limit) noexcept
    {
        const __m128 asFloats = _mm_cvtpd_ps (squares);
        const __m128d p = _mm_cvtps_pd (asFloats);
        const __m128d lim = _mm_cvtps_pd (_mm_castsi128_ps (_mm_loadl_epi64 (reinterpret_cast<const __m128i*> (limit))));
        const int beats = _mm_movemask_pd (_mm_cmpgt_pd (p, _mm_mul_pd (lim, _mm_shuffle_pd (p, p, 1))));
        const int positive = _mm_movemask_pd (_mm_cmpgt_pd (p, _mm_setzero_pd()));
        Powers out;
        out.pa = _mm_cvtss_f32 (asFloats);
        out.pb = _mm_cvtss_f32 (_mm_shuffle_ps (asFloats, asFloats, 1));
        out.sides = positive == 3 ? beats : 0;
        return out;
    }
#endif
} // namespace

inline void LoudCells::keepLater (size_t i, int sides, float pa, float pb, double ar, double ai, double br, double bi, size_t& count)
{
    auto& c = candidates[count++];
    c.bin = (std::uint32_t) i;
    c.sideA = (sides & 1) != 0;
    c.sideB = (sides & 2) != 0;
    c.cell.pa = pa;
    c.cell.pb = pb;
    c.cell.re = (float) (ar * br + ai * bi); // conj (A) · B, as the pair's own sums
    c.cell.im = (float) (ar * bi - ai * br);
    // Fetched while the rest of the frame is scanned: kept cells are few and far apart.
    const auto* r = ranks.data() + 2 * i + (c.sideA ? 0 : 1);
    __builtin_prefetch (r);
    __builtin_prefetch (reinterpret_cast<const char*> (r) + 64);
}

void LoudCells::keepCandidates (size_t count, bool vectors)
{
    const auto window = (std::uint16_t) (gains.size() - 1);
    // The weakest places of the candidates' sides, all fetched before any is written.
    for (size_t j = 0; j < count; ++j)
    {
        const auto& c = candidates[j];
        const size_t at = 2 * (size_t) c.bin + (c.sideA ? 0 : 1);
        __builtin_prefetch (cells.data() + at * (size_t) kKeep + ranks[at].low, 1);
    }
    for (size_t j = 0; j < count; ++j)
    {
        auto& c = candidates[j];
        c.cell.window = window;
        if (c.sideA)
            offer (0, c.bin, c.cell, c.cell.pa / c.cell.pb, vectors);
        if (c.sideB)
            offer (1, c.bin, c.cell, c.cell.pb / c.cell.pa, vectors);
    }
}

const char* LoudCells::allowedOfFrame() const noexcept
{
    const size_t at = (size_t) (offered - 1) * (size_t) width;
    return sideAAllowed != nullptr && at + (size_t) width <= sideAAllowed->size() ? sideAAllowed->data() + at : nullptr;
}

void LoudCells::add (const std::complex<double>* z, size_t L)
{
    const size_t N = L / 2;
    if (z == nullptr || L < 2 || gains.empty() || (size_t) bins != N + 1)
        return;
    ++offered;
    const bool vectors = vec::fastKernels();
    const char* allowed = allowedOfFrame();
    size_t count = 0;
    for (size_t i = 0; i < (size_t) width; ++i)
    {
        const size_t k = (size_t) firstBin + i;
        const auto zk = z[k], zm = z[(L - k) & (L - 1)];
        // The two spectra of a + i·b, as the pair's own sums unpack them.
        const auto ar = [&] { return 0.5 * (zk.real() + zm.real()); };
        const auto ai = [&] { return 0.5 * (zk.imag() - zm.imag()); };
        const auto br = [&] { return 0.5 * (zk.imag() + zm.imag()); };
        const auto bi = [&] { return -0.5 * (zk.real() - zm.real()); };
        Powers p;
#if defined(__SSE2__)
        if (vectors)
        {
            // (ar, br) and (ai, -bi) from z[k] ± z[L - k], then their squares summed.
            const auto* zkd = reinterpret_cast<const double*> (z + k);
            const auto* zmd = reinterpret_cast<const double*> (z + ((L - k) & (L - 1)));
            const __m128d half = _mm_set1_pd (0.5), u = _mm_loadu_pd (zkd), v = _mm_loadu_pd (zmd);
            const __m128d arBr = _mm_mul_pd (half, _mm_add_pd (u, v));
            __m128d aiBi = _mm_mul_pd (half, _mm_sub_pd (u, v));
            aiBi = _mm_shuffle_pd (aiBi, aiBi, 1);
            p = powersSse (_mm_add_pd (_mm_mul_pd (arBr, arBr), _mm_mul_pd (aiBi, aiBi)), limits[i].side);
        }
        else
#endif
            p = powersPlain (ar(), ai(), br(), bi(), limits[i].side);
        if (allowed != nullptr && allowed[i] == 0)
            p.sides &= 2;
        if (p.sides != 0)
            keepLater (i, p.sides, p.pa, p.pb, ar(), ai(), br(), bi(), count);
    }
    keepCandidates (count, vectors);
}

void LoudCells::addSpectra (const std::complex<double>* A, const std::complex<double>* B, size_t count)
{
    if (A == nullptr || B == nullptr || gains.empty() || count != (size_t) bins)
        return;
    ++offered;
    const bool vectors = vec::fastKernels();
    const char* allowed = allowedOfFrame();
    size_t found = 0;
    for (size_t i = 0; i < (size_t) width; ++i)
    {
        const size_t k = (size_t) firstBin + i;
        Powers p;
#if defined(__SSE2__)
        if (vectors)
        {
            const __m128d a = _mm_loadu_pd (reinterpret_cast<const double*> (A + k));
            const __m128d b = _mm_loadu_pd (reinterpret_cast<const double*> (B + k));
            const __m128d aa = _mm_mul_pd (a, a), bb = _mm_mul_pd (b, b);
            p = powersSse (_mm_add_pd (_mm_unpacklo_pd (aa, bb), _mm_unpackhi_pd (aa, bb)), limits[i].side);
        }
        else
#endif
            p = powersPlain (A[k].real(), A[k].imag(), B[k].real(), B[k].imag(), limits[i].side);
        if (allowed != nullptr && allowed[i] == 0)
            p.sides &= 2;
        if (p.sides != 0)
            keepLater (i, p.sides, p.pa, p.pb, A[k].real(), A[k].imag(), B[k].real(), B[k].imag(), found);
    }
    keepCandidates (found, vectors);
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
            const size_t at = 2 * i + (size_t) s;
            const auto& r = ranks[at];
            const auto* slot = cells.data() + at * (size_t) kKeep;
            order.clear();
            for (int j = 0; j < r.used; ++j)
                order.emplace_back (r.ratio[j], j);
            const auto n = std::min (order.size(), (size_t) use);
            // The loudest first; equal ratios in the order of their places.
            std::partial_sort (order.begin(), order.begin() + (std::ptrdiff_t) n, order.end(),
                               [] (const auto& x, const auto& y) { return x.first > y.first || (x.first == y.first && x.second < y.second); });
            for (size_t j = 0; j < n; ++j)
            {
                const auto& c = slot[order[j].second];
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
    out.standout = (float) std::min (p.standout, 1e3);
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
