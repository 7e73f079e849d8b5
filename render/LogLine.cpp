/*
 * Builds a line in a fixed buffer that is terminated after each step. The formatting methods turn
 * their input into bytes and pass them to append, which advances the length and cuts what does not
 * fit. A full buffer is no error: further text is dropped.
 */
#include "render/LogLine.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

namespace ksm
{
void LogLine::append (const char* s, size_t n) noexcept
{
    // One byte is kept for the terminator, so length stays below the buffer size and this
    // difference cannot wrap.
    const size_t room = sizeof (buffer) - 1 - length;
    if (n > room)
    {
        // From here s[n] is the first byte dropped. With room 2 and a letter followed by a
        // three-byte character, s[2] is a continuation byte, so n falls to 1 and only the letter
        // is kept.
        n = room;
        // Cut before a continuation byte, so that no character is split.
        while (n > 0 && (static_cast<unsigned char> (s[n]) & 0xC0) == 0x80)
            --n;
    }
    std::memcpy (buffer + length, s, n);
    length += n;
    buffer[length] = 0;
}

LogLine& LogLine::clear() noexcept
{
    length = 0;
    buffer[0] = 0;
    return *this;
}

LogLine& LogLine::text (const char* utf8) noexcept
{
    if (utf8 != nullptr)
        append (utf8, std::strlen (utf8));
    return *this;
}

LogLine& LogLine::name (const char* utf8) noexcept
{
    if (utf8 == nullptr)
        return *this;
    for (const char* p = utf8; *p != 0; ++p)
    {
        const char* start = p;
        while (*p != 0 && *p != '\r' && *p != '\n')
            ++p;
        append (start, (size_t) (p - start));
        // The inner loop may have stopped at the terminator; the outer ++p would step past it.
        if (*p == 0)
            break;
        append (*p == '\r' ? "\\r" : "\\n", 2);
    }
    return *this;
}

LogLine& LogLine::integer (long long v) noexcept
{
    char tmp[32];
    const int n = std::snprintf (tmp, sizeof (tmp), "%lld", v);
    if (n > 0)
        append (tmp, (size_t) n);
    return *this;
}

LogLine& LogLine::fixed (double v, int decimals) noexcept
{
    char tmp[64];
    int n;
    if (std::abs (v) < 1e15 || ! std::isfinite (v))
        n = std::snprintf (tmp, sizeof (tmp), "%.*f", decimals, v);
    else
        n = std::snprintf (tmp, sizeof (tmp), "%.*e", decimals, v);
    // snprintf returns the length it wanted, which many decimals can push past tmp.
    if (n > 0)
        append (tmp, (size_t) std::min (n, (int) sizeof (tmp) - 1));
    return *this;
}

LogLine& LogLine::decibels (double x, double n, double floor) noexcept
{
    if (x > floor * n && n > 0.0)
        return fixed (10.0 * std::log10 (x / n), 1);
    return text ("-inf");
}

bool LogLine::operator== (const char* s) const noexcept
{
    return s != nullptr && std::strcmp (buffer, s) == 0;
}
} // namespace ksm
