#pragma once

#include "ui/rows/TrackTexts.h"

// Texts of one object of a track and of the L/R relation inside a stereo
// file, and the spectral summaries. Pure functions of track copies and the
// chosen language. Message thread.

namespace ksm
{
/** The L/R row's text of one channel. */
struct LRText
{
    juce::String line;
    juce::String tip;
    juce::uint32 colour = 0;
};

/** A spectral summary of a track or of its L/R part. */
struct SpecSummary
{
    /** The track's spectral control may be used. */
    bool usable = true;
    /** 0 a result or "off" is shown, 1 nothing to correct or already
        matching, 2 still measuring, 3 not applicable. */
    int state = 0;
    /** Largest correction among the correctable objects, degrees; 0 when none. */
    double maxCorrection = 0.0;
    /** Begins with kSpecAbout in the language in force. */
    juce::String text;
};

/** The tooltip of object `number` (1-based) of the strip in `tip`, its
    verdict line in `shortWord`. Message thread. */
TrackText objText (const TrackState& t, const ObjectInfo& o, int number);

/** The L/R row's line, tip and colour for channel 1 (left) or any other (right). Message thread. */
LRText lrText (const TrackState& t, int channel);

/** The track row's L/R column; `follow` negative takes the dynamicShift setting. Message thread. */
juce::String lrColText (const TrackState& t, int follow);

/** The track row's delay column; "-" without a decided delay. Message thread. */
juce::String delText (const TrackState& t);

/** The short L/R state of one channel. Message thread. */
juce::String lrShort (const TrackState& t, int channel);

/** The spectral summary of the track's objects (`lr`: of their L/R part)
    under the limit code `limit`. Message thread. */
SpecSummary specSummary (const TrackState& t, bool lr, int limit);

/** The L/R spectral summary of the track, "Спектр L/R: " in front. Message thread. */
SpecSummary specLRInfo (const TrackState& t);
} // namespace ksm
