#pragma once

#include "grouping/DelayCurve.h"

#include <string>
#include <vector>

namespace ksm
{
/** One piece of a track while the curves of neighbouring pieces are made to meet. */
struct DynSeg
{
    /** The piece's first sample position, on the axis of the curve knots. */
    double start = 0.0;
    /** Its start plus its length, samples. */
    double end = 0.0;
    /** The polarity the curve goes with; only neighbours of equal polarity meet. */
    int polarity = 1;
    /** The piece keeps no shared delay and takes part in no seam. */
    bool displaced = false;
    /** This piece and the next in the list come from the same audio source. */
    bool sameSourceNext = false;
    /** The piece's curve; it may have no knots. */
    DelayCurve curve;
};

/** Makes the curves of neighbouring pieces (in position order) meet: a curve
    that barely moves (0.45 samples) becomes flat over its piece; two flat pieces
    of one source are pooled by length, a larger jump between pieces of one
    source is cut to what the curves move themselves, and other neighbours glide
    towards each other over 80 ms (220 ms between flat ones, at most 15 samples
    apart). Neighbours more than 0.5 s apart or overlapping by more than 0.05 s
    are left alone. Lines for the log go to `lines` unless it is null. Nothing
    happens when the sample rate is not positive. Any thread. */
void stitchAdjacentDelays (std::vector<DynSeg>& segments, double sampleRate, std::vector<std::string>* lines);

/** Lets the curve glide smoothly (nine knots, smoothstep) to `target` at `edge`
    over `glide` samples: at its end (`atEnd`) or at its start. The knots beyond
    the edge and inside the glide are replaced. Nothing happens without knots or
    without a positive glide. Any thread. */
void arriveDelay (DelayCurve& curve, bool atEnd, double edge, double target, double glide);
} // namespace ksm
