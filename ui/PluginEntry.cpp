// The plug-in's entry, which the Audio Unit wrapper calls: the processor with
// the window as its editor. It lives here, above the shell, because the shell
// cannot know the window. Message thread.
#include "shell/KestraneProcessor.h"
#include "ui/KestraneEditor.h"

juce::AudioProcessor* JUCE_CALLTYPE createPluginFilter()
{
    return new ksm::KestraneProcessor ([] (ksm::KestraneProcessor& p) -> juce::AudioProcessorEditor* {
        return new ksm::KestraneEditor (p);
    });
}
