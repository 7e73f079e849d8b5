/*
 * Sample delivery keeps one entry per source under a single mutex, while hooks are copied out and
 * run unlocked, so a held reader does not stall the others. A read clears its output, runs the
 * hook, takes the current buffer while counting the call and applying any fault, then copies the
 * overlap without the lock. The pause at the end is such a hook, with its state shared between the
 * hook's copies and the object that releases them.
 */
#include "platform/host/HostAudio.h"

#include <chrono>
#include <cstring>

namespace kplat::host
{
class HostAudio::Reader : public ara::HostAudioReader
{
public:
    Reader (HostAudio& o, const ara::AudioSource* s) : owner (o), source (s) {}

    bool read (juce::int64 start, int n, float* const* channels, int numChannels) override
    {
        // Clearing first means failed reads, spans outside the source and surplus channels all
        // leave silence.
        for (int c = 0; c < numChannels; ++c)
            if (channels[c] != nullptr && n > 0)
                std::memset (channels[c], 0, sizeof (float) * (size_t) n);

        if (const auto hook = owner.hookOf (source))
            hook (start, n);

        // Samples are fetched after the hook, so a buffer swapped in while the reader was held is
        // the one it gets. The shared pointer keeps that buffer alive through the copy even if it
        // is replaced meanwhile.
        Samples data;
        if (! owner.takeRead (source, start, n, data) || data == nullptr)
            return false;

        const juce::int64 length = data->getNumSamples();
        // For 1000 samples, a read of 50 at -10 gives a = 0 and b = 40: 40 samples land at offset
        // 10, after 10 zeros. A read wholly outside still succeeds, as silence.
        const juce::int64 a = juce::jlimit<juce::int64> (0, length, start);
        const juce::int64 b = juce::jlimit<juce::int64> (0, length, start + n);
        if (b <= a)
            return true;
        for (int c = 0; c < numChannels; ++c)
        {
            if (channels[c] == nullptr || c >= data->getNumChannels())
                continue;
            std::memcpy (channels[c] + (a - start), data->getReadPointer (c, (int) a), sizeof (float) * (size_t) (b - a));
        }
        return true;
    }

private:
    HostAudio& owner;
    const ara::AudioSource* source;
};

void HostAudio::setSamples (const ara::AudioSource* source, Samples s)
{
    std::lock_guard<std::mutex> g (lock);
    entries[source].samples = std::move (s);
}

HostAudio::Samples HostAudio::samples (const ara::AudioSource* source) const
{
    std::lock_guard<std::mutex> g (lock);
    const auto it = entries.find (source);
    return it == entries.end() ? nullptr : it->second.samples;
}

void HostAudio::forget (const ara::AudioSource* source)
{
    std::lock_guard<std::mutex> g (lock);
    entries.erase (source);
    hooks.erase (source);
    openHooks.erase (source);
}

void HostAudio::failReads (const ara::AudioSource* source, const ReadFault& fault)
{
    std::lock_guard<std::mutex> g (lock);
    auto& e = entries[source];
    e.fault = fault;
    // A fault with a count of 0, or with neither a call number nor a range, switches failing off.
    e.faulty = fault.count != 0 && (fault.afterCalls >= 0 || ! fault.range.isEmpty());
    // The running total is kept for `readCalls`; this mark makes `afterCalls` count from now.
    e.callsAtFault = e.calls;
    e.failed = 0;
}

juce::int64 HostAudio::readCalls (const ara::AudioSource* source) const
{
    std::lock_guard<std::mutex> g (lock);
    const auto it = entries.find (source);
    return it == entries.end() ? 0 : it->second.calls;
}

void HostAudio::setReadHook (const ara::AudioSource* source, ReadHook hook)
{
    std::lock_guard<std::mutex> g (lock);
    if (hook)
        hooks[source] = std::move (hook);
    else
        hooks.erase (source);
}

void HostAudio::setOpenHook (const ara::AudioSource* source, OpenHook hook)
{
    std::lock_guard<std::mutex> g (lock);
    if (hook)
        openHooks[source] = std::move (hook);
    else
        openHooks.erase (source);
}

ReadHook HostAudio::hookOf (const ara::AudioSource* source) const
{
    std::lock_guard<std::mutex> g (lock);
    const auto it = hooks.find (source);
    return it == hooks.end() ? ReadHook() : it->second;
}

bool HostAudio::takeRead (const ara::AudioSource* source, juce::int64 start, int n, Samples& out)
{
    std::lock_guard<std::mutex> g (lock);
    const auto it = entries.find (source);
    if (it == entries.end())
        return false;

    Entry& e = it->second;
    // With `afterCalls` = 2 set after 5 calls, the next two get indices 0 and 1 and pass; the
    // third gets 2 and fails.
    const juce::int64 callIndex = e.calls++ - e.callsAtFault; // 0-based since the fault was set
    out = e.samples;
    if (! e.faulty)
        return true;

    bool fail = false;
    if (e.fault.afterCalls >= 0 && callIndex >= e.fault.afterCalls)
        fail = true;
    if (! e.fault.range.isEmpty() && e.fault.range.intersects ({ start, start + n }))
        fail = e.fault.afterCalls < 0 || fail;
    if (! fail)
        return true;

    ++e.failed;
    // A count of 1 disarms the fault on its first failure; a negative count never disarms it.
    if (e.fault.count >= 0 && e.failed >= e.fault.count)
        e.faulty = false;
    return false;
}

std::unique_ptr<ara::HostAudioReader> HostAudio::openReader (ara::AudioSource* source)
{
    OpenHook hook;
    {
        std::lock_guard<std::mutex> g (lock);
        // An unknown source yields no reader, and its open hook does not run.
        if (entries.find (source) == entries.end())
            return nullptr;
        if (const auto it = openHooks.find (source); it != openHooks.end())
            hook = it->second;
    }
    if (hook)
        hook();
    return std::make_unique<Reader> (*this, source);
}

//==============================================================================
ReadPause::ReadPause (int capMs) : state (std::make_shared<State>())
{
    state->capMs = capMs;
}

ReadHook ReadPause::hook() const
{
    // Capturing the shared state lets an installed hook outlive the ReadPause that made it.
    return [s = state] (juce::int64, int)
    {
        std::unique_lock<std::mutex> g (s->lock);
        ++s->waiting;
        // Waiting gives up the lock, so `waiting` and `release` can get in. After the cap the read
        // goes ahead unreleased, and once `released` is set later reads pass straight through.
        s->changed.wait_for (g, std::chrono::milliseconds (s->capMs), [&] { return s->released; });
        --s->waiting;
    };
}

int ReadPause::waiting() const
{
    std::lock_guard<std::mutex> g (state->lock);
    return state->waiting;
}

void ReadPause::release()
{
    {
        std::lock_guard<std::mutex> g (state->lock);
        state->released = true;
    }
    state->changed.notify_all();
}
} // namespace kplat::host
