/*
 * Drives an ARA processor extension directly, without a plug-in wrapper around it. Binding decides
 * which roles the extension has, and the later calls reach only the renderers and editor view that
 * exist. setChannels() merely stores the count, which initialize() passes on, so it has to come
 * first.
 */
#include "platform/host/PlugInSlot.h"

namespace kplat::host
{
bool DirectSlot::bindToDocument (ara::DocumentControllerBase* controller, ara::Roles known, ara::Roles assigned)
{
    return ext.bind (controller, known, assigned);
}

bool DirectSlot::setChannels (int channels)
{
    // A refused count leaves the previous one in place.
    if (channels < 1 || channels > 8)
        return false;
    numChannels = channels;
    return true;
}

void DirectSlot::initialize (double sampleRate, int maxBlock)
{
    // As the processor does: every renderer role hears the output layout.
    const auto precision = juce::AudioProcessor::ProcessingPrecision::singlePrecision;
    if (auto* pr = ext.getPlaybackRenderer())
        pr->prepareToPlay (sampleRate, maxBlock, numChannels, precision, ara::Renderer::AlwaysNonRealtime::no);
    if (auto* er = ext.getEditorRenderer())
        er->prepareToPlay (sampleRate, maxBlock, numChannels, precision, ara::Renderer::AlwaysNonRealtime::no);
}

void DirectSlot::uninitialize()
{
    if (auto* pr = ext.getPlaybackRenderer())
        pr->releaseResources();
    if (auto* er = ext.getEditorRenderer())
        er->releaseResources();
}

void DirectSlot::render (juce::AudioBuffer<float>& buffer, juce::AudioPlayHead* playHead, bool offline)
{
    // Without a role the buffer is left as it came.
    if (! ext.hasRole())
        return;
    juce::AudioPlayHead::PositionInfo pos;
    if (playHead != nullptr)
        if (auto p = playHead->getPosition())
            pos = *p;
    const auto rt = offline ? juce::AudioProcessor::Realtime::no : juce::AudioProcessor::Realtime::yes;
    // Both renderers work on the same buffer in this order, so the editor renderer receives what
    // the playback renderer left there.
    if (auto* pr = ext.getPlaybackRenderer())
        pr->processBlock (buffer, rt, pos);
    if (auto* er = ext.getEditorRenderer())
        er->processBlock (buffer, rt, pos);
}

bool DirectSlot::openEditor()
{
    auto* view = ext.getEditorView();
    // Already open still reports success, but the view isn't told twice.
    if (view == nullptr || editorOpen)
        return view != nullptr;
    view->setEditorOpen (true);
    editorOpen = true;
    return true;
}

void DirectSlot::closeEditor()
{
    if (! editorOpen)
        return;
    if (auto* view = ext.getEditorView())
        view->setEditorOpen (false);
    // Cleared even if the view is gone, so a later openEditor() can notify a new one.
    editorOpen = false;
}
} // namespace kplat::host
