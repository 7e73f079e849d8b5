#pragma once

// The rows of a track's object strip as the engine edits them: taking one object
// out of a glued row, and finding the object a row stands for.

#include "platform/ara/Forward.h"
#include "engine/EngineSource.h"
#include "engine/TrackState.h"

#include <juce_core/juce_core.h>

#include <algorithm>
#include <map>
#include <vector>

namespace ksm
{
namespace wheel
{
    /** Takes `object` out of the first glued row (two or more pieces) that holds it and
        inserts a row of its own right after that row, a copy of it with only the object's
        piece. The glued row keeps its other pieces in order, with its start and length
        recomputed over them. Returns the new row's index, or -1 when no glued row holds
        the object. Any thread; the caller guards the rows. */
    template <typename Row>
    int splitPiece (std::vector<Row>& rows, const void* object)
    {
        for (size_t i = 0; i < rows.size(); ++i)
        {
            auto& glued = rows[i];
            if (glued.pieces.size() < 2)
                continue;
            const auto piece = std::find_if (glued.pieces.begin(), glued.pieces.end(),
                                             [object] (const auto& p) { return (const void*) p.region == object; });
            if (piece == glued.pieces.end())
                continue;

            Row single = glued;
            single.region = piece->region;
            single.pieces.assign (1, *piece);
            single.start = piece->start;
            single.length = piece->length;

            glued.pieces.erase (piece);
            if ((const void*) glued.region == object)
                glued.region = glued.pieces.front().region;
            double start = glued.pieces.front().start, end = start + glued.pieces.front().length;
            for (const auto& p : glued.pieces)
            {
                start = std::min (start, p.start);
                end = std::max (end, p.start + p.length);
            }
            glued.start = start;
            glued.length = end - start;

            rows.insert (rows.begin() + (std::ptrdiff_t) i + 1, std::move (single));
            return (int) i + 1;
        }
        return -1;
    }
} // namespace wheel

namespace araLive
{
    /** The object of `track` that a row stands for: the one whose region is the row's
        object, else the one named like the row (its name cut before `marker`) that starts
        within 1 ms of the row; null when none. Any thread; the caller guards the map. */
    const EngineSource* rowSource (const std::map<ARAPlaybackRegion*, EngineSource>& objects, ARARegionSequence* track,
                                   const ObjectInfo& row, const juce::String& marker);
} // namespace araLive
} // namespace ksm
