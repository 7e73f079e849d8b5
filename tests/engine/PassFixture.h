#pragma once

// An engine whose tracks and objects a test lays out by hand, with real audio
// sources in a stand-in host document, so that a full analysis can run on the
// test's own thread (no engine thread) and be looked at step by step.

#include "engine/AlignmentEngine.h"
#include "platform/sys/Seams.h"
#include "tests/engine/EngineFixture.h"
#include "tests/engine/HostDocument.h"
#include "tests/support/LogReader.h"

namespace ksmtest
{
struct EnginePass
{
    explicit EnginePass (int hardwareThreads = 4)
    {
        kplat::sys::setHardwareThreads (hardwareThreads);
        clearLog();
    }
    ~EnginePass() { kplat::sys::setHardwareThreads (0); }

    /** Track n, named and in window order n. */
    ksm::ARARegionSequence* track (int n, const juce::String& name)
    {
        auto& t = e.tracks[trackKey (n)];
        t.name = name;
        t.index = n;
        return trackKey (n);
    }

    /** Object n on track `t`, playing `audio` from `startSeconds`; not read yet. */
    ksm::EngineSource& object (int n, int t, const juce::AudioBuffer<float>& audio, double startSeconds = 0.0,
                               double rate = 48000.0, const juce::String& name = {})
    {
        auto* source = doc.source (audio, rate);
        auto& o = e.objects[regionKey (n)];
        o.region = regionKey (n);
        o.track = trackKey (t);
        o.audioSource = source;
        o.sourceId = juce::String::fromUTF8 (source->getPersistentID());
        o.name = name.isNotEmpty() ? name : "object " + juce::String (n);
        o.sampleRate = rate;
        o.channels = audio.getNumChannels();
        o.start = (juce::int64) std::llround (startSeconds * rate);
        o.length = audio.getNumSamples();
        o.sourceStart = 0;
        o.sourceEnd = o.length;
        o.samplesAccessible = true;
        return o;
    }

    ksm::EngineSource& at (int n) { return e.objects.at (regionKey (n)); }

    /** The full analysis on this thread. */
    void run() { e.fullAnalysis(); }

    static bool logged (const std::string& prefix) { return ! logLinesStarting (prefix).empty(); }

    kplat::sys::ScopedManualClock clock;
    HostDocument doc;
    ksm::AlignmentEngine e;
};

/** `a` delayed by `lag` whole samples, times `gain`. */
inline juce::AudioBuffer<float> delayed (const juce::AudioBuffer<float>& a, int lag, float gain = 1.0f)
{
    juce::AudioBuffer<float> b (a.getNumChannels(), a.getNumSamples());
    b.clear();
    for (int c = 0; c < a.getNumChannels(); ++c)
        for (int i = lag; i < a.getNumSamples(); ++i)
            b.setSample (c, i, gain * a.getSample (c, i - lag));
    return b;
}
} // namespace ksmtest
