/*
 * Draws a circular arrow scaled from the component's size and turns a mouse release within its
 * bounds into a callback. The hover state is not stored: each paint asks pointer::isOver, so an
 * installed pointer source affects it too.
 */
#include "ui/look/RecalcIcon.h"

#include "ui/look/Pointer.h"

namespace ksm
{
void RecalcIcon::mouseUp (const juce::MouseEvent& e)
{
    if (disabled || ! onClick)
        return;
    const auto p = e.position;
    if (p.x < 0.0f || p.y < 0.0f || p.x >= (float) getWidth() || p.y >= (float) getHeight())
        return;
    onClick (e.mods.isRightButtonDown() || e.mods.isCtrlDown());
}

void RecalcIcon::paint (juce::Graphics& g)
{
    const float dx = (float) juce::jmax (getWidth() - 2, 0), dy = (float) juce::jmax (getHeight() - 2, 0);
    float alpha = disabled ? 0.3f : 0.72f;
    if (! disabled && pointer::isOver (*this))
    {
        g.setColour (juce::Colour (0x29ffffffu));
        g.fillEllipse (1.0f, 1.0f, dx, dy);
        alpha = 1.0f;
    }

    const juce::Point<float> c (1.0f + dx / 2.0f, 1.0f + dy / 2.0f);
    const float r = 0.31f * dx;
    const juce::PathStrokeType stroke (1.1f, juce::PathStrokeType::curved, juce::PathStrokeType::rounded);
    g.setColour (juce::Colour (0xfff4eef3u).withAlpha (alpha));

    juce::Path arc;
    // Angles run clockwise from twelve o'clock, here from about 202 to 500 degrees, which leaves a
    // gap at the bottom.
    arc.addCentredArc (c.x, c.y, r, r, 0.0f, 3.5185838f, 8.733627f, true);
    g.strokePath (arc, stroke);

    // The arrow head at the arc's end, along its tangent.
    const juce::Point<float> n (0.6374242f, 0.7705131f), t (0.7705131f, -0.6374242f);
    // n points from the centre to the arc's end and t back along the arc, so the tip lands
    // slightly past the end and the barbs behind it.
    const auto end = c + n * r;
    const float s = 0.62f * r, k = 0.3f * s;
    const auto tip = end - t * k;
    const auto m = tip + t * s;
    juce::Path head;
    head.startNewSubPath (m - n * (0.62f * s));
    head.lineTo (tip);
    head.lineTo (m + n * (0.62f * s));
    g.strokePath (head, stroke);
}
} // namespace ksm
