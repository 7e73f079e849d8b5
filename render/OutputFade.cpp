/*
 * Scales a block by a gain ramp and keeps the gain reached, so that a fade-in spread over several
 * blocks continues without a step.
 */
#include "render/OutputFade.h"

#include <algorithm>

namespace ksm
{
void OutputFade::process (float* const* channels, int count, int n, bool fadeOut, int outLength, int inLength) noexcept
{
    if (fadeOut)
    {
        for (int c = 0; c < count; ++c)
        {
            float* x = channels[c];
            if (x == nullptr)
                continue;
            // With outLength 4 and gain 1 the factors are 0.75, 0.5, 0.25 and 0: the fade's last
            // sample is already silent.
            for (int j = 0; j < n; ++j)
                x[j] *= j < outLength ? (1.0f - (float) (j + 1) / (float) outLength) * gain : 0.0f;
        }
        gain = 0.0f;
        return;
    }

    if (gain >= 1.0f || n < 1)
        return;
    const float step = 1.0f / (float) std::max (inLength, 1);
    float reached = gain;
    for (int c = 0; c < count; ++c)
    {
        // Each channel ramps from the same stored gain, which is why gain is written only after
        // the loop.
        float g = gain;
        if (float* x = channels[c])
            for (int j = 0; j < n; ++j)
            {
                g = std::min (g + step, 1.0f);
                x[j] *= g;
            }
        else
            g = std::min (gain + step * (float) n, 1.0f);
        reached = g;
    }
    if (count < 1)
        reached = std::min (gain + step * (float) n, 1.0f);
    gain = reached;
}
} // namespace ksm
