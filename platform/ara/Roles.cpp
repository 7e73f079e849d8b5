/*
 * Keeps the link between a document controller and the roles of a plug-in instance. Each role
 * enters itself in its controller's list when constructed and takes itself out when destroyed, so
 * the controller has to outlive its roles. ProcessorExtension::bind has the controller create the
 * roles, and the extension then owns them. Regions, tracks and selections come in afterwards
 * through the add, remove and notify calls, while a window reaches the editor view through the
 * processor's extension.
 */
#include "platform/ara/Roles.h"

namespace kplat::ara
{
namespace
{
    template <typename T>
    bool holds (const std::vector<T*>& v, const T* p)
    {
        return std::find (v.begin(), v.end(), p) != v.end();
    }

    template <typename T>
    void drop (std::vector<T*>& v, const T* p)
    {
        v.erase (std::remove (v.begin(), v.end(), p), v.end());
    }
} // namespace

//==============================================================================
PlaybackRenderer::PlaybackRenderer (DocumentControllerBase* dc) : controller (dc)
{
    if (controller != nullptr)
        controller->playbackRenderers.push_back (this);
}

PlaybackRenderer::~PlaybackRenderer()
{
    if (controller != nullptr)
        drop (controller->playbackRenderers, this);
}

void PlaybackRenderer::addPlaybackRegion (PlaybackRegion* region)
{
    // Null and duplicates are ignored without a callback, so one later remove is enough to take a
    // region out.
    if (region == nullptr || holds (regions, region))
        return;
    // Stored before the callback, so an override already finds the region in getPlaybackRegions().
    regions.push_back (region);
    didAddPlaybackRegion (region);
}

void PlaybackRenderer::removePlaybackRegion (PlaybackRegion* region)
{
    if (! holds (regions, region))
        return;
    // The callback runs while the region is still listed; dropping it first would hide it from an
    // override that walks the list.
    willRemovePlaybackRegion (region);
    drop (regions, region);
}

//==============================================================================
EditorRenderer::EditorRenderer (DocumentControllerBase* dc) : controller (dc)
{
    if (controller != nullptr)
        controller->editorRenderers.push_back (this);
}

EditorRenderer::~EditorRenderer()
{
    if (controller != nullptr)
        drop (controller->editorRenderers, this);
}

void EditorRenderer::addPlaybackRegion (PlaybackRegion* region)
{
    if (region == nullptr || holds (regions, region))
        return;
    regions.push_back (region);
    didAddPlaybackRegion (region);
}

void EditorRenderer::removePlaybackRegion (PlaybackRegion* region)
{
    if (! holds (regions, region))
        return;
    willRemovePlaybackRegion (region);
    drop (regions, region);
}

void EditorRenderer::addRegionSequence (RegionSequence* sequence)
{
    if (sequence == nullptr || holds (sequences, sequence))
        return;
    sequences.push_back (sequence);
    didAddRegionSequence (sequence);
}

void EditorRenderer::removeRegionSequence (RegionSequence* sequence)
{
    if (! holds (sequences, sequence))
        return;
    willRemoveRegionSequence (sequence);
    drop (sequences, sequence);
}

//==============================================================================
EditorView::EditorView (DocumentControllerBase* dc) : controller (dc)
{
    if (controller != nullptr)
        controller->editorViews.push_back (this);
}

EditorView::~EditorView()
{
    if (controller != nullptr)
        drop (controller->editorViews, this);
}

void EditorView::notifySelection (const ViewSelection& newSelection)
{
    // Stored first, so a listener that calls getViewSelection() gets the new selection, not the
    // previous one.
    selection = newSelection;
    listeners.call ([this] (Listener& l) { l.onNewSelection (selection); });
}

void EditorView::notifyHideRegionSequences (const std::vector<RegionSequence*>& sequences)
{
    listeners.call ([&] (Listener& l) { l.onHideRegionSequences (sequences); });
}

void EditorView::setEditorOpen (bool open) noexcept
{
    // Counts windows instead of keeping a flag: open, open, close leaves 1, still open. The floor
    // of 0 keeps a surplus close from cancelling the next open.
    openCount = std::max (0, openCount + (open ? 1 : -1));
}

//==============================================================================
ProcessorExtension::~ProcessorExtension()
{
    // Role destructors access the controller's lists, so the controller must still exist here.
    editorView.reset();
    editorRenderer.reset();
    playbackRenderer.reset();
}

bool ProcessorExtension::bind (DocumentControllerBase* dc, Roles known, Roles assigned)
{
    if (dc == nullptr || controller != nullptr)
        return false;

    controller = dc;
    // A role needs its bit in both masks: known 5 and assigned 3 give 1, the playback renderer
    // alone. A result of 0 still binds and returns true.
    const auto roles = known & assigned;
    if ((roles & roles::playbackRenderer) != 0)
        playbackRenderer.reset (dc->doCreatePlaybackRenderer());
    if ((roles & roles::editorRenderer) != 0)
        editorRenderer.reset (dc->doCreateEditorRenderer());
    if ((roles & roles::editorView) != 0)
        editorView.reset (dc->doCreateEditorView());
    return true;
}

double ProcessorExtension::getTailLengthSecondsForARA() const noexcept
{
    // Starting at 0 covers a missing renderer and an empty region list; tails of 0.5 and 2.0 give
    // 2.0.
    double tail = 0.0;
    if (playbackRenderer != nullptr)
        for (auto* r : playbackRenderer->getPlaybackRegions())
            if (r != nullptr)
                tail = std::max (tail, r->getTailTime());
    return tail;
}

//==============================================================================
EditorExtension::EditorExtension (juce::AudioProcessor* processor)
    : extension (dynamic_cast<ProcessorExtension*> (processor))
{
    // The cast above yields null for a null processor or one without the extension, and then
    // nothing is counted.
    if (auto* view = getARAEditorView())
        view->setEditorOpen (true);
}

EditorExtension::~EditorExtension()
{
    // Looks the view up again through the raw extension pointer, so the processor must outlive its
    // window.
    if (auto* view = getARAEditorView())
        view->setEditorOpen (false);
}
} // namespace kplat::ara
