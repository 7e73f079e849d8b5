// Services of the plug-in window that the window's later parts build; thin
// stand-ins behind their final signatures until then.

#include "ui/KestraneEditor.h"

namespace ksm
{
// Group folders and hand grouping.
void KestraneEditor::syncFoldGroups (const TrackList&, TrackKey) {}
void KestraneEditor::groupAction() {}
void KestraneEditor::claspAction (int) {}
void KestraneEditor::rowDragged (TrackKey, TrackRow&, const juce::MouseEvent&, int) {}

// The track menu, its actions and the colour popup.
void KestraneEditor::buildGroupMenu (TrackKey, juce::PopupMenu&) {}
bool KestraneEditor::groupMenuPick (TrackKey, int) { return false; }
void KestraneEditor::openPalette (TrackRow&, bool, juce::Component*) {}
} // namespace ksm
