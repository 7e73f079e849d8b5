#pragma once

#include <cstddef>

namespace archivetest
{
/** Bytes the calling thread took from the heap and has not given back, and the most since
    the last reset. */
size_t heapNow() noexcept;
size_t heapPeak() noexcept;
/** Starts the calling thread's new peak from what it holds now. */
void resetHeapPeak() noexcept;
} // namespace archivetest
