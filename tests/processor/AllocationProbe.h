#pragma once

#include <cstddef>

namespace ksmtest
{
/** Watches the sizes that operator new is asked for on the calling thread
    while a probe lives (this suite replaces every form of the global operator
    new and delete). */
class AllocationProbe
{
public:
    AllocationProbe();
    ~AllocationProbe();

    /** The largest single allocation so far. */
    static std::size_t largest() noexcept;
};
} // namespace ksmtest
