#pragma once

#include "platform/ara/Roles.h"

#include <juce_audio_processors/juce_audio_processors.h>

namespace ksm
{
/** The window the processor opens until the real one exists: a plain panel that
    says so. It marks the processor's ARA editor view open while it lives. */
class PlaceholderEditor : public juce::AudioProcessorEditor, public kplat::ara::EditorExtension
{
public:
    explicit PlaceholderEditor (juce::AudioProcessor& processor);

    /** The text the panel shows. */
    static juce::String message();

    void paint (juce::Graphics& g) override;
};
} // namespace ksm
