#pragma once

#include "platform/ara/Controller.h"

#include <juce_core/juce_core.h>

#include <map>

namespace kplat::host
{
/** The host's archive storage: byte blocks in memory, with refusal points for
    tests. Any call that would reach byte k or beyond of a refused range is
    refused whole and changes nothing. */
class HostArchive : public ara::HostArchiving
{
public:
    /** A new archive, empty or holding `bytes`; the ref stays valid until `release`. */
    ara::ArchiveRef create (const juce::MemoryBlock& bytes = {});
    /** The bytes an archive holds now. */
    juce::MemoryBlock bytes (ara::ArchiveRef archive) const;
    void release (ara::ArchiveRef archive);

    /** Writes that would reach byte `k` (0-based) or beyond are refused; -1 lifts it. */
    void refuseWritesAt (juce::int64 k) { writeLimit = k; }
    /** Reads that would reach byte `k` or beyond are refused; -1 lifts it. */
    void refuseReadsAt (juce::int64 k) { readLimit = k; }

    /** Calls refused so far. */
    int refusedWrites() const noexcept { return writesRefused; }
    int refusedReads() const noexcept { return readsRefused; }

    juce::int64 size (ara::ArchiveRef archive) override;
    bool readBytes (ara::ArchiveRef archive, juce::int64 position, juce::int64 length, juce::uint8* buffer) override;
    bool writeBytes (ara::ArchiveRef archive, juce::int64 position, juce::int64 length, const juce::uint8* buffer) override;

    /** Largest archive the host keeps, in bytes. */
    static constexpr juce::int64 kMaxBytes = (juce::int64) 1 << 31;

private:
    juce::MemoryBlock* find (ara::ArchiveRef archive);

    std::map<ara::ArchiveRef, std::unique_ptr<juce::MemoryBlock>> archives;
    juce::int64 writeLimit = -1;
    juce::int64 readLimit = -1;
    int writesRefused = 0;
    int readsRefused = 0;
};
} // namespace kplat::host
