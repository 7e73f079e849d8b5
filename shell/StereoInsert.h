#pragma once

#include <juce_core/juce_core.h>

namespace ksm
{
/** The processor's own two-signal alignment outside ARA. Nothing in the system
    starts its thread "kestrane live"; it exists with every processor and is
    stopped when the processor goes. The measuring loop, its settings and its
    result arrive with the live insert itself. */
class StereoInsert : public juce::Thread
{
public:
    StereoInsert();
    ~StereoInsert() override;

    /** Publishes the current settings to the audio stage; nothing to publish yet. */
    void applyParams() {}

    void run() override;
};
} // namespace ksm
