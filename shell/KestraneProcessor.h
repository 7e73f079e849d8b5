#pragma once

#include "platform/ara/Roles.h"
#include "shell/ProcessorState.h"
#include "shell/StereoInsert.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <atomic>
#include <functional>

namespace ksm
{
/** The plug-in instance the host loads. Outside ARA it passes its input
    through unchanged; bound to an ARA document it hands each block to its
    renderers. It keeps the host's name and colour of its track for the window. */
class KestraneProcessor : public juce::AudioProcessor, public kplat::ara::ProcessorExtension
{
public:
    /** Makes the plug-in's window for a processor. */
    using EditorFactory = std::function<juce::AudioProcessorEditor* (KestraneProcessor&)>;

    /** The window comes from `makeEditor`, which the plug-in's entry installs;
        without one the processor opens no window. */
    explicit KestraneProcessor (EditorFactory makeEditor = {});
    ~KestraneProcessor() override;

    const juce::String getName() const override;
    void prepareToPlay (double sampleRate, int maximumExpectedSamplesPerBlock) override;
    void releaseResources() override;
    void processBlock (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi) override;
    using juce::AudioProcessor::processBlock;
    /** 0 outside ARA; bound with a playback renderer, the largest tail of its regions (0). */
    double getTailLengthSeconds() const override;
    bool acceptsMidi() const override { return false; }
    bool producesMidi() const override { return false; }
    /** A new window from the editor factory; null without one. Message thread. */
    juce::AudioProcessorEditor* createEditor() override;
    /** The plug-in always offers a window to its host. */
    bool hasEditor() const override { return true; }
    int getNumPrograms() override { return 1; }
    int getCurrentProgram() override { return 0; }
    void setCurrentProgram (int) override {}
    const juce::String getProgramName (int) override { return {}; }
    void changeProgramName (int, const juce::String&) override {}
    /** The version-4 chunk of the live insert and the state floats. Message thread. */
    void getStateInformation (juce::MemoryBlock& destData) override;
    /** Reads a chunk of any version and applies it whole; a damaged one changes
        nothing and logs why. Always publishes the insert's parameters. Message thread. */
    void setStateInformation (const void* data, int sizeInBytes) override;
    /** The ARA side through which the host binds this instance. */
    kplat::ara::ProcessorExtension* getARAClientExtensions() noexcept { return this; }
    /** Stores the host's track name and colour for the window. */
    void updateTrackProperties (const TrackProperties& properties) override;
    bool isBusesLayoutSupported (const BusesLayout& layouts) const override;

    //==========================================================================
    /** The stereo live insert: its settings and last result travel in the plug-in
        state; nothing in the system starts its thread or feeds it audio. */
    StereoInsert liveInsert;
    /** Set by the first processBlock call. */
    std::atomic<bool> firstBlockLogged { false };
    /** Kept only for the plug-in state, which stores and restores them. */
    float stateFloatA = 0.0f, stateFloatB = 0.0f;
    /** Guards the three host-track members below; held only to copy them. */
    juce::CriticalSection hostTrackLock;
    juce::String hostTrackName;
    juce::uint32 hostTrackColour = 0;
    bool hostTrackColourValid = false;
    /** Counts host-track updates; incremented after the lock is released. */
    std::atomic<juce::int32> hostTrackChanges { 0 };

private:
    EditorFactory editorFactory;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (KestraneProcessor)
};
} // namespace ksm
