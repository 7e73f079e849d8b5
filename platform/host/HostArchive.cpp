/*
 * Archives live as heap blocks in a map keyed by their own addresses, so a ref works only as a
 * lookup key and an unknown one reads as empty or is refused. Reads and writes check the whole
 * requested span before touching memory, then either copy all of it or count a refusal.
 */
#include "platform/host/HostArchive.h"

namespace kplat::host
{
ara::ArchiveRef HostArchive::create (const juce::MemoryBlock& bytes)
{
    auto block = std::make_unique<juce::MemoryBlock> (bytes);
    // The address is taken before the move; moving the unique_ptr leaves the block where it is, so
    // the key still matches.
    ara::ArchiveRef ref = block.get();
    archives[ref] = std::move (block);
    return ref;
}

juce::MemoryBlock HostArchive::bytes (ara::ArchiveRef archive) const
{
    const auto it = archives.find (archive);
    return it == archives.end() ? juce::MemoryBlock() : *it->second;
}

void HostArchive::release (ara::ArchiveRef archive) { archives.erase (archive); }

juce::MemoryBlock* HostArchive::find (ara::ArchiveRef archive)
{
    const auto it = archives.find (archive);
    return it == archives.end() ? nullptr : it->second.get();
}

juce::int64 HostArchive::size (ara::ArchiveRef archive)
{
    auto* b = find (archive);
    return b == nullptr ? 0 : (juce::int64) b->getSize();
}

bool HostArchive::readBytes (ara::ArchiveRef archive, juce::int64 position, juce::int64 length, juce::uint8* buffer)
{
    auto* b = find (archive);
    const bool inside = b != nullptr && position >= 0 && length >= 0 && buffer != nullptr
                        && position + length <= (juce::int64) b->getSize();
    // With a limit of 100, reading 10 bytes at 90 ends at 100 and passes, while 11 bytes are
    // refused.
    if (! inside || (readLimit >= 0 && length > 0 && position + length > readLimit))
    {
        ++readsRefused;
        return false;
    }
    if (length > 0)
        std::memcpy (buffer, static_cast<const juce::uint8*> (b->getData()) + position, (size_t) length);
    return true;
}

bool HostArchive::writeBytes (ara::ArchiveRef archive, juce::int64 position, juce::int64 length, const juce::uint8* buffer)
{
    auto* b = find (archive);
    // A write may start at the current end but not past it, so an archive grows without gaps.
    const bool sane = b != nullptr && position >= 0 && length >= 0 && (buffer != nullptr || length == 0)
                      && position <= (juce::int64) b->getSize() && position + length <= kMaxBytes;
    if (! sane || (writeLimit >= 0 && length > 0 && position + length > writeLimit))
    {
        ++writesRefused;
        return false;
    }
    if (length == 0)
        return true;
    // The added bytes need no clearing because the copy below covers them all.
    if (position + length > (juce::int64) b->getSize())
        b->setSize ((size_t) (position + length), false);
    std::memcpy (static_cast<juce::uint8*> (b->getData()) + position, buffer, (size_t) length);
    return true;
}
} // namespace kplat::host
