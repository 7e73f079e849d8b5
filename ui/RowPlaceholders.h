#pragma once

// Stand-ins for the list's track rows, folder rows and pair links until the
// rows land: the members and calls the window's refresh uses, behind their
// final names.

#include "engine/TrackState.h"
#include "ui/Globals.h"
#include "ui/rows/DecisionTips.h"
#include "ui/rows/SpecRow.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>
#include <map>

namespace ksm
{
//==============================================================================
/** One track's row: its name and meter strip. Message thread. */
class TrackRow : public juce::Component
{
public:
    TrackRow();

    ARARegionSequence* trackKey = nullptr;
    /** The row's copy of the track's record. */
    TrackState ts;
    /** Level read on the last tick and the level the meter strip shows, 0..1. */
    float meterLevel = 0.0f, meterShown = 0.0f;
    /** The live glow: last tick (seconds), eased level and painted level. */
    double glowStamp = 0.0;
    float glowLevel = 0.0f, glowDrawn = 0.0f;
    /** The result flash: start (seconds, 0 none) and level 0..1. */
    double flashStart = 0.0;
    float flashLevel = 0.0f;
    /** The delay readout. */
    juce::Component readout;

    /** Re-chooses the wheel target; true when it changed. */
    bool retarget() { return false; }
    /** Puts the wheel target's delay into the readout. */
    void refreshTablo (bool) {}
    /** Takes the track's record; the readout shows for a decided member. */
    void update (ARARegionSequence* key, const TrackState& state, bool open);

    void paint (juce::Graphics&) override;
};

/** A group's folder header. Message thread. */
class GroupFolderRow : public juce::Component
{
public:
    int group = -1;
    /** The loudest member's shown level, 0..1. */
    float folderMeter = 0.0f;
};

/** The bracket strip of linked rows; it takes no clicks. Message thread. */
class PairLinks : public juce::Component
{
public:
    PairLinks() { setInterceptsMouseClicks (false, false); }
    /** Called with the group whose clasp the user broke. */
    std::function<void (int)> onClaspBroken;
};
} // namespace ksm
