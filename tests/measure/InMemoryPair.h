#pragma once

#include "measure/AttackPairAnalysis.h"

#include <cstdint>
#include <utility>
#include <vector>

namespace ksmtest
{
using WindowList = std::vector<std::pair<std::int64_t, std::int64_t>>;

/** `count` windows of `length` samples one after another from 0. */
inline WindowList consecutiveWindows (size_t count, size_t length)
{
    WindowList list;
    for (size_t w = 0; w < count; ++w)
        list.emplace_back (static_cast<std::int64_t> (w * length), static_cast<std::int64_t> (length));
    return list;
}

/** The attack-aware pair loop (narrow-band fallback on) over two signals held in
    memory, both placed at 0; each window is read again from them. */
inline ksm::ObjPairResult measureInMemory (const std::vector<float>& a, const std::vector<float>& b, double fs,
                                           const WindowList& windows)
{
    auto reader = [] (const std::vector<float>& src)
    {
        return [&src] (std::int64_t pos, std::int64_t len, std::vector<float>& out)
        {
            if (pos < 0 || pos + len > static_cast<std::int64_t> (src.size()))
                return false;
            out.assign (src.begin() + pos, src.begin() + pos + len);
            return true;
        };
    };
    const ksm::ObjSpan span { 0, 0, static_cast<std::int64_t> (a.size()) };
    return ksm::live::analyseObjectPairAtk (span, span, fs, windows, reader (a), reader (b), true);
}
} // namespace ksmtest
