#pragma once

#include <cstddef>

namespace archivetest
{
/** Bytes this test program holds on the heap now, and the most since the last reset. */
size_t heapNow() noexcept;
size_t heapPeak() noexcept;
/** Starts a new peak from what is held now. */
void resetHeapPeak() noexcept;
} // namespace archivetest
