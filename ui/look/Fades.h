#pragma once

#include "ui/look/GlassBtn.h"

#include <juce_gui_basics/juce_gui_basics.h>

namespace ksm
{
/** A glass button that fades in and out over 0.18 s (smoothstep) and is
    hidden at the end of a fade to 0. The window adds it hidden at alpha 0.
    Message thread. */
class FadeBtn : public GlassBtn
{
public:
    /** The fade's own 60 Hz timer, apart from the glow's. */
    struct T : public juce::Timer
    {
        explicit T (FadeBtn& b) : button (&b) {}
        FadeBtn* button;
        /** One step of the fade; stops at its end. */
        void timerCallback() override;
    };

    FadeBtn();
    ~FadeBtn() override;

    T fader { *this };
    /** Current alpha, its target, the fade's start (seconds of the clock
        seam) and the alpha it started from. */
    float alpha = 0.0f, alphaTarget = 0.0f;
    double fadeStart = 0.0;
    float alphaFrom = 0.0f;

    /** Starts a fade toward `target` unless that is already the target; a
        target above 0 shows the button at once. */
    void fadeTo (float target);
};

/** The window's tooltip window: fades in over 0.16 s each time it shows,
    and is fully opaque while hidden. Message thread. */
class FadeTip : public juce::TooltipWindow
{
public:
    /** The fade-in's 60 Hz timer and its start, seconds of the clock seam. */
    struct Fader : public juce::Timer
    {
        explicit Fader (FadeTip& t) : owner (&t) {}
        FadeTip* owner;
        double start = 0.0;
        /** Alpha 1 - (1 - u)^2 at u of the 0.16 s; stops at the end. */
        void timerCallback() override;
    };

    FadeTip (juce::Component* parent, int delayMs);
    ~FadeTip() override;

    Fader fader { *this };

    void visibilityChanged() override;
};
} // namespace ksm
