#pragma once

#include "platform/host/PlugInSlot.h"

#include <juce_audio_basics/juce_audio_basics.h>

#include <functional>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <vector>

namespace kplat::host::fixtures
{
//==============================================================================
/** One callback the recording controller heard. */
struct Call
{
    std::string what;       // the callback's name; listener-only ones start with "[L] "
    const void* object = nullptr;
    std::string name;       // the object's name as read inside the callback ("" when none)
    bool valid = false;     // the object was alive (created, not yet destroyed) inside the callback
};

/** A document controller that records every callback, in order, with its
    object and whether that object was valid at that moment. It stores a small
    archive (a magic, the source IDs) and records what a restore read. */
class RecordingController : public ara::DocumentControllerBase
{
public:
    RecordingController (const ara::PlugInEntry* entry, const ara::HostInstance* host);
    ~RecordingController() override;

    /** Every call so far. */
    const std::vector<Call>& calls() const noexcept { return log; }
    /** The calls as "what name" lines, for comparing with an expected order. */
    std::vector<std::string> trace() const;
    void clearCalls() { log.clear(); }

    /** What the last restore saw. */
    struct RestoreSeen
    {
        bool called = false;
        bool insideCycle = false;
        int sources = 0, regionSequences = 0, regions = 0; // model at that moment
        juce::MemoryBlock bytes;
        bool streamFailed = false;
    };
    const RestoreSeen& lastRestore() const noexcept { return restored; }

    /** Bytes the store writes after its own header; empty by default. */
    juce::MemoryBlock extraPayload;

    /** The bytes the store writes for this document. */
    juce::MemoryBlock expectedArchive() const;

    /** Records a call that a role received (so one trace shows both). */
    void noteFromRole (const std::string& what, const void* object, const char* name) { note (what, object, name); }

    /** Runs inside the host's poll, before the queued notifications go out. */
    std::function<void()> onWillNotify;

    /** The archive magic (the letters KSMC read as a big-endian number). */
    static constexpr int kMagic = 0x4B534D43;

protected:
    void willBeginEditing (ara::Document*) override;
    void didEndEditing (ara::Document*) override;
    void didAddRegionSequenceToDocument (ara::Document*, ara::RegionSequence*) override;
    void willRemoveRegionSequenceFromDocument (ara::Document*, ara::RegionSequence*) override;
    void didAddAudioSourceToDocument (ara::Document*, ara::AudioSource*) override;
    void willRemoveAudioSourceFromDocument (ara::Document*, ara::AudioSource*) override;
    void didAddPlaybackRegionToRegionSequence (ara::RegionSequence*, ara::PlaybackRegion*) override;
    void willRemovePlaybackRegionFromRegionSequence (ara::RegionSequence*, ara::PlaybackRegion*) override;
    void didUpdatePlaybackRegionProperties (ara::PlaybackRegion*) override;
    void didUpdateAudioSourceProperties (ara::AudioSource*) override;
    void doUpdateAudioSourceContent (ara::AudioSource*, ara::ContentUpdateScopes) override;
    void didEnableAudioSourceSamplesAccess (ara::AudioSource*, bool) override;
    void willDestroyPlaybackRegion (ara::PlaybackRegion*) override;
    void willDestroyAudioSource (ara::AudioSource*) override;
    void willDestroyRegionSequence (ara::RegionSequence*) override;
    bool doStoreObjectsToStream (ara::ARAOutputStream&, const ara::StoreObjectsFilter*) override;
    bool doRestoreObjectsFromStream (ara::ARAInputStream&, const ara::RestoreObjectsFilter*) override;
    ara::PlaybackRenderer* doCreatePlaybackRenderer() override;

private:
    struct Spy;
    friend struct Spy;

    void note (const std::string& what, const void* object, const char* name);
    void born (const void* object) { alive.insert (object); }
    void gone (const void* object) { alive.erase (object); }
    void watchDocument();

    std::vector<Call> log;
    std::set<const void*> alive;
    std::unique_ptr<Spy> spy;
    bool watchingDocument = false;
    RestoreSeen restored;
};

//==============================================================================
/** A playback renderer that plays its regions unaligned: it reads them through
    AudioSourceReader and writes them where the host would, so its output must
    equal the host's own signal of the track. It records what the host told it. */
class EchoRenderer : public ara::PlaybackRenderer
{
public:
    explicit EchoRenderer (ara::DocumentControllerBase* controller);
    ~EchoRenderer() override;

    /** One block as the play head described it. */
    struct Block
    {
        std::optional<juce::int64> timeInSamples;
        std::optional<double> timeInSeconds;
        bool playing = false;
        bool realtime = false;
        int samples = 0;
        bool readFailed = false;
    };

    /** The arguments of the last prepareToPlay. */
    struct Prepared
    {
        int calls = 0;
        double sampleRate = 0.0;
        int maxBlock = 0, channels = 0;
        juce::AudioProcessor::ProcessingPrecision precision = juce::AudioProcessor::ProcessingPrecision::singlePrecision;
        AlwaysNonRealtime alwaysNonRealtime = AlwaysNonRealtime::no;
    };

    void prepareToPlay (double sampleRate, int maxBlock, int channels, juce::AudioProcessor::ProcessingPrecision precision,
                        AlwaysNonRealtime alwaysNonRealtime) override;
    void releaseResources() override;
    bool processBlock (juce::AudioBuffer<float>& buffer, juce::AudioProcessor::Realtime realtime,
                       const juce::AudioPlayHead::PositionInfo& position) noexcept override;

    /** The blocks seen so far (a copy; any thread). */
    std::vector<Block> blocks() const;
    const Prepared& prepared() const noexcept { return prep; }
    /** Every region callback as "add name" / "remove name". */
    const std::vector<std::string>& regionCalls() const noexcept { return regionLog; }

protected:
    void didAddPlaybackRegion (ara::PlaybackRegion*) override;
    void willRemovePlaybackRegion (ara::PlaybackRegion*) override;

private:
    void openReaderFor (ara::AudioSource* source);

    Prepared prep;
    std::vector<std::string> regionLog;
    mutable std::mutex lock; // readers and the block record; a test double may lock on the audio thread
    std::map<ara::AudioSource*, std::unique_ptr<ara::AudioSourceReader>> readers;
    std::vector<Block> seen;
    juce::AudioBuffer<float> scratch;
};

//==============================================================================
/** The recording controller's factory, with instances that drive the roles
    directly (no processor). */
PlugIn recordingPlugIn();

/** The archive ID the recording controller's factory stores. */
inline constexpr const char* kRecordingArchiveId = "com.valdmere.kestrane.test.aradocumentarchive.1";

//==============================================================================
// Small fixture signals, made in code, at 48 kHz.

inline constexpr double kRate = 48000.0;

/** `seconds` of a deterministic signal with `channels` channels: noise bursts
    over a low tone, different per channel and per seed. */
juce::AudioBuffer<float> signal (double seconds, int channels, juce::uint32 seed);

/** A ramp 1, 2, 3 … (scaled by `scale`), different per channel: every sample
    tells where it came from. */
juce::AudioBuffer<float> ramp (int samples, int channels, float scale = 1.0e-4f);
} // namespace kplat::host::fixtures
