#include "engine/HeardMask.h"

#include "base/Language.h"

#include <cmath>
#include <cstdio>

namespace ksm::araLive
{
void HeardMask::add (juce::int64 start, juce::int64 length)
{
    if (length <= 0)
        return;

    juce::int64 s = start, e = start + length;
    std::vector<std::pair<juce::int64, juce::int64>> merged;
    merged.reserve (spans.size() + 1);
    bool written = false;

    for (const auto& span : spans)
    {
        if (span.second < s)
            merged.push_back (span);
        else if (span.first > e)
        {
            if (! written)
            {
                merged.emplace_back (s, e);
                written = true;
            }
            merged.push_back (span);
        }
        else
        {
            s = juce::jmin (s, span.first);
            e = juce::jmax (e, span.second);
        }
    }
    if (! written)
        merged.emplace_back (s, e);
    spans = std::move (merged);
}

std::vector<std::pair<juce::int64, juce::int64>> denseHeardWindows (juce::int64 from, juce::int64 to, double sampleRate,
                                                                    const HeardMask& mask, int maxCount)
{
    std::vector<std::pair<juce::int64, juce::int64>> out;
    if (from >= to || sampleRate <= 0.0)
        return out;

    const auto W = (juce::int64) (kDenseWindowSeconds * sampleRate);
    const auto M = (juce::int64) sampleRate;

    auto cut = [&] (juce::int64 a, juce::int64 b)
    {
        const auto L = b - a;
        if (L < M || L <= 0)
            return;
        if (L <= W)
        {
            out.emplace_back (a, L);
            return;
        }
        const auto n = L / W;
        const auto first = a + (L % W) / 2;
        for (juce::int64 i = 0; i < n; ++i)
            out.emplace_back (first + i * W, W);
    };

    if (mask.all)
        cut (from, to);
    else
        for (const auto& span : mask.spans)
        {
            const auto a = juce::jmax (span.first, from), b = juce::jmin (span.second, to);
            if (a < b)
                cut (a, b);
        }

    const auto N = (juce::int64) out.size();
    if (maxCount >= 1 && N > maxCount)
    {
        std::vector<std::pair<juce::int64, juce::int64>> thinned;
        thinned.reserve ((size_t) maxCount);
        for (juce::int64 i = 0; i < maxCount; ++i)
            thinned.push_back (out[(size_t) (i * N / maxCount)]);
        out = std::move (thinned);
    }
    return out;
}

bool insideOneSpan (const HeardMask& mask, juce::int64 start, juce::int64 length) noexcept
{
    for (const auto& span : mask.spans)
        if (span.first <= start && start + length <= span.second)
            return true;
    return false;
}

std::string durRu (double seconds, bool rounded)
{
    const bool en = gEnglish.load();
    // Negative counts as 0; a value beyond any duration is held to one.
    const long n = std::isfinite (seconds) ? std::lround (juce::jlimit (0.0, 1.0e12, seconds)) : 0;

    char buf[64];
    if (n < 60)
        std::snprintf (buf, sizeof buf, en ? "%ld s" : "%ld с", n);
    else if (n < 3600 && (n < 600 || ! rounded))
    {
        if (n % 60 == 0)
            std::snprintf (buf, sizeof buf, en ? "%ld min" : "%ld мин", n / 60);
        else
            std::snprintf (buf, sizeof buf, en ? "%ld min %ld s" : "%ld мин %ld с", n / 60, n % 60);
    }
    else if (n < 3600)
        std::snprintf (buf, sizeof buf, en ? "%ld min" : "%ld мин", (n + 30) / 60);
    else
    {
        const long c = rounded ? n + 30 : n;
        const long m = (c / 60) % 60;
        if (m == 0)
            std::snprintf (buf, sizeof buf, en ? "%ld h" : "%ld ч", c / 3600);
        else
            std::snprintf (buf, sizeof buf, en ? "%ld h %ld min" : "%ld ч %ld мин", c / 3600, m);
    }
    return buf;
}

std::string heardTextRu (double heardSeconds, double totalSeconds)
{
    const bool en = gEnglish.load();
    std::string s = en ? "heard " : "прослушано ";
    s += durRu (heardSeconds, false);
    if (totalSeconds > 0.0)
    {
        s += en ? " of " : " из ";
        s += durRu (totalSeconds, true);
    }
    return s;
}
} // namespace ksm::araLive
