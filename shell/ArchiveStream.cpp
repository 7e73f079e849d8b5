/*
 * Carries the document archive between typed values and the host's streams. On the writing side
 * each typed call encodes into a small buffer and ends in StreamWriter::bytes, which remembers a
 * refusal, counts accepted bytes and extends the CRC of the open part. On the reading side the
 * typed reads end in StreamReader::bytes, which zero-fills what did not arrive and marks the
 * reader short, so a caller can read several values and test isShort() once.
 */
#include "shell/ArchiveStream.h"

#include "engine/ArchiveBytes.h"
#include "shell/ArchiveChecks.h"

#include <cstring>

namespace ksm::archive
{
bool StreamWriter::bytes (const void* data, size_t n)
{
    if (refused)
        return false;
    if (n == 0)
        return true;
    if (! out.write (data, n))
    {
        refused = true;
        return false;
    }
    // Counted only after the host took the bytes, so a part's offset, size and CRC describe what
    // is really in the archive.
    accepted += (juce::int64) n;
    if (partOpen)
        parts.back().crc = crc32 (parts.back().crc, data, n);
    return true;
}

void StreamWriter::beginPart (juce::int64 tag)
{
    endParts();
    parts.push_back ({ tag, accepted, 0, 0 });
    partOpen = true;
}

std::vector<PartCheck> StreamWriter::endParts()
{
    // A part begun at 100 and ended at 340 accepted bytes is 240 long. Closing clears partOpen, so
    // a second call leaves the size alone and later bytes belong to no part.
    if (partOpen)
        parts.back().bytes = accepted - parts.back().first;
    partOpen = false;
    return parts;
}

bool StreamWriter::i64 (juce::int64 v)
{
    std::vector<juce::uint8> b;
    ByteWriter (b).i64 (v);
    return bytes (b);
}

bool StreamWriter::f64 (double v)
{
    std::vector<juce::uint8> b;
    ByteWriter (b).f64 (v);
    return bytes (b);
}

bool StreamWriter::boolean (bool v)
{
    const juce::uint8 b = v ? 1 : 0;
    return bytes (&b, 1);
}

bool StreamWriter::string (const juce::String& s)
{
    std::vector<juce::uint8> b;
    ByteWriter (b).string (s);
    return bytes (b);
}

//==============================================================================
juce::int64 StreamReader::left() { return std::max<juce::int64> (0, in.getTotalLength() - in.getPosition()); }

bool StreamReader::bytes (void* dest, size_t n)
{
    if (n == 0)
        return true;
    const auto got = in.read (dest, (int) n);
    if (got < (int) n)
    {
        // A negative count is treated as nothing read. With n = 8 and got = 3, bytes 3 to 7 are
        // zeroed, so callers never decode uninitialised memory.
        std::memset (static_cast<juce::uint8*> (dest) + std::max (0, got), 0, n - (size_t) std::max (0, got));
        shortRead = true;
        return false;
    }
    return true;
}

juce::int64 StreamReader::i64()
{
    juce::uint8 b[8];
    bytes (b, 8);
    juce::int64 v = 0;
    ByteCursor (b, b + 8).i64 (v);
    return v;
}

double StreamReader::f64()
{
    juce::uint8 b[8];
    bytes (b, 8);
    double v = 0.0;
    ByteCursor (b, b + 8).f64 (v);
    return v;
}

bool StreamReader::boolean()
{
    juce::uint8 b = 0;
    bytes (&b, 1);
    return b != 0;
}

juce::String StreamReader::string()
{
    // Byte by byte: a read never reaches past the field it reads.
    juce::MemoryOutputStream text;
    for (;;)
    {
        juce::uint8 c = 0;
        if (! bytes (&c, 1) || c == 0)
            break;
        text.writeByte ((char) c);
    }
    return juce::String::fromUTF8 (static_cast<const char*> (text.getData()), (int) text.getDataSize());
}

bool StreamReader::skip (juce::int64 n)
{
    if (n < 0 || n > left())
        return false;
    return in.setPosition (in.getPosition() + n);
}

bool StreamReader::block (juce::int64 n, std::vector<juce::uint8>& out)
{
    out.clear();
    // Tested before the resize, so a damaged length cannot ask for a huge allocation.
    if (n < 0 || n > left())
    {
        shortRead = true;
        return false;
    }
    out.resize ((size_t) n);
    // In pieces, since one read takes at most an int's worth.
    size_t done = 0;
    while (done < out.size())
    {
        const auto piece = std::min<size_t> (out.size() - done, (size_t) 1 << 30);
        if (! bytes (out.data() + done, piece))
            return false;
        done += piece;
    }
    return true;
}

bool StreamReader::peek (void* dest, size_t n)
{
    // Too few bytes left is an ordinary "no" here and does not mark the reader short.
    if ((juce::int64) n > left())
        return false;
    const auto pos = position();
    const bool got = bytes (dest, n);
    seek (pos);
    return got;
}

bool StreamReader::at (juce::int64 tag)
{
    juce::uint8 b[8];
    juce::int64 v = 0;
    return peek (b, 8) && ByteCursor (b, b + 8).i64 (v) && v == tag;
}

bool StreamReader::appendString (std::vector<juce::uint8>& out)
{
    for (;;)
    {
        juce::uint8 c = 0;
        if (! bytes (&c, 1))
            return false;
        out.push_back (c);
        if (c == 0)
            return true;
    }
}

bool StreamReader::append (std::vector<juce::uint8>& out, size_t n)
{
    const auto at = out.size();
    out.resize (at + n);
    if (bytes (out.data() + at, n))
        return true;
    // Drops the zero-filled tail again; appendString, by contrast, leaves the bytes it gathered.
    out.resize (at);
    return false;
}
} // namespace ksm::archive
