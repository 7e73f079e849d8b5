#pragma once

#include "engine/TrackSettings.h"

#include <juce_core/juce_core.h>

#include <map>

namespace ksm
{
/** One track's part of an undo step: the identity of the track's record when
    the step was taken, and a full copy of its settings. The identity keeps a
    step from landing on another track that the host later placed at the same
    address. */
struct UndoEntry
{
    juce::uint64 trackSerial = 0;
    TrackSettings settings;
};

/** The settings of all tracks before one change, by track key (the region
    sequence's address), in key order. */
using UndoStep = std::map<const void*, UndoEntry>;
} // namespace ksm
