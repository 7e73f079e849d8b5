#pragma once

// The playback renderer under test: alone over a buffer reader, or bound to
// the stand-in host's document with the plug-in's own document controller,
// its blocks pulled here one by one so that every position, flag and channel
// count is the test's choice.

#include "platform/host/Host.h"
#include "platform/sys/Seams.h"
#include "render/FractionalDelay.h"
#include "render/PlaybackRenderer.h"
#include "shell/DocumentController.h"
#include "spectral/PhaseFir.h"
#include "tests/support/LogReader.h"

#include <juce_events/juce_events.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <functional>
#include <string>
#include <vector>

namespace ksmtest::render
{
using ksm::PlaybackRenderer;
using RenderParams = ksm::AlignmentEngine::RenderParams;

constexpr double kRate = 48000.0;

/** A reader over a buffer; reads that touch [failFrom, failTo) fail (zeros)
    while `failing` is set. */
class BufferReader : public juce::AudioFormatReader
{
public:
    explicit BufferReader (juce::AudioBuffer<float> samples, double rate = kRate)
        : juce::AudioFormatReader (nullptr, "test buffer"), data (std::move (samples))
    {
        sampleRate = rate;
        lengthInSamples = data.getNumSamples();
        numChannels = (unsigned) data.getNumChannels();
        bitsPerSample = 32;
        usesFloatingPointData = true;
    }

    bool readSamples (int* const* dest, int numDest, int offset, juce::int64 start, int n) override
    {
        ++calls;
        const bool fail = failing.load() && start < failTo && start + n > failFrom;
        for (int c = 0; c < numDest; ++c)
            if (auto* d = reinterpret_cast<float*> (dest[c]))
                for (int i = 0; i < n; ++i)
                {
                    const auto p = start + i;
                    d[offset + i] = ! fail && c < (int) numChannels && p >= 0 && p < lengthInSamples
                                        ? data.getSample (c, (int) p)
                                        : 0.0f;
                }
        return ! fail;
    }

    juce::AudioBuffer<float> data;
    std::atomic<bool> failing { false };
    juce::int64 failFrom = 0, failTo = 0;
    std::atomic<int> calls { 0 };
};

/** Deterministic program material: noise bursts over two tones. */
inline juce::AudioBuffer<float> music (int samples, int channels = 1, juce::uint32 seed = 7, float level = 0.5f)
{
    juce::AudioBuffer<float> b (channels, samples);
    juce::Random rng ((juce::int64) seed);
    for (int c = 0; c < channels; ++c)
        for (int i = 0; i < samples; ++i)
        {
            const double t = i / kRate;
            const double burst = (i % 9600) < 3000 ? (rng.nextDouble() * 2.0 - 1.0) * 0.6 : 0.0;
            b.setSample (c, i, level * (float) (burst + 0.3 * std::sin (2.0 * M_PI * (110.0 + 40.0 * c) * t)
                                                + 0.1 * std::sin (2.0 * M_PI * 1750.0 * t)));
        }
    return b;
}

/** White noise, each channel its own. */
inline juce::AudioBuffer<float> noise (int samples, int channels, juce::uint32 seed, float level)
{
    juce::AudioBuffer<float> b (channels, samples);
    juce::Random rng ((juce::int64) seed);
    for (int c = 0; c < channels; ++c)
        for (int i = 0; i < samples; ++i)
            b.setSample (c, i, level * (float) (rng.nextDouble() * 2.0 - 1.0));
    return b;
}

/** Two capsules side by side: one source heard by both, plus each one's own noise. */
inline juce::AudioBuffer<float> stereoPair (int samples, juce::uint32 seed = 3)
{
    const auto common = music (samples, 1, seed), own = noise (samples, 2, seed + 1, 0.25f);
    juce::AudioBuffer<float> x (2, samples);
    for (int c = 0; c < 2; ++c)
        for (int i = 0; i < samples; ++i)
            x.setSample (c, i, common.getSample (0, i) + own.getSample (c, i));
    return x;
}

/** A near all-pass filter that really turns the phase. */
inline std::shared_ptr<const ksm::PhaseFir> turningFilter()
{
    std::vector<double> angles (4097);
    for (size_t k = 0; k < angles.size(); ++k)
        angles[k] = 0.9 * std::sin ((double) k / 310.0) + 0.3 * std::sin ((double) k / 41.0);
    return ksm::buildPhaseFirFromAngles (angles);
}

/** Σ h[t]·x(n - k + 31 - t), the delay's kernel as it is defined, in double; zeros outside x. */
inline double reference (const juce::AudioBuffer<float>& x, juce::int64 n, double delay, int channel = 0)
{
    const double whole = std::floor (delay);
    double taps[64];
    ksm::FractionalDelay::kernel (delay - whole, taps);
    double sum = 0.0;
    for (int t = 0; t < 64; ++t)
    {
        const auto p = n - (juce::int64) whole + 31 - t;
        sum += taps[t] * (p >= 0 && p < x.getNumSamples() ? x.getSample (channel, (int) p) : 0.0);
    }
    return sum;
}

inline double rmsOf (const juce::AudioBuffer<float>& b, int channel, int from = 0, int to = -1)
{
    if (to < 0)
        to = b.getNumSamples();
    double s = 0.0;
    for (int i = from; i < to; ++i)
        s += (double) b.getSample (channel, i) * b.getSample (channel, i);
    return to > from ? std::sqrt (s / (to - from)) : 0.0;
}

/** A stand-in host with the plug-in loaded; the test makes tracks and
    instances and pulls the blocks itself. The engine's thread is stopped
    before it starts (and the clock stands still): only the parameters the
    test publishes reach the renderers, and the engine is never busy unless a
    test makes it so. */
struct RenderHost : ::testing::Test
{
    juce::ScopedJuceInitialiser_GUI gui;
    kplat::sys::ScopedManualClock clock;
    kplat::host::Host host;

    void SetUp() override
    {
        ASSERT_TRUE (host.loadPlugIn());
        engine().shutdown();
        freshLog();
    }

    ksm::DocumentController& dc() { return *kplat::ara::getSpecialised<ksm::DocumentController> (host.controller()); }
    ksm::AlignmentEngine& engine() { return dc().engine; }
    PlaybackRenderer& renderer (int instance)
    {
        return *host.extension (instance)->getPlaybackRenderer<PlaybackRenderer>();
    }

    /** One track of one source played from `at` seconds; returns its instance (playback renderer only). */
    int track (const juce::String& name, const juce::AudioBuffer<float>& samples, double at = 0.0,
               kplat::ara::PlaybackRegion** regionOut = nullptr)
    {
        auto* source = host.addSourceFromBuffer (name, name, samples, kRate);
        auto* t = host.addTrack (name);
        auto* r = host.addRegion (t, source, at, 0.0, samples.getNumSamples() / kRate);
        if (regionOut != nullptr)
            *regionOut = r;
        return host.addInstance (t, kplat::ara::roles::playbackRenderer, { r });
    }

    /** Prepares one renderer as the host would, without read-ahead unless asked. */
    void prepare (int instance, int channels, int block = 512, bool readAhead = false, double rate = kRate)
    {
        renderer (instance).prepareToPlay (rate, block, channels, juce::AudioProcessor::ProcessingPrecision::singlePrecision,
                                           readAhead ? kplat::ara::Renderer::AlwaysNonRealtime::no
                                                     : kplat::ara::Renderer::AlwaysNonRealtime::yes);
    }

    /** What every region of the engine plays, until the next publish. */
    void publish (const std::vector<std::pair<kplat::ara::PlaybackRegion*, RenderParams>>& params)
    {
        auto& e = engine();
        const ksm::EngineScopedLock sl (e.stateLock);
        e.retiredHandles.drain();
        e.published.clear();
        for (const auto& [region, p] : params)
            e.published[region] = p;
        e.publishedValid = true;
        ++e.changeCounter;
    }

    struct Play
    {
        int blockSize = 512;
        bool playing = true;
        bool time = true;
        bool realtime = false;
        /** The bus width; 0 takes the track's. */
        int channels = 0;
        /** Replaces the host's block before the renderer sees it. */
        std::function<void (juce::AudioBuffer<float>&, juce::int64)> input;
        /** Runs after every block, with the block's index. */
        std::function<void (int)> after;
    };

    static Play withBlock (int size)
    {
        Play p;
        p.blockSize = size;
        return p;
    }

    static Play withBus (int channels)
    {
        Play p;
        p.channels = channels;
        return p;
    }

    /** Plays `blocks` blocks from project sample `start`; the output, block after block. */
    juce::AudioBuffer<float> play (int instance, juce::int64 start, int blocks) { return play (instance, start, blocks, Play()); }

    juce::AudioBuffer<float> play (int instance, juce::int64 start, int blocks, const Play& o)
    {
        const int channels = o.channels > 0 ? o.channels : host.channelsOf (instance);
        juce::AudioBuffer<float> out (channels, blocks * o.blockSize);
        out.clear();
        for (int k = 0; k < blocks; ++k)
        {
            const juce::int64 pos = start + (juce::int64) k * o.blockSize;
            auto in = host.instanceInput (instance, pos, o.blockSize);
            juce::AudioBuffer<float> block (channels, o.blockSize);
            for (int c = 0; c < channels; ++c)
                block.copyFrom (c, 0, in, std::min (c, in.getNumChannels() - 1), 0, o.blockSize);
            if (o.input)
                o.input (block, pos);
            juce::AudioPlayHead::PositionInfo info;
            if (o.time)
                info.setTimeInSamples (pos);
            info.setIsPlaying (o.playing);
            renderer (instance).processBlock (block, o.realtime ? juce::AudioProcessor::Realtime::yes
                                                                : juce::AudioProcessor::Realtime::no,
                                              info);
            for (int c = 0; c < channels; ++c)
                out.copyFrom (c, k * o.blockSize, block, c, 0, o.blockSize);
            if (o.after)
                o.after (k);
        }
        return out;
    }

    /** Starts the log afresh, the audio thread's lines written so far included. */
    static void freshLog()
    {
        ksm::writeAsyncLogLines();
        clearLog();
    }

    /** The log lines starting with `prefix`, after the audio thread's lines were written. */
    static std::vector<std::string> lines (const std::string& prefix)
    {
        ksm::writeAsyncLogLines();
        return logLinesStarting (prefix);
    }
};
} // namespace ksmtest::render
