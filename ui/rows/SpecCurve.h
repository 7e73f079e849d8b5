#pragma once

#include <juce_graphics/juce_graphics.h>

#include <functional>
#include <vector>

// The phase curve of the spectrum graph row: the realised filter phase, or the
// 48-band phase graph faded at the band edges. Message thread.

namespace ksm
{
/** Where and how the curve is drawn. */
struct SpecCurveStyle
{
    /** x of 15 Hz and the axis width up to 16 kHz. */
    float x0 = 0.0f, axisWidth = 0.0f;
    /** y and height of the graph. */
    float graphTop = 8.0f, graphHeight = 0.0f;
    /** The displayed phase range, degrees. */
    float topDeg = 180.0f, bottomDeg = -180.0f;
    /** How active the band is, 0..1. */
    float active = 1.0f;
    /** 0..1 while the band's activity animates, else 0: the curve wobbles by up to 6°. */
    double pulse = 0.0;
    /** The clock, seconds. */
    double now = 0.0;
};

/** The full turns (±360°, ±720°) that get a dashed line: those more than 1°
    inside the displayed range. Message thread. */
std::vector<double> fullTurnsShown (double topDeg, double bottomDeg);

/** The wobble of the curve at position u (point index and fraction) while
    the band's activity animates: at most 6° at the peak of the pulse. Message thread. */
double curveWobble (double u, double now, double pulse);

/** The status line in the middle of the graph and its opacity. */
struct SpecStatusLine
{
    juce::String text;
    float alpha = 0.0f;
    /** Two lines fit: the reason why no filter is used. */
    bool twoLines = false;
};

/** The status line for an object whose correction is (`inForce`) or is not
    in force: "спектр выключен" fading in as the band dims when the lamp is
    off, else the reason why there is no filter. Message thread. */
SpecStatusLine specStatusLine (bool inForce, bool spectralOff, int limitCode, float active, int state,
                               double coherence, bool isReference);

/** A phase folded into -165..165 with soft turns: reflected at ±180, and within
    30° of a turn bent onto a parabola that never passes 165. Message thread. */
double foldPhase (double deg);

/** The Catmull-Rom value between p1 and p2 at s in 0..1. Message thread. */
double catmullRom (double p0, double p1, double p2, double p3, double s);

/** The realised filter phase (points spread evenly over the log axis), times
    the activity and folded, over a soft fill to the zero line, with glows. Message thread. */
void drawFilterCurve (juce::Graphics&, const SpecCurveStyle&, const std::vector<double>& values);

/** The 48-band phase graph, times the activity, faded where the filter fades
    (two thirds of `upperHz` up, below 1.5 x `lowerHz`), turned by `rotationAt`
    (degrees at a frequency), drawn in segments whose glow grows with the
    size of the correction; jumps of more than 180° leave at one edge and
    re-enter at the other. Message thread. */
void drawBandCurve (juce::Graphics&, const SpecCurveStyle&, const std::vector<double>& values, double lowerHz,
                    double upperHz, const std::function<double (double)>& rotationAt);
} // namespace ksm
