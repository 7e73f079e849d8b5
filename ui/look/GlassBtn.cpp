/*
 * Paints a translucent glass button and eases the glow level that drives its lit look. Each paint
 * asks layoutFor for the geometry, pressed level and text opacity, then draws from the bottom up:
 * shadow, plate, sheen, pressed shading, coloured end tabs, lamp, text. setGlowTarget starts the
 * timer, and timerCallback moves glow and repaints until it lands on the target. The crossfade
 * rests on p, how far the plate is pushed in, and q, which is 1 - p: raised effects scale with q
 * and sunken ones with p.
 */
#include "ui/look/GlassBtn.h"

#include "ui/look/Lamp.h"

#include <cmath>

namespace ksm
{
namespace
{
    juce::Colour white (float a) { return juce::Colour::fromRGBA (255, 255, 255, (juce::uint8) juce::jlimit (0, 255, (int) std::lround (a * 255.0f))); }
    juce::Colour black (float a) { return juce::Colour::fromRGBA (0, 0, 0, (juce::uint8) juce::jlimit (0, 255, (int) std::lround (a * 255.0f))); }

    void fillV (juce::Graphics& g, juce::Colour c0, float y0, juce::Colour c1, float y1, juce::Rectangle<float> r, float radius)
    {
        g.setGradientFill (juce::ColourGradient (c0, 0.0f, y0, c1, 0.0f, y1, false));
        g.fillRoundedRectangle (r, radius);
    }

    // x1 may lie left of x0; the right-hand tab uses that to mirror the left one.
    void fillH (juce::Graphics& g, juce::Colour c0, float x0, juce::Colour c1, float x1, juce::Rectangle<float> r)
    {
        g.setGradientFill (juce::ColourGradient (c0, x0, 0.0f, c1, x1, 0.0f, false));
        g.fillRect (r);
    }
} // namespace

GlassBtn::GlassBtn() = default;

GlassBtn::~GlassBtn() { stopTimer(); }

void GlassBtn::setGlowTarget (float target)
{
    glowTarget = target;
    if (std::abs (glow - glowTarget) > 0.001f)
        startTimerHz (60);
}

GlassBtn::Layout GlassBtn::layoutFor (bool highlighted, bool down, float scale) const
{
    Layout l;
    const auto& props = getProperties();
    l.pill = props.contains ("pill");
    l.nolamp = props.contains ("nolamp");
    l.theme = props.contains ("theme");
    l.themeOn = (bool) props.getWithDefault ("themeOn", false);
    l.bypass = props.contains ("bypasstab");
    // A colour stored as a negative 32-bit int widens to int64 with its sign, and the cast to
    // uint32 then gives back the same ARGB bits.
    l.tabColour = juce::Colour (props.contains ("tabcol") ? (juce::uint32) (juce::int64) props["tabcol"] : 0xff7a96d6u);
    if (! isEnabled())
        highlighted = down = false;

    const float h = highlighted ? 1.0f : 0.0f;
    // The plate is painted at (1, 1), so this leaves one unit free on the left, right and top, and
    // three below for the shadow.
    l.W = (float) juce::jmax (getWidth() - 2, 0);
    l.H = (float) juce::jmax (getHeight() - 4, 0);
    l.G = l.pill ? glow : (l.theme && l.themeOn ? 1.0f : 0.0f);
    // A press covers 45% of the way still left to fully pressed: G = 0 gives 0.45, G = 0.5 gives
    // 0.725, and G = 1 stays at 1.
    l.p = juce::jlimit (0.0f, 1.0f, l.G + (1.0f - l.G) * (down ? 0.45f : 0.0f));
    l.q = 1.0f - l.p;

    auto& self = const_cast<GlassBtn&> (*this);
    const auto font = getLookAndFeel().getTextButtonFont (self, getHeight());
    if (l.pill && ! l.nolamp)
    {
        const float wt = font.getStringWidthFloat (getButtonText());
        // Lamp, an 8-unit gap and text are centred as one group. With W = 98, text 40 wide and L =
        // 18 the group is 66 wide, so the lamp starts at 17 and the text at 43. At H of 8 or less
        // the lamp area stays empty and paintButton skips the lamp.
        const float L = juce::jmin (l.H - 8.0f, 18.0f);
        const float lx = l.W / 2.0f + 1.0f - (L + 8.0f + wt) / 2.0f;
        const float ly = l.H / 2.0f + 1.0f - L / 2.0f + l.p;
        if (L > 0.0f)
        {
            l.lampArea = { lx, ly, L, L };
            l.lampPixels = juce::jmax ((int) std::lround (juce::jlimit (1.0f, 4.0f, scale) * L), 1);
        }
        l.lampOn = glow < 0.5f;
        l.lampHover = juce::jmax (l.lampOn ? 0.55f : 0.0f, h);
        l.textArea = { lx + L + 8.0f, 1.0f + l.p, wt + 2.0f, l.H };
    }
    else
        l.textArea = getLocalBounds().toFloat().translated (0.0f, l.p);
    // The width on the right is read before the assignment, so taking 12 off the full width leaves
    // 6 units clear at both ends for the tabs.
    if (l.bypass)
        l.textArea = l.textArea.withTrimmedLeft (6.0f).withWidth (juce::jmax (l.textArea.getWidth() - 12.0f, 0.0f));

    const float base = l.theme ? (l.themeOn ? 0.95f : 0.62f) : 0.86f - 0.16f * l.p;
    l.textAlpha = juce::jmin (1.0f, base + 0.12f * h);
    return l;
}

void GlassBtn::paintButton (juce::Graphics& g, bool highlighted, bool down)
{
    const bool disabled = ! isEnabled();
    if (disabled)
    {
        // Fades the finished button as a whole, so overlapping parts do not show through each
        // other. endTransparencyLayer must follow, so no return may come in between.
        g.beginTransparencyLayer (0.5f);
        highlighted = down = false;
    }

    const float scale = juce::jlimit (1.0f, 4.0f, g.getInternalContext().getPhysicalPixelScaleFactor());
    const auto l = layoutFor (highlighted, down, scale);
    const float h = highlighted ? 1.0f : 0.0f;
    const float W = l.W, H = l.H, p = l.p, q = l.q;
    const juce::Rectangle<float> plate (1.0f, 1.0f, W, H);

    // Drop shadow.
    if (q > 0.01f)
    {
        const float a = 0.045f * q;
        g.setColour (black (a));
        g.fillRoundedRectangle (-0.2f, 2.6f, W + 2.4f, H + 2.4f, 9.2f);
        g.setColour (black (2.0f * a));
        g.fillRoundedRectangle (0.2f, 2.4f, W + 1.6f, H + 1.6f, 8.8f);
        g.setColour (black (3.0f * a));
        g.fillRoundedRectangle (0.6f, 2.2f, W + 0.8f, H + 0.8f, 8.4f);
    }

    // Plate.
    const float F = l.theme ? 0.6f : l.bypass ? 0.62f : 1.0f;
    const auto top = white ((0.17f + 0.05f * h) * q * F).overlaidWith (black (0.22f * p));
    const auto bottom = white ((0.05f + 0.02f * h) * q * F).overlaidWith (black (0.08f * p));
    fillV (g, top, 1.0f, bottom, H + 1.0f, plate, 8.0f);

    // Sheen.
    if (q > 0.01f)
    {
        const float S = l.theme ? 0.6f : 1.0f;
        const float sh = juce::jmax (0.48f * H, 0.0f);
        fillV (g, white ((0.16f + 0.06f * h) * q * S), 2.5f, white (0.0f), 2.5f + sh,
               { 3.0f, 2.5f, juce::jmax (W - 4.0f, 0.0f), sh }, 6.0f);
    }

    // Pressed in.
    if (p > 0.01f)
    {
        fillV (g, black (0.34f * p), 1.0f, black (0.0f), 1.0f + 0.5f * H, plate, 8.0f);
        fillV (g, white (0.0f), H - 5.0f, white (0.1f * p), H + 1.0f, plate, 8.0f);
    }

    if (l.bypass)
    {
        if (glow > 0.01f)
        {
            fillV (g, black (0.34f * glow), 1.0f, black (0.08f * glow), H + 1.0f, plate, 8.0f);
            g.setColour (black (0.22f * glow));
            g.drawRoundedRectangle (1.5f, 1.5f, juce::jmax (W - 1.0f, 0.0f), juce::jmax (H - 1.0f, 0.0f), 8.0f, 1.0f);
            g.setColour (white (0.1f * glow));
            g.drawLine (9.0f, H, W - 7.0f, H);
        }

        const auto c = l.tabColour;
        // The tabs work against the glow: at glow 0, o is 1 and k is 0.45, giving the vivid
        // colour; at glow 1 both are 0 and the muted offC remains.
        const float o = 1.0f - glow, k = 0.45f * o;
        const auto offC = c.withMultipliedSaturation (0.45f).withMultipliedBrightness (0.42f);
        const auto onC = c.withMultipliedSaturation (0.75f).darker (0.18f).interpolatedWith (c.brighter (0.3f + 0.45f * k), 0.18f + 0.82f * k);
        const auto T = offC.interpolatedWith (onC, o);
        const float tabAlpha = 0.62f + 0.33f * k;

        // The clip trims the square tab strips to the plate's rounded corners; the saved state
        // comes back at the end of this block, before the lamp and text are drawn.
        juce::Graphics::ScopedSaveState keep (g);
        juce::Path clip;
        clip.addRoundedRectangle (plate, 8.0f);
        g.reduceClipRegion (clip);

        if (k > 0.02f || highlighted)
        {
            const float b = 18.0f + 10.0f * k;
            const auto band = c.withAlpha (juce::jmax (0.2f + 0.6f * k, 0.3f * h * o));
            fillH (g, band, 1.0f, band.withAlpha (0.0f), 1.0f + b, { 1.0f, 1.0f, b, H });
            fillH (g, band, W + 1.0f, band.withAlpha (0.0f), W + 1.0f - b, { W + 1.0f - b, 1.0f, b, H });
        }

        const float t = 6.0f + 2.0f * h + 4.0f * k;
        const auto bright = T.brighter (0.3f + 0.2f * h).withAlpha (tabAlpha);
        const auto dark = T.darker (0.1f).withAlpha (tabAlpha);
        fillH (g, bright, 1.0f, dark, 1.0f + t, { 1.0f, 1.0f + p, t, H });
        fillH (g, bright, W + 1.0f, dark, W + 1.0f - t, { W + 1.0f - t, 1.0f + p, t, H });
        const auto spark = white (o * 0.4f * (0.35f + 0.65f * juce::jmax (h, k)));
        for (const float x : { 1.8f, W - 1.2f })
        {
            g.setGradientFill (juce::ColourGradient (spark, 0.0f, 1.0f + p, spark.withAlpha (0.0f), 0.0f, 1.0f + p + 0.55f * H, false));
            g.fillRect (juce::Rectangle<float> (x, 2.0f + p, 1.4f, 0.55f * H));
        }
    }

    const auto font = getLookAndFeel().getTextButtonFont (*this, getHeight());
    if (! l.lampArea.isEmpty())
    {
        lamp::Look look;
        look.r = 63.0f / 255.0f, look.g = 229.0f / 255.0f, look.b = 127.0f / 255.0f;
        look.on = l.lampOn;
        look.hover = l.lampHover;
        look.windowY = 0.1f;
        // Rendered at physical pixels, such as 27 for an 18-unit lamp at scale 1.5, then drawn
        // into the logical area so that it stays sharp.
        const auto img = lamp::renderImage (l.lampPixels, l.lampPixels, look);
        g.setOpacity (1.0f);
        g.drawImage (img, l.lampArea, juce::RectanglePlacement::centred);
    }

    g.setFont (font);
    g.setColour (white (l.textAlpha));
    g.drawText (getButtonText(), l.textArea, juce::Justification::centred, true);

    if (disabled)
        g.endTransparencyLayer();
}

void GlassBtn::timerCallback()
{
    // The snap is what lets the equality test below succeed, since steps of 22% only approach the
    // target. From 0 to 1 the glow passes 0.22 and 0.39 and lands on the 17th tick, after about
    // 0.28 s.
    glow = std::abs (glowTarget - glow) < 0.02f ? glowTarget : glow + (glowTarget - glow) * 0.22f;
    repaint();
    if (glow == glowTarget)
        stopTimer();
}
} // namespace ksm
