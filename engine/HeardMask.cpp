/*
 * Keeps a set of sample stretches as sorted spans of start and end with a gap between neighbours,
 * cuts that set into analysis windows, and words durations for display in English or Russian.
 * Stretches enter one at a time or as a whole other mask, and both ways leave touching or
 * overlapping spans joined. The window cutter and the containment test only read the spans. The
 * text functions share nothing with the mask except the namespace; they take plain seconds.
 */
#include "engine/HeardMask.h"

#include "base/Language.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <iterator>
#include <limits>

namespace ksm::araLive
{
// Relies on the spans already being sorted and apart, since both searches are binary. With spans
// 0-10 and 20-30, adding start 10, length 10 touches both and leaves the single span 0-30.
void HeardMask::add (juce::int64 start, juce::int64 length)
{
    if (length <= 0)
        return;

    juce::int64 s = start, e = 0;
    if (__builtin_add_overflow (start, length, &e))
        e = std::numeric_limits<juce::int64>::max();

    // Spans ending before s stay before it, spans starting after e stay after it; those
    // between touch or overlap the stretch and are absorbed into it.
    const auto first = std::lower_bound (spans.begin(), spans.end(), s, [] (const auto& span, juce::int64 v) { return span.second < v; });
    const auto last = std::upper_bound (first, spans.end(), e, [] (juce::int64 v, const auto& span) { return v < span.first; });
    if (first == last)
    {
        spans.insert (first, { s, e });
        return;
    }
    // The absorbed spans are sorted, so the last one has the furthest end; it must be read before
    // the erase below removes it.
    first->first = std::min (s, first->first);
    first->second = std::max (e, std::prev (last)->second);
    spans.erase (std::next (first), last);
}

// A linear merge of two sorted lists. The other mask is const, so if it is out of order a sorted
// copy is merged instead.
void HeardMask::add (const HeardMask& other)
{
    if (other.spans.empty())
        return;
    normalise();
    const HeardMask* from = &other;
    HeardMask sorted;
    if (! other.normal())
    {
        sorted.spans = other.spans;
        sorted.normalise();
        from = &sorted;
    }

    const auto& a = spans;
    const auto& b = from->spans;
    std::vector<std::pair<juce::int64, juce::int64>> merged;
    merged.reserve (a.size() + b.size());
    const auto put = [&merged] (const std::pair<juce::int64, juce::int64>& span)
    {
        if (! merged.empty() && span.first <= merged.back().second)
            merged.back().second = std::max (merged.back().second, span.second);
        else
            merged.push_back (span);
    };
    size_t i = 0, j = 0;
    while (i < a.size() || j < b.size())
        put (j == b.size() || (i < a.size() && a[i].first <= b[j].first) ? a[i++] : b[j++]);
    // Assigned only after the loop, because a refers to spans until then.
    spans = std::move (merged);
}

bool HeardMask::normal() const noexcept
{
    for (size_t i = 0; i < spans.size(); ++i)
        if (spans[i].second <= spans[i].first || (i > 0 && spans[i].first <= spans[i - 1].second))
            return false;
    return true;
}

// Empty spans go first so that they cannot join or split anything; the rest is compacted in place,
// where kept never passes i.
void HeardMask::normalise()
{
    if (normal())
        return;
    auto& s = spans;
    s.erase (std::remove_if (s.begin(), s.end(), [] (const auto& span) { return span.second <= span.first; }), s.end());
    std::sort (s.begin(), s.end());
    size_t kept = 0;
    for (size_t i = 0; i < s.size(); ++i)
    {
        if (kept > 0 && s[i].first <= s[kept - 1].second)
            s[kept - 1].second = std::max (s[kept - 1].second, s[i].second);
        else
            s[kept++] = s[i];
    }
    s.resize (kept);
}

// Returns pairs of start and length, unlike the mask's pairs of start and end. A maxCount below 1
// means no limit.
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
        // Stretches under one second give no window.
        if (L < M || L <= 0)
            return;
        if (L <= W)
        {
            out.emplace_back (a, L);
            return;
        }
        const auto n = L / W;
        // The remainder is split between both ends: a length of 25 with windows of 10 gives two
        // windows, starting at a + 2 and a + 12.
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
        // Picks are spread evenly over the list: 10 windows thinned to 4 keep indices 0, 2, 5 and
        // 7.
        out = std::move (thinned);
    }
    return out;
}

// A stretch that crosses a gap between spans fails, even if both its ends are covered.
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
        // The half minute is added before hours and minutes are split, so it carries: 7190 s gives
        // 2 h rounded, but 1 h 59 min otherwise.
        const long c = rounded ? n + 30 : n;
        const long m = (c / 60) % 60;
        if (m == 0)
            std::snprintf (buf, sizeof buf, en ? "%ld h" : "%ld ч", c / 3600);
        else
            std::snprintf (buf, sizeof buf, en ? "%ld h %ld min" : "%ld ч %ld мин", c / 3600, m);
    }
    return buf;
}

// The heard part keeps its seconds below an hour while the total is rounded from ten minutes up:
// 754 and 1800 give "heard 12 min 34 s of 30 min". A total of zero or less is left out.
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
