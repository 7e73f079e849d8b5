// The track row's pointer: lamp zones, selection, focus, row drag, opening
// the graph rows, and the popup menu with its results.
#include "ui/rows/TrackRow.h"

#include "base/Language.h"
#include "ui/TrackFacts.h"
#include "ui/rows/RowMenu.h"

namespace ksm
{
namespace
{
    // Ctrl counts as a popup press on each platform, so on Windows, where JUCE's Command key is
    // Ctrl, mouseDown takes the popup branch before it reaches its Command test.
    bool popupKeys (const juce::ModifierKeys& m) { return m.isRightButtonDown() || m.isCtrlDown(); }

    bool anyKeys (const juce::ModifierKeys& m)
    {
        return m.isShiftDown() || m.isCtrlDown() || m.isCommandDown() || m.isRightButtonDown();
    }
} // namespace

void TrackRow::mouseMove (const juce::MouseEvent& e)
{
    if (hover != 1.0f)
    {
        hover = 1.0f;
        repaint();
    }
    const auto p = e.getPosition();
    if (overEdge (p))
    {
        if (edgeHoverTarget != 1.0f)
        {
            edgeHoverTarget = 1.0f;
            setMouseCursor (juce::MouseCursor::PointingHandCursor);
            startTimerHz (60);
        }
        return;
    }
    if (edgeHoverTarget != 0.0f)
    {
        edgeHoverTarget = 0.0f;
        setMouseCursor (juce::MouseCursor::NormalCursor);
        startTimerHz (60);
    }
    setMouseCursor (overStat (p) ? juce::MouseCursor::PointingHandCursor : juce::MouseCursor::NormalCursor);
}

void TrackRow::mouseExit (const juce::MouseEvent&)
{
    if (edgeHoverTarget != 0.0f)
    {
        edgeHoverTarget = 0.0f;
        setMouseCursor (juce::MouseCursor::NormalCursor);
        startTimerHz (60);
    }
    if (hover != 0.0f)
    {
        hover = 0.0f;
        repaint();
    }
}

void TrackRow::mouseDown (const juce::MouseEvent& e)
{
    pressAt = e.getMouseDownPosition();
    // The zones are fixed at press time and the edge wins over the stat, so mouseDrag and mouseUp
    // judge the gesture by where it began.
    pressOnEdge = overEdge (pressAt);
    pressOnStat = ! pressOnEdge && overStat (pressAt);
    const bool popup = popupKeys (e.mods);
    if (pressOnEdge)
    {
        if (popup)
        {
            if (onPalette)
                onPalette (true);
        }
        else
            lampAction();
        return;
    }

    // A plain press on a row already selected only sets this flag; mouseUp then selects if no drag
    // happened, so a drag can start without changing the selection. A popup press leaves the
    // selection alone when selectLevel is above 0, and the menu opens over it as it stands.
    selectOnRelease = false;
    if (popup)
    {
        if (selectLevel <= 0.0f && onSelect)
            onSelect (e.mods);
    }
    else if (! e.mods.isShiftDown() && ! e.mods.isCommandDown() && selectTarget > 0.0f)
        selectOnRelease = true;
    else if (onSelect)
        onSelect (e.mods);

    if (facts::displayGrouped (track) && ! track.settings.removedFromWindow && (popup || (pressOnStat && ! anyKeys (e.mods))))
    {
        juce::PopupMenu menu;
        fillMenu (menu);
        // The result can come after the row is gone, so the callback holds a weak reference and
        // drops the result in that case.
        juce::WeakReference<TrackRow> self (this);
        showRowMenu (menu, *this, [self] (int result) {
            if (auto* row = self.get())
                row->menuResult (result);
        });
        return;
    }
    if (! groupReference() && onFocus)
        onFocus();
}

void TrackRow::mouseDrag (const juce::MouseEvent& e)
{
    if (popupKeys (e.mods) || pressOnEdge || pressOnStat || e.mods.isShiftDown() || e.mods.isCommandDown())
        return;
    // The second argument is the phase of the gesture: 1 from here once the pointer is 8 pixels
    // away, 2 from mouseUp, which sends it even when no drag took place.
    if (e.getDistanceFromDragStart() >= 8 && onRowDrag)
        onRowDrag (e, 1);
}

void TrackRow::mouseUp (const juce::MouseEvent& e)
{
    if (selectOnRelease && ! e.mouseWasDraggedSinceMouseDown() && onSelect)
        onSelect (e.mods);
    selectOnRelease = false;
    // onRowDrag may delete this row, so the weak reference is taken before the call and checked
    // before members are read again.
    juce::WeakReference<TrackRow> self (this);
    if (onRowDrag)
        onRowDrag (e, 2);
    if (self == nullptr)
        return;
    if (! pressOnEdge && ! pressOnStat && ! anyKeys (e.mods) && ! e.mouseWasDraggedSinceMouseDown() && e.eventComponent == this
        && onExpand)
        onExpand();
}

// The ids given here are decoded by menuResult: 1 and 2 for the reference, 10 to 12 for the L/R
// reference, 201 to 205 for the polarity. An id changed here must change there too; items added by
// onFillMenu reach onCommand from 500 up.
void TrackRow::fillMenu (juce::PopupMenu& menu)
{
    if (onFillMenu)
        onFillMenu (menu);
    const auto& s = track.settings;
    const bool analysed = facts::displayGrouped (track);
    const bool grouped = analysed && track.trackCount >= 2 && facts::inGroup (track);
    const bool lrItems = analysed && track.stereoCount > 0 && ! s.removedFromWindow;
    if (grouped && ! s.removedFromWindow)
    {
        if (facts::isReference (track))
        {
            if (track.manualReferenceShown || s.manualReference)
                menu.addItem (2, trUi ("Вернуть автовыбор опорной"));
            else
                menu.addSectionHeader (trUi ("Опорная (выбрана автоматически)"));
        }
        else
            menu.addItem (1, trUi ("Сделать опорной"));
        if (lrItems)
            menu.addSeparator();
    }
    if (lrItems)
    {
        const bool usable = track.lrState == 2 || track.lrState == 3;
        const bool byHand = track.lrReferenceManual || s.lrReference != 0;
        // A manual channel held on the track wins over the one in the settings; 1 ticks L and 2
        // ticks R.
        const int ref = track.lrReferenceManual ? track.lrReferenceChannel : s.lrReference;
        menu.addSectionHeader (usable ? trUi ("Опорный канал внутри файла")
                                      : trUi ("Опорный канал внутри файла: L и R не совпадают — не сдвигаю"));
        menu.addItem (11, trUi ("L (R сдвигается к L)"), usable, byHand && ref == 1);
        menu.addItem (12, trUi ("R (L сдвигается к R)"), usable, byHand && ref == 2);
        menu.addItem (10, trUi ("Авто (куда звук приходит раньше)"), usable, ! byHand);
    }
    if (! (groupReference() && ! s.removedFromWindow))
    {
        menu.addSeparator();
        juce::PopupMenu polarity;
        const char* const names[] = { "Авто", "Как есть", "Перевернуть", "Перевернуть только L", "Перевернуть только R" };
        // The two single-channel choices need stereo, so other tracks get the first three. Choice
        // 3 gets id 203, and menuResult passes 3 on to polarityAction.
        const int count = track.stereoCount > 0 ? 5 : 3;
        for (int n = 1; n <= count; ++n)
            polarity.addItem (200 + n, trUi (names[n - 1]), true, n == polarityChoice);
        menu.addSubMenu (trUi ("Полярность"), polarity);
    }
}

// Ids that fit no range are dropped, among them 0, which JUCE reports when a menu is dismissed
// without a choice.
void TrackRow::menuResult (int result)
{
    if (result == 1 || result == 2)
        referenceAction();
    else if (result >= 10 && result <= 12)
        lrReferenceAction (result);
    else if (result >= 201 && result <= 205)
        polarityAction (result - 200);
    else if (result >= 500 && onCommand)
        onCommand (result);
}
} // namespace ksm
