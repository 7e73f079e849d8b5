// The host's render loop: preparing instances, the play position and pulling
// blocks offline or on a paced audio thread.
#include "platform/host/HostDetail.h"

#include "platform/sys/Seams.h"

#include <algorithm>
#include <limits>

namespace kplat::host
{
using detail::toSamples;

// Carries the position of one block. renderBlock builds it on its own stack, so each audio thread
// has its own; a field that is not set stays empty, which is how a plug-in sees a host that
// reports no time.
class Host::PlayHead : public juce::AudioPlayHead
{
public:
    juce::Optional<PositionInfo> getPosition() const override { return info; }
    PositionInfo info;
};

//==============================================================================
void Host::prepare (double sampleRate, int maxBlock)
{
    // Written as a negated comparison so that NaN is refused along with zero and negative rates. A
    // refused call leaves the previous rate and the prepared instances as they were.
    if (! (sampleRate > 0.0) || maxBlock < 1)
        return;
    projectRate = sampleRate;
    maxBlockSize = maxBlock;
    record ({ HostEvent::Kind::prepare, nullptr, 0, sampleRate, juce::String (maxBlock) });
    for (auto& inst : instanceList)
        prepareInstance (*inst);
}

void Host::prepareInstance (Instance& inst)
{
    // An instance that is already initialised is closed first, since its channel count, rate and
    // block size may be about to change.
    if (inst.prepared)
        inst.slot->uninitialize();
    inst.channels = HostMix::trackChannels (mixRegions (inst.track));
    // A plug-in that refuses a wide track gets its first two channels, as a
    // DAW would route it.
    if (! inst.slot->setChannels (inst.channels))
    {
        inst.channels = std::min (inst.channels, 2);
        inst.slot->setChannels (inst.channels);
    }
    inst.slot->initialize (projectRate, maxBlockSize);
    inst.prepared = true;
}

void Host::seek (double seconds)
{
    // The same fallback rate as in position(), so a seek before prepare reads back unchanged: 2 s
    // is stored as 96000 samples, and 96000 / 48000 gives 2 s again.
    const double rate = projectRate > 0.0 ? projectRate : 48000.0;
    playPosition = std::max<juce::int64> (0, toSamples (seconds, rate));
}

double Host::position() const noexcept
{
    const double rate = projectRate > 0.0 ? projectRate : 48000.0;
    return (double) playPosition.load() / rate;
}

// Runs one block through the prepared instances, or through just the one whose ID is onlyInstance.
// The role lock is taken shared, so parallel audio threads can render together while an exclusive
// holder keeps them out. Each caller passes its own scratch buffer.
void Host::renderBlock (juce::int64 start, int n, const RenderOptions& o, bool playing, RenderResult& result,
                        juce::AudioBuffer<float>& scratch, int onlyInstance)
{
    std::shared_lock<std::shared_mutex> g (roleLock);
    PlayHead head;
    if (o.reportTime)
    {
        head.info.setTimeInSamples (start);
        head.info.setTimeInSeconds ((double) start / projectRate);
    }
    head.info.setIsPlaying (playing);

    for (auto& inst : instanceList)
    {
        if (! inst->prepared || (onlyInstance >= 0 && inst->id != onlyInstance))
            continue;
        scratch.setSize (inst->channels, n, false, false, true);
        const auto fault = faults.find (inst->id);
        HostMix::renderInstance (mixRegions (inst->track), fault != faults.end() ? fault->second : SignalFault(),
                                 start, n, scratch, 0);
        inst->slot->render (scratch, &head, o.mode == RenderOptions::Mode::offline);

        if (o.keepOutput && playing)
        {
            // Looked up, not created: render() adds the buffers before it starts a thread, so the
            // map does not change here and parallel threads write to separate buffers.
            auto out = result.outputs.find (inst->id);
            if (out != result.outputs.end())
            {
                // With result.start at 48000 and start at 48512 the block lands at 512. A block
                // that would not fit whole is left out, not cut.
                const juce::int64 offset = start - result.start;
                const int ch = std::min (out->second.getNumChannels(), scratch.getNumChannels());
                if (offset >= 0 && offset + n <= out->second.getNumSamples())
                    for (int c = 0; c < ch; ++c)
                        out->second.copyFrom (c, (int) offset, scratch, c, 0, n);
            }
        }
        // Called on the rendering thread with the role lock still held; in a parallel render
        // several threads may be here at once.
        if (o.sink)
            o.sink (inst->id, scratch, start);
    }
    // Parallel threads share one result, so they leave this count alone and render() takes the
    // largest of their own counters.
    if (onlyInstance < 0)
        ++result.blocks;
}

// Holds references to the host and the result, so both must outlive the thread; the options are
// copied.
class Host::AudioThread : public juce::Thread
{
public:
    AudioThread (Host& h, const RenderOptions& o, juce::int64 s, juce::int64 t, bool p, RenderResult& r, int only = -1)
        : juce::Thread ("kestrane-host audio"), host (h), opts (o), start (s), total (t), playing (p), result (r),
          instance (only) {}

    void run() override
    {
        // The host's sound card: blocks are paced by real time, not by the
        // plug-in's clock seam, which tests may have frozen.
        const double blockMs = 1000.0 * opts.blockSize / host.projectRate / std::max (0.01, opts.speed);
        const double t0 = juce::Time::getMillisecondCounterHiRes();
        juce::AudioBuffer<float> scratch (8, opts.blockSize);
        int k = 0;
        for (juce::int64 pos = 0; pos < total && ! threadShouldExit(); pos += opts.blockSize, ++k)
        {
            const int n = (int) std::min<juce::int64> (opts.blockSize, total - pos);
            host.renderBlock (start + pos, n, opts, playing, result, scratch, instance);
            ++blocks;
            // Counted from t0 and not from the previous block, so delays do not add up. With 512
            // samples at 48000 Hz and speed 1 a block lasts 10.67 ms and the third ends at 32 ms;
            // a block that overruns is followed at once by the next.
            const double due = t0 + (k + 1) * blockMs;
            for (double now = juce::Time::getMillisecondCounterHiRes(); now < due && ! threadShouldExit();
                 now = juce::Time::getMillisecondCounterHiRes())
                wait (std::max (1, (int) (due - now)));
        }
        done = true;
    }

    std::atomic<bool> done { false };
    int blocks = 0;

private:
    Host& host;
    RenderOptions opts;
    juce::int64 start, total;
    bool playing;
    RenderResult& result;
    int instance;
};

RenderResult Host::render (double startSeconds, double seconds, const RenderOptions& o)
{
    RenderResult result;
    if (! (projectRate > 0.0) || maxBlockSize < 1)
    {
        result.error = "the host was not prepared";
        return result;
    }
    RenderOptions opt = o;
    opt.blockSize = juce::jlimit (1, maxBlockSize, o.blockSize);

    result.start = std::max<juce::int64> (0, toSamples (startSeconds, projectRate));
    const juce::int64 total = std::max<juce::int64> (0, toSamples (seconds, projectRate));
    // Buffer lengths are int. At 48000 Hz the limit is about 44739 s, a little over 12 hours.
    if (total > (juce::int64) std::numeric_limits<int>::max())
    {
        result.error = "the render is too long";
        return result;
    }
    if (opt.keepOutput && opt.reportPlaying)
        for (auto& inst : instanceList)
            if (inst->prepared)
            {
                auto& b = result.outputs[inst->id];
                b.setSize (inst->channels, (int) total);
                b.clear();
            }

    record ({ HostEvent::Kind::render, nullptr, 0, startSeconds, juce::String (seconds) });
    if (opt.mode == RenderOptions::Mode::offline)
    {
        juce::AudioBuffer<float> scratch (8, opt.blockSize);
        for (juce::int64 pos = 0; pos < total; pos += opt.blockSize)
        {
            const int n = (int) std::min<juce::int64> (opt.blockSize, total - pos);
            renderBlock (result.start + pos, n, opt, opt.reportPlaying, result, scratch);
        }
    }
    else
    {
        std::vector<std::unique_ptr<AudioThread>> threads;
        if (opt.parallel)
        {
            for (auto& inst : instanceList)
                if (inst->prepared)
                    threads.push_back (std::make_unique<AudioThread> (*this, opt, result.start, total, opt.reportPlaying,
                                                                      result, inst->id));
        }
        else
            threads.push_back (std::make_unique<AudioThread> (*this, opt, result.start, total, opt.reportPlaying, result));
        for (auto& t : threads)
            t->startThread (juce::Thread::Priority::highest);
        // The message loop keeps running, as in a DAW, while the audio threads play.
        const double expectedMs = 1000.0 * (double) total / projectRate / std::max (0.01, opt.speed);
        // Waits for the expected playing time plus a minute, so a stuck plug-in cannot hold the
        // caller here for good.
        kplat::sys::pumpUntil ([&threads] {
            return std::all_of (threads.begin(), threads.end(), [] (auto& t) { return t->done.load(); });
        }, (int) expectedMs + 60000);
        for (auto& t : threads)
            t->stopThread (10000);
        if (opt.parallel)
            for (auto& t : threads)
                result.blocks = std::max (result.blocks, t->blocks);
    }
    if (opt.reportPlaying)
        playPosition = result.start + total;
    result.ok = true;
    return result;
}

// Runs n full blocks with the transport stopped, all at the current play position, which stays
// where it is. The mode is forced to offline, so nothing is paced, and no output is kept because
// renderBlock stores it only while playing.
RenderResult Host::idleBlocks (int n, const RenderOptions& o)
{
    RenderOptions opt = o;
    opt.reportPlaying = false;
    opt.mode = RenderOptions::Mode::offline;
    const int block = juce::jlimit (1, std::max (1, maxBlockSize), o.blockSize);
    RenderResult result;
    if (! (projectRate > 0.0))
    {
        result.error = "the host was not prepared";
        return result;
    }
    result.start = playPosition.load();
    juce::AudioBuffer<float> scratch (8, block);
    for (int i = 0; i < n; ++i)
        renderBlock (result.start, block, opt, false, result, scratch);
    result.ok = true;
    return result;
}
} // namespace kplat::host
