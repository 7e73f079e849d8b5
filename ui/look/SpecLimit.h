#pragma once

// Spectral limit codes: the int that stores the upper edge of a spectral
// correction (one per track, one per left/right relation).
//   0 and below      off
//   1..100           coarse scale, 200 * 100^((c - 1) / 99) Hz (read, never written)
//   101              auto: the measured limit of the track
//   102..999         read as 100 (20 kHz)
//   1000..10999      fine scale, 200 * 100^((c - 1000) / 9999) Hz
//   above 10999      read as 10999
// The limit slider writes only 0, 101 and 1000..10999.

namespace ksm
{
/** The auto code. */
constexpr int kAutoLimitCode = 101;

/** The slider's auto point for a measured limit: never below 1500 Hz (also
    when there is none, 0), never above 20 kHz. Any thread. */
double limitAutoPoint (double autoHz);

/** The fine code nearest to a frequency in 200..20000 Hz. Any thread. */
int fineLimitCode (double hz);

/** The frequency a code stands for on screen: 0 when off, the auto point on
    the fine grid for 101. Any thread. */
double limitCodeHz (int code, double autoHz);

/** A frequency's position on the slider (0..1) for the split frequency
    `split` (0 = no auto zone). Any thread. */
float limitPosition (double hz, double split);

/** The slider's scale: one logarithmic line from 0.08 to 1, or, with a split
    frequency, two lines around the auto zone 0.72..0.76. */
struct SpecScale
{
    /** Split frequency (the auto point), 0 without an auto zone. */
    double split = 0.0;

    /** The code of position t, with the auto point `autoHz` and a tolerance in
        position units that snaps to auto and to the right end. Any thread. */
    int valueAt (double t, double autoHz, double tolerance) const;
};
} // namespace ksm
