#pragma once

#include "engine/TrackState.h"

// Small pure functions of a track copy that several rows and text builders
// share. Message thread.

namespace ksm
{
/** Slides the view lo..hi back inside min..max, keeping its span where it fits; a view wider
    than the content starts at min. Any thread. */
void slideInside (double& lo, double& hi, double min, double max);

/** The only result of the track is the alignment of L and R inside its
    stereo files (it stands alone or outside a group). Message thread. */
bool lrOnly (const TrackState& t);

/** The object whose cross-spectral graph is shown: the chosen one (`shownId`,
    may be null) when it has a result, else the longest with a result under
    the play position `playSec` (negative: none), else the longest corrected,
    matching or graphed one; null when none has a result. Message thread. */
const ObjectInfo* specShown (const std::vector<ObjectInfo>& objects, const void* shownId, double playSec);

/** The same for the L/R graph, among stereo objects. Message thread. */
const ObjectInfo* specShownLR (const std::vector<ObjectInfo>& objects, const void* shownId, double playSec);

/** A copy of the object with its cross-spectral fields replaced by their L/R
    counterparts and no total gain. Message thread. */
ObjectInfo lrView (const ObjectInfo& o);

/** The track shows its spectrum row. Message thread. */
bool specRowVisible (const TrackState& t);

/** The track shows its L/R spectrum row (only when it shows no spectrum row). Message thread. */
bool specRowVisibleLR (const TrackState& t);

/** " · опора L/R" for a hand-chosen L/R reference of aligned channels, else empty. Message thread. */
juce::String lrRefNote (const TrackState& t);

/** The line on the reference channel inside the file for aligned channels, else empty. Message thread. */
juce::String lrRefTip (const TrackState& t);

/** An object's file: its name up to the mark of glued pieces (" · склеено",
    in either language). Message thread. */
juce::String gluedFileName (const juce::String& name);

/** The object's phase match with its reference in percent before and after
    its correction, with its target moved by `shift` samples; the caller
    presets both to 100. Message thread. */
void phaseMatch (const ObjectInfo& o, double& before, double& after, double shift, double sampleRate);
} // namespace ksm
