#pragma once

// Stand-ins for the list's rows, the texts and the process-wide values the
// rows share, until the rows and texts land with them: the members and calls
// the window's refresh uses, behind their final names.

#include "engine/TrackState.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>
#include <map>

namespace ksm
{
//==============================================================================
// Shared values of the rows (message thread).

/** The host's play position in seconds; -1 before the refresh's first tick. */
extern double gPlaySec;
/** While an analysis runs or its bar is held: graph rows paint only their background. */
extern bool gSpecHold;
/** While the analysis status texts are held. */
extern bool gAnaDiagHold;
/** Per hand group id, the text naming the group's reference track. Every
    hand group of the list has its entry, whatever its id. */
extern std::map<int, juce::String> gGroupRef;

/** The running host's name for texts that speak of it. Message thread. */
juce::String hostNameRu();
/** `text` with every "Samplitude" replaced by hostNameRu(). Message thread. */
juce::String withHostName (const juce::String& text);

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

/** A graph row under a track. Message thread. */
class SpecRow : public juce::Component
{
public:
    ARARegionSequence* trackKey = nullptr;
    bool isLR = false, isDynamics = false;
    /** The open animation: shown, target and start levels, and its start (seconds). */
    float openShown = 0.0f, openTarget = 0.0f, openFrom = 0.0f;
    double openStart = 0.0;
    /** The cached graph's key; empty makes the row build its graph again. */
    juce::String graphCacheKey;
    /** The hover readout is shown, and its generation. */
    bool hoverShown = false;
    int hoverGeneration = 0;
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
