/*
 * Lets the user drag a limit code along a pill-shaped track. Mouse events go through setFromT,
 * which turns a pointer position into a code and a thumb position, and a 60 Hz timer then moves
 * the thumb, the shown frequency and the blends until they settle and it stops. While no timer
 * runs, handleFrac derives these values from the code again, so painting follows a code set
 * directly. onChange is called on release or double-click, not during a drag. liveOwner is shared
 * by all sliders and holds the key of the one being dragged.
 */
#include "ui/look/SpecSlider.h"

#include "base/Language.h"
#include "ui/look/SpecLimit.h"

#include <cctype>
#include <cmath>

namespace ksm
{
// Used here purely as an identity to compare with liveKey; it is not dereferenced.
const void* SpecSlider::liveOwner = nullptr;

namespace
{
    juce::String withComma (double v, int decimals) { return juce::String (v, decimals).replaceCharacter ('.', ','); }

    bool modifierHeld (const juce::ModifierKeys& m) { return m.isShiftDown() || m.isCtrlDown() || m.isCommandDown(); }

    /** The pill's rainbow: seven hues from the accent's, at the given look. */
    juce::ColourGradient rainbowGradient (juce::Colour accent, juce::Rectangle<float> r, float sat, float bright, float alpha)
    {
        const float hue = accent.getHue();
        float start, span;
        // Hues near red or in the pinks run backwards through the wheel. Adding 1 to a hue just
        // above zero keeps the run in one piece: 0.01 starts at 1.01 and ends at 0.59.
        if (hue < 0.02f || hue >= 0.75f)
        {
            start = hue + (hue < 0.02f ? 1.0f : 0.0f);
            span = -0.42f;
        }
        else if (hue < 0.2f)
        {
            start = std::max (hue - 0.03f, 0.075f);
            span = 0.4f;
        }
        else
        {
            // Centres the run on the accent's hue: 0.3 starts at 0.09 and ends at 0.51.
            start = hue - 0.21f;
            span = 0.42f;
        }
        juce::ColourGradient grad;
        grad.point1 = { r.getX(), 0.0f };
        grad.point2 = { r.getRight(), 0.0f };
        grad.isRadial = false;
        for (int k = 0; k <= 6; ++k)
        {
            const float hv = start + span * (float) k / 6.0f;
            // Subtracting the floor wraps the hue into 0..1, so 1.01 becomes 0.01 and -0.01
            // becomes 0.99.
            grad.addColour ((double) k / 6.0, juce::Colour (hv - std::floor (hv), sat, bright, alpha));
        }
        return grad;
    }

    void shadowedText (juce::Graphics& g, const juce::String& text, juce::Rectangle<float> area, juce::Colour colour)
    {
        g.setColour (juce::Colour (0x8c000000u));
        g.drawText (text, area.translated (0.6f, 0.7f), juce::Justification::centredLeft, true);
        g.setColour (colour);
        g.drawText (text, area, juce::Justification::centredLeft, true);
    }
} // namespace

SpecSlider::SpecSlider() = default;

SpecSlider::~SpecSlider()
{
    stopTimer();
    onChange = nullptr;
}

juce::String SpecSlider::hzText (int c)
{
    // Codes outside the fine scale, the auto code included, read as its top end, 20 kHz.
    const int i = (c >= 1000 && c <= 10998) ? c - 1000 : 9999;
    const double f = 200.0 * std::pow (100.0, (double) i / 9999.0);
    if (f >= 1000.0)
    {
        // One decimal below 10 kHz, whole kilohertz above and tens of hertz under 1 kHz: 4370 Hz
        // shows as 4,4 and 437 Hz as 440.
        if (f < 10000.0)
            return withComma (f / 1000.0, 1) + trUi (" кГц");
        return juce::String ((int) std::nearbyint (f / 1000.0)) + trUi (" кГц");
    }
    return juce::String ((int) std::nearbyint (f / 10.0) * 10) + trUi (" Гц");
}

double SpecSlider::autoPoint() const { return limitAutoPoint (autoHz); }
int SpecSlider::autoCode() const { return fineLimitCode (autoPoint()); }
// Without a measured limit autoPoint still gives 1500 Hz, but the split is 0, so the scale has no
// auto zone.
double SpecSlider::scaleSplit() const { return autoHz > 0.0 ? autoPoint() : 0.0; }
// Leaves 3 px at either end. The minimum of 20 keeps the divisions by this length valid on a very
// narrow slider.
float SpecSlider::trackLength() const { return (float) std::max (getWidth() - 6, 20); }

float SpecSlider::fracFor (int c) const
{
    if (c < 1)
        return 0.0f;
    // The auto code stands for the auto point itself; its fine-grid frequency may
    // lie a hair above it, which would put it at the zone's right edge.
    if (c == autoCode())
        return limitPosition (autoPoint(), scaleSplit());
    const double f = c >= 1000 ? 200.0 * std::pow (100.0, (double) std::min (c - 1000, 9999) / 9999.0)
                               : 200.0 * std::pow (100.0, (double) (std::min (c, 100) - 1) / 99.0);
    return limitPosition (f, scaleSplit());
}

float SpecSlider::thumbTarget() const
{
    // During a drag the thumb follows the pointer position and not the code, so it does not jump
    // when the code switches to auto.
    if (dragging)
        return rawPos;
    return fracFor (code == kAutoLimitCode ? autoCode() : code);
}

float SpecSlider::aboveAutoTarget() const
{
    const double a = autoPoint();
    if (autoHz > 0.0 && a > 200.0 && a < 20000.0)
    {
        // Runs from 0 at thumb position 0.716 to 1 at 0.756, with 0.5 at 0.736, so the look
        // changes while the thumb crosses the auto zone.
        const float s = juce::jlimit (0.0f, 1.0f, (thumb - 0.716f) / 0.04f);
        return s * s * (3.0f - 2.0f * s);
    }
    return 0.0f;
}

float SpecSlider::handleFrac()
{
    // The running animation owns these values. Otherwise all three are set from the code, so a
    // code assigned while idle appears at the next paint without a glide.
    if (isTimerRunning())
        return thumb;
    thumb = fracFor (code == kAutoLimitCode ? autoCode() : code);
    aboveAuto = aboveAutoTarget();
    hzShown = limitCodeHz (code, autoHz);
    return thumb;
}

void SpecSlider::startAnimation()
{
    if (! isTimerRunning())
        startTimerHz (60);
}

void SpecSlider::setFromT (float t)
{
    t = juce::jlimit (0.0f, 1.0f, t);
    // Keeps the position before the slowdown near auto. Drags add to this value; adding to rawPos
    // instead would apply the slowdown again with every move.
    dragT = t;
    const float length = trackLength();
    const float autoFrac = fracFor (autoCode());
    const float d = (t - autoFrac) * length;
    float a = std::abs (d);

    // Two thresholds prevent flicker: auto catches within 4 px and lets go beyond 9 px, and in
    // between the previous state holds.
    if (snapped && a > 9.0f)
        snapped = false;
    else if (! snapped && a < 4.0f)
        snapped = true;

    // Near auto the thumb moves at a quarter of the pointer's speed, easing to full speed at 14 px.
    if (a < 14.0f)
    {
        // At 7 px, v is 0.5 and the factor 0.625, so the thumb stands 4.4 px from auto.
        const float v = std::min (a / 14.0f, 1.0f);
        a *= 0.25f + 0.75f * v * v * (3.0f - 2.0f * v);
    }
    rawPos = juce::jlimit (0.0f, 1.0f, autoFrac + (d < 0.0f ? -1.0f : (d > 0.0f ? 1.0f : 0.0f)) * a / length);
    // Zero tolerance leaves the snapping by distance to the two thresholds above. Positions inside
    // the auto zone still read as auto.
    code = snapped ? kAutoLimitCode : SpecScale { scaleSplit() }.valueAt (rawPos, autoPoint(), 0.0);
    startAnimation();
}

void SpecSlider::mouseDown (const juce::MouseEvent& e)
{
    // The second press of a double-click starts no drag; mouseDoubleClick deals with it.
    if (! isEnabled() || e.getNumberOfClicks() > 1)
        return;
    dragging = true;
    codeAtDragStart = code;
    lastMouseX = e.position.x;
    // Brings thumb up to date when no animation runs, since the hit test below depends on it.
    handleFrac();
    const float length = trackLength();
    const float thumbX = thumb * length + 3.0f;
    // Starting from the current code gives the thresholds in setFromT the right previous state.
    snapped = code == kAutoLimitCode;
    // A press on or near the thumb, with a modifier, or left of the slider picks the thumb up
    // where it stands. Any other press moves it to the pointer.
    const bool keep = std::abs (e.position.x - thumbX) <= 8.0f || modifierHeld (e.mods) || e.position.x < 0.0f;
    const float start = keep ? thumb : juce::jlimit (0.0f, 1.0f, (e.position.x - 3.0f) / length);
    dragT = start;
    setFromT (start);
    liveOwner = liveKey;
}

void SpecSlider::mouseDrag (const juce::MouseEvent& e)
{
    if (! dragging)
        return;
    const float dx = e.position.x - lastMouseX;
    lastMouseX = e.position.x;
    // Movement is added piece by piece, so a modifier can be pressed or released in mid-drag
    // without a jump. With one held, 100 px of pointer travel count as 15.
    const float k = modifierHeld (e.mods) ? 0.15f : 1.0f;
    setFromT (dragT + dx * k / trackLength());
}

void SpecSlider::mouseUp (const juce::MouseEvent&)
{
    if (! dragging)
        return;
    dragging = false;
    // Within 5 px of auto the release snaps to auto, within 5 px of the right end to 20 kHz.
    code = snapped ? kAutoLimitCode
                   : SpecScale { scaleSplit() }.valueAt (rawPos, autoPoint(), 5.0 / std::max (trackLength(), 40.0f));
    // With dragging cleared, thumbTarget follows the code, and this flag makes the thumb glide
    // there from the release point.
    animating = true;
    snapped = false;
    startAnimation();
    // Cleared before the last liveRepaint, so that callback already sees no slider being dragged.
    liveOwner = nullptr;
    if (liveRepaint)
        liveRepaint();
    // A drag that returns to its starting code reports nothing. The callback comes last, when the
    // slider's own state is complete.
    if (code != codeAtDragStart && onChange)
        onChange (code);
}

void SpecSlider::mouseDoubleClick (const juce::MouseEvent&)
{
    if (! isEnabled())
        return;
    dragging = false;
    // Returns to auto and reports it even if the code was auto already.
    code = kAutoLimitCode;
    animating = true;
    startAnimation();
    if (onChange)
        onChange (kAutoLimitCode);
}

bool SpecSlider::isActive() const { return isEnabled() || ghost; }

juce::String SpecSlider::readoutWord() const
{
    if (! isActive())
        return juce::String::fromUTF8 ("—");
    // Off takes precedence over the summary state, and an inactive slider over both.
    if (code == 0)
        return trUi ("выкл.");
    if (summaryState == 1)
        return trUi ("не нужен");
    return trUi (code == kAutoLimitCode ? "авто" : "до");
}

juce::String SpecSlider::readoutNumber() const
{
    if (! isActive() || code == 0 || summaryState == 1)
        return {};
    // Prefers the animated frequency, so the digits run along with the glide; while that is zero,
    // the code's own frequency is used.
    const double v = hzShown > 0.0 ? hzShown : limitCodeHz (code, autoHz);
    return withComma (juce::jlimit (0.1, 20.0, v / 1000.0), 1) + trUi (" кГц");
}

juce::String SpecSlider::readoutText() const
{
    const auto number = readoutNumber();
    return number.isEmpty() ? readoutWord() : readoutWord() + " " + number;
}

void SpecSlider::timerCallback()
{
    const float target = thumbTarget();
    // A drag tracks the pointer directly. After a release each tick covers 30 % of the remaining
    // way, which leaves about 3 % after ten ticks.
    if (dragging || thumb < 0.0f || ! animating)
        thumb = target;
    else
        thumb += (target - thumb) * 0.3f;
    if (std::abs (thumb - target) < 0.0005f)
    {
        thumb = target;
        animating = false;
    }

    const float h = aboveAutoTarget();
    aboveAuto += (h - aboveAuto) * 0.25f;

    const double f = limitCodeHz (code, autoHz);
    // The frequency moves by ratio, to look even on a logarithmic scale: going from 2000 to 8000
    // Hz, the first tick reaches about 2500. A ratio needs two positive values, so switching to or
    // from off jumps.
    if (hzShown <= 0.0 || f <= 0.0)
        hzShown = f;
    else
        hzShown *= std::pow (f / hzShown, 0.16);

    // Falls towards 0 during a drag and returns to 1 after it.
    dragBlend += ((dragging ? 0.0f : 1.0f) - dragBlend) * 0.2f;

    repaint();
    // The null test keeps a slider without a key from matching when no slider is being dragged.
    if (liveKey != nullptr && liveKey == liveOwner && liveRepaint)
        liveRepaint();

    // The timer stops once every animated value is close to its goal. They are then set to it
    // exactly, so no small remainder stays on screen.
    if (! dragging && ! animating && std::abs (h - aboveAuto) < 0.003f
        && (f <= 0.0 || std::abs (hzShown / f - 1.0) < 0.001) && dragBlend > 0.995f)
    {
        aboveAuto = h;
        hzShown = f;
        dragBlend = 1.0f;
        stopTimer();
        repaint();
    }
}

void SpecSlider::paint (juce::Graphics& g)
{
    const float w = (float) getWidth(), h = (float) getHeight();
    const juce::Rectangle<float> R (1.0f, 3.0f, std::max (w - 2.0f, 0.0f), std::max (h - 6.0f, 0.0f));
    const float corner = R.getHeight() / 2.0f;
    const bool active = isActive();
    const double a = autoPoint();
    const bool zone = autoHz > 0.0 && a > 200.0 && a < 20000.0;

    // Fades the finished drawing as a whole, so overlapping shapes do not show through each other.
    // The layer has to be closed at the end of this method.
    if (ghost)
        g.beginTransparencyLayer (0.38f);

    // Has to come before aboveAuto and hzShown are read below, because it refreshes both while the
    // slider is idle.
    const float p = handleFrac();
    const double codeHz = limitCodeHz (code, autoHz);
    // The limit's place between 200 Hz and 20 kHz, 0.5 at 2000 Hz; higher limits get a stronger
    // and brighter fill.
    const float q = (float) juce::jlimit (0.0, 1.0, std::log (std::max (codeHz, 200.0) / 200.0) / std::log (100.0));

    g.setColour (juce::Colour (0xff181c26u));
    g.fillRoundedRectangle (R, corner);
    g.setGradientFill (rainbowGradient (accent, R, 0.25f, 0.45f, active ? 0.16f : 0.06f));
    g.fillRoundedRectangle (R, corner);

    if (active && code > 0)
    {
        {
            // The whole pill is painted under a clip that ends at the thumb. This keeps the
            // rounded left end and holds each hue in place while the value moves.
            juce::Graphics::ScopedSaveState save (g);
            g.reduceClipRegion (juce::Rectangle<int> (1, 2, (int) std::round (p * R.getWidth()), (int) std::round (R.getHeight() + 2.0f)));
            g.setGradientFill (rainbowGradient (accent, R, 0.35f + 0.2f * q, 0.55f + 0.2f * q, summaryState == 1 ? 0.5f : 0.9f));
            g.fillRoundedRectangle (R, corner);
            if (zone)
            {
                // The darkening starts before the auto zone and is complete just after it, at 0.81
                // of the width, so the part above auto looks subdued.
                const float x0 = 0.68f * R.getWidth() + 1.0f;
                g.setGradientFill (juce::ColourGradient (juce::Colour (0x00181c26u), x0, 0.0f, juce::Colour (0xc7181c26u),
                                                         0.81f * R.getWidth() + 1.0f, 0.0f, false));
                g.fillRect (juce::Rectangle<float> (x0, 2.0f, 1.0f + R.getWidth() - x0, R.getHeight() + 2.0f));
            }
            g.setColour (juce::Colour (0x29ffffffu));
            g.fillRoundedRectangle (3.0f, 4.0f, std::max (R.getWidth() - 4.0f, 0.0f), std::max (0.45f * R.getHeight() - 2.0f, 0.0f),
                                    R.getHeight() / 4.0f);
        }

        const float xe = p * R.getWidth() + 1.0f;
        {
            juce::Graphics::ScopedSaveState save (g);
            // A glow that fades out over the 18 px to the right of the fill's end.
            g.reduceClipRegion (juce::Rectangle<int> ((int) std::round (xe), 2, 18, (int) std::round (R.getHeight() + 2.0f)));
            g.setGradientFill (juce::ColourGradient (accent.withAlpha ((juce::uint8) 0x59), xe, 0.0f,
                                                     accent.withAlpha ((juce::uint8) 0), xe + 18.0f, 0.0f, false));
            g.fillRoundedRectangle (R, corner);
        }

        // Blend between the two thumb looks: 0 is bright and solid, 1 is darker, more transparent
        // and with a stronger halo.
        const float o = juce::jlimit (0.0f, 1.0f, aboveAuto);
        const juce::Colour tc = accent.brighter (0.5f * (1.0f - o)).darker (0.5f * o);
        const float d = 0.62f * R.getHeight();
        const float x = xe - d / 2.0f, y = 3.0f + R.getHeight() / 2.0f - d / 2.0f;
        const float halo = 0.1f + 0.08f * o;
        // Three ellipses, from large and faint to small and stronger, add up to a soft halo.
        g.setColour (tc.withAlpha (halo / 3.0f));
        g.fillEllipse (x - 7.5f, y - 6.0f, d + 15.0f, d + 12.0f);
        g.setColour (tc.withAlpha (halo / 2.0f));
        g.fillEllipse (x - 5.0f, y - 4.0f, d + 10.0f, d + 8.0f);
        g.setColour (tc.withAlpha (halo));
        g.fillEllipse (x - 2.5f, y - 2.0f, d + 5.0f, d + 4.0f);
        g.setColour (juce::Colours::black.withAlpha (0.35f * (1.0f - 0.5f * o)));
        g.fillEllipse (x + 0.8f, y + 1.0f, d, d);
        const float bodyAlpha = 1.0f - 0.55f * o;
        g.setGradientFill (juce::ColourGradient (tc.brighter (0.6f).withAlpha (bodyAlpha), 0.0f, y, tc.withAlpha (bodyAlpha),
                                                 0.0f, y + d, false));
        g.fillEllipse (x, y, d, d);
    }

    g.setColour (active && code > 0 ? accent.brighter (0.3f).withAlpha ((juce::uint8) 0xe6) : juce::Colour (0xff6e6c74u));
    g.drawRoundedRectangle (R, corner, 1.4f);

    if (zone && active && code > 0)
    {
        const int K = (int) (0.72f * R.getWidth() + 1.0f);
        const int right = (int) (R.getWidth() + 1.0f);
        // The note needs 74 px to the right of the auto zone, which takes a pill about 264 px
        // wide.
        if (right - K >= 74)
        {
            g.setColour (juce::Colour (0xff9a9894u));
            g.setFont (juce::Font (12.0f, juce::Font::plain));
            g.drawFittedText (trUi ("выше коррекции нет"), juce::Rectangle<int> (K + 4, 0, right - K - 10, (int) h),
                              juce::Justification::centred, 1, 0.8f);
        }
    }

    const juce::Font font (12.0f, juce::Font::bold);
    g.setFont (font);
    const float tx = 3.0f + 0.3f * R.getHeight();
    const juce::Colour col (! active ? 0xff8a8d94u : (code == 0 ? 0xffd6d3ccu : 0xffffffffu));
    const auto number = readoutNumber();
    if (number.isEmpty())
        shadowedText (g, readoutWord(), { tx, 0.0f, 90.0f, h }, col);
    else
    {
        // The number starts after the width of the auto word whichever word is shown, so it stays
        // put when the word changes.
        const float P = font.getStringWidthFloat (trUi ("авто "));
        shadowedText (g, readoutWord(), { tx, 0.0f, P + 1.0f, h }, col);
        drawTabular (g, number, { tx + P + 1.0f + 0.6f, 0.7f, 80.0f, h }, juce::Colour (0x8c000000u));
        drawTabular (g, number, { tx + P + 1.0f, 0.0f, 80.0f, h }, col);
    }

    if (ghost)
        g.endTransparencyLayer();
}

std::vector<float> tabularCells (const juce::Font& font, const juce::String& text, float width)
{
    float cell = 0.0f;
    // The widest digit sets the cell for all digits, so a running number does not shift sideways.
    for (auto d : juce::String ("0123456789"))
        cell = std::max (cell, font.getStringWidthFloat (juce::String::charToString (d)));

    // The range test comes first because std::isdigit is defined just for unsigned char values and
    // EOF.
    auto isDigit = [] (juce::juce_wchar c) { return c <= 0xff && std::isdigit ((int) c) != 0; };
    std::vector<float> widths;
    float sum = 0.0f;
    for (auto c : text)
    {
        widths.push_back (isDigit (c) ? cell : font.getStringWidthFloat (juce::String::charToString (c)));
        sum += widths.back();
    }
    // Text that is too wide is squeezed evenly: cells adding up to 100 in a width of 80 shrink to
    // 0.8 of their size.
    if (sum > width && sum > 0.0f)
        for (auto& w : widths)
            w *= width / sum;
    return widths;
}

void drawTabular (juce::Graphics& g, const juce::String& text, juce::Rectangle<float> area, juce::Colour colour)
{
    // Measures with the font set on the graphics context, so the caller has to set it first. There
    // is one width per character, which keeps the index below in step.
    const auto widths = tabularCells (g.getCurrentFont(), text, area.getWidth());
    float x = area.getX();
    size_t i = 0;
    for (auto c : text)
    {
        const float cw = widths[i++];
        const juce::Rectangle<float> box (x, area.getY(), cw, area.getHeight());
        const auto ch = juce::String::charToString (c);
        g.setColour (juce::Colour (0x38000000u));
        g.drawText (ch, box.translated (0.6f, 0.7f), juce::Justification::centred, false);
        g.setColour (colour);
        g.drawText (ch, box, juce::Justification::centred, false);
        x += cw;
    }
}
} // namespace ksm
