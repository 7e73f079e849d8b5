// Counts what the program holds on the heap, so that a test can bound what
// reading outside bytes costs. Normally by replacing the global allocation
// functions; under the address sanitizer, whose allocator must stay in charge to
// find overruns and double frees, through its allocation hooks instead.
#include "tests/archive/HeapCounter.h"

#include <cstddef>
#include <cstdlib>
#include <new>

#if defined(__SANITIZE_ADDRESS__)
 #define KSM_HEAP_FROM_SANITIZER 1
#elif defined(__has_feature)
 #if __has_feature(address_sanitizer)
  #define KSM_HEAP_FROM_SANITIZER 1
 #endif
#endif

#if KSM_HEAP_FROM_SANITIZER
// The sanitizer runtime's allocator interface (not every compiler ships its header).
extern "C"
{
    size_t __sanitizer_get_allocated_size (const volatile void* p);
    size_t __sanitizer_get_current_allocated_bytes();
    int __sanitizer_install_malloc_and_free_hooks (void (*malloc_hook) (const volatile void*, size_t),
                                                   void (*free_hook) (const volatile void*));
}
#endif

namespace
{
// Per thread: the plug-in's own threads (an analysis the host started) must not count against
// the restore a test runs on its thread. A block freed on another thread than it was taken on
// moves the two counts apart; the differences a test reads stay right modulo 2^64.
// The peak is kept as the most held above what the thread held at the reset, a signed step:
// where frees of other threads' blocks have taken `now` round past zero, comparing the counts
// themselves would never see a new peak.
thread_local size_t now = 0, base = 0;
thread_local std::ptrdiff_t peakAbove = 0;

void added (size_t n) noexcept
{
    now += n;
    const auto above = (std::ptrdiff_t) (now - base);
    if (above > peakAbove)
        peakAbove = above;
}

#if KSM_HEAP_FROM_SANITIZER
void onMalloc (const volatile void*, size_t n) { added (n); }
// Runs before the block is released, so the sanitizer still knows its size.
void onFree (const volatile void* p) { now -= __sanitizer_get_allocated_size (p); }

const int installed = __sanitizer_install_malloc_and_free_hooks (onMalloc, onFree);
#else
/** Each block carries its size in front, kept at the strictest alignment. */
constexpr size_t kHeader = alignof (std::max_align_t);

void* take (size_t n)
{
    auto* p = static_cast<unsigned char*> (std::malloc (n + kHeader));
    if (p == nullptr)
        throw std::bad_alloc();
    *reinterpret_cast<size_t*> (p) = n;
    added (n);
    return p + kHeader;
}

void give (void* q) noexcept
{
    if (q == nullptr)
        return;
    auto* p = static_cast<unsigned char*> (q) - kHeader;
    now -= *reinterpret_cast<size_t*> (p);
    std::free (p);
}
#endif
} // namespace

#if ! KSM_HEAP_FROM_SANITIZER
void* operator new (size_t n) { return take (n); }
void* operator new[] (size_t n) { return take (n); }
void* operator new (size_t n, const std::nothrow_t&) noexcept
{
    try { return take (n); } catch (...) { return nullptr; }
}
void* operator new[] (size_t n, const std::nothrow_t&) noexcept
{
    try { return take (n); } catch (...) { return nullptr; }
}
void operator delete (void* p) noexcept { give (p); }
void operator delete[] (void* p) noexcept { give (p); }
void operator delete (void* p, size_t) noexcept { give (p); }
void operator delete[] (void* p, size_t) noexcept { give (p); }
#endif

namespace archivetest
{
size_t heapNow() noexcept { return now; }
size_t heapPeak() noexcept { return base + (size_t) peakAbove; }
void resetHeapPeak() noexcept
{
    base = now;
    peakAbove = 0;
}
} // namespace archivetest
