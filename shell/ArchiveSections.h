#pragma once

#include "shell/ArchiveFormat.h"
#include "shell/ArchiveStream.h"

namespace ksm
{
class AlignmentEngine;

namespace archive
{
/** How one section's reading ended. */
enum class Outcome
{
    read,      // whole, or its damage confined to it; the chain goes on
    lastRead,  // read, but its frame leaves the chain no next tag to find
    damaged,   // read up to its damage; the chain ends
    refused    // the host refused a read; the restore ends
};

/** Reads section `s` after its tag and hands what it holds to the engine. A count-based
    section is staged whole first; a damaged one restores its entries before the damage,
    and one whose count runs past the next section's tag ends at that tag, so that the chain
    goes on from there. Message thread; takes the engine's locks only to hand entries over. */
Outcome restoreSection (AlignmentEngine& engine, StreamReader& r, Section s);

/** " — ", the log lines' dash. Any thread. */
const juce::String& logDash();
} // namespace archive
} // namespace ksm
