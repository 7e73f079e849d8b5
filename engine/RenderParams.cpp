/*
 * Replaces the render record of a region without dropping a last handle on the calling thread, and
 * works out the polarity signs and the trim limit that go into such a record. The engine's render
 * query builds a record with the last two and hands it over with replaceRenderParams.
 */
#include "engine/RenderParams.h"

namespace ksm
{
void resetRenderParams (RenderParams& p) { p = RenderParams {}; }

bool replaceRenderParams (RenderParams& out, RenderParams&& next, RetireQueue& retired) noexcept
{
    // A handle needs retiring only if it is set and the new record holds a different one.
    const auto leaves = [] (const auto& old, const auto& now) { return old != nullptr && old != now; };
    const bool curve = leaves (out.delayCurve, next.delayCurve), lrCurve = leaves (out.lrDelayCurve, next.lrDelayCurve),
               cross = leaves (out.crossFir, next.crossFir), lr = leaves (out.lrFir, next.lrFir);

    // The handles are moved out inside the callback, so a refused entry leaves `out` as it was.
    if ((curve || lrCurve || cross || lr) && ! retired.retire ([&] (RetireQueue::Entry& e)
                                                            {
                                                                if (curve)
                                                                    e.take (out.delayCurve);
                                                                if (lrCurve)
                                                                    e.take (out.lrDelayCurve);
                                                                if (cross)
                                                                    e.take (out.crossFir);
                                                                if (lr)
                                                                    e.take (out.lrFir);
                                                            }))
        return false;

    // What stays is shared with `next`, so no reference given up here is a last one.
    out = std::move (next);
    return true;
}

RenderPolarities applyRenderPolarity (int basePolarity, int handPolarity, int lrPolarity, int shiftType, int option) noexcept
{
    // A hand polarity replaces the base one, it is not multiplied with it. A base of 0 counts as
    // +1.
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
        // The flip goes to the field that carries the left channel: with f = -1, g = -1 and shift
        // type 2, `secondLeft` is +1 and becomes -1.
        if (r.leftShifted)
            r.secondLeft = -r.secondLeft;
        else
            r.left = -r.left;
    }
    return r;
}

float trimLimitFor (double sampleRate) noexcept
{
    // 48000 Hz gives 960 samples, 44100 Hz gives 882.
    return sampleRate > 1000.0 ? (float) (0.02 * sampleRate) : 960.0f;
}
} // namespace ksm
