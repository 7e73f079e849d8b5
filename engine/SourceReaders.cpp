#include "engine/SourceReaders.h"

namespace ksm
{
SourceReader::SourceReader (std::shared_ptr<detail::ReaderGate> g, ARAAudioSource* source)
    : detail::ReaderGateHold (std::move (g)), ARAAudioSourceReader (source)
{
}

SourceReader::~SourceReader()
{
    // The framework's reader goes after this body, its base before ours: the lock covers it.
    gate->lock.lock();
    held = true;
}

//==============================================================================
SourceReaders::SourceReaders() : gate (std::make_shared<detail::ReaderGate>()) {}

std::unique_ptr<SourceReader> SourceReaders::open (ARAAudioSource* source) const
{
    if (source == nullptr)
        return nullptr;
    const std::lock_guard<std::mutex> g (gate->lock);
    if (gate->gone.count (source) != 0)
        return nullptr;
    return std::unique_ptr<SourceReader> (new SourceReader (gate, source));
}

std::unique_ptr<ARAAudioSourceReader> SourceReaders::openThrough (const SourceReaders* readers, ARAAudioSource* source)
{
    if (readers != nullptr)
        return readers->open (source);
    return std::make_unique<ARAAudioSourceReader> (source);
}

void SourceReaders::retire (ARAAudioSource* source)
{
    if (source == nullptr)
        return;
    const std::lock_guard<std::mutex> g (gate->lock);
    gate->gone.insert (source);
}

void SourceReaders::admit (ARAAudioSource* source)
{
    const std::lock_guard<std::mutex> g (gate->lock);
    gate->gone.erase (source);
}
} // namespace ksm
