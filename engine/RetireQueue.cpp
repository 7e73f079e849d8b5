/*
 * Gives up queued shared handles entry by entry until a pop finds nothing, and does so once more
 * on destruction.
 */
#include "engine/RetireQueue.h"

namespace ksm
{
RetireQueue::RetireQueue() : queue (std::make_unique<BoundedQueue<Entry, kCapacity>>()) {}

RetireQueue::~RetireQueue() { drain(); }

int RetireQueue::drain() noexcept
{
    int released = 0;
    while (queue->tryPop ([&] (Entry& e)
                          {
                              for (size_t i = 0; i < e.count; ++i)
                                  e.handles[i].reset();
                              released += (int) e.count;
                              // take appends at count, so a reused entry has to start from zero.
                              e.count = 0;
                          }))
    {
    }
    return released;
}
} // namespace ksm
