// The delay readout: its text, trim arithmetic, pointer and wheel rules, glide and plate.
#include "ui/rows/DelayTablo.h"

#include "base/Language.h"
#include "platform/sys/Seams.h"
#include "ui/look/KsmLookAndFeel.h"
#include "ui/look/Pointer.h"
#include "ui/look/SpecSlider.h"
#include "ui/rows/RowMenu.h"

#include <cmath>

namespace ksm
{
namespace
{
    /** Rounded to 0.01 with halves away from zero. */
    double round2 (double v) { return std::round (v * 100.0) / 100.0; }

    bool fineKeys (const juce::ModifierKeys& m) { return m.isCtrlDown() || m.isCommandDown(); }

    // Ctrl at the press opens the menu instead of starting a drag, so a fine drag with ctrl needs
    // the key pressed after the drag has begun.
    bool popupKeys (const juce::ModifierKeys& m) { return m.isRightButtonDown() || m.isCtrlDown(); }

    /** The framework's counter of the clock seam; 0 is kept for "never". */
    juce::uint32 stampNow()
    {
        // A counter that happens to read 0 is stored as 1, an error of one millisecond, because 0
        // would make the wheel rules treat the event as one that did not happen.
        const auto ms = kplat::sys::nowMs32();
        return ms != 0 ? ms : 1;
    }
} // namespace

DelayTablo::DelayTablo()
{
    // mouseWheelMove accepts the wheel outside a drag only while the readout has the focus, so the
    // component must be able to take it.
    setWantsKeyboardFocus (true);
    setMouseCursor (juce::MouseCursor::UpDownResizeCursor);
}

DelayTablo::~DelayTablo() { stopTimer(); }

juce::String DelayTablo::text (double samples, double rate)
{
    const double ms = juce::jlimit (-99.999, 99.999, samples * 1000.0 / std::max (rate, 1.0));
    // Sign, whole part and decimals all come from one integer of microseconds. A value of −0.0004
    // ms therefore becomes 0 and shows no minus, and 1.9996 ms carries over to "2,000".
    const auto milli = (juce::int64) std::llround (ms * 1000.0);
    const auto mag = std::abs (milli);
    juce::String s;
    if (milli < 0)
        s << juce::String::charToString ((juce::juce_wchar) 0x2212);
    s << juce::String (mag / 1000) << "," << juce::String (mag % 1000).paddedLeft ('0', 3);
    return s + trUi (" мс");
}

void DelayTablo::setFromTrack (double newBase, double newTrim, double newSampleRate, bool animate)
{
    base = newBase;
    // A rate of 1000 Hz or less is not used for the conversion; 48000 Hz stands in for it.
    sampleRate = newSampleRate > 1000.0 ? newSampleRate : 48000.0;
    // An update that arrives during a drag still moves the base, but the trim under the hand
    // stays, or the next drag step would start from an older value.
    if (! dragging)
        trim = clampTrim (newTrim);
    const double v = trim + base;
    rebuildTip();
    const bool first = ! settled;
    settled = true;
    if (animate && isVisible() && ! first)
    {
        // At 48000 Hz 0.02 samples is about 0.0004 ms, less than the last decimal on the plate, so
        // a glide would show nothing.
        if (std::abs (shown - v) < 0.02)
        {
            shown = v;
            stopTimer();
            repaint();
        }
        else
            startTimerHz (60);
        return;
    }
    shown = v;
    stopTimer();
    repaint();
}

// Takes v as it is: callers clamp it first. The common path for drag, wheel, double click and
// menu, so onChange fires the same way for each.
void DelayTablo::applyTrim (double v)
{
    // Dragging or turning further against a limit yields the same trim again; returning here keeps
    // onChange from repeating it.
    if (std::abs (v - trim) < 0.000001)
        return;
    trim = v;
    if (onChange)
        onChange ((float) v);
    rebuildTip();
    repaint();
    startTimerHz (60);
}

void DelayTablo::rebuildTip()
{
    juce::String body;
    // Trim steps are rounded to 0.01, so anything under half a step counts as no trim. The menu
    // item and the mark in paint use the same limit.
    if (std::abs (trim) < 0.005)
        body = trUi ("Анализ ") + text (base, sampleRate) + trUi (", ручной подстройки нет.");
    else
        body = trUi ("Анализ ") + text (base, sampleRate) + trUi (" + ручная подстройка ") + text (trim, sampleRate) + " ("
               + juce::String (trim, 2).replace (".", ",")
               + trUi (" смп). Двойной щелчок или правый щелчок — убрать подстройку.");
    auto tip = targetLine.isNotEmpty() ? targetLine + "\n" + body : body;
    if (hint.isNotEmpty())
        tip << "\n" << hint;
    if (tip != getTooltip())
        setTooltip (tip);
}

double DelayTablo::dragStep (int dy, bool fine) const
{
    // From a trim of 0, ten pixels up give 4.00 samples, or 0.20 in fine mode.
    return clampTrim (round2 (trim + dy * (fine ? 0.02 : 0.4)));
}

double DelayTablo::wheelStep (float delta, bool fine) const
{
    // Small deltas count as one full step and larger ones scale: 0.05 gives k = 1 and 0.5 samples,
    // 0.36 gives k = 3 and 1.5 samples. A delta of 0 would step down, so the caller filters it
    // out.
    const double k = std::max (1.0, std::abs ((double) delta) / 0.12);
    const double step = k * (fine ? 0.05 : 0.5);
    return clampTrim (round2 (delta > 0.0f ? trim + step : trim - step));
}

bool DelayTablo::ownsFocus() const { return hasKeyboardFocus (true); }

bool DelayTablo::pointerOver() const { return pointer::hovered() == this; }

void DelayTablo::mouseDown (const juce::MouseEvent& e)
{
    if (! isEnabled())
        return;
    if (popupKeys (e.mods))
    {
        juce::PopupMenu menu;
        menu.addItem (1, trUi ("Убрать ручную подстройку"), std::abs (trim) >= 0.005);
        // The readout may be deleted while the menu is open, so the callback holds a safe pointer
        // and checks it.
        juce::Component::SafePointer<DelayTablo> self (this);
        showRowMenu (menu, *this, [self] (int result) {
            if (result == 1 && self != nullptr)
                self->applyTrim (self->clampTrim (0.0));
        });
        return;
    }
    if (isShowing() && ! hasKeyboardFocus (true))
        grabKeyboardFocus();
    dragging = true;
    dragY = e.getScreenY();
    clickTime = stampNow();
    // Lets the drag continue past the screen edge. Both this and the hidden cursor must be undone
    // wherever dragging is cleared, as mouseUp and endDrag do.
    e.source.enableUnboundedMouseMovement (true);
    setMouseCursor (juce::MouseCursor::NoCursor);
}

void DelayTablo::mouseDrag (const juce::MouseEvent& e)
{
    if (! dragging)
        return;
    const int y = e.getScreenY();
    // Screen y grows downwards, so previous minus current makes an upward move positive.
    if (const int dy = dragY - y; dy != 0)
        applyTrim (dragStep (dy, fineKeys (e.mods)));
    // Each step is measured from the previous event, so switching fine mode mid-drag affects only
    // later movement, and turning back at a limit responds at once.
    dragY = y;
}

void DelayTablo::endDrag()
{
    if (! dragging)
        return;
    dragging = false;
    // No mouse event is at hand here, so the main mouse source is released instead of the event's
    // own.
    juce::Desktop::getInstance().getMainMouseSource().enableUnboundedMouseMovement (false);
    setMouseCursor (juce::MouseCursor::UpDownResizeCursor);
}

void DelayTablo::mouseUp (const juce::MouseEvent& e)
{
    if (! dragging)
        return;
    dragging = false;
    e.source.enableUnboundedMouseMovement (false);
    setMouseCursor (juce::MouseCursor::UpDownResizeCursor);
}

void DelayTablo::mouseDoubleClick (const juce::MouseEvent&)
{
    if (isEnabled())
        applyTrim (clampTrim (0.0));
}

void DelayTablo::mouseWheelMove (const juce::MouseEvent& e, const juce::MouseWheelDetails& w)
{
    const auto now = kplat::sys::nowMs32();
    // A press opens the wheel for 8 seconds, and each step taken extends it by 4 more, so steady
    // turning keeps working without another click.
    const bool recent = (clickTime != 0 && kplat::sys::msSince (now, clickTime) <= 8000)
                        || (lastWheelTime != 0 && kplat::sys::msSince (now, lastWheelTime) <= 4000);
    if (! isEnabled() || ! pointerOver() || ! (dragging || (ownsFocus() && recent)))
    {
        // The base class hands the wheel to the parent, so scrolling past an unfocused readout
        // does not change its trim.
        juce::Component::mouseWheelMove (e, w);
        return;
    }
    const float d = std::abs (w.deltaX) > std::abs (w.deltaY) ? w.deltaX : w.deltaY;
    if (d == 0.0f)
        return;
    // Stamped only after a step is accepted, so rejected or zero wheel events do not extend the
    // time window.
    lastWheelTime = stampNow();
    applyTrim (wheelStep (d, fineKeys (e.mods)));
}

void DelayTablo::timerCallback()
{
    // The target is computed anew on every tick, so a trim or base changed during the glide is
    // followed without a restart.
    const double t = base + trim;
    const double d = t - shown;
    if (std::abs (d) < 0.03)
        shown = t;
    else
        shown += 0.35 * d;
    if (std::abs (t - shown) < 0.03)
    {
        shown = t;
        stopTimer();
    }
    repaint();
}

void DelayTablo::drawValue (juce::Graphics& g, const juce::String& s, juce::Rectangle<float> area, ValueLayout& layout)
{
    const auto& font = g.getCurrentFont();
    // Of the font only the height is compared, so one layout must be used with a single typeface.
    if (s != layout.text || font.getHeight() != layout.fontHeight || area != layout.area)
    {
        // drawTabular's cells, each glyph justified in its cell as drawText does it.
        const auto cells = tabularCells (font, s, area.getWidth());
        float total = 0.0f;
        for (float c : cells)
            total += c;
        float x = area.getX() + (area.getWidth() - total) * 0.5f;
        layout.glyphs.clear();
        size_t i = 0;
        for (auto c : s)
        {
            // Relies on tabularCells giving one width per character of s.
            const float cw = cells[i++];
            juce::GlyphArrangement one;
            one.addCurtailedLineOfText (font, juce::String::charToString (c), 0.0f, 0.0f, cw, false);
            one.justifyGlyphs (0, one.getNumGlyphs(), x, area.getY(), cw, area.getHeight(), juce::Justification::centred);
            layout.glyphs.addGlyphArrangement (one);
            x += cw;
        }
        layout.text = s;
        layout.fontHeight = font.getHeight();
        layout.area = area;
    }
    // drawTabular with its own faint shadow, for the black shadow one pixel lower and for the text.
    const std::pair<juce::uint32, juce::Point<float>> passes[] = {
        { 0x38000000u, { 0.6f, 1.7f } }, { 0x66000000u, { 0.0f, 1.0f } }, { 0x38000000u, { 0.6f, 0.7f } }, { 0xfff5f8ffu, { 0.0f, 0.0f } }
    };
    // The order matters: the shadows are laid down first and the light text last, on top of them.
    for (const auto& [colour, offset] : passes)
    {
        g.setColour (juce::Colour (colour));
        layout.glyphs.draw (g, juce::AffineTransform::translation (offset));
    }
}

void DelayTablo::paint (juce::Graphics& g)
{
    const float w = (float) getWidth(), h = (float) getHeight();
    const float bw = std::max (w - 1.0f, 0.0f), bh = std::max (h - 6.0f, 0.0f);
    const bool lit = dragging || isMouseOver (true);
    g.setColour (juce::Colour (lit ? 0x38e8f2fcu : 0x24e8f2fcu));
    g.fillRoundedRectangle (0.5f, 3.0f, bw, bh, 6.0f);
    g.setColour (juce::Colours::white.withAlpha ((juce::uint8) 0x29));
    g.fillRoundedRectangle (1.5f, 4.0f, std::max (bw - 2.0f, 0.0f), bh * 0.48f, 5.0f);

    g.setFont (fName());
    drawValue (g, text (shown, sampleRate), { 0.0f, 3.0f, (float) (int) bw, (float) (int) bh }, valueLayout);

    if (std::abs (trim) >= 0.005)
    {
        g.setColour (juce::Colour (0xf2ffb340u));
        g.fillEllipse (bw - 8.0f, 6.0f, 5.0f, 5.0f);
        // The trim bar is centred and at most 40 pixels wide, or half of a narrow plate: with bw =
        // 100 it starts at 30.5.
        const float m = std::min (40.0f, bw / 2.0f);
        g.fillRoundedRectangle (bw / 2.0f + 0.5f - m / 2.0f, bh - 0.5f, m, 1.6f, 0.8f);
    }
}
} // namespace ksm
