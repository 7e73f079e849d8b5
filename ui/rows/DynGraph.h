#pragma once

#include "engine/TrackState.h"

#include <juce_graphics/juce_graphics.h>

namespace ksm
{
/** Paints a track's dynamics graph over the whole area: one curve per object
    with a time-varying delay (`lrMode`: the delay between the channels of its
    stereo files), the time view [t0, t1] (t1 <= t0 fits every object), the
    read-outs at the play position and under the pointer `hoverX` (negative:
    none) and the stretches that live listening did not hear darkened.
    Message thread. */
void paintDynRow (juce::Graphics& g, const TrackState& t, bool lrMode, int hoverX, int width, int height, double t0,
                  double t1);

/** The piecewise-linear curve through the knots (times ascending) at time t,
    held at its ends; 0 without knots. Any thread. */
float dynAt (const std::vector<float>& times, const std::vector<float>& values, double t);

/** The caption of a curve's verdict note: the translated phrase of its first
    known keyword, else the note itself. Message thread. */
juce::String dynNoteCaption (const juce::String& note);
} // namespace ksm
