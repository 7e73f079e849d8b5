#pragma once

// The Audio Unit as the host sees it: one Instance per insert, made through the
// exported factory entries. It stands in for the framework's Audio Unit wrapper:
// the ARA factory property, binding to a document, class info, context name,
// layouts, initialise/render and the editor.

#include "platform/ara/Roles.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <memory>

namespace kplat::au
{
class Instance
{
public:
    /** Creates the plug-in's processor as an Audio Unit (createPluginFilter
        with the wrapper type set to AU for the construction). */
    Instance();
    /** Removes the editor, then the processor. */
    ~Instance();

    Instance (const Instance&) = delete;
    Instance& operator= (const Instance&) = delete;

    juce::AudioProcessor& getProcessor() noexcept { return *processor; }
    /** The processor's ARA side; null when the processor has none. */
    ara::ProcessorExtension* getProcessorExtension() const noexcept;

    /** The ARA factory property: asks createARAFactory on every request. */
    const ara::PlugInEntry* getARAFactory();

    /** Binds the instance to a document, once and before initialize. */
    bool bindToDocument (ara::DocumentControllerBase* controller, ara::Roles known, ara::Roles assigned);

    /** The class info (the processor's state), passed through unchanged. */
    juce::MemoryBlock saveClassInfo();
    void restoreClassInfo (const juce::MemoryBlock& state);

    /** The host's context name: a track name without colour. */
    void setContextName (const juce::String& name);
    /** Track properties with a colour, as other formats give them. */
    void setTrackPropertiesForTest (const juce::String& name, juce::Colour colour);

    /** Whether the processor accepts `layout`, and applying it. */
    bool supportsLayout (const juce::AudioProcessor::BusesLayout& layout) const;
    bool setLayout (const juce::AudioProcessor::BusesLayout& layout);

    /** Prepares the processor (prepareToPlay); uninitialize releases it. */
    void initialize (double sampleRate, int maximumBlockSize);
    void uninitialize();
    bool isInitialized() const noexcept { return initialised; }

    /** One render call: sets the play head (may be null) and the offline flag,
        then processBlock on the buffer in place. */
    void render (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi, juce::AudioPlayHead* playHead, bool offline);
    /** The same without MIDI. */
    void render (juce::AudioBuffer<float>& buffer, juce::AudioPlayHead* playHead, bool offline);
    /** A render with the host's own input and output buffers: the input is
        copied into the output (extra output channels cleared), which is then
        processed in place. */
    void render (const juce::AudioBuffer<float>& input, juce::AudioBuffer<float>& output,
                 juce::AudioPlayHead* playHead, bool offline);

    /** Opens the editor (message thread); null when the processor has none. */
    juce::AudioProcessorEditor* createEditor();
    /** Closes an open editor. */
    void closeEditor();
    juce::AudioProcessorEditor* getEditor() const noexcept { return editor.get(); }

private:
    std::unique_ptr<juce::AudioProcessor> processor;
    std::unique_ptr<juce::AudioProcessorEditor> editor;
    juce::MidiBuffer scratchMidi;
    bool bound = false;
    bool initialised = false;
};
} // namespace kplat::au

/** The exported Audio Unit entries; each returns a new instance that the
    caller deletes. */
extern "C" __attribute__ ((visibility ("default"))) kplat::au::Instance* KestraneAUFactory();
extern "C" __attribute__ ((visibility ("default"))) kplat::au::Instance* JuceAUFactory();
