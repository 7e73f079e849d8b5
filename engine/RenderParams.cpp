#include "engine/RenderParams.h"

namespace ksm
{
void resetRenderParams (RenderParams& p) { p = RenderParams {}; }

RenderPolarities applyRenderPolarity (int basePolarity, int handPolarity, int lrPolarity, int shiftType, int option) noexcept
{
    const int f = handPolarity != 0 ? (handPolarity < 0 ? -1 : 1) : (basePolarity < 0 ? -1 : 1);
    const int g = lrPolarity < 0 ? -1 : 1;

    RenderPolarities r { f, f, f, false };
    if (shiftType == 1)
        r.right = g * f;
    else if (shiftType == 2)
    {
        r.secondLeft = g * f;
        r.leftShifted = true;
    }

    if (option == 2)
        r.right = -r.right;
    else if (option == 1)
    {
        if (r.leftShifted)
            r.secondLeft = -r.secondLeft;
        else
            r.left = -r.left;
    }
    return r;
}

float trimLimitFor (double sampleRate) noexcept
{
    return sampleRate > 1000.0 ? (float) (0.02 * sampleRate) : 960.0f;
}
} // namespace ksm
