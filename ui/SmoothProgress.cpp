/*
 * Turns uneven progress reports into a steadily gliding value for a display. smoothP() finds the
 * state kept for a key, creating it on first use, and passes it with the current time to
 * stepGlide(), which works on that state alone. The states share one map without a lock and stay
 * there until forgetSmoothP() erases them.
 */
#include "ui/SmoothProgress.h"

#include "platform/sys/Seams.h"

#include <algorithm>
#include <cmath>
#include <map>

namespace ksm
{
namespace
{
    std::map<const void*, rean::ProgressGlide>& glides()
    {
        static std::map<const void*, rean::ProgressGlide> map;
        return map;
    }

    double clampTo (double v, double lo, double hi) { return std::min (hi, std::max (lo, v)); }

    double smoothstep (double c) { return c * c * (3.0 - 2.0 * c); }
} // namespace

double rean::stepGlide (ProgressGlide& p, double now, double target)
{
    // The first call has a step of 0, and a long pause counts as 0.25 s at most, so the display
    // does not leap.
    const double dt = p.lastTime < 0.0 ? 0.0 : clampTo (now - p.lastTime, 0.0, 0.25);
    p.lastTime = now;
    if (target < 0.0)
        return 1.0;

    const double x = std::min (1.0, target);
    // A fall from 0.6 to 0.01 starts a new run; one from 0.6 to 0.5 holds the display and keeps
    // 0.6 as the mark to reach again.
    if (p.lastTarget > x + 0.05 && (x < 0.03 || p.lastTarget >= 0.999))
    {
        p.shown = 0.0;
        p.speed = 0.0;
        p.rate = 0.02;
        p.startTime = now;
    }
    else if (p.lastTarget > x)
    {
        // A small step back, or one in the middle of a run: the display holds.
        return p.shown;
    }

    p.lastTarget = x;
    if (p.startTime < 0.0)
        p.startTime = now;

    const double elapsed = now - p.startTime;
    const double measured = x > 0.0 && elapsed > 1.5 ? x / elapsed : 0.02;
    p.rate += (1.0 - std::exp (-dt / 3.0)) * (measured - p.rate);

    const bool finished = x >= 0.999;
    double wanted, tau;
    if (! finished)
    {
        // A display 0.1 or more behind the target runs at 1.4 times the rate, one 0.075 or more
        // ahead at 0.7.
        const double gain = clampTo (4.0 * (x - p.shown) + 1.0, 0.7, 1.4);
        wanted = clampTo (p.rate * gain, 0.002, 0.06);
        tau = 1.5;
    }
    else
    {
        wanted = std::max ({ 0.25, p.speed, (1.0 - p.shown) / 0.35 });
        tau = 0.12;
    }
    p.speed += (1.0 - std::exp (-dt / tau)) * (wanted - p.speed);

    double next;
    if (! finished)
    {
        // Full speed until near the target's lead, then a smooth brake; the
        // slow catch-up pulls a glide that runs too slowly.
        const double c = clampTo ((std::min (0.99, x + 0.15) - p.shown) / 0.12, 0.0, 1.0);
        const double step = p.shown + std::max (0.0, p.speed) * dt * smoothstep (c);
        const double catchUp = p.shown + (1.0 - std::exp (-dt / 25.0)) * (std::min (0.99, x + 0.3) - p.shown);
        next = std::max (step, catchUp);
    }
    else
        next = p.shown + std::max (0.0, p.speed) * dt;

    if (next > p.shown)
        p.shown = std::min (1.0, next);
    // Snaps the last sliver to exactly 1.
    if (finished && 1.0 - p.shown < 0.0004)
        p.shown = 1.0;
    return p.shown;
}

double smoothP (const void* key, double target)
{
    return rean::stepGlide (glides()[key], kplat::sys::nowMsHiRes() * 0.001, target);
}

void forgetSmoothP (const void* key) { glides().erase (key); }

int smoothPKeyCount() { return (int) glides().size(); }
} // namespace ksm
