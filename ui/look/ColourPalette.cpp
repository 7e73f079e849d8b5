/*
 * Runs a small colour picker whose state is hue, saturation and brightness plus two clocks, one
 * for the fade and one for the fold. Mouse events find their zone through zoneAt, change the
 * colour and report it through callbacks; paint draws from the same zone list, so layout must
 * follow each change of expandAmount. One timer drives both animations and stops once both have
 * settled, which is why close and a click on the colour row start it again. onClosed comes from
 * that timer, not from close itself.
 */
#include "ui/look/ColourPalette.h"

#include "platform/sys/Seams.h"
#include "base/Language.h"

#include <cmath>

namespace ksm
{
namespace
{
    double nowSec() { return kplat::sys::nowMsHiRes() * 0.001; }

    /** A fraction within rounding of its end counts as ended: seconds taken
        from a millisecond clock rarely divide out to exactly 1. */
    double settled (double u) { return u > 1.0 - 1e-9 ? 1.0 : u; }

    juce::Colour hsb (float h, float s, float b) { return juce::Colour::fromHSV (h, s, b, 1.0f); }

    bool plainKey (const juce::KeyPress& key)
    {
        const auto m = key.getModifiers();
        return ! m.isShiftDown() && ! m.isCtrlDown() && ! m.isAltDown() && ! m.isCommandDown();
    }
} // namespace

ColourPalette::ColourPalette()
{
    setOpaque (false);
    // Needed for grabKeyboardFocus in open to bring Escape to keyPressed.
    setWantsKeyboardFocus (true);
}

ColourPalette::~ColourPalette() { stopTimer(); }

void ColourPalette::layout()
{
    items.clear();
    items.push_back ({ 6, 12, 235, 28, colourRow });
    // The field and strip exist only when almost fully unfolded, so they are neither drawn nor hit
    // while the panel is still growing or shrinking.
    if (expandAmount > 0.98f)
    {
        items.push_back ({ 12, 42, 223, 92, field });
        items.push_back ({ 12, 142, 223, 12, hueStrip });
    }
    // The separator and the height move together, keeping 12 px below the line. Half unfolded, the
    // line is at 42 + 61 = 103 and the height is 115.
    separatorY = 42 + (int) std::lround (expandAmount * 122.0f);
    setSize (247, 54 + (int) std::lround (expandAmount * 122.0f));
}

int ColourPalette::zoneAt (juce::Point<int> p) const
{
    // Goes from the last zone to the first, so that a zone drawn later wins. Right and bottom
    // edges are exclusive, and gaps between zones, such as y 134 to 141, give -1.
    for (int i = (int) items.size(); --i >= 0;)
    {
        const auto& it = items[(size_t) i];
        if (p.x >= it.x && p.y >= it.y && p.x < it.x + juce::jmax (it.w, 0) && p.y < it.y + juce::jmax (it.h, 0))
            return i;
    }
    return -1;
}

void ColourPalette::trackField (const Item& it, juce::Point<int> p)
{
    const float s = juce::jlimit (0.0f, 1.0f, (float) (p.x - it.x) / (float) it.w);
    // Brightness runs from 1 at the top to 0.25 at the bottom. A point at (123, 88) in the field
    // at (12, 42) gives s of about 0.498 and v = 0.5 * 0.75 + 0.25 = 0.625.
    const float v = juce::jlimit (0.0f, 1.0f, 1.0f - (float) (p.y - it.y) / (float) it.h) * 0.75f + 0.25f;
    const auto c = hsb (hue, s, v);
    // Taken back from the reported colour's own bytes, so the marker sits on it.
    const int hi = juce::jmax (c.getRed(), c.getGreen(), c.getBlue());
    const int lo = juce::jmin (c.getRed(), c.getGreen(), c.getBlue());
    // Only saturation and brightness are read back. Hue stays as the strip set it, since a grey
    // could not give it back and a changed hue would force paintField to rebuild its picture.
    brightness = (float) hi / 255.0f;
    saturation = hi > 0 ? (float) (hi - lo) / (float) hi : 0.0f;
    previewing = true;
    if (onPreview)
        onPreview (c);
    repaint();
}

void ColourPalette::track (juce::Point<int> p)
{
    // The zone is looked up afresh at each drag position: a drag into the other control starts
    // changing that one, and outside both nothing changes.
    const int i = zoneAt (p);
    if (i < 0)
        return;
    const auto& it = items[(size_t) i];
    if (it.kind == hueStrip)
    {
        // Stays below 1 because a hue of 1 is the same red as 0.
        hue = juce::jlimit (0.0f, 0.999f, (float) (p.x - it.x) / (float) it.w);
        previewing = true;
        if (onPreview)
            onPreview (hsb (hue, saturation, brightness));
        repaint();
    }
    else if (it.kind == field)
        trackField (it, p);
}

void ColourPalette::open (juce::uint32 colour, bool linkedToGroup, float slide)
{
    currentColour = colour;
    const juce::Colour from (colour != 0 ? colour : 0xff5a6fd0u);
    from.getHSB (hue, saturation, brightness);
    // The floors keep a grey or black track colour from opening on a field choice without visible
    // hue. The brightness floor is also the field's lowest value, so the marker starts inside it.
    saturation = juce::jmax (saturation, 0.25f);
    brightness = juce::jmax (brightness, 0.25f);
    linked = linkedToGroup;
    expanded = true;
    expandAmount = 1.0f;
    // Zero marks that no fold is running, so timerCallback takes the unfolded state at once
    // instead of animating it.
    expandStart = 0.0;
    layout();
    slideX = slide;
    fadeStart = nowSec();
    setAlpha (0.0f);
    startTimerHz (60);
    // Applies the slide offset now rather than at the first tick; slideX and fadeStart must be set
    // before it.
    timerCallback();
    // JUCE expects a component to be on screen when it asks for focus, so a panel opened before it
    // is shown does not take it here.
    if (isShowing())
        grabKeyboardFocus();
}

void ColourPalette::close()
{
    // A second call must not restart the fade-out, or repeated Escapes would put off onClosed.
    if (closing)
        return;
    closing = true;
    fadeStart = nowSec();
    startTimerHz (60);
}

//==============================================================================
void ColourPalette::mouseMove (const juce::MouseEvent& e)
{
    const auto p = e.getPosition();
    const int i = zoneAt (p);
    if (i != hovered)
    {
        hovered = i;
        repaint();
    }
    // Hovering is enough to preview in the field, while the hue strip waits for a press. Moving on
    // to another zone leaves the preview standing until mouseExit.
    if (i >= 0 && items[(size_t) i].kind == field)
        trackField (items[(size_t) i], p);
}

void ColourPalette::mouseExit (const juce::MouseEvent&)
{
    hovered = -1;
    // The transparent colour that ends a preview is sent only if one was reported. The chosen hue,
    // saturation and brightness stay, so the marker keeps its place.
    if (previewing && onPreview)
        onPreview (juce::Colour ((juce::uint32) 0));
    previewing = false;
    repaint();
}

void ColourPalette::mouseDown (const juce::MouseEvent& e) { track (e.getPosition()); }

void ColourPalette::mouseDrag (const juce::MouseEvent& e) { track (e.getPosition()); }

// Acts on the zone under the release, wherever the press began. Releasing on the hue strip applies
// nothing: the new hue is only previewed until a release in the field.
void ColourPalette::mouseUp (const juce::MouseEvent& e)
{
    const int i = zoneAt (e.getPosition());
    if (i < 0)
        return;
    const int kind = items[(size_t) i].kind;
    if (kind == colourRow)
    {
        expanded = ! expanded;
        expandStart = nowSec();
        startTimer (16);
        repaint();
    }
    else if (kind == field && onCustom)
        onCustom (hsb (hue, saturation, brightness));
}

bool ColourPalette::keyPressed (const juce::KeyPress& key)
{
    if (key.getKeyCode() != juce::KeyPress::escapeKey || ! plainKey (key))
        return false;
    close();
    return true;
}

void ColourPalette::timerCallback()
{
    const double now = nowSec();
    const double t = settled (juce::jlimit (0.0, 1.0, (now - fadeStart) / (closing ? 0.12 : 0.18)));
    // Eases out, fast at first: halfway through, e is 0.75 on opening and 0.25 on closing. With
    // slideX = -6 the panel then stands 1.5 px or 4.5 px left of its place.
    float e = (float) (1.0 - (1.0 - t) * (1.0 - t));
    if (closing)
        e = 1.0f - e;
    const int a8 = juce::jlimit (0, 255, (int) std::lround (e * 255.0f));
    // Compared in whole alpha steps, so a tick that would not change the visible opacity does not
    // set it again.
    if (a8 != (int) std::lround (getAlpha() * 255.0f))
        setAlpha ((float) a8 / 255.0f);
    setTransform (juce::AffineTransform::translation ((1.0f - e) * slideX, 0.0f));

    float a;
    if (expandStart == 0.0)
        a = expanded ? 1.0f : 0.0f;
    else
    {
        const float u = (float) settled (juce::jlimit (0.0, 1.0, (now - expandStart) / 0.22));
        // Smoothstep, slow at both ends: u = 0.25 gives 2.5 * 0.0625 = 0.156, for a height of 54 +
        // 19 = 73.
        a = (3.0f - 2.0f * u) * u * u;
        if (! expanded)
            a = 1.0f - a;
    }
    if (a != expandAmount)
    {
        expandAmount = a;
        layout();
        if (onResized)
            onResized();
        repaint();
    }

    // The exact comparison works because u = 1 gives exactly 1, or 0 when folding. Closing during
    // a fold therefore waits for the fold as well.
    if (t >= 1.0 && expandAmount == (expanded ? 1.0f : 0.0f))
    {
        stopTimer();
        // Must stay the last step: the owner may delete the panel in this call, so no member may
        // be touched after it.
        if (closing && onClosed)
            onClosed();
    }
}

//==============================================================================
void ColourPalette::paint (juce::Graphics& g)
{
    const float w = (float) getWidth(), h = (float) getHeight();
    const juce::Rectangle<float> r (0.5f, 0.5f, juce::jmax (w - 1.0f, 0.0f), juce::jmax (h - 1.0f, 0.0f));
    {
        juce::Graphics::ScopedSaveState keep (g);
        juce::Path clip;
        clip.addRoundedRectangle (r, 10.0f);
        g.reduceClipRegion (clip);
        if (backdrop.isValid() && ! backdropArea.isEmpty())
        {
            // The panel's place in the window including the slide, so that the
            // snapshot stays put while the panel moves over it.
            const auto tr = getTransform();
            // With the panel at (300, 200) and a slide of -6, px is 294, and a snapshot area
            // starting at (0, 0) is drawn from (-294, -200).
            const float px = (float) getX() + tr.getTranslationX(), py = (float) getY() + tr.getTranslationY();
            g.setImageResamplingQuality (juce::Graphics::highResamplingQuality);
            g.setOpacity (1.0f);
            g.drawImage (backdrop, backdropArea.toFloat().translated (-px, -py), juce::RectanglePlacement::stretchToFit);
        }
        g.setColour (juce::Colour (0x80161c28));
        g.fillRect (r);
    }

    g.setGradientFill (juce::ColourGradient (juce::Colour (0x14ffffff), 0.0f, 0.0f, juce::Colour (0x00ffffff), 0.0f, 60.0f, false));
    g.fillRoundedRectangle (1.5f, 1.5f, w - 3.0f, h - 3.0f, 9.0f);

    for (size_t i = 0; i < items.size(); ++i)
    {
        const auto& it = items[i];
        if (it.kind == colourRow)
            paintColourRow (g, it, (int) i == hovered);
        else if (it.kind == field)
            paintField (g, it);
        else
            paintHueStrip (g, it);
    }

    g.setColour (juce::Colour (0x1affffff));
    g.fillRect (juce::Rectangle<float> (12.0f, (float) separatorY, w - 24.0f, 1.0f));
}

void ColourPalette::paintColourRow (juce::Graphics& g, const Item& it, bool isHovered)
{
    if (isHovered)
    {
        g.setColour (juce::Colour (0x14ffffff));
        g.fillRoundedRectangle ((float) it.x, (float) it.y, (float) it.w, (float) it.h, 6.0f);
    }
    const float left = (float) it.x + 6.0f, contentW = juce::jmax ((float) it.w - 6.0f, 0.0f), right = left + contentW;
    const float iconW = juce::jmin (20.0f, contentW);
    const float top = (float) it.y + ((float) it.h - 20.0f) / 2.0f;
    const float cx = left + 10.0f, cy = top + 10.0f;
    constexpr float twoPi = juce::MathConstants<float>::twoPi;
    for (int i = 0; i < 48; ++i)
    {
        juce::Path seg;
        // Each segment is 1.08 steps wide, so neighbours overlap and no hairline shows between
        // them. The 0.6 leaves a hole of radius 6 around the colour dot of radius 4.5.
        seg.addPieSegment (cx - 10.0f, cy - 10.0f, 20.0f, 20.0f, (float) i * twoPi / 48.0f, ((float) i + 1.08f) * twoPi / 48.0f, 0.6f);
        g.setColour (hsb ((float) i / 48.0f, 0.62f, 0.92f));
        g.fillPath (seg);
    }
    // The dot follows the choice while previewing and otherwise shows the track's own colour, or a
    // dark neutral when there is none.
    g.setColour (previewing ? hsb (hue, saturation, brightness) : juce::Colour (currentColour != 0 ? currentColour : 0xff2a3040u));
    g.fillEllipse (left + 5.5f, top + 5.5f, 9.0f, 9.0f);

    const float labelX = juce::jmin (left + iconW + 10.0f, right);
    const juce::Rectangle<float> label (labelX, (float) it.y, right - labelX, (float) it.h);
    g.setFont (juce::Font (14.0f));
    g.setColour (juce::Colour (0xdbffffff));
    g.drawText (trUi (linked ? "Цвет группы" : "Цвет дорожки"), label, juce::Justification::centredLeft, true);
    // The chevron is the small up or down triangle of a 12-point face, right-aligned
    // 8 px short of the label's end. The embedded faces lack those two glyphs,
    // so it is drawn as the shape itself.
    const auto area = label.withTrimmedRight (juce::jmin (8.0f, label.getWidth()));
    const float x1 = area.getRight() - 0.5f, x0 = x1 - 6.0f, ty = area.getCentreY();
    juce::Path tri;
    if (expanded)
        tri.addTriangle (x0, ty + 2.0f, x1, ty + 2.0f, (x0 + x1) * 0.5f, ty - 2.5f);
    else
        tri.addTriangle (x0, ty - 2.0f, x1, ty - 2.0f, (x0 + x1) * 0.5f, ty + 2.5f);
    g.setColour (juce::Colour (0x85ffffff));
    g.fillPath (tri);
}

void ColourPalette::paintField (juce::Graphics& g, const Item& it)
{
    // The picture depends on hue alone, so it is rebuilt only when hue changes. The starting
    // fieldImageHue of -1 matches no real hue.
    if (! fieldImage.isValid() || fieldImageHue != hue)
    {
        fieldImage = juce::Image (juce::Image::ARGB, 96, 48, false);
        for (int y = 0; y < 48; ++y)
            for (int x = 0; x < 96; ++x)
                fieldImage.setPixelAt (x, y, hsb (hue, (float) x / 95.0f, (1.0f - (float) y / 47.0f) * 0.75f + 0.25f));
        fieldImageHue = hue;
    }
    const juce::Rectangle<float> r ((float) it.x, (float) it.y, (float) it.w, (float) it.h);
    {
        juce::Graphics::ScopedSaveState keep (g);
        juce::Path clip;
        clip.addRoundedRectangle (r, 6.0f);
        g.reduceClipRegion (clip);
        g.setImageResamplingQuality (juce::Graphics::highResamplingQuality);
        g.setOpacity (1.0f);
        g.drawImage (fieldImage, r, juce::RectanglePlacement::stretchToFit);
    }
    // The inverse of the mapping in trackField; change both together. Saturation 0.5 and
    // brightness 0.625 put the marker at (123.5, 88) in a field at (12, 42).
    const float mx = r.getX() + saturation * r.getWidth();
    const float my = r.getY() + (1.0f - (brightness - 0.25f) / 0.75f) * r.getHeight();
    g.setColour (juce::Colours::white);
    g.drawEllipse (mx - 5.0f, my - 5.0f, 10.0f, 10.0f, 1.4f);
    g.setColour (juce::Colour (0x73000000));
    g.drawEllipse (mx - 6.2f, my - 6.2f, 12.4f, 12.4f, 0.7f);
}

void ColourPalette::paintHueStrip (juce::Graphics& g, const Item& it)
{
    static constexpr juce::uint32 stops[13] = { 0xffeb5959, 0xffeba259, 0xffebeb59, 0xffa2eb59, 0xff59eb59,
                                                0xff59eba2, 0xff59ebeb, 0xff59a2eb, 0xff5959eb, 0xffa259eb,
                                                0xffeb59eb, 0xffeb59a2, 0xffeb595a };
    const juce::Rectangle<float> r ((float) it.x, (float) it.y, (float) it.w, (float) it.h);
    juce::ColourGradient grad (juce::Colour (stops[0]), r.getX(), 0.0f, juce::Colour (stops[12]), r.getRight(), 0.0f, false);
    // The two end stops are already set by the constructor, so only the inner ones are added, each
    // a twelfth of the width apart.
    for (int k = 1; k < 12; ++k)
        grad.addColour ((double) k / 12.0, juce::Colour (stops[k]));
    g.setGradientFill (grad);
    g.fillRoundedRectangle (r, 6.0f);
    g.setColour (juce::Colours::white);
    // The marker is centred on the hue and stands 2 px beyond the 12 px strip above and below. Hue
    // 0.5 puts its left edge at 120.5.
    g.drawRoundedRectangle (r.getX() + hue * r.getWidth() - 3.0f, r.getY() - 2.0f, 6.0f, 16.0f, 3.0f, 1.4f);
}
} // namespace ksm
