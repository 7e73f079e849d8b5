#pragma once

// The roles a plug-in instance plays for an ARA document (playback renderer,
// editor renderer, editor view), the host's view selection, and the two
// extensions that give the processor and its window their ARA side.

#include "platform/ara/Controller.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <optional>
#include <vector>

namespace kplat::ara
{
//==============================================================================
/** The role bits of ProcessorExtension::bind. */
using Roles = juce::uint32;
namespace roles
{
inline constexpr Roles none = 0;
inline constexpr Roles playbackRenderer = 1u << 0;
inline constexpr Roles editorRenderer = 1u << 1;
inline constexpr Roles editorView = 1u << 2;
inline constexpr Roles all = playbackRenderer | editorRenderer | editorView;
} // namespace roles

//==============================================================================
/** Renders audio for the host. The host never changes or destroys a role while
    its instance is inside processBlock. */
class Renderer
{
public:
    enum class AlwaysNonRealtime { no, yes };

    virtual ~Renderer() = default;

    /** Called before rendering starts and whenever the settings change. */
    virtual void prepareToPlay (double sampleRate, int maximumSamplesPerBlock, int numChannels,
                                juce::AudioProcessor::ProcessingPrecision precision,
                                AlwaysNonRealtime alwaysNonRealtime = AlwaysNonRealtime::no)
    {
        juce::ignoreUnused (sampleRate, maximumSamplesPerBlock, numChannels, precision, alwaysNonRealtime);
    }

    virtual void releaseResources() {}

    /** Renders one block in place; the default leaves the buffer as it is. */
    virtual bool processBlock (juce::AudioBuffer<float>& buffer, juce::AudioProcessor::Realtime realtime,
                               const juce::AudioPlayHead::PositionInfo& positionInfo) noexcept
    {
        juce::ignoreUnused (buffer, realtime, positionInfo);
        return true;
    }
};

//==============================================================================
/** The playback-renderer role: renders the regions the host assigns. */
class PlaybackRenderer : public Renderer
{
public:
    explicit PlaybackRenderer (DocumentControllerBase* controller);
    ~PlaybackRenderer() override;

    DocumentControllerBase* getDocumentController() const noexcept { return controller; }
    /** The regions the host assigned, in host order. */
    const std::vector<PlaybackRegion*>& getPlaybackRegions() const noexcept { return regions; }

    /** Host side: stores the region, then didAddPlaybackRegion. */
    void addPlaybackRegion (PlaybackRegion* region);
    /** Host side: willRemovePlaybackRegion, then drops the region. */
    void removePlaybackRegion (PlaybackRegion* region);

protected:
    virtual void didAddPlaybackRegion (PlaybackRegion*) {}
    virtual void willRemovePlaybackRegion (PlaybackRegion*) {}

private:
    friend class DocumentControllerBase;
    DocumentControllerBase* controller;
    std::vector<PlaybackRegion*> regions;
};

//==============================================================================
/** The editor-renderer role: renders the regions and tracks the editor shows
    (previews); the host assigns them. */
class EditorRenderer : public Renderer
{
public:
    explicit EditorRenderer (DocumentControllerBase* controller);
    ~EditorRenderer() override;

    DocumentControllerBase* getDocumentController() const noexcept { return controller; }
    const std::vector<PlaybackRegion*>& getPlaybackRegions() const noexcept { return regions; }
    const std::vector<RegionSequence*>& getRegionSequences() const noexcept { return sequences; }

    /** Host side: stores, then the did-add callback. */
    void addPlaybackRegion (PlaybackRegion* region);
    /** Host side: the will-remove callback, then drops. */
    void removePlaybackRegion (PlaybackRegion* region);
    void addRegionSequence (RegionSequence* sequence);
    void removeRegionSequence (RegionSequence* sequence);

protected:
    virtual void didAddPlaybackRegion (PlaybackRegion*) {}
    virtual void willRemovePlaybackRegion (PlaybackRegion*) {}
    virtual void didAddRegionSequence (RegionSequence*) {}
    virtual void willRemoveRegionSequence (RegionSequence*) {}

private:
    friend class DocumentControllerBase;
    DocumentControllerBase* controller;
    std::vector<PlaybackRegion*> regions;
    std::vector<RegionSequence*> sequences;
};

//==============================================================================
/** A time range of the host's timeline in seconds. */
struct TimeRange
{
    double start = 0.0;
    double duration = 0.0;
    bool operator== (const TimeRange&) const = default;
};

/** The host's view selection: regions (null entries kept as the host sent
    them), region sequences and an optional time range. */
class ViewSelection
{
public:
    ViewSelection() = default;
    ViewSelection (std::vector<PlaybackRegion*> regions, std::vector<RegionSequence*> sequences,
                   std::optional<TimeRange> timeRange = std::nullopt)
        : playbackRegions (std::move (regions)), regionSequences (std::move (sequences)), range (timeRange) {}

    const std::vector<PlaybackRegion*>& getPlaybackRegions() const noexcept { return playbackRegions; }
    const std::vector<RegionSequence*>& getRegionSequences() const noexcept { return regionSequences; }
    std::optional<TimeRange> getTimeRange() const noexcept { return range; }

private:
    friend class DocumentControllerBase;
    std::vector<PlaybackRegion*> playbackRegions;
    std::vector<RegionSequence*> regionSequences;
    std::optional<TimeRange> range;
};

/** The editor-view role: receives the host's selection. */
class EditorView
{
public:
    /** Hears the host's selection. */
    struct Listener
    {
        virtual ~Listener() = default;
        virtual void onNewSelection (const ViewSelection&) {}
        virtual void onHideRegionSequences (const std::vector<RegionSequence*>&) {}
    };

    explicit EditorView (DocumentControllerBase* controller);
    virtual ~EditorView();

    DocumentControllerBase* getDocumentController() const noexcept { return controller; }
    /** The last selection the host sent. */
    const ViewSelection& getViewSelection() const noexcept { return selection; }
    /** True while a window shows this view. */
    bool isEditorOpen() const noexcept { return openCount > 0; }

    void addListener (Listener* l)    { listeners.add (l); }
    void removeListener (Listener* l) { listeners.remove (l); }

    /** Host side: stores the selection, then every listener's onNewSelection. */
    void notifySelection (const ViewSelection& newSelection);
    /** Host side: the tracks the host hides from the editor. */
    void notifyHideRegionSequences (const std::vector<RegionSequence*>& sequences);

    /** Marks a window open (true) or closed (false); nests. */
    void setEditorOpen (bool open) noexcept;

private:
    friend class DocumentControllerBase;
    DocumentControllerBase* controller;
    ViewSelection selection;
    int openCount = 0;
    OrderedListeners<Listener> listeners;
};

//==============================================================================
/** The processor's ARA side (its second base). The host binds it once to a
    document controller in the roles it chooses; the roles live until the
    extension is destroyed (editor view, editor renderer, playback renderer,
    in that order). */
class ProcessorExtension
{
public:
    ProcessorExtension() = default;
    virtual ~ProcessorExtension();

    ProcessorExtension (const ProcessorExtension&) = delete;
    ProcessorExtension& operator= (const ProcessorExtension&) = delete;

    /** Binds to `controller`, creating the roles in `assigned` (within `known`)
        through the controller. Binding without roles is allowed. False when
        already bound or `controller` is null. */
    bool bind (DocumentControllerBase* controller, Roles known, Roles assigned);

    /** A document controller is set. */
    bool isBound() const noexcept { return controller != nullptr; }
    bool isBoundToARA() const noexcept { return isBound(); }
    /** At least one role is held. */
    bool hasRole() const noexcept { return playbackRenderer || editorRenderer || editorView; }

    bool isPlaybackRenderer() const noexcept { return playbackRenderer != nullptr; }
    bool isEditorRenderer() const noexcept { return editorRenderer != nullptr; }
    bool isEditorView() const noexcept { return editorView != nullptr; }

    template <class T = PlaybackRenderer>
    T* getPlaybackRenderer() const noexcept { return dynamic_cast<T*> (playbackRenderer.get()); }
    template <class T = EditorRenderer>
    T* getEditorRenderer() const noexcept { return dynamic_cast<T*> (editorRenderer.get()); }
    template <class T = EditorView>
    T* getEditorView() const noexcept { return dynamic_cast<T*> (editorView.get()); }

    DocumentControllerBase* getDocumentController() const noexcept { return controller; }

    /** The largest tail time of the playback renderer's regions (0). */
    double getTailLengthSecondsForARA() const noexcept;

private:
    DocumentControllerBase* controller = nullptr;
    std::unique_ptr<PlaybackRenderer> playbackRenderer;
    std::unique_ptr<EditorRenderer> editorRenderer;
    std::unique_ptr<EditorView> editorView;
};

//==============================================================================
/** The window's ARA side (its second base): marks the processor's editor view
    open while it lives. */
class EditorExtension
{
public:
    explicit EditorExtension (juce::AudioProcessor* processor);
    virtual ~EditorExtension();

    EditorExtension (const EditorExtension&) = delete;
    EditorExtension& operator= (const EditorExtension&) = delete;

    /** The processor's editor view; null outside ARA or without that role. */
    template <class T = EditorView>
    T* getARAEditorView() const noexcept { return extension != nullptr ? extension->getEditorView<T>() : nullptr; }
    bool isARAEditorView() const noexcept { return getARAEditorView() != nullptr; }
    /** The processor's ARA extension; null when the processor has none. */
    ProcessorExtension* getProcessorExtension() const noexcept { return extension; }

private:
    ProcessorExtension* extension = nullptr;
};
} // namespace kplat::ara

namespace ksm
{
using ARARenderer = kplat::ara::Renderer;
using ARAPlaybackRenderer = kplat::ara::PlaybackRenderer;
using ARAEditorRenderer = kplat::ara::EditorRenderer;
using ARAEditorView = kplat::ara::EditorView;
using ARAViewSelection = kplat::ara::ViewSelection;
using AudioProcessorARAExtension = kplat::ara::ProcessorExtension;
using AudioProcessorEditorARAExtension = kplat::ara::EditorExtension;
} // namespace ksm
