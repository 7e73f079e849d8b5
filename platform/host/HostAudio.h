#pragma once

#include "platform/ara/Controller.h"

#include <juce_audio_basics/juce_audio_basics.h>

#include <condition_variable>
#include <functional>
#include <map>
#include <memory>
#include <mutex>

namespace kplat::host
{
/** Which reads of one source the host fails on purpose. */
struct ReadFault
{
    /** Fail from the call after this many successful calls (-1: not by count). */
    juce::int64 afterCalls = -1;
    /** Fail reads that touch this range of samples (empty: not by range). */
    juce::Range<juce::int64> range;
    /** How many reads fail before the source reads normally again; -1 forever. */
    int count = 1;
};

/** Called before a read of one source reaches the host's samples, with its start and
    length; it may hold the reader (block) or throw. Runs on the reading thread. */
using ReadHook = std::function<void (juce::int64 start, int n)>;

/** Called on the thread that makes a reader of one source, before the host's reader is made;
    it may hold that thread. */
using OpenHook = std::function<void()>;

/** A read hook that holds every read of a source until released, so that a test can act
    while the plug-in waits at a read. Copies share one pause. Any thread. */
class ReadPause
{
public:
    /** Holds no reader longer than `capMs`, so that a test that never releases cannot hang. */
    explicit ReadPause (int capMs = 60000);

    /** The hook to install with HostAudio::setReadHook. */
    ReadHook hook() const;
    /** Readers held at this moment. */
    int waiting() const;
    /** Lets every held read through, and every later one. */
    void release();

private:
    struct State
    {
        std::mutex lock;
        std::condition_variable changed;
        bool released = false;
        int waiting = 0;
        int capMs = 0;
    };
    std::shared_ptr<State> state;
};

/** The host's sample delivery: every audio source's samples as the host holds
    them, with the read faults that tests ask for. Readers may run on any
    thread; the buffers are swapped whole, so a read sees one version. */
class HostAudio : public ara::HostAudioAccess
{
public:
    using Samples = std::shared_ptr<const juce::AudioBuffer<float>>;

    /** Sets (or replaces) what `source` plays. */
    void setSamples (const ara::AudioSource* source, Samples samples);
    /** What `source` plays now; null when the host holds nothing for it. */
    Samples samples (const ara::AudioSource* source) const;
    /** Forgets a destroyed source. */
    void forget (const ara::AudioSource* source);

    /** Fails reads of `source` as `fault` says (replaces an earlier fault). */
    void failReads (const ara::AudioSource* source, const ReadFault& fault);
    /** Read calls that reached the host for `source`, failed ones included. */
    juce::int64 readCalls (const ara::AudioSource* source) const;
    /** Calls `hook` before every read of `source` (null: none); replaces an earlier hook. */
    void setReadHook (const ara::AudioSource* source, ReadHook hook);
    /** Calls `hook` whenever a reader of `source` is made (null: none); replaces an earlier hook. */
    void setOpenHook (const ara::AudioSource* source, OpenHook hook);

    std::unique_ptr<ara::HostAudioReader> openReader (ara::AudioSource* source) override;

private:
    struct Entry
    {
        Samples samples;
        ReadFault fault;
        bool faulty = false;
        juce::int64 calls = 0;
        juce::int64 callsAtFault = 0;
        int failed = 0;
    };
    class Reader;

    /** The hook of `source`, copied so that it runs outside the lock. */
    ReadHook hookOf (const ara::AudioSource* source) const;

    /** Counts one read and answers whether it must fail. */
    bool takeRead (const ara::AudioSource* source, juce::int64 start, int n, Samples& out);

    mutable std::mutex lock;
    std::map<const ara::AudioSource*, Entry> entries;
    std::map<const ara::AudioSource*, ReadHook> hooks;
    std::map<const ara::AudioSource*, OpenHook> openHooks;
};
} // namespace kplat::host
