// Services of the plug-in window that the window's later parts build; thin
// stand-ins behind their final signatures until then.

#include "ui/KestraneEditor.h"
#include "ui/SmoothProgress.h"
#include "ui/TrackFacts.h"

namespace ksm
{
double smoothP (const void*, double target) { return target < 0.0 ? 1.0 : target; }

// Host selection and the window's own track.
KestraneEditor::OwningTrack KestraneEditor::resolveOwningTrackInfo (const TrackList*) { return {}; }
KestraneEditor::TrackKey KestraneEditor::focusStep (const TrackList&) { return nullptr; }
void KestraneEditor::syncSelection() {}
void KestraneEditor::onNewSelection (const kplat::ara::ViewSelection&) {}
void KestraneEditor::followWheel (TrackKey, TrackRow&) {}

// Group folders and hand grouping.
void KestraneEditor::syncFoldGroups (const TrackList&, TrackKey) {}
void KestraneEditor::groupAction() {}
void KestraneEditor::claspAction (int) {}

// Header and status-strip buttons, and the height steps.
void KestraneEditor::themeAction (int) {}
void KestraneEditor::languageAction() {}
void KestraneEditor::recalcAction() {}
void KestraneEditor::bypassAction() {}
void KestraneEditor::stopAction() {}
void KestraneEditor::applyAction() {}
void KestraneEditor::cancelAction() {}
void KestraneEditor::heightStep (int) {}

// Rows: one track row per track, rebuilt when the list's tracks change.
void KestraneEditor::updateRows (TrackList& list)
{
    juce::String signature = flatList ? "A;" : "";
    for (const auto& entry : list)
        signature << juce::String::toHexString ((juce::pointer_sized_int) entry.first) << ";";
    rebuildGroupRef (list);
    if (signature != layoutSignature)
    {
        layoutSignature = signature;
        while (! rows.isEmpty())
            rows.removeLast();
        for (const auto& entry : list)
        {
            auto* row = new TrackRow();
            row->trackKey = entry.first;
            rows.add (row);
            listContent.addAndMakeVisible (row);
        }
    }
    for (int i = 0; i < rows.size() && i < (int) list.size(); ++i)
        if (auto* row = dynamic_cast<TrackRow*> (rows[i]))
            row->update (list[(size_t) i].first, list[(size_t) i].second, foldedTracks.count (list[(size_t) i].first) == 0);
    layoutColumns (list);
    fitToContent (false);
    resized();
}
} // namespace ksm
