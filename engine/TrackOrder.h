#pragma once

#include "platform/ara/Forward.h"
#include "engine/TrackState.h"

#include <map>
#include <memory>

namespace ksm
{
/** Orders tracks as the document lists them (order index, then name), by address only
    between tracks the document cannot tell apart. A pair is measured one way round, and the
    two ways can differ by a bleed path; walking the tracks in this order measures each pair
    the same way round however the heap placed the tracks, so one document gives one result. */
class DocumentOrder
{
public:
    /** Address order, for a map that never met a document. */
    DocumentOrder() = default;

    /** The order of `tracks` as they stand now. Any thread, under the engine's state lock. */
    explicit DocumentOrder (const std::map<ARARegionSequence*, TrackState>& tracks);

    /** Tracks the order was not made from come after those it was, by address. Any thread. */
    bool operator() (ARARegionSequence* a, ARARegionSequence* b) const;

private:
    std::shared_ptr<const std::map<ARARegionSequence*, int>> rank;
};

/** Per-track values walked in document order. */
template <typename Value>
using InDocumentOrder = std::map<ARARegionSequence*, Value, DocumentOrder>;
} // namespace ksm
