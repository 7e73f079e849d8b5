/*
 * Compares two audio streams window by window to find how far the second is shifted against the
 * first and whether its two channels are exchanged. push collects samples and, once a window is
 * full and earlier samples of the second stream are at hand, runs analyse and then endWindow.
 * analyse keeps runs of agreeing windows across calls, so a single odd window does not change
 * offset or swapped. When it does change one of them it requests a reset, and endWindow then drops
 * the samples gathered under the old setting.
 */
#include "render/HostSync.h"

#include "base/VectorOps.h"

#include <algorithm>
#include <cmath>

#if defined(__x86_64__) || defined(__i386__)
 #include <immintrin.h>
 #define KSM_SYNC_X86 1
#else
 #define KSM_SYNC_X86 0
#endif

namespace ksm
{
namespace
{
    double dotPortable (const float* a, const float* b, int n) noexcept
    {
        double s = 0.0;
        for (int i = 0; i < n; ++i)
            s += (double) a[i] * (double) b[i];
        return s;
    }

#if KSM_SYNC_X86
    // 32 float lanes (each 64 products of a window), added up in double.
    __attribute__ ((target ("avx2,fma"))) double dotAvx (const float* a, const float* b, int n) noexcept
    {
        __m256 s0 = _mm256_setzero_ps(), s1 = _mm256_setzero_ps(), s2 = _mm256_setzero_ps(), s3 = _mm256_setzero_ps();
        int i = 0;
        for (; i + 32 <= n; i += 32)
        {
            s0 = _mm256_fmadd_ps (_mm256_loadu_ps (a + i), _mm256_loadu_ps (b + i), s0);
            s1 = _mm256_fmadd_ps (_mm256_loadu_ps (a + i + 8), _mm256_loadu_ps (b + i + 8), s1);
            s2 = _mm256_fmadd_ps (_mm256_loadu_ps (a + i + 16), _mm256_loadu_ps (b + i + 16), s2);
            s3 = _mm256_fmadd_ps (_mm256_loadu_ps (a + i + 24), _mm256_loadu_ps (b + i + 24), s3);
        }
        // Products were summed in float per lane, so the last digits can differ from
        // dotPortable's.
        alignas (32) float lanes[32];
        _mm256_store_ps (lanes, s0);
        _mm256_store_ps (lanes + 8, s1);
        _mm256_store_ps (lanes + 16, s2);
        _mm256_store_ps (lanes + 24, s3);
        double sum = 0.0;
        for (float v : lanes)
            sum += (double) v;
        for (; i < n; ++i)
            sum += (double) a[i] * (double) b[i];
        return sum;
    }
#endif

    double dot (const float* a, const float* b, int n) noexcept
    {
#if KSM_SYNC_X86
        if (vec::fastKernels())
            return dotAvx (a, b, n);
#endif
        return dotPortable (a, b, n);
    }
} // namespace

void HostSync::reset (int channels) noexcept
{
    channelCount = juce::jlimit (1, 2, channels);
    for (auto& w : firstWindow)
        w.fill (0.0f);
    for (auto& w : secondWindow)
        w.fill (0.0f);
    fill = 0;
    historyValid = false;
    offset = 0;
    lastLag = sameLag = unverifiedRun = windows = 0;
    verified = crossed = swapped = false;
    crossedRun = 0;
    resetRequested = false;
}

void HostSync::restart() noexcept
{
    // Only the collected samples go; offset, swapped and the run counts stay, unlike in reset.
    fill = 0;
    historyValid = false;
}

void HostSync::push (const float* const* first, const float* const* second, int n) noexcept
{
    for (int j = 0; j < n; ++j)
    {
        for (int c = 0; c < channelCount; ++c)
        {
            const int other = swapped && channelCount == 2 ? 1 - c : c;
            firstWindow[(size_t) c][(size_t) fill] = first[c][j];
            secondWindow[(size_t) c][(size_t) (kHistory + fill)] = second[other][j];
        }
        if (++fill == kWindow)
        {
            // The first window after a start only supplies history; lags are compared from the
            // second on.
            if (historyValid)
                analyse();
            endWindow();
        }
    }
}

void HostSync::endWindow() noexcept
{
    if (resetRequested)
    {
        resetRequested = false;
        fill = 0;
        historyValid = false;
        return;
    }
    for (auto& w : secondWindow)
        std::copy (w.end() - kHistory, w.end(), w.begin());
    fill = 0;
    historyValid = true;
}

void HostSync::analyse() noexcept
{
    const int channels = channelCount;
    double ef[2] = { 0.0, 0.0 }, es[2] = { 0.0, 0.0 };
    for (int c = 0; c < channels; ++c)
    {
        const float* x = firstWindow[(size_t) c].data();
        const float* y = secondWindow[(size_t) c].data() + kMaxLag;
        ef[c] = dot (x, x, kWindow);
        es[c] = dot (y, y, kWindow);
    }
    // A window too quiet in either stream is no evidence, so it leaves the verdicts and the runs
    // as they are.
    if (ef[0] + ef[1] < 2.048e-5 || es[0] + es[1] < 2.048e-5)
        return;
    ++windows;

    // A positive lag pairs the first stream with samples pushed that much later in the second.
    const auto dotAt = [&] (int cf, int cs, int lag)
    { return dot (firstWindow[(size_t) cf].data(), secondWindow[(size_t) cs].data() + kMaxLag + lag, kWindow); };
    const auto sumAt = [&] (int c, int lag) { return dotAt (c, c, lag); };

    int best = 0;
    double bestValue = -1e300;
    for (int lag = -kMaxLag; lag <= kMaxLag; ++lag)
    {
        double v = 0.0;
        for (int c = 0; c < channels; ++c)
            v += sumAt (c, lag);
        if (v > bestValue)
        {
            bestValue = v;
            best = lag;
        }
    }

    for (int c = 0; c < 2; ++c)
    {
        if (c >= channels)
            continue;
        double top = -1e300;
        int at = best;
        for (int v = -8; v <= 8; ++v)
        {
            const double s = sumAt (c, juce::jlimit (-kMaxLag, kMaxLag, best + v));
            if (s > top)
            {
                top = s;
                at = best + v;
            }
        }
        fineLag[(size_t) c] = at;
    }

    // Each channel's product is scaled by the root of its two energies, which limits the ratio to
    // 1. Energies 4 and 9 in both channels give 6 + 6 = 12, so a zero-lag sum of 11.4 gives 0.95.
    double a0 = 0.0, a1 = 0.0, zero = 0.0;
    for (int c = 0; c < channels; ++c)
    {
        const float* y = secondWindow[(size_t) c].data() + kMaxLag + best;
        a0 += std::sqrt (ef[c] * es[c]);
        a1 += std::sqrt (ef[c] * dot (y, y, kWindow));
        zero += sumAt (c, 0);
    }
    a0 = std::max (a0, 1e-30);
    a1 = std::max (a1, 1e-30);
    const double corr0 = zero / a0;

    const bool verifiedBefore = verified, crossedBefore = crossed;
    const auto offsetBefore = offset;
    int d;
    // A periodic sound can match about equally well at several lags, so a strong match at lag 0
    // wins over a higher peak elsewhere.
    if (best != 0 && corr0 > 0.9)
    {
        correlation = corr0;
        d = 0;
    }
    else
    {
        correlation = bestValue / a1;
        d = best;
    }

    if (channels == 2)
    {
        const double straight = dotAt (0, 0, d) + dotAt (1, 1, d);
        const double cross = dotAt (0, 1, d) + dotAt (1, 0, d);
        crossCorrelation = cross / a1;
        // Nearly mono sound makes both sums almost equal, so the crossed one must lead by 2 %: 103
        // against 100 counts, 101 does not.
        if (cross > 1.02 * straight)
        {
            crossed = crossCorrelation > 0.5;
            if (crossCorrelation > 0.9)
            {
                // The first window above 0.9 only raises crossedRun to 1; a second with no weaker
                // one between them flips swapped.
                const bool confirmed = crossedRun >= 1;
                ++crossedRun;
                if (confirmed)
                {
                    swapped = ! swapped;
                    crossedRun = 0;
                    resetRequested = true;
                    crossed = false;
                    changed = true;
                    // verified needs no update here, since the first crossed window has already
                    // cleared it.
                    return;
                }
            }
            else
                crossedRun = 0;
        }
        else
        {
            crossed = false;
            crossedRun = 0;
        }
    }
    else
    {
        crossed = false;
        crossedRun = 0;
    }

    if (correlation > 0.9 && ! crossed)
    {
        unverifiedRun = 0;
        if (d == 0)
        {
            verified = true;
            sameLag = 0;
        }
        else if (d == lastLag)
        {
            // With lag 40, the first window sets sameLag to 1, the next two raise it to 3, and the
            // fourth finds 3 and adds 40 to offset, provided its correlation is above 0.95.
            const bool longEnough = sameLag >= 3;
            ++sameLag;
            if (longEnough && correlation > 0.95)
            {
                offset += d;
                sameLag = 0;
                verified = false;
                resetRequested = true;
            }
        }
        else
            sameLag = 1;
    }
    else
    {
        // One poor window is tolerated; a second without a good one between, or a crossed one,
        // clears verified.
        const bool again = unverifiedRun >= 1;
        ++unverifiedRun;
        if (again || crossed)
            verified = false;
    }

    lastLag = d;
    if (verified != verifiedBefore || crossed != crossedBefore || offset != offsetBefore)
        changed = true;
}
} // namespace ksm
