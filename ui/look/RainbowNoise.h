#pragma once

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>

// The value noise of the procedural pictures (the spectrum button's aurora and
// bow, the jog slider's stone): one integer cell hash with smoothstep
// interpolation.
namespace ksm::rainbow
{
/** t limited to 0..1. Any thread. */
inline float clamp01 (float t) { return std::clamp (t, 0.0f, 1.0f); }

/** t² (3 - 2t) of t clamped to 0..1. Any thread. */
inline float smoothstep (float t)
{
    t = clamp01 (t);
    return t * t * (3.0f - 2.0f * t);
}

/** t³ (t (6t - 15) + 10) of t clamped to 0..1. Any thread. */
inline float smootherstep (float t)
{
    t = clamp01 (t);
    return t * t * t * (t * (t * 6.0f - 15.0f) + 10.0f);
}

/** The cell hash in 0..1; `add` is added to the cell's key before the mix. Any thread. */
inline float hash01 (std::int32_t i, std::int32_t j, std::uint32_t add = 0)
{
    std::uint32_t k = add + (std::uint32_t) i * 374761393u + (std::uint32_t) j * 668265263u;
    k ^= k >> 13;
    k *= 1274126177u;
    return (float) ((k & 0xffffffu) ^ (k >> 16)) / 16777215.0f;
}

/** One octave: the four cell values around (u, v), smoothstep weights. Any thread. */
inline float valueNoise (float u, float v)
{
    const float fu = std::floor (u), fv = std::floor (v);
    const auto i = (std::int32_t) fu, j = (std::int32_t) fv;
    const float a = smoothstep (u - fu), b = smoothstep (v - fv);
    const float top = hash01 (i, j) + (hash01 (i + 1, j) - hash01 (i, j)) * a;
    const float bottom = hash01 (i, j + 1) + (hash01 (i + 1, j + 1) - hash01 (i, j + 1)) * a;
    return top + (bottom - top) * b;
}

/** Four octaves of value noise at (x, 1.6 y), in 0..1. Any thread. */
inline float clouds (float x, float y)
{
    const float yy = 1.6f * y;
    float sum = 0.5f * valueNoise (x, yy);
    sum += 0.25f * valueNoise (2.03f * x + 17.3f, 2.03f * yy - 5.1f);
    sum += 0.125f * valueNoise (4.1208997f * x + 34.6f, 4.1208997f * yy - 10.2f);
    sum += 0.0625f * valueNoise (8.365426f * x + 51.9f, 8.365426f * yy - 15.3f);
    return sum / 0.9375f;
}

/** The aurora's colour ramp at position p (red, green, blue, 0..1). Any thread. */
std::array<float, 3> auroraColour (float p);
} // namespace ksm::rainbow
