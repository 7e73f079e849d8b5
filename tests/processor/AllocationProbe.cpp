/*
 * Replaces the global operator new and delete for the whole program and remembers, per thread, the
 * largest size requested while a probe lives. The new forms go through allocate, which notes the
 * size and then calls malloc or aligned_alloc; the throwing ones add allocateOrThrow on top. The
 * delete forms all end in free. Probe and operators share nothing but two thread-local variables.
 */
#include "tests/processor/AllocationProbe.h"

#include <cstddef>
#include <cstdlib>
#include <new>

namespace
{
// Thread-local with a constant initial value, so operator new can read it without a lock and
// without allocating itself.
thread_local bool watching = false;
thread_local std::size_t largestSeen = 0;
} // namespace

namespace ksmtest
{
AllocationProbe::AllocationProbe()
{
    // Each new probe starts from zero. There is no nesting count: when an inner probe ends,
    // watching ends for an outer one as well.
    largestSeen = 0;
    watching = true;
}

// The figure is left alone, so largest() can still be asked after the probe is gone.
AllocationProbe::~AllocationProbe() { watching = false; }

std::size_t AllocationProbe::largest() noexcept { return largestSeen; }
} // namespace ksmtest

namespace
{
void note (std::size_t n) noexcept
{
    if (watching && n > largestSeen)
        largestSeen = n;
}

void* allocate (std::size_t n, std::size_t align = 0) noexcept
{
    // Noted before any rounding, so the probe reports the size asked for. Zero then becomes one,
    // because malloc (0) may return null, which would look like a failure.
    note (n);
    if (n == 0)
        n = 1;
    // malloc already aligns this far. Beyond it the size is rounded up: 100 bytes at alignment 64
    // become 163 / 64 * 64 = 128.
    if (align <= alignof (std::max_align_t))
        return std::malloc (n);
    // aligned_alloc wants a multiple of the alignment; free() releases it like any other block.
    return std::aligned_alloc (align, (n + align - 1) / align * align);
}

void* allocateOrThrow (std::size_t n, std::size_t align = 0)
{
    if (void* p = allocate (n, align))
        return p;
    throw std::bad_alloc();
}
} // namespace

// Every form is replaced: a form left to the library would hand out blocks that ours
// free, or free ours (std::stable_sort's buffer comes from the nothrow form).
void* operator new (std::size_t n) { return allocateOrThrow (n); }
void* operator new[] (std::size_t n) { return allocateOrThrow (n); }
// The nothrow forms hand a null from allocate straight to the caller.
void* operator new (std::size_t n, const std::nothrow_t&) noexcept { return allocate (n); }
void* operator new[] (std::size_t n, const std::nothrow_t&) noexcept { return allocate (n); }
void* operator new (std::size_t n, std::align_val_t a) { return allocateOrThrow (n, (std::size_t) a); }
void* operator new[] (std::size_t n, std::align_val_t a) { return allocateOrThrow (n, (std::size_t) a); }
void* operator new (std::size_t n, std::align_val_t a, const std::nothrow_t&) noexcept { return allocate (n, (std::size_t) a); }
void* operator new[] (std::size_t n, std::align_val_t a, const std::nothrow_t&) noexcept { return allocate (n, (std::size_t) a); }

void operator delete (void* p) noexcept { std::free (p); }
void operator delete[] (void* p) noexcept { std::free (p); }
void operator delete (void* p, std::size_t) noexcept { std::free (p); }
void operator delete[] (void* p, std::size_t) noexcept { std::free (p); }
void operator delete (void* p, const std::nothrow_t&) noexcept { std::free (p); }
void operator delete[] (void* p, const std::nothrow_t&) noexcept { std::free (p); }
void operator delete (void* p, std::align_val_t) noexcept { std::free (p); }
void operator delete[] (void* p, std::align_val_t) noexcept { std::free (p); }
void operator delete (void* p, std::size_t, std::align_val_t) noexcept { std::free (p); }
void operator delete[] (void* p, std::size_t, std::align_val_t) noexcept { std::free (p); }
void operator delete (void* p, std::align_val_t, const std::nothrow_t&) noexcept { std::free (p); }
void operator delete[] (void* p, std::align_val_t, const std::nothrow_t&) noexcept { std::free (p); }
