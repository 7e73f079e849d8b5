/*
 * Forwards an Audio Unit host's calls to one juce::AudioProcessor made in the constructor and
 * owned by the Instance. Binding to an ARA document has to come before initialize, since
 * bindToDocument refuses once `initialised` is set. The two shorter render overloads prepare a
 * MIDI or audio buffer and end in the first one, where processBlock runs in place. The editor is
 * owned beside the processor and has to go before it, which the destructor sees to.
 */
#include "platform/au/AUWrapper.h"

// The plug-in defines it, as every JUCE plug-in does.
juce::AudioProcessor* JUCE_CALLTYPE createPluginFilter();

namespace kplat::au
{
Instance::Instance()
{
    // The processor's constructor reads this setting to learn its wrapper type, so it must be set
    // before createPluginFilter. It is put back afterwards so that a processor made elsewhere does
    // not pass for an Audio Unit.
    juce::AudioProcessor::setTypeOfNextNewPlugin (juce::AudioProcessor::wrapperType_AudioUnit);
    processor.reset (createPluginFilter());
    juce::AudioProcessor::setTypeOfNextNewPlugin (juce::AudioProcessor::wrapperType_Undefined);
}

Instance::~Instance()
{
    closeEditor();
    processor.reset();
}

ara::ProcessorExtension* Instance::getProcessorExtension() const noexcept
{
    return dynamic_cast<ara::ProcessorExtension*> (processor.get());
}

const ara::PlugInEntry* Instance::getARAFactory()
{
    return createARAFactory();
}

bool Instance::bindToDocument (ara::DocumentControllerBase* controller, ara::Roles known, ara::Roles assigned)
{
    auto* ext = getProcessorExtension();
    // A failed bind leaves `bound` false, so the host may try again; after a successful one,
    // further calls return false.
    if (ext == nullptr || bound || initialised)
        return false;
    bound = ext->bind (controller, known, assigned);
    return bound;
}

juce::MemoryBlock Instance::saveClassInfo()
{
    juce::MemoryBlock state;
    processor->getStateInformation (state);
    return state;
}

void Instance::restoreClassInfo (const juce::MemoryBlock& state)
{
    processor->setStateInformation (state.getData(), (int) state.getSize());
}

void Instance::setContextName (const juce::String& name)
{
    processor->updateTrackProperties ({ name, juce::Colour() });
}

void Instance::setTrackPropertiesForTest (const juce::String& name, juce::Colour colour)
{
    processor->updateTrackProperties ({ name, colour });
}

bool Instance::supportsLayout (const juce::AudioProcessor::BusesLayout& layout) const
{
    return processor->checkBusesLayoutSupported (layout);
}

bool Instance::setLayout (const juce::AudioProcessor::BusesLayout& layout)
{
    return processor->setBusesLayout (layout);
}

void Instance::initialize (double sampleRate, int maximumBlockSize)
{
    // prepareToPlay does not store these values itself. Set first, they are what getSampleRate and
    // getBlockSize return while the processor prepares.
    processor->setRateAndBufferSizeDetails (sampleRate, maximumBlockSize);
    processor->prepareToPlay (sampleRate, maximumBlockSize);
    initialised = true;
}

void Instance::uninitialize()
{
    processor->releaseResources();
    initialised = false;
}

void Instance::render (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi, juce::AudioPlayHead* playHead, bool offline)
{
    // The processor keeps this pointer after the call, until the next render replaces it.
    processor->setPlayHead (playHead);
    processor->setNonRealtime (offline);
    processor->processBlock (buffer, midi);
}

void Instance::render (juce::AudioBuffer<float>& buffer, juce::AudioPlayHead* playHead, bool offline)
{
    // The processor may have left its own MIDI output here in the previous block, which would
    // otherwise come back as input.
    scratchMidi.clear();
    render (buffer, scratchMidi, playHead, offline);
}

void Instance::render (const juce::AudioBuffer<float>& input, juce::AudioBuffer<float>& output,
                       juce::AudioPlayHead* playHead, bool offline)
{
    // With 2 input channels of 256 samples and 4 output channels of 512, n is 256 and shared is 2:
    // channels 0 and 1 get 256 samples and then 256 zeros, channels 2 and 3 are cleared whole.
    // Input beyond the output's size is dropped.
    const int n = std::min (input.getNumSamples(), output.getNumSamples());
    const int shared = std::min (input.getNumChannels(), output.getNumChannels());
    for (int c = 0; c < shared; ++c)
    {
        juce::FloatVectorOperations::copy (output.getWritePointer (c), input.getReadPointer (c), n);
        if (n < output.getNumSamples())
            output.clear (c, n, output.getNumSamples() - n);
    }
    for (int c = shared; c < output.getNumChannels(); ++c)
        output.clear (c, 0, output.getNumSamples());
    render (output, playHead, offline);
}

juce::AudioProcessorEditor* Instance::createEditor()
{
    // A second call while the editor is open returns the same one.
    if (editor == nullptr && processor->hasEditor())
        editor.reset (processor->createEditorIfNeeded());
    return editor.get();
}

void Instance::closeEditor()
{
    // As the framework's wrappers do: the processor lets go of its editor first.
    if (editor != nullptr)
        processor->editorBeingDeleted (editor.get());
    editor.reset();
}
} // namespace kplat::au

kplat::au::Instance* KestraneAUFactory() { return new kplat::au::Instance(); }
kplat::au::Instance* JuceAUFactory()     { return new kplat::au::Instance(); }
