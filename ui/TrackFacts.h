#pragma once

#include "engine/TrackState.h"
#include "ui/look/TrackColours.h"
#include "ui/rows/GroupPlans.h"

#include <algorithm>
#include <vector>

// What the window reads of a track's record, in the window's own words. The
// engine names some of these facts otherwise; this is the one place that
// knows how they are stored. Every function here: any thread.

namespace ksm::facts
{
/** The display group the regroup decided; -1 none. */
inline int group (const TrackState& t) noexcept { return t.alignment.group; }
/** The track is its group's reference. */
inline bool isReference (const TrackState& t) noexcept { return t.alignment.isReference; }
/** The track is grouped with others. */
inline bool inGroup (const TrackState& t) noexcept { return t.alignment.grouped; }
/** The regroup decided this track (it holds a result of its own). */
inline bool displayGrouped (const TrackState& t) noexcept { return t.araResult; }
/** The plug-in no longer sits on this track. */
inline bool offSlot (const TrackState& t) noexcept { return t.pluginAbsent; }
/** A live or attack result is being computed for the track. */
inline bool resultPending (const TrackState& t) noexcept { return t.liveState == 2; }
/** What is being computed; may be empty. */
inline const juce::String& pendingText (const TrackState& t) noexcept { return t.liveNote; }
/** The regroup decided the track's delay and polarity. */
inline bool delayDecided (const TrackState& t) noexcept { return t.delayApplied; }
/** That delay is within 0.25 samples with positive polarity. */
inline bool alreadyInTime (const TrackState& t) noexcept { return t.inPhase; }
/** Densely heard windows of the track's live session. */
inline int liveWindows (const TrackState& t) noexcept { return t.liveDenseWindows; }

/** Tracks of the document not taken out of the window, as the snapshot wrote it into every record. */
inline int shownTrackCount (const TrackState& t) noexcept { return t.trackCount; }
/** Work runs on the track (0..1), or it listens live; negative otherwise. */
inline double workProgress (const TrackState& t) noexcept { return t.progress; }
/** The L/R reference channel the analysis chose: 1 left, 2 right, 0 none. */
inline int lrRef (const TrackState& t) noexcept { return t.lrReferenceChannel; }
/** The range of the L/R shift over time is known, and its ends in samples. */
inline bool lrRangeKnown (const TrackState& t) noexcept { return t.lrDynamic; }
inline double lrRangeLow (const TrackState& t) noexcept { return t.lrDelayMin; }
inline double lrRangeHigh (const TrackState& t) noexcept { return t.lrDelayMax; }
/** The track looks like one half of a Mid/Side pair with another track. */
inline bool msPair (const TrackState& t) noexcept { return t.midSideTrack; }
/** The result shown is a stored one (a live analysis) rather than the ARA result. */
inline bool liveTag (const TrackState& t) noexcept { return t.settings.storedResultOn; }
/** The object row has a hand trim of its own. */
inline bool ownTrim (const ObjectInfo& o) noexcept { return o.objectTrimSet; }

/** The track row shows its delay readout: a decided track in the window that
    is no group's reference, neither listening live nor being worked on. */
inline bool showsReadout (const TrackState& t) noexcept
{
    const bool groupReference = t.trackCount >= 2 && t.alignment.grouped && t.alignment.isReference;
    return t.araResult && ! t.settings.removedFromWindow && ! groupReference && t.liveState != 1 && t.progress < 0.0;
}

/** Hides the grouping of a copy while an analysis runs. */
inline void hideGrouping (TrackState& t) noexcept
{
    t.araResult = false;
    t.alignment.isReference = false;
    t.alignment.grouped = false;
}

/** The tracks of the document not taken out of the window, counted over a
    snapshot before anything is dropped from it. */
inline int shownTrackCount (const TrackList& list) { return colours::trackCount (list); }

/** A stereo file that only relates its own two channels (and so joins no folder). */
inline bool lrOnlyStereo (const TrackState& t) noexcept
{
    return t.stereoCount > 0 && (t.lrState == 2 || t.lrState == 3) && ! (t.settings.groupSetting != -2 && inGroup (t));
}

/** A track that sits in a group folder: decided, among two or more shown
    tracks, grouped or in a hand group, and not a lone stereo file. */
inline bool folderTrack (const TrackState& t, int shownTracks) noexcept
{
    return displayGrouped (t) && shownTracks >= 2 && (inGroup (t) || t.settings.groupSetting >= 0) && ! lrOnlyStereo (t);
}

/** The group menu's view of the list, one member per entry in list order: the
    group setting, the decided group, whether the track follows its group (the
    folder rule) and whether it was taken out of the window. */
inline std::vector<groups::Member> groupMembers (const TrackList& list)
{
    const int shown = shownTrackCount (list);
    std::vector<groups::Member> members;
    members.reserve (list.size());
    for (const auto& [track, t] : list)
        members.push_back ({ t.settings.groupSetting, group (t), folderTrack (t, shown), t.settings.removedFromWindow });
    return members;
}
} // namespace ksm::facts
