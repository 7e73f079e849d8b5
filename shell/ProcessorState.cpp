#include "shell/ProcessorState.h"

namespace ksm
{
void ProcessorState::save (juce::MemoryBlock& dest) const
{
    dest = kept;
}

void ProcessorState::restore (const void* data, int sizeInBytes)
{
    if (data == nullptr || sizeInBytes <= 0)
        kept.reset();
    else
        kept.replaceAll (data, (size_t) sizeInBytes);
}
} // namespace ksm
