/*
 * Sets up a panel of 720 by 320 and paints one message centred in it, 16 pixels in from each edge
 * and fitted to at most two lines.
 */
#include "shell/PlaceholderEditor.h"

namespace ksm
{
PlaceholderEditor::PlaceholderEditor (juce::AudioProcessor& p)
    : juce::AudioProcessorEditor (p), kplat::ara::EditorExtension (&p)
{
    setSize (720, 320);
}

juce::String PlaceholderEditor::message()
{
    return "Kestrane: the window is not built yet";
}

void PlaceholderEditor::paint (juce::Graphics& g)
{
    g.fillAll (juce::Colour (0xff202428));
    g.setColour (juce::Colours::lightgrey);
    g.setFont (18.0f);
    g.drawFittedText (message(), getLocalBounds().reduced (16), juce::Justification::centred, 2);
}
} // namespace ksm
