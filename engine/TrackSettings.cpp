/*
 * Clamps a track's settings to their allowed ranges and turns limit codes into Hz on two
 * logarithmic scales from 200 Hz to 20 kHz, coarse for codes 1 to 100 and fine for 1000 to 10999.
 */
#include "engine/TrackSettings.h"

#include <cmath>

namespace ksm
{
int normaliseLimitCode (int code) noexcept
{
    if (code <= 0)
        return 0;
    if (code <= 101)
        return code;
    if (code < 1000)
        return 100;
    return juce::jmin (code, 10999);
}

double limitCodeHz (int code) noexcept
{
    if (code <= 0)
        return 0.0;
    // The cap at 100 makes code 101 (automatic) give 20 kHz too.
    if (code < 1000)
        return 200.0 * std::pow (100.0, (juce::jmin (code, 100) - 1) / 99.0);
    return 200.0 * std::pow (100.0, (code - 1000) / 9999.0);
}

void normaliseSettings (TrackSettings& s) noexcept
{
    s.spectralLimit = normaliseLimitCode (s.spectralLimit);
    s.lrSpectralLimit = normaliseLimitCode (s.lrSpectralLimit);
    // NaN edges fall to 0 rather than slipping through the clamp.
    auto edge = [] (float hz) { return hz > 0.0f ? juce::jmin (hz, 8000.0f) : 0.0f; };
    s.lowerEdge = edge (s.lowerEdge);
    s.lrLowerEdge = edge (s.lrLowerEdge);
    s.alignBand = juce::jlimit (0, 2, s.alignBand);
}
} // namespace ksm
