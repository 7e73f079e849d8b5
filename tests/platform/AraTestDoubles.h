#pragma once

// Small host-side doubles for driving the ARA stand-in directly: an archive in
// memory with refusals, sample delivery from buffers with failures and a
// pause gate, and recorders for notifications and seek requests.

#include "platform/ara/Roles.h"

#include <atomic>
#include <condition_variable>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <vector>

namespace ksmtest
{
/** An archive held in memory. Any call that reaches a byte at or past the
    refusal point is refused whole. */
struct MemoryArchive : kplat::ara::HostArchiving
{
    std::vector<juce::uint8> bytes;
    juce::int64 refuseWritesAt = -1;
    juce::int64 refuseReadsAt = -1;
    int readCalls = 0;

    juce::int64 size (kplat::ara::ArchiveRef) override { return (juce::int64) bytes.size(); }

    bool readBytes (kplat::ara::ArchiveRef, juce::int64 pos, juce::int64 len, juce::uint8* out) override
    {
        ++readCalls;
        if (refuseReadsAt >= 0 && pos + len > refuseReadsAt)
            return false;
        if (pos < 0 || pos + len > (juce::int64) bytes.size())
            return false;
        std::copy (bytes.begin() + pos, bytes.begin() + pos + len, out);
        return true;
    }

    bool writeBytes (kplat::ara::ArchiveRef, juce::int64 pos, juce::int64 len, const juce::uint8* in) override
    {
        if (refuseWritesAt >= 0 && pos + len > refuseWritesAt)
            return false;
        if ((juce::int64) bytes.size() < pos + len)
            bytes.resize ((size_t) (pos + len));
        std::copy (in, in + len, bytes.begin() + pos);
        return true;
    }
};

/** Opens and blocks host reads on demand. */
struct Gate
{
    std::mutex m;
    std::condition_variable cv;
    bool closed = false;
    std::atomic<int> waiting { 0 };

    void close() { std::lock_guard<std::mutex> g (m); closed = true; }
    void open()
    {
        { std::lock_guard<std::mutex> g (m); closed = false; }
        cv.notify_all();
    }
    void pass()
    {
        std::unique_lock<std::mutex> g (m);
        if (! closed)
            return;
        ++waiting;
        cv.wait (g, [this] { return ! closed; });
        --waiting;
    }
};

/** Samples per audio source, delivered from buffers. */
struct BufferAudioAccess : kplat::ara::HostAudioAccess
{
    struct Reader : kplat::ara::HostAudioReader
    {
        Reader (BufferAudioAccess& o, const juce::AudioBuffer<float>& b) : owner (o), buffer (b) {}

        bool read (juce::int64 start, int n, float* const* channels, int numChannels) override
        {
            owner.gate.pass();
            if (owner.failAll.load() || (owner.failAfterCalls >= 0 && owner.calls.fetch_add (1) >= owner.failAfterCalls))
            {
                // A failing host may leave junk behind.
                for (int c = 0; c < numChannels; ++c)
                    std::fill (channels[c], channels[c] + n, 7.0f);
                return false;
            }
            for (int c = 0; c < numChannels; ++c)
                std::copy (buffer.getReadPointer (c) + start, buffer.getReadPointer (c) + start + n, channels[c]);
            return true;
        }

        BufferAudioAccess& owner;
        const juce::AudioBuffer<float>& buffer;
    };

    std::map<std::string, juce::AudioBuffer<float>> buffers;  // by persistent ID
    std::atomic<int> opened { 0 };
    std::atomic<bool> failAll { false };
    int failAfterCalls = -1;
    std::atomic<int> calls { 0 };
    Gate gate;
    /** Runs on the thread that makes a reader, before the host's reader is made. */
    std::function<void()> onOpen;

    std::unique_ptr<kplat::ara::HostAudioReader> openReader (kplat::ara::AudioSource* source) override
    {
        auto it = buffers.find (source->getPersistentID());
        if (it == buffers.end())
            return nullptr;
        if (onOpen)
            onOpen();
        ++opened;
        return std::make_unique<Reader> (*this, it->second);
    }
};

/** Records what reaches the host's model-update controller. */
struct RecordingModelUpdate : kplat::ara::HostModelUpdate
{
    std::vector<std::string>* trace = nullptr;
    std::vector<std::pair<const void*, int>> received;

    void note (const char* what, const void* p, kplat::ara::ContentUpdateScopes s)
    {
        received.push_back ({ p, s.getFlags() });
        if (trace != nullptr)
            trace->push_back (std::string ("host ") + what + " " + std::to_string (s.getFlags()));
    }
    void notifyAudioSourceContentChanged (kplat::ara::AudioSource* s, kplat::ara::ContentUpdateScopes f) override { note ("source", s, f); }
    void notifyAudioModificationContentChanged (kplat::ara::AudioModification* m, kplat::ara::ContentUpdateScopes f) override { note ("modification", m, f); }
    void notifyPlaybackRegionContentChanged (kplat::ara::PlaybackRegion* r, kplat::ara::ContentUpdateScopes f) override { note ("region", r, f); }
};

/** Records seek requests. */
struct RecordingPlayback : kplat::ara::HostPlaybackController
{
    std::vector<double> seeks;
    void requestSetPlaybackPosition (double t) override { seeks.push_back (t); }
};

/** A host instance with the doubles above. */
struct TestHostInstance
{
    MemoryArchive archive;
    BufferAudioAccess audio;
    RecordingModelUpdate modelUpdate;
    RecordingPlayback playback;
    kplat::ara::HostInstance instance;

    explicit TestHostInstance (bool withModelUpdate = true, bool withPlayback = true)
    {
        instance.audioAccess = &audio;
        instance.archiving = &archive;
        instance.modelUpdate = withModelUpdate ? &modelUpdate : nullptr;
        instance.playbackController = withPlayback ? &playback : nullptr;
    }

    /** Adds a source fixture of `channels` x `length` samples: sample i of
        channel c is (c + 1) * 0.001 * (i % 1000) - 0.5 * c. */
    juce::AudioBuffer<float>& addFixture (const std::string& id, int channels, int length)
    {
        auto& b = audio.buffers[id];
        b.setSize (channels, length);
        for (int c = 0; c < channels; ++c)
            for (int i = 0; i < length; ++i)
                b.setSample (c, i, fixtureSample (c, i));
        return b;
    }

    static float fixtureSample (int c, juce::int64 i)
    {
        return (float) (c + 1) * 0.001f * (float) (i % 1000) - 0.5f * (float) c;
    }
};

/** The properties of a source made from a fixture. */
inline kplat::ara::AudioSourceProperties sourceProps (const std::string& id, int channels, juce::int64 length,
                                                      double rate = 48000.0)
{
    kplat::ara::AudioSourceProperties p;
    p.persistentID = id;
    p.name = id;
    p.channelCount = channels;
    p.sampleCount = length;
    p.sampleRate = rate;
    return p;
}

/** The properties of a region on `track` at `start` seconds. */
inline kplat::ara::PlaybackRegionProperties regionProps (kplat::ara::RegionSequence* track, double start, double duration,
                                                         const char* name = nullptr)
{
    kplat::ara::PlaybackRegionProperties p;
    p.regionSequence = track;
    if (name != nullptr)
        p.name = name;
    p.startInPlaybackTime = start;
    p.durationInPlaybackTime = duration;
    p.durationInModificationTime = duration;
    return p;
}
} // namespace ksmtest
