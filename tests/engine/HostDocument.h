#pragma once

#include "platform/ara/Controller.h"
#include "platform/host/Fixtures.h"
#include "platform/host/Host.h"

#include <juce_events/juce_events.h>

namespace ksmtest
{
/** A stand-in host with a loaded test controller, for audio sources made from buffers. */
struct HostDocument
{
    HostDocument() { host.loadPlugIn (kplat::host::fixtures::recordingPlugIn()); }

    /** A source playing `samples` at `rate`. */
    ksm::ARAAudioSource* source (const juce::AudioBuffer<float>& samples, double rate = 48000.0)
    {
        return host.addSourceFromBuffer ("src-" + juce::String (++sources), "source", samples, rate);
    }

    juce::ScopedJuceInitialiser_GUI gui;
    kplat::host::Host host;
    int sources = 0;
};
} // namespace ksmtest
