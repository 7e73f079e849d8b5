// The group folder row: buttons, clicks, renaming and the glass face.
#include "ui/rows/GroupFolderRow.h"

#include "base/Language.h"
#include "ui/Globals.h"
#include "ui/look/KsmLookAndFeel.h"
#include "ui/rows/GroupPlans.h"
#include "ui/rows/RowPaint.h"

#include <cmath>

namespace ksm
{
namespace
{
    // Turns a fraction into an 8-bit alpha. Both ends are clamped, so a value outside 0..1 cannot
    // wrap in the cast; 0.22 becomes 56.
    juce::Colour at (juce::Colour c, float a)
    {
        const auto alpha = a <= 0.0f ? (juce::uint8) 0 : a >= 1.0f ? (juce::uint8) 255 : (juce::uint8) juce::roundToInt (a * 255.0f);
        return c.withAlpha (alpha);
    }

    /** Each channel c becomes 255 - (255 - c) / k, truncated; alpha kept. */
    juce::Colour lightenBy (juce::Colour c, float k)
    {
        // Needs k >= 1, since a smaller k could push a dark channel below 0 before the cast. With
        // k = 1.28 a channel of 100 gives 255 - 155 / 1.28 = 133.9, stored as 133.
        auto ch = [k] (juce::uint8 v) { return (juce::uint8) (255.0f - (255.0f - (float) v) / k); };
        return juce::Colour (ch (c.getRed()), ch (c.getGreen()), ch (c.getBlue()), c.getAlpha());
    }

    // Darkens for k in 0..1 and keeps alpha; the cast truncates, so 200 at 0.8196721 becomes 163.
    // A k above 1 could overflow a bright channel.
    juce::Colour scaled (juce::Colour c, float k)
    {
        auto ch = [k] (juce::uint8 v) { return (juce::uint8) ((float) v * k); };
        return juce::Colour (ch (c.getRed()), ch (c.getGreen()), ch (c.getBlue()), c.getAlpha());
    }
} // namespace

void GroupFolderRow::FoldChevron::paintButton (juce::Graphics& g, bool highlighted, bool down)
{
    const float w = (float) getWidth(), h = (float) getHeight();
    if (highlighted)
    {
        g.setColour (juce::Colour (down ? 0x2effffffu : 0x1affffffu));
        g.fillRoundedRectangle (1.0f, 1.0f, std::max (w - 2.0f, 0.0f), std::max (h - 2.0f, 0.0f), 4.0f);
    }
    // The arrow is laid out in a 20 x 20 box centred in the button. At 32 x 32 both offsets are 6,
    // so the open arrow's tip lies at (16, 21).
    const float ox = (w - 20.0f) / 2.0f, oy = (h - 20.0f) / 2.0f;
    juce::Path p;
    if (open)
    {
        p.startNewSubPath (ox + 3.0f, oy + 6.0f);
        p.lineTo (ox + 10.0f, oy + 15.0f);
        p.lineTo (ox + 17.0f, oy + 6.0f);
    }
    else
    {
        p.startNewSubPath (ox + 6.0f, oy + 3.0f);
        p.lineTo (ox + 15.0f, oy + 10.0f);
        p.lineTo (ox + 6.0f, oy + 17.0f);
    }
    g.setColour (juce::Colours::white.withAlpha (highlighted ? 1.0f : 0.88f));
    g.strokePath (p, juce::PathStrokeType (2.0f, juce::PathStrokeType::curved, juce::PathStrokeType::rounded));
}

GroupFolderRow::GroupFolderRow()
{
    // Added without being made visible, like the spectrum button below. The handlers look up the
    // row's callbacks at click time, so those may be assigned after construction.
    addChildComponent (foldChevron);
    foldChevron.onClick = [this] {
        if (onFold)
            onFold();
    };
    addChildComponent (spectrumButton);
    // A click leaves the toggle state as it is and just reports; the state has to be set from
    // outside.
    spectrumButton.setClickingTogglesState (false);
    spectrumButton.setTooltip (trUi ("Спектр для всей группы: радуга яркая — коррекция включена, бледная — выключена"));
    spectrumButton.onClick = [this] {
        if (onSpectrum)
            onSpectrum();
    };
    soloButton.setName ("solo");
    addAndMakeVisible (soloButton);
    soloButton.setTooltip (juce::String::fromUTF8 ("Соло группы: звучат только группы с горящей «S». Работает внутри плагина, "
                                                   "кнопки соло в программе не меняются."));
    soloButton.onClick = [this] {
        if (onSolo)
            onSolo();
    };
    setMouseCursor (juce::MouseCursor::PointingHandCursor);
    clickTimer.fire = [this] { runPendingClick(); };
}

GroupFolderRow::~GroupFolderRow()
{
    // No callback may reach the row while its members are being destroyed: the waiting click is
    // cancelled, and an editor that loses focus during teardown no longer calls finishRename.
    clickTimer.stopTimer();
    if (renameEditor != nullptr)
        renameEditor->onFocusLost = nullptr;
}

juce::String GroupFolderRow::shownName() const
{
    if (groupName.isNotEmpty())
        return groupName;
    // The temporary string lives to the end of this statement, so the pointer stays valid during
    // the call.
    return trUi (groups::groupFolderText (groupNumber).c_str());
}

void GroupFolderRow::setHoverLeft (float v)
{
    if (v == hoverLeft)
        return;
    hoverLeft = v;
    // 40 pixels cover what depends on the hover: the tab is at most 25 wide and the glow at most
    // 30.
    repaint (0, 0, std::min (getWidth(), 40), getHeight());
}

void GroupFolderRow::mouseMove (const juce::MouseEvent& e) { setHoverLeft (e.x < 26 ? 1.0f : 0.0f); }

// The framework also sends this when the pointer moves from the row onto a visible child.
void GroupFolderRow::mouseExit (const juce::MouseEvent&) { setHoverLeft (0.0f); }

void GroupFolderRow::mouseUp (const juce::MouseEvent& e)
{
    // The framework reports both releases of a double click before the
    // double click itself: the first waits, the second drops it.
    if (e.getNumberOfClicks() >= 2)
    {
        pendingClick = 0;
        clickTimer.stopTimer();
        return;
    }
    // A drag is not a click, so it starts no action.
    if (e.mouseWasDraggedSinceMouseDown())
        return;
    // In the left zone a popup click picks the palette and other clicks the bypass. Elsewhere just
    // a plain click counts, since Shift, Command and popup clicks return without an action.
    const bool popup = e.mods.isRightButtonDown() || e.mods.isCtrlDown();
    if (e.x <= 25)
        pendingClick = popup ? 1 : 2;
    else if (! popup && ! e.mods.isShiftDown() && ! e.mods.isCommandDown())
        pendingClick = 3;
    else
        return;
    if (popup)
        runPendingClick(); // a popup click has no double click to wait for
    else
        clickTimer.startTimer (juce::MouseEvent::getDoubleClickTimeout());
}

void GroupFolderRow::runPendingClick()
{
    const int kind = pendingClick;
    // Cleared before the callback runs, so a nested call finds 0 and does nothing.
    pendingClick = 0;
    clickTimer.stopTimer();
    // Kind 0 also selects onFold here, which is why the call below tests kind as well.
    auto& fn = kind == 1 ? onPalette : kind == 2 ? onBypass : onFold;
    if (kind != 0 && fn)
        fn();
}

void GroupFolderRow::mouseDoubleClick (const juce::MouseEvent& e)
{
    pendingClick = 0;
    clickTimer.stopTimer();
    // The second release has already dropped the waiting bypass, so a left double click in this
    // zone changes nothing.
    if (e.x < 26)
        return;
    // The name is drawn from x = 48 and nameWidth is its width + 54, so the zone ends 16 pixels
    // after the text: a 100 pixel name gives 164. Before the first paint, or for a short name, the
    // zone ends at 108.
    if (e.x >= 42 && e.x <= std::max (nameWidth, 98) + 10)
        startRename();
    else if (onDoubleClick)
        onDoubleClick();
    else
        startRename();
}

void GroupFolderRow::resized()
{
    foldChevron.setBounds (8, 4, 32, 32);
    // The chevron keeps its own copy of the fold state, so changing the row's open alone does not
    // turn the arrow.
    foldChevron.open = open;
    const int w = getWidth();
    const int avail = std::max (w - (colX[2] + colW[2]) - 20, 0);
    int pad = 18, inner = avail - 36;
    // Between 17 and 255 the side padding shrinks, down to 8, to keep the button near 220 wide.
    // For avail = 240, pad is 10 and inner 220; for 200, pad is 8 and inner 184.
    if (avail >= 17 && avail <= 255)
    {
        pad = std::max ((avail - 220) / 2, 8);
        inner = avail - 2 * pad;
    }
    inner = std::max (inner, 0);
    // Half the space, at least 220, but never more than inner: avail = 600 gives 300.
    const int bw = std::min (std::max (avail / 2, 220), inner);
    spectrumButton.setBounds (w - 8 - pad - bw, 0, bw, 40);
    // The solo button sits left of the spectrum button, or at the right edge when that one is
    // hidden. A change of its visibility therefore needs a new layout.
    const int x = (spectrumButton.isVisible() ? spectrumButton.getX() : w - 8) - 36;
    soloButton.setBounds (x, 9, 26, 22);
}

void GroupFolderRow::startRename()
{
    if (! onRename || renameEditor != nullptr)
        return;
    renameEditor = std::make_unique<juce::TextEditor>();
    auto& ed = *renameEditor;
    ed.setFont (fStatus());
    ed.setJustification (juce::Justification::centredLeft);
    ed.setColour (juce::TextEditor::backgroundColourId, juce::Colour (0x59000000u));
    ed.setColour (juce::TextEditor::outlineColourId, juce::Colour (0x40ffffffu));
    ed.setColour (juce::TextEditor::focusedOutlineColourId, juce::Colour (0x73ffffffu));
    ed.setColour (juce::TextEditor::textColourId, juce::Colour (0xfff4eef3u));
    ed.setTextToShowWhenEmpty (trUi (groups::groupFolderText (groupNumber).c_str()), juce::Colour (0x66ffffffu));
    // The stored name is used, not the shown one, so a group without a name opens empty with the
    // default as a placeholder, and confirming it unchanged stores nothing.
    ed.setText (groupName, false);
    ed.selectAll();
    ed.onReturnKey = [this] { finishRename (true); };
    ed.onEscapeKey = [this] { finishRename (false); };
    ed.onFocusLost = [this] { finishRename (true); };
    addAndMakeVisible (ed);
    // The width stays within 80..260; a row of 400 gives 232.
    ed.setBounds (44, 4, std::min (std::max (getWidth(), 248) - 168, 260), 30);
    // Keyboard focus can be taken only by a component that is on screen.
    if (isShowing())
        ed.grabKeyboardFocus();
    repaint();
}

void GroupFolderRow::finishRename (bool commit)
{
    if (renameEditor == nullptr)
        return;
    // An empty result is accepted: committing it brings back the default name.
    const auto text = renameEditor->getText().trim().substring (0, 40);
    // Detached now, deleted on a later turn: this may run inside the editor's own callback.
    auto* ed = renameEditor.release();
    // renameEditor is already null here, so a nested finishRename returns at once. The callbacks
    // are cleared before the removal, which can itself take the focus away.
    ed->onReturnKey = nullptr;
    ed->onEscapeKey = nullptr;
    ed->onFocusLost = nullptr;
    removeChildComponent (ed);
    juce::MessageManager::callAsync ([ed] { delete ed; });
    if (commit && text != groupName)
    {
        // Stored before reporting, so the callback already sees the new name in the row.
        groupName = text;
        if (onRename)
            onRename (text);
    }
    repaint();
}

void GroupFolderRow::paint (juce::Graphics& g)
{
    const float W = (float) (getWidth() - 2);
    {
        // The saved state limits the rounded clip to the glass; the border and the tab are drawn
        // without it.
        juce::Graphics::ScopedSaveState save (g);
        juce::Path shape;
        shape.addRoundedRectangle (1.0f, 0.0f, std::max (W, 0.0f), 40.0f, 10.0f);
        g.reduceClipRegion (shape);
        drawBlurBehind (g, *this, 1, std::max (W, 0.0f), 40);
        g.setColour (juce::Colour (0x1affffffu));
        g.fillPath (shape);
        g.setGradientFill ({ juce::Colour (0x14ffffffu), 0.0f, 0.0f, juce::Colour (0x00ffffffu), 0.0f, 24.0f, false });
        g.fillPath (shape);
    }
    g.setColour (juce::Colour (0x29ffffffu));
    g.drawRoundedRectangle (1.5f, 0.5f, std::max (W - 1.0f, 0.0f), 39.0f, 10.0f, 0.8f);

    const juce::Colour c (colour);
    juce::Colour base;
    float level = 0.0f;
    if (groupBypassed)
        base = c.withMultipliedSaturation (0.25f).withMultipliedBrightness (0.45f);
    else
    {
        base = c.withMultipliedSaturation (1.12f);
        // The power lifts quiet levels: 0.1 becomes about 0.28. Negative input is cut first
        // because a fractional power of it is not a number. A bypassed group keeps level 0, so its
        // tab ignores the meter.
        level = juce::jlimit (0.0f, 1.0f, std::pow (std::max (meterLevel, 0.0f), 0.55f));
    }
    const auto dark = scaled (base.withMultipliedSaturation (0.7f), 0.8196721f);
    const auto light = lightenBy (base, 1.28f + 0.45f * level);
    // The mix runs from 18% light at silence to fully light at level 1.
    const auto tab = dark.interpolatedWith (light, 0.82f * level + 0.18f);
    if (hoverLeft > 0.0f || level > 0.02f)
    {
        const float R = 20.0f + 10.0f * level;
        // The stronger of level and hover sets the glow: hovering at silence gives 0.38, while
        // level 0.3 gives 0.43 and hides the hover.
        g.setGradientFill ({ at (base, std::max (0.7f * level + 0.22f, 0.38f * hoverLeft)), 0.0f, 0.0f, at (base, 0.0f), R, 0.0f, false });
        g.fillRect (0.0f, 0.0f, R, 40.0f);
    }
    const float tw = 17.0f + 3.0f * hoverLeft + 5.0f * level, A = 0.3f * level + 0.7f;
    juce::Path tabPath;
    // Rounds the two right corners; the left side stays square at the row's edge.
    tabPath.addRoundedRectangle (0.0f, 1.0f, tw, 38.0f, 2.5f, 2.5f, false, true, false, true);
    g.setGradientFill ({ at (lightenBy (tab, 1.3f + 0.25f * hoverLeft), A), 0.0f, 0.0f, at (scaled (tab, 0.9090909f), A), tw, 0.0f, false });
    g.fillPath (tabPath);
    // The edge highlight ranges from 0.19 at rest to 0.62 with the pointer over the zone.
    const float hl = (0.42f + 0.2f * hoverLeft) * (0.45f + 0.55f * std::max (hoverLeft, level));
    g.setGradientFill ({ at (juce::Colours::white, hl), 0.0f, 1.0f, at (juce::Colours::white, 0.0f), 0.0f, 22.0f, false });
    g.fillRect (0.8f, 2.0f, 1.4f, 22.0f);

    const auto name = shownName();
    g.setFont (fStatus());
    if (renameEditor == nullptr)
    {
        // Skipped while the editor covers this place. The dark copy one pixel lower is drawn
        // first, as a shadow under the name.
        const juce::Rectangle<int> box (48, 4, std::max (getWidth(), 104) - 64, 32);
        g.setColour (juce::Colour (0xb8000000u));
        g.drawFittedText (name, box.translated (0, 1), juce::Justification::centredLeft, 1, 0.88f);
        g.setColour (juce::Colour (0xfff4eef3u));
        g.drawFittedText (name, box, juce::Justification::centredLeft, 1, 0.88f);
    }
    // Measured at full width, before any squeezing, and also during a rename, because
    // mouseDoubleClick uses it to find the name zone.
    nameWidth = (int) std::ceil (fStatus().getStringWidthFloat (name)) + 54;
}
} // namespace ksm
