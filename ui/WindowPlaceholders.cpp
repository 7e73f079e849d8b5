// Services of the plug-in window that the window's later parts build; thin
// stand-ins behind their final signatures until then.

#include "ui/KestraneEditor.h"

namespace ksm
{
// The track menu, its actions and the colour popup.
void KestraneEditor::buildGroupMenu (TrackKey, juce::PopupMenu&) {}
bool KestraneEditor::groupMenuPick (TrackKey, int) { return false; }
void KestraneEditor::openPalette (TrackRow&, bool, juce::Component*) {}

// Stores the colour only; showing it in the rows at once comes with the colour popup.
void KestraneEditor::applyTrackColour (TrackKey key, juce::uint32 colour)
{
    if (docController != nullptr)
        docController->engine.setColour (key, colour);
}
} // namespace ksm
