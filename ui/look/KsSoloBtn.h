#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

namespace ksm
{
/** The "S" solo button of track rows and group folders. Message thread. */
class KsSoloBtn : public juce::Button
{
public:
    KsSoloBtn() : juce::Button ("solo") {}

    /** Solo is engaged. */
    bool on = false;
    /** Fill colour when on: the track or group colour (ARGB). */
    juce::uint32 colour = 0;

    void paintButton (juce::Graphics&, bool highlighted, bool down) override;
};
} // namespace ksm
