#include "ui/look/Fades.h"

#include "platform/sys/Seams.h"

namespace ksm
{
namespace
{
    double nowSec() { return kplat::sys::nowMsHiRes() * 0.001; }

    /** The share of a fade that has passed, 0..1; within rounding of the end
        it is the end, since seconds taken from milliseconds rarely divide out
        to exactly 1. */
    float share (double start, double seconds)
    {
        const double u = juce::jlimit (0.0, 1.0, (nowSec() - start) / seconds);
        return u > 1.0 - 1e-9 ? 1.0f : (float) u;
    }
} // namespace

FadeBtn::FadeBtn() = default;

FadeBtn::~FadeBtn() { fader.stopTimer(); }

void FadeBtn::fadeTo (float target)
{
    if (target == alphaTarget)
        return;
    alphaFrom = alpha;
    alphaTarget = target;
    fadeStart = nowSec();
    if (target > 0.0f)
        setVisible (true);
    fader.startTimerHz (60);
}

void FadeBtn::T::timerCallback()
{
    auto& b = *button;
    const float u = share (b.fadeStart, 0.18);
    b.alpha = b.alphaFrom + (b.alphaTarget - b.alphaFrom) * u * u * (3.0f - 2.0f * u);
    b.setAlpha (b.alpha); // repaints only when the 8-bit transparency changes
    if (u >= 1.0f)
    {
        stopTimer();
        if (b.alphaTarget <= 0.0f)
            b.setVisible (false);
    }
}

//==============================================================================
FadeTip::FadeTip (juce::Component* parent, int delayMs) : juce::TooltipWindow (parent, delayMs) {}

FadeTip::~FadeTip() { fader.stopTimer(); }

void FadeTip::visibilityChanged()
{
    juce::TooltipWindow::visibilityChanged();
    if (isVisible())
    {
        fader.start = nowSec();
        setAlpha (0.0f);
        fader.startTimerHz (60);
    }
    else
    {
        fader.stopTimer();
        setAlpha (1.0f);
    }
}

void FadeTip::Fader::timerCallback()
{
    const float u = share (start, 0.16);
    owner->setAlpha (1.0f - (1.0f - u) * (1.0f - u));
    if (u >= 1.0f)
        stopTimer();
}
} // namespace ksm
