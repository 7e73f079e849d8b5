// The section checks: a trailing CRC-32 of each part of the archive, so that bytes
// changed in place, which keep every frame and count well formed, are found before
// their measurements are used.
#include "shell/ArchiveChecks.h"

#include "engine/ArchiveBytes.h"

#include <array>

namespace ksm::archive
{
namespace
{
    // Each entry is the effect of eight single-bit steps on one byte value, low bit first. Entry
    // 128 shifts down to 1 in seven steps, and the eighth turns it into 0xEDB88320.
    constexpr std::array<juce::uint32, 256> crcTable() noexcept
    {
        std::array<juce::uint32, 256> t {};
        for (juce::uint32 i = 0; i < 256; ++i)
        {
            auto c = i;
            for (int k = 0; k < 8; ++k)
                c = (c & 1) != 0 ? 0xEDB88320u ^ (c >> 1) : c >> 1;
            t[i] = c;
        }
        return t;
    }
    constexpr auto kCrcTable = crcTable();

    constexpr size_t kEntryBytes = 4 * 8;
} // namespace

// Inverting at both ends lets calls be chained: start with 0 and pass each result into the next
// call, and the outcome equals one call over all the bytes joined. With `n` 0 the value comes back
// unchanged.
juce::uint32 crc32 (juce::uint32 crc, const void* data, size_t n) noexcept
{
    const auto* p = static_cast<const juce::uint8*> (data);
    crc = ~crc;
    for (size_t i = 0; i < n; ++i)
        crc = kCrcTable[(crc ^ p[i]) & 0xFFu] ^ (crc >> 8);
    return ~crc;
}

bool writeChecks (StreamWriter& w, const std::vector<PartCheck>& parts)
{
    // The section is a 16-byte head, 32 bytes per part, its own CRC, its start offset and the end
    // tag: 16 + 64 + 24 = 104 bytes for two parts. More than kMaxCheckedParts parts would read
    // back as damaged.
    std::vector<juce::uint8> table;
    ByteWriter b (table);
    b.i64 (kChecksTag);
    b.i64 ((juce::int64) parts.size());
    for (const auto& p : parts)
    {
        b.i64 (p.tag);
        b.i64 (p.first);
        b.i64 (p.bytes);
        b.i64 ((juce::int64) p.crc);
    }
    // Covers the head and the entries, not the two values after it. The start offset is taken
    // before the table is written, so it points at the section's first byte.
    b.i64 ((juce::int64) crc32 (0, table.data(), table.size()));
    b.i64 (w.written());
    b.i64 (kChecksEndTag);
    return w.bytes (table);
}

std::optional<Checks> readChecks (StreamReader& r)
{
    // No value means that no section starts here; a value with `damaged` set means one does but
    // cannot be used, and its parts are empty.
    if (! r.at (kChecksTag))
        return std::nullopt;
    const auto start = r.position();
    Checks out;
    out.start = start;
    std::array<juce::uint8, 16 + kMaxCheckedParts * kEntryBytes + 8> table {};
    if (! r.peek (table.data(), 16))
    {
        out.damaged = true;
        return out;
    }
    juce::int64 tag = 0, n = 0;
    ByteCursor head (table.data(), table.data() + 16);
    head.i64 (tag);
    head.i64 (n);
    // `n` is clamped before the multiplication, so a damaged count can neither overflow the size
    // nor reach past the table.
    const auto size = 16 + (size_t) juce::jlimit<juce::int64> (0, kMaxCheckedParts, n) * kEntryBytes;
    if (n < 0 || n > kMaxCheckedParts || r.left() < (juce::int64) size + 8 || ! r.peek (table.data(), size + 8))
    {
        out.damaged = true;
        return out;
    }
    // Steps over the table, its CRC and the 16-byte foot, or over what is left if the foot is cut
    // short.
    r.skip ((juce::int64) std::min<juce::int64> (r.left(), (juce::int64) size + 8 + 16));
    ByteCursor c (table.data() + 16, table.data() + size + 8);
    for (juce::int64 i = 0; i < n; ++i)
    {
        PartCheck p;
        juce::int64 crc = 0;
        c.i64 (p.tag);
        c.i64 (p.first);
        c.i64 (p.bytes);
        c.i64 (crc);
        p.crc = (juce::uint32) crc;
        out.parts.push_back (p);
    }
    juce::int64 own = 0;
    c.i64 (own);
    if ((juce::uint32) own != crc32 (0, table.data(), size) || (juce::uint64) own > 0xFFFFFFFFu)
    {
        out.parts.clear();
        out.damaged = true;
    }
    for (const auto& p : out.parts)
        if (p.first < 0 || p.bytes < 0 || p.first > start - p.bytes)
        {
            out.parts.clear();
            out.damaged = true;
            break;
        }
    return out;
}

const PartCheck* Checks::find (juce::int64 tag) const noexcept
{
    // The first entry wins if a tag occurs twice. The pointer leads into `parts` and holds until
    // that vector changes.
    for (const auto& p : parts)
        if (p.tag == tag)
            return &p;
    return nullptr;
}

std::optional<Checks> checksFromEnd (StreamReader& r)
{
    const auto total = r.total();
    if (total < 16)
        return std::nullopt;
    juce::uint8 foot[16];
    // The foot gives the section's start, so the section is found without walking the archive.
    // Damage gives no value here, unlike in readChecks, and the reader's position is moved.
    r.seek (total - 16);
    juce::int64 start = 0, tag = 0;
    ByteCursor c (foot, foot + 16);
    if (! r.bytes (foot, 16) || ! c.i64 (start) || ! c.i64 (tag) || tag != kChecksEndTag || start < 0 || start > total - 16)
        return std::nullopt;
    r.seek (start);
    auto checks = readChecks (r);
    if (! checks.has_value() || checks->damaged)
        return std::nullopt;
    return checks;
}

bool partMatches (StreamReader& r, const PartCheck& check, juce::int64 first, juce::int64 bytes)
{
    // Place and length must agree before any byte is read. The part is then summed in pieces:
    // 40000 bytes go as 16384, 16384 and 7232.
    if (check.first != first || check.bytes != bytes)
        return false;
    r.seek (first);
    std::array<juce::uint8, 16384> chunk {};
    juce::uint32 crc = 0;
    for (juce::int64 left = bytes; left > 0;)
    {
        const auto n = (size_t) std::min<juce::int64> (left, (juce::int64) chunk.size());
        if (! r.bytes (chunk.data(), n))
            return false;
        crc = crc32 (crc, chunk.data(), n);
        left -= (juce::int64) n;
    }
    return crc == check.crc;
}
} // namespace ksm::archive
