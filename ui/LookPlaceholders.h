#pragma once

// Stand-ins for the window's glass buttons, fades, click catcher, text links
// and colour popup until the look's own land: the members and calls the window
// uses, drawn plainly.

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>

namespace ksm
{
/** A text button whose glow eases toward a target at 60 Hz. Message thread. */
class GlassBtn : public juce::TextButton, public juce::Timer
{
public:
    /** Current glow level 0..1 and the level it eases toward. */
    float glow = 0.0f, glowTarget = 0.0f;

    /** One 60 Hz step toward glowTarget; stops on it. */
    void timerCallback() override;
};

/** A glass button that fades in and out. Message thread. */
class FadeBtn : public GlassBtn
{
public:
    /** Current alpha, its target, the fade's start (seconds) and its start alpha. */
    float alpha = 0.0f, alphaTarget = 0.0f;
    double fadeStart = 0.0;
    float alphaFrom = 0.0f;

    /** The glow step, and the fade toward alphaTarget over 0.18 s from
        fadeStart (seconds of the clock seam); hidden when it reaches 0. */
    void timerCallback() override;
};

/** The window's tooltips, shown after the given delay. Message thread. */
class FadeTip : public juce::TooltipWindow
{
public:
    FadeTip (juce::Component* parent, int delayMs) : juce::TooltipWindow (parent, delayMs) {}
};

/** An invisible layer that dismisses a popup on a press or a plain Escape. Message thread. */
class ClickCatcher : public juce::Component
{
public:
    std::function<void()> onDismiss;

    void mouseDown (const juce::MouseEvent&) override;
    bool keyPressed (const juce::KeyPress&) override;
};

/** A text link of the status strip. Message thread. */
class TextLinkButton : public juce::Button
{
public:
    TextLinkButton() : juce::Button ({}) {}
    void paintButton (juce::Graphics&, bool highlighted, bool down) override;
};

/** The colour popup: only its closing fade, which ends in onClosed. Message thread. */
class ColourPalette : public juce::Component, public juce::Timer
{
public:
    /** The fade-out is running; when it began, seconds. */
    bool closing = false;
    double fadeStart = 0.0;
    std::function<void()> onClosed;

    /** Calls onClosed once 0.12 s of the fade-out have passed. */
    void timerCallback() override;
};
} // namespace ksm
