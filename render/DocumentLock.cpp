#include "render/DocumentLock.h"

namespace ksm
{
bool DocumentLock::tryEnterRead() const noexcept
{
    // Announce first, then look: a writer that set its flag before we looked
    // sees us when it counts the readers, so neither can miss the other.
    readers.fetch_add (1, std::memory_order_seq_cst);
    if (! writing.load (std::memory_order_seq_cst) || writer.load (std::memory_order_seq_cst) == juce::Thread::getCurrentThreadId())
        return true;
    readers.fetch_sub (1, std::memory_order_seq_cst);
    return false;
}

void DocumentLock::exitRead() const noexcept
{
    readers.fetch_sub (1, std::memory_order_seq_cst);
}

bool DocumentLock::claimWriter() const noexcept
{
    const auto self = juce::Thread::getCurrentThreadId();
    if (writer.load() == self)
    {
        ++depth;
        return true;
    }
    bool expected = false;
    if (! writing.compare_exchange_strong (expected, true, std::memory_order_seq_cst))
        return false;
    writer.store (self, std::memory_order_seq_cst);
    depth = 1;
    return true;
}

void DocumentLock::enterWrite() const noexcept
{
    while (! claimWriter())
        juce::Thread::yield();
    // Readers that got in before the flag leave within their block.
    for (int spins = 0; readers.load (std::memory_order_seq_cst) > 0; ++spins)
        if (spins < 64)
            juce::Thread::yield();
        else
            juce::Thread::sleep (1);
}

bool DocumentLock::tryEnterWrite() const noexcept
{
    if (! claimWriter())
        return false;
    if (depth > 1 || readers.load (std::memory_order_seq_cst) == 0)
        return true;
    exitWrite();
    return false;
}

void DocumentLock::exitWrite() const noexcept
{
    jassert (depth > 0 && writer.load() == juce::Thread::getCurrentThreadId());
    if (--depth > 0)
        return;
    writer.store (nullptr, std::memory_order_seq_cst);
    writing.store (false, std::memory_order_seq_cst);
}
} // namespace ksm
