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
void KestraneEditor::moveToGroup (const std::vector<TrackKey>&, int) {}
void KestraneEditor::applyGroupModel (const std::vector<int>&, TrackKey, const char*) {}
} // namespace ksm
