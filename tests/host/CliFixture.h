#pragma once

// kestrane-host run as a child process in a temporary folder, as a user would.
#include "tests/support/TestSupport.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <gtest/gtest.h>

namespace ksmtest
{
struct Outcome
{
    int code = -1;
    juce::String output;
};

struct CliFixture : ::testing::Test
{
    juce::File dir;

    void SetUp() override
    {
        dir = ksmtest::testHome().getChildFile ("cli").getNonexistentSibling();
        ASSERT_TRUE (dir.createDirectory());
    }
    void TearDown() override { dir.deleteRecursively(); }

    /** Runs the program with `args` inside `dir`; stdout and stderr together.
        `limits` goes to the shell first (e.g. "ulimit -v 600000"). */
    Outcome run (const juce::StringArray& args, const juce::String& limits = {}) const
    {
        const juce::String script = (limits.isNotEmpty() ? limits + " && " : juce::String())
                                    + "cd \"$1\" && shift && exec \"$@\"";
        juce::StringArray cmd { "/bin/sh", "-c", script, "sh", dir.getFullPathName(), KSM_HOST_BINARY };
        cmd.addArray (args);
        juce::ChildProcess p;
        Outcome r;
        if (! p.start (cmd))
            return r;
        r.output = p.readAllProcessOutput();
        if (p.waitForProcessToFinish (120000))
            r.code = (int) p.getExitCode();
        return r;
    }

    /** Writes a 48 kHz WAV of `buffer` into `dir`. */
    void writeWav (const juce::String& name, const juce::AudioBuffer<float>& buffer, double rate = 48000.0) const
    {
        juce::WavAudioFormat fmt;
        std::unique_ptr<juce::AudioFormatWriter> w (
            fmt.createWriterFor (new juce::FileOutputStream (dir.getChildFile (name)), rate,
                                 (unsigned) buffer.getNumChannels(), 24, {}, 0));
        ASSERT_NE (w, nullptr);
        w->writeFromAudioSampleBuffer (buffer, 0, buffer.getNumSamples());
    }

    static juce::AudioBuffer<float> noiseBursts (int samples)
    {
        juce::AudioBuffer<float> b (1, samples);
        juce::Random rng (42);
        for (int i = 0; i < samples; ++i)
            b.setSample (0, i, (i % 9600) < 2400 ? (float) (rng.nextDouble() - 0.5) * 0.8f : 0.0f);
        return b;
    }

    juce::var json (const juce::String& name) const { return juce::JSON::parse (dir.getChildFile (name)); }
};
} // namespace ksmtest
