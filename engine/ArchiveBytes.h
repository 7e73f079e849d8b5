#pragma once

#include <juce_core/juce_core.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace ksm::archive
{
/** Appends little-endian values to a byte vector, one field at a time (never a
    record image with memcpy, so padding and layout stay the format's). Any thread,
    on a vector it alone fills. */
class ByteWriter
{
public:
    explicit ByteWriter (std::vector<juce::uint8>& target) noexcept : out (target) {}

    void u64 (juce::uint64 v)
    {
        for (int i = 0; i < 8; ++i)
            out.push_back ((juce::uint8) (v >> (8 * i)));
    }
    void i64 (juce::int64 v) { u64 ((juce::uint64) v); }
    void u32 (juce::uint32 v)
    {
        for (int i = 0; i < 4; ++i)
            out.push_back ((juce::uint8) (v >> (8 * i)));
    }
    void i32 (juce::int32 v) { u32 ((juce::uint32) v); }
    void u8 (juce::uint8 v) { out.push_back (v); }
    void f64 (double v)
    {
        juce::uint64 bits;
        std::memcpy (&bits, &v, 8);
        u64 (bits);
    }
    void f32 (float v)
    {
        juce::uint32 bits;
        std::memcpy (&bits, &v, 4);
        u32 (bits);
    }
    /** UTF-8 bytes and a terminating zero. */
    void string (const juce::String& s)
    {
        const auto* p = s.toRawUTF8();
        out.insert (out.end(), p, p + std::strlen (p));
        out.push_back (0);
    }
    void bytes (const void* data, size_t n)
    {
        const auto* p = static_cast<const juce::uint8*> (data);
        out.insert (out.end(), p, p + n);
    }
    /** n zero bytes (padding). */
    void zeros (size_t n) { out.insert (out.end(), n, (juce::uint8) 0); }
    size_t size() const noexcept { return out.size(); }

private:
    std::vector<juce::uint8>& out;
};

/** Reads little-endian values from a memory range without ever passing its end:
    a field that does not fit reads nothing, leaves the cursor where it was and
    returns false. Any thread. */
class ByteCursor
{
public:
    ByteCursor (const juce::uint8* begin, const juce::uint8* end) noexcept : p (begin), e (end) {}

    size_t left() const noexcept { return (size_t) (e - p); }
    const juce::uint8* position() const noexcept { return p; }
    const juce::uint8* end() const noexcept { return e; }

    bool u64 (juce::uint64& v) noexcept
    {
        if (left() < 8)
            return false;
        v = 0;
        for (int i = 0; i < 8; ++i)
            v |= (juce::uint64) p[i] << (8 * i);
        p += 8;
        return true;
    }
    bool i64 (juce::int64& v) noexcept
    {
        juce::uint64 u;
        if (! u64 (u))
            return false;
        v = (juce::int64) u;
        return true;
    }
    bool u32 (juce::uint32& v) noexcept
    {
        if (left() < 4)
            return false;
        v = (juce::uint32) p[0] | ((juce::uint32) p[1] << 8) | ((juce::uint32) p[2] << 16) | ((juce::uint32) p[3] << 24);
        p += 4;
        return true;
    }
    bool i32 (juce::int32& v) noexcept
    {
        juce::uint32 u;
        if (! u32 (u))
            return false;
        v = (juce::int32) u;
        return true;
    }
    bool u8 (juce::uint8& v) noexcept
    {
        if (left() < 1)
            return false;
        v = *p++;
        return true;
    }
    bool f64 (double& v) noexcept
    {
        juce::uint64 u;
        if (! u64 (u))
            return false;
        std::memcpy (&v, &u, 8);
        return true;
    }
    bool f32 (float& v) noexcept
    {
        juce::uint32 u;
        if (! u32 (u))
            return false;
        std::memcpy (&v, &u, 4);
        return true;
    }
    /** Up to and past the next zero byte; false (cursor unmoved) when none is left. */
    bool string (juce::String& s)
    {
        const auto* z = static_cast<const juce::uint8*> (std::memchr (p, 0, left()));
        if (z == nullptr)
            return false;
        s = juce::String::fromUTF8 (reinterpret_cast<const char*> (p), (int) (z - p));
        p = z + 1;
        return true;
    }
    /** Moves past n bytes; false (unmoved) when fewer are left. */
    bool skip (size_t n) noexcept
    {
        if (left() < n)
            return false;
        p += n;
        return true;
    }

private:
    const juce::uint8* p;
    const juce::uint8* e;
};

/** A value read from outside that must be a finite number; anything else reads as 0. */
inline double finiteOr0 (double v) noexcept { return std::isfinite (v) ? v : 0.0; }
} // namespace ksm::archive
