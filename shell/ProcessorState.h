#pragma once

#include <juce_core/juce_core.h>

namespace ksm
{
/** The processor's plug-in state blob. Until the live insert's state format
    exists, it keeps the bytes the host restored and hands them back unchanged,
    so a project saved by a build with that format loses nothing here; a fresh
    instance saves an empty blob. Message thread. */
class ProcessorState
{
public:
    /** The state for the host: the bytes last restored, else empty. */
    void save (juce::MemoryBlock& dest) const;
    /** Takes the host's state; null or empty data clears it. */
    void restore (const void* data, int sizeInBytes);

private:
    juce::MemoryBlock kept;
};
} // namespace ksm
