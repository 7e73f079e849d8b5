#pragma once

#include <array>
#include <utility>
#include <vector>

namespace ksm
{
/** A periodic sway of a delay over time. */
struct SwayFit
{
    /** A sway was found. */
    bool found = false;
    /** Amplitude, samples. */
    double amplitude = 0.0;
    /** Period, seconds. */
    double period = 0.0;
    /** Share of the detrended variance it explains. */
    double r2 = 0.0;
    /** Sine coefficient, samples. */
    double sinCoef = 0.0;
    /** Cosine coefficient, samples. */
    double cosCoef = 0.0;
};

/** The periods tried, seconds, in the order tried. */
inline constexpr std::array<double, 9> kSwayPeriods { 2.0, 2.5, 3.0, 4.0, 5.0, 6.0, 8.0, 10.0, 12.0 };

/** Looks for a performer swaying in front of the microphones: fits a sine of
    each period that fits at least 1.25 times into the span to the window
    delays (position, delay in samples) after a 16 s running median is taken
    off, and keeps the best one of at least 1 sample that explains at least 35 %
    of what is left. Needs 8 windows. Any thread. */
SwayFit soloistSwayFit (std::vector<std::pair<double, double>> windows, double sampleRate);
} // namespace ksm
