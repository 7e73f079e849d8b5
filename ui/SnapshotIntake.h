#pragma once

#include "engine/TrackSettings.h"
#include "ui/look/TrackColours.h"

#include <map>
#include <vector>

// The list steps of a snapshot's intake that need nothing of the window.

namespace ksm::intake
{
/** The tracks that leave the window (the plug-in left them, or the user took
    them out), in list order, as " 'name'(off slot)" and " 'name'(removed)"
    pieces; they are removed from `list`. Any thread. */
juce::String dropTracks (TrackList& list, const std::map<ARARegionSequence*, TrackSettings>& removed);

/** Orders the list by the user's order (tracks not in it after, by index),
    each folder group's members right behind its first track. Any thread. */
void arrangeSnap (TrackList& list, const std::vector<ARARegionSequence*>& userOrder, int shownTracks);
} // namespace ksm::intake
