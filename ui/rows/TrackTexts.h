#pragma once

#include "engine/TrackState.h"

// What the analysis decided for a track, in words: the row's status line,
// short word, explanation and colour, and the small name, colour and group
// combo texts beside them. Pure functions of a track copy, the chosen
// language and the current theme. Message thread.

namespace ksm
{
/** The texts of one track (or of one object, from objText). */
struct TrackText
{
    /** The status line of the row. */
    juce::String status;
    /** A short word or phrase beside the status; may be empty. */
    juce::String shortWord;
    /** The long explanation, the row's tooltip; may hold line breaks. */
    juce::String tip;
    /** The status colour, ARGB. */
    juce::uint32 colour = 0;
};

/** The eight hand-group letters, Russian (English through trUi). */
extern const char* const kLetters[8];

/** The row's texts, marked when the track's processing is off. Message thread. */
TrackText trackText (const TrackState& t);

/** The row's texts, refined for an aligned group member, without the
    processing-off mark. Message thread. */
TrackText trackTextBare (const TrackState& t);

/** The texts of the decision alone. Message thread. */
TrackText trackTextBase (const TrackState& t);

/** The display form of a track name (a UI text of the table is translated). Message thread. */
juce::String shortTrackName (const juce::String& name);

/** The display name, "Дорожка" when empty. Message thread. */
juce::String nameText (const TrackState& t);

/** The names of the track's stereo (or mono) objects: three, then " и ещё " + the rest's count. Message thread. */
juce::String objNameList (const TrackState& t, bool stereo);

/** The track's display colour. Message thread. */
juce::uint32 trackColour (const TrackState& t);

/** The colour of the track's group, 0 when it shows none. Message thread. */
juce::uint32 groupColour (const TrackState& t);

/** Text of a group combo item (1 by analysis, 2 within, 3.. the hand groups). Message thread. */
juce::String groupShort (int id);

/** Text of a group combo item as this track's combo shows it. Message thread. */
juce::String groupBoxText (const TrackState& t, int id);

/** The effective upper limit in Hz of a limit code with the measured limit. Message thread. */
double specEffectiveHz (int code, double measuredHz);

/** A similarity 0..1 as a whole percentage (halves to even), clamped to 0..100. Message thread. */
juce::String similarityPercent (double s);
} // namespace ksm
