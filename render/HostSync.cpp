#include "render/HostSync.h"

#include "base/VectorOps.h"

#include <algorithm>
#include <cmath>

namespace ksm
{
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
        auto& x = a[(size_t) c];
        auto& y = b[(size_t) c];
        for (int i = 0; i < kWindow; ++i)
            x[(size_t) i] = firstWindow[(size_t) c][(size_t) i];
        for (int i = 0; i < kWindow + kHistory; ++i)
            y[(size_t) i] = secondWindow[(size_t) c][(size_t) i];
        ef[c] = vec::dot (x.data(), x.data(), kWindow);
        es[c] = vec::dot (y.data() + kMaxLag, y.data() + kMaxLag, kWindow);
    }
    if (ef[0] + ef[1] < 2.048e-5 || es[0] + es[1] < 2.048e-5)
        return;
    ++windows;

    const auto sumAt = [&] (int c, int lag)
    { return vec::dot (a[(size_t) c].data(), b[(size_t) c].data() + kMaxLag + lag, kWindow); };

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

    double a0 = 0.0, a1 = 0.0, zero = 0.0;
    for (int c = 0; c < channels; ++c)
    {
        const double* y = b[(size_t) c].data() + kMaxLag + best;
        a0 += std::sqrt (ef[c] * es[c]);
        a1 += std::sqrt (ef[c] * vec::dot (y, y, kWindow));
        zero += sumAt (c, 0);
    }
    a0 = std::max (a0, 1e-30);
    a1 = std::max (a1, 1e-30);
    const double corr0 = zero / a0;

    const bool verifiedBefore = verified, crossedBefore = crossed;
    const auto offsetBefore = offset;
    int d;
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
        const auto dotAt = [&] (int cf, int cs)
        { return vec::dot (a[(size_t) cf].data(), b[(size_t) cs].data() + kMaxLag + d, kWindow); };
        const double straight = dotAt (0, 0) + dotAt (1, 1);
        const double cross = dotAt (0, 1) + dotAt (1, 0);
        crossCorrelation = cross / a1;
        if (cross > 1.02 * straight)
        {
            crossed = crossCorrelation > 0.5;
            if (crossCorrelation > 0.9)
            {
                const bool confirmed = crossedRun >= 1;
                ++crossedRun;
                if (confirmed)
                {
                    swapped = ! swapped;
                    crossedRun = 0;
                    resetRequested = true;
                    crossed = false;
                    changed = true;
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
