#pragma once

namespace ksm
{
namespace rean
{
    /** The glide state of one progress display. */
    struct ProgressGlide
    {
        /** The value returned, 0..1. */
        double shown = 0.0;
        /** Current glide speed, units per second. */
        double speed = 0.0;
        /** Estimate of the engine's progress per second. */
        double rate = 0.02;
        /** Time of the previous call, seconds; -1 none. */
        double lastTime = -1.0;
        /** Time the current run started, seconds; -1 none. */
        double startTime = -1.0;
        /** Last accepted target. */
        double lastTarget = 0.0;
    };

    /** One step of a glide at `now` seconds toward `target` (0..1, negative
        when no progress is known); the value to display. Any thread, on a
        state no other thread touches. */
    double stepGlide (ProgressGlide& glide, double now, double target);
} // namespace rean

/** The progress to display for `key` (the address of the value a display
    shows) on its way to `target`: it glides forward at the engine's measured
    pace, never goes backwards within a run, restarts when a new pass begins,
    and reaches 1 within about 0.6 s once the work is done. A negative target
    returns 1 and keeps the glide. Timed by the clock seam. Message thread. */
double smoothP (const void* key, double target);

/** Drops the glide of `key`. A display calls it when it goes away, so that a
    new display at the same address starts from 0 and the map does not grow
    with every rebuild. Message thread. */
void forgetSmoothP (const void* key);

/** Number of keys that hold a glide. Message thread. */
int smoothPKeyCount();
} // namespace ksm
