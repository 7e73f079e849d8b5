#pragma once

#include "engine/RetireQueue.h"
#include "grouping/DelayCurve.h"

#include <memory>

namespace ksm
{
struct PhaseFir;

/** What the renderer applies to one playback region. Copies share the curve
    and filter handles. Seen from outside as AlignmentEngine::RenderParams. */
struct RenderParams
{
    DelayCurvePtr delayCurve;
    double curveOffset = 0.0;
    /** Shift of the object (and its left channel), stored as minus the total shift. */
    double delay = 0.0;
    int polarity = 1;
    /** Shift of the right channel. */
    double delayR = 0.0;
    int polarityR = 1;
    /** Shift of the left channel when the right one is the reference; 1e9 = none. */
    double delayL2 = 1e9;
    int polarityL2 = 1;
    DelayCurvePtr lrDelayCurve;
    int curveFlag = 0;
    /** 0 mono; 1 two microphones aligned to each other; 2 stereo pair untouched; 3 undetermined. */
    int lrMode = 0;
    /** Render an exact dry copy. */
    bool alignmentOff = false;
    /** Not processed; plays dry. */
    bool removed = false;
    std::shared_ptr<const PhaseFir> crossFir;
    std::shared_ptr<const PhaseFir> lrFir;
};

/** Gives the record its defaults and releases its handles on the calling
    thread; the audio thread uses replaceRenderParams instead. */
void resetRenderParams (RenderParams& p);

/** Moves `next` into `out`. The handles of `out` that `next` does not share go
    to `retired`, so that no last reference is given up on the calling thread.
    All or nothing: false, with both records untouched, when the queue is full
    (keep `out` and try again next block). Any thread, the audio thread
    included: never locks, allocates or frees. */
bool replaceRenderParams (RenderParams& out, RenderParams&& next, RetireQueue& retired) noexcept;

/** The three output polarities and whether the left channel is the shifted one. */
struct RenderPolarities
{
    int left = 1, right = 1, secondLeft = 1;
    bool leftShifted = false;
};

/** Combines the base, hand and between-channel polarities for a shift type
    (0 none, 1 right shifted, 2 left shifted) and the hand L/R option. */
RenderPolarities applyRenderPolarity (int basePolarity, int handPolarity, int lrPolarity, int shiftType, int option) noexcept;

/** The hand-trim limit at a sample rate: 2 % of the rate above 1000 Hz, else 960 samples. */
float trimLimitFor (double sampleRate) noexcept;
} // namespace ksm
