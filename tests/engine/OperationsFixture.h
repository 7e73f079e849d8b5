#pragma once

// An engine with a few tracks and objects made by hand, a stepped clock and a
// fresh log, for the tests of the user's operations. The engine thread never
// runs: a wake and an update trigger are read back instead.

#include "engine/AlignmentEngine.h"
#include "platform/sys/Seams.h"
#include "tests/engine/EngineFixture.h"
#include "tests/support/LogReader.h"

#include <juce_events/juce_events.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace ksmtest
{
struct Operations : ::testing::Test
{
    static constexpr juce::uint32 kStart = 60'000'000;

    Operations()
    {
        clock.clock.setMs32 (kStart);
        clearLog();
    }

    ~Operations() override { e.cancelPendingUpdate(); }

    /** Track n, named `name`, at `rate`. */
    ksm::TrackState& track (int n, const juce::String& name, double rate = 48000.0)
    {
        auto& t = e.tracks[trackKey (n)];
        t.name = name;
        t.index = n;
        t.sampleRate = rate;
        return t;
    }

    /** Object n of track `owner`: accessible, read and hashed, with a waveform. */
    ksm::AlignmentEngine::Source& object (int n, int owner, const juce::String& name = "take")
    {
        auto& o = e.objects[regionKey (n)];
        o.region = regionKey (n);
        o.track = trackKey (owner);
        o.name = name;
        o.sourceId = "src-" + juce::String (n);
        o.start = 48000 * n;
        o.length = 48000;
        o.sourceStart = 0;
        o.sourceEnd = 48000;
        o.samplesAccessible = o.analysed = o.audioValid = true;
        o.contentHash = 1000 + (juce::uint64) n;
        o.peakEnvelope.assign (256, 0.5f);
        return o;
    }

    ksm::TrackState& state (int n) { return e.tracks.at (trackKey (n)); }
    ksm::TrackSettings& settings (int n) { return state (n).settings; }

    /** True once after the engine thread was woken. */
    bool woke() { return e.wait (0); }

    /** True when the message-thread update was triggered; takes it back. */
    bool updated()
    {
        const bool pending = e.isUpdatePending();
        e.cancelPendingUpdate();
        return pending;
    }

    /** Clears what earlier steps left: log, wake and update. */
    void forgetSignals()
    {
        clearLog();
        woke();
        updated();
    }

    /** The records of the log that start with `prefix`. */
    static std::vector<std::string> lines (const std::string& prefix = "")
    {
        std::vector<std::string> out;
        for (auto& r : logRecords())
            if (r.rfind (prefix, 0) == 0)
                out.push_back (r);
        return out;
    }

    void advanceMs (juce::uint32 ms) { clock.clock.advance (ms); }

    kplat::sys::ScopedManualClock clock;
    juce::ScopedJuceInitialiser_GUI gui;
    ksm::AlignmentEngine e;
};
} // namespace ksmtest
