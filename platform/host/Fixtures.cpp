/*
 * Provides a recording plug-in for exercising an ARA host, plus generated audio to feed it. The
 * controller's own callbacks and those of its listener, the spy, go into one log in the order they
 * arrive, each with a flag saying whether its object was alive then. That flag rests on a set of
 * addresses, filled when objects are added and emptied when they are destroyed. The renderer mixes
 * its regions into the output through one reader per audio source and keeps a record of the blocks
 * it was given. Readers exist only between preparing and releasing.
 */
#include "platform/host/Fixtures.h"

#include <cmath>

namespace kplat::host::fixtures
{
namespace
{
    std::string str (const char* s) { return s != nullptr ? std::string (s) : std::string(); }
    // Rounds halves upwards for negative times too: 2.5 samples become 3 and -2.5 become -2.
    juce::int64 toSamples (double seconds, double rate) { return (juce::int64) std::floor (seconds * rate + 0.5); }
} // namespace

//==============================================================================
struct RecordingController::Spy : ara::Document::Listener,
                                  ara::RegionSequence::Listener,
                                  ara::AudioSource::Listener,
                                  ara::AudioModification::Listener,
                                  ara::PlaybackRegion::Listener
{
    explicit Spy (RecordingController& o) : owner (o) {}

    void willNotifyModelUpdates (ara::Document* d) override
    {
        // Logged before the hook runs, so anything the hook triggers appears after this entry.
        owner.note ("[L] willNotifyModelUpdates", d, nullptr);
        if (owner.onWillNotify)
            owner.onWillNotify();
    }

    void willUpdateRegionSequenceProperties (ara::RegionSequence* s, const ara::RegionSequenceProperties&) override
    {
        owner.note ("[L] willUpdateRegionSequenceProperties", s, s->getName());
    }
    void didUpdateRegionSequenceProperties (ara::RegionSequence* s) override
    {
        owner.note ("[L] didUpdateRegionSequenceProperties", s, s->getName());
    }

    void willUpdateAudioSourceProperties (ara::AudioSource* s, const ara::AudioSourceProperties&) override
    {
        owner.note ("[L] willUpdateAudioSourceProperties", s, s->getName());
    }
    void willEnableAudioSourceSamplesAccess (ara::AudioSource* s, bool on) override
    {
        owner.note (on ? "[L] willEnableAudioSourceSamplesAccess on" : "[L] willEnableAudioSourceSamplesAccess off", s, s->getName());
    }
    void didAddAudioModificationToAudioSource (ara::AudioSource*, ara::AudioModification* m) override
    {
        // Must come before the note, or the new modification would be logged as not valid. This
        // callback is also where the spy attaches itself to modifications; the controller attaches
        // it to sequences, sources and regions.
        owner.born (m);
        owner.note ("[L] didAddAudioModificationToAudioSource", m, m->getName());
        m->addListener (this);
    }

    void willDestroyAudioModification (ara::AudioModification* m) override
    {
        // Noted while the object still counts as alive; after gone() the same entry would be
        // marked not valid.
        owner.note ("[L] willDestroyAudioModification", m, m->getName());
        owner.gone (m);
    }
    void didUpdateAudioModificationContent (ara::AudioModification* m, ara::ContentUpdateScopes s) override
    {
        owner.note ("[L] didUpdateAudioModificationContent " + std::to_string (s.getFlags()), m, m->getName());
    }

    void willUpdatePlaybackRegionProperties (ara::PlaybackRegion* r, const ara::PlaybackRegionProperties&) override
    {
        owner.note ("[L] willUpdatePlaybackRegionProperties", r, r->getName());
    }
    void didUpdatePlaybackRegionContent (ara::PlaybackRegion* r, ara::ContentUpdateScopes s) override
    {
        owner.note ("[L] didUpdatePlaybackRegionContent " + std::to_string (s.getFlags()), r, r->getName());
    }

    // Borrowed: the controller owns the spy, so the reference holds for the spy's whole life.
    RecordingController& owner;
};

RecordingController::RecordingController (const ara::PlugInEntry* e, const ara::HostInstance* h)
    : ara::DocumentControllerBase (e, h), spy (std::make_unique<Spy> (*this))
{
    // There may be no document yet at this point; willBeginEditing tries again.
    watchDocument();
}

RecordingController::~RecordingController()
{
    // Detaches while the spy still exists, since members are destroyed only after this body has
    // run.
    if (auto* d = getDocument(); d != nullptr && watchingDocument)
        d->removeListener (spy.get());
}

void RecordingController::watchDocument()
{
    // The flag keeps repeated calls from adding the spy twice, which matters because each edit
    // cycle calls this.
    if (! watchingDocument)
        if (auto* d = getDocument())
        {
            d->addListener (spy.get());
            watchingDocument = true;
        }
}

void RecordingController::note (const std::string& what, const void* object, const char* name)
{
    // Validity is fixed at the moment of the call, and later destruction does not change it. The
    // document is compared directly because it is never entered in the alive set. The stored
    // address may outlive its object, so use it for comparison only.
    log.push_back ({ what, object, str (name), alive.count (object) > 0 || object == getDocument() });
}

std::vector<std::string> RecordingController::trace() const
{
    // Leaves out the object and its validity; check those through calls(). A call without a name
    // gets no trailing space.
    std::vector<std::string> lines;
    for (const auto& c : log)
        lines.push_back (c.name.empty() ? c.what : c.what + " " + c.name);
    return lines;
}

void RecordingController::willBeginEditing (ara::Document* d)
{
    watchDocument();
    note ("willBeginEditing", d, nullptr);
}

void RecordingController::didEndEditing (ara::Document* d) { note ("didEndEditing", d, nullptr); }

void RecordingController::didAddRegionSequenceToDocument (ara::Document*, ara::RegionSequence* s)
{
    born (s);
    note ("didAddRegionSequenceToDocument", s, s->getName());
    s->addListener (spy.get());
}

void RecordingController::willRemoveRegionSequenceFromDocument (ara::Document*, ara::RegionSequence* s)
{
    // Removal is not destruction: the sequence stays in the alive set until
    // willDestroyRegionSequence.
    note ("willRemoveRegionSequenceFromDocument", s, s->getName());
}

void RecordingController::didAddAudioSourceToDocument (ara::Document*, ara::AudioSource* s)
{
    born (s);
    note ("didAddAudioSourceToDocument", s, s->getName());
    s->addListener (spy.get());
}

void RecordingController::willRemoveAudioSourceFromDocument (ara::Document*, ara::AudioSource* s)
{
    note ("willRemoveAudioSourceFromDocument", s, s->getName());
}

void RecordingController::didAddPlaybackRegionToRegionSequence (ara::RegionSequence* s, ara::PlaybackRegion* r)
{
    born (r);
    const auto& on = s->getPlaybackRegions();
    // Stricter than note(): the entry is valid only if the sequence is alive, already lists the
    // region, and the region points back to that same sequence. A host that announces the region
    // before linking both ends is recorded as not valid.
    log.push_back ({ "didAddPlaybackRegionToRegionSequence", r, str (r->getName()),
                     alive.count (s) > 0 && std::find (on.begin(), on.end(), r) != on.end() && r->getRegionSequence() == s });
    r->addListener (spy.get());
}

void RecordingController::willRemovePlaybackRegionFromRegionSequence (ara::RegionSequence* s, ara::PlaybackRegion* r)
{
    // Both ends have to be alive here, so destroying the sequence ahead of its regions shows up in
    // the log.
    log.push_back ({ "willRemovePlaybackRegionFromRegionSequence", r, str (r->getName()),
                     alive.count (r) > 0 && alive.count (s) > 0 });
}

void RecordingController::didUpdatePlaybackRegionProperties (ara::PlaybackRegion* r)
{
    note ("didUpdatePlaybackRegionProperties", r, r->getName());
}

void RecordingController::didUpdateAudioSourceProperties (ara::AudioSource* s)
{
    note ("didUpdateAudioSourceProperties", s, s->getName());
}

void RecordingController::doUpdateAudioSourceContent (ara::AudioSource* s, ara::ContentUpdateScopes scopes)
{
    note ("doUpdateAudioSourceContent " + std::to_string (scopes.getFlags()), s, s->getName());
}

void RecordingController::didEnableAudioSourceSamplesAccess (ara::AudioSource* s, bool on)
{
    note (on ? "didEnableAudioSourceSamplesAccess on" : "didEnableAudioSourceSamplesAccess off", s, s->getName());
}

void RecordingController::willDestroyPlaybackRegion (ara::PlaybackRegion* r)
{
    note ("willDestroyPlaybackRegion", r, r->getName());
    // Taking the address out matters because a later object may be given the same one; it then
    // counts as alive only after its own born().
    gone (r);
}

void RecordingController::willDestroyAudioSource (ara::AudioSource* s)
{
    note ("willDestroyAudioSource", s, s->getName());
    gone (s);
}

void RecordingController::willDestroyRegionSequence (ara::RegionSequence* s)
{
    note ("willDestroyRegionSequence", s, s->getName());
    gone (s);
}

juce::MemoryBlock RecordingController::expectedArchive() const
{
    juce::MemoryOutputStream out;
    // Integers are written little-endian, so the magic goes out as the bytes 43 4D 53 4B. Each ID
    // ends with a zero byte: two sources with the IDs "a" and "bc" give 4 + 4 + 2 + 3 = 13 bytes
    // before the extra payload. Without a document the count is 0 and no IDs follow.
    out.writeInt (kMagic);
    const auto* d = getDocument();
    const int n = d != nullptr ? (int) d->getAudioSources().size() : 0;
    out.writeInt (n);
    if (d != nullptr)
        for (auto* s : d->getAudioSources())
            out.writeString (juce::String::fromUTF8 (s->getPersistentID()));
    out.write (extraPayload.getData(), extraPayload.getSize());
    return out.getMemoryBlock();
}

bool RecordingController::doStoreObjectsToStream (ara::ARAOutputStream& out, const ara::StoreObjectsFilter*)
{
    note ("doStoreObjectsToStream", getDocument(), nullptr);
    // Builds the bytes with the same function callers compare against, so a change of format
    // reaches both. The filter is ignored: all sources of the document are stored.
    const auto bytes = expectedArchive();
    return out.write (bytes.getData(), bytes.getSize());
}

bool RecordingController::doRestoreObjectsFromStream (ara::ARAInputStream& in, const ara::RestoreObjectsFilter*)
{
    note ("doRestoreObjectsFromStream", getDocument(), nullptr);
    // Starts from a blank record, because the region count below is added up and nothing of an
    // earlier restore may remain.
    restored = {};
    restored.called = true;
    restored.insideCycle = isHostEditingDocument();
    if (const auto* d = getDocument())
    {
        restored.sources = (int) d->getAudioSources().size();
        restored.regionSequences = (int) d->getRegionSequences().size();
        for (auto* s : d->getRegionSequences())
            restored.regions += (int) s->getPlaybackRegions().size();
    }
    const auto total = in.getTotalLength();
    // Takes lengths from 1 up to 67,108,863 bytes, which also fit the int that read() is given.
    // For other lengths the bytes stay empty, and that alone is not reported as a failure.
    if (total > 0 && total < (1 << 26))
    {
        restored.bytes.setSize ((size_t) total);
        const int got = in.read (restored.bytes.getData(), (int) total);
        // Keeps only what arrived: if 100 bytes were announced and 60 read, 60 remain. A negative
        // count becomes 0.
        restored.bytes.setSize ((size_t) std::max (0, got));
    }
    restored.streamFailed = in.failed();
    // Only the stream's own state decides the answer; the content is kept for the caller to
    // compare.
    return ! in.failed();
}

ara::PlaybackRenderer* RecordingController::doCreatePlaybackRenderer() { return new EchoRenderer (this); }

//==============================================================================
EchoRenderer::EchoRenderer (ara::DocumentControllerBase* dc) : ara::PlaybackRenderer (dc) {}

EchoRenderer::~EchoRenderer() = default;

void EchoRenderer::openReaderFor (ara::AudioSource* source)
{
    if (source == nullptr)
        return;
    // Takes the lock itself, and std::mutex is not recursive, so callers must not hold it. Regions
    // that share a source share one reader.
    std::lock_guard<std::mutex> g (lock);
    if (readers.find (source) == readers.end())
        readers[source] = std::make_unique<ara::AudioSourceReader> (source);
}

void EchoRenderer::prepareToPlay (double sampleRate, int maxBlock, int channels,
                                  juce::AudioProcessor::ProcessingPrecision precision, AlwaysNonRealtime alwaysNonRealtime)
{
    ++prep.calls;
    prep.sampleRate = sampleRate;
    prep.maxBlock = maxBlock;
    prep.channels = channels;
    prep.precision = precision;
    prep.alwaysNonRealtime = alwaysNonRealtime;
    {
        // The inner scope releases the lock before openReaderFor takes it again; holding it on
        // would deadlock. The 8 channels are the most processBlock reads from a source.
        std::lock_guard<std::mutex> g (lock);
        scratch.setSize (8, std::max (1, maxBlock));
    }
    // Covers regions added before the first prepare; didAddPlaybackRegion opens readers for those
    // that come later.
    for (auto* r : getPlaybackRegions())
        openReaderFor (r->getAudioSource());
}

void EchoRenderer::releaseResources()
{
    std::lock_guard<std::mutex> g (lock);
    // processBlock skips regions without a reader, so playing blocks are silent but still recorded
    // until prepareToPlay opens readers again.
    readers.clear();
}

void EchoRenderer::didAddPlaybackRegion (ara::PlaybackRegion* r)
{
    regionLog.push_back ("add " + str (r->getName()));
    if (prep.calls > 0)
        openReaderFor (r->getAudioSource());
}

void EchoRenderer::willRemovePlaybackRegion (ara::PlaybackRegion* r)
{
    regionLog.push_back ("remove " + str (r->getName()));
    // Also entered in the controller's log, so the order of role and document callbacks can be
    // checked in one trace.
    if (auto* rec = ara::getSpecialised<RecordingController> (getDocumentController()))
        rec->noteFromRole ("willRemovePlaybackRegion", r, r->getName());
}

std::vector<EchoRenderer::Block> EchoRenderer::blocks() const
{
    std::lock_guard<std::mutex> g (lock);
    return seen;
}

bool EchoRenderer::processBlock (juce::AudioBuffer<float>& buffer, juce::AudioProcessor::Realtime realtime,
                                 const juce::AudioPlayHead::PositionInfo& position) noexcept
{
    // Held for the whole block, as it guards the readers, the scratch buffer and the record
    // together.
    std::lock_guard<std::mutex> g (lock);
    Block b;
    if (auto t = position.getTimeInSamples())
        b.timeInSamples = *t;
    if (auto t = position.getTimeInSeconds())
        b.timeInSeconds = *t;
    b.playing = position.getIsPlaying();
    b.realtime = realtime == juce::AudioProcessor::Realtime::yes;
    b.samples = buffer.getNumSamples();

    // When stopped or not yet prepared, the buffer is left as it came in; the block is recorded
    // all the same.
    if (b.playing && prep.sampleRate > 0.0)
    {
        const int n = buffer.getNumSamples();
        const juce::int64 P = b.timeInSamples.value_or (0);
        buffer.clear();
        for (auto* r : getPlaybackRegions())
        {
            auto* src = r->getAudioSource();
            const auto it = readers.find (src);
            if (it == readers.end())
                continue;
            const juce::int64 s = toSamples (r->getStartInPlaybackTime(), prep.sampleRate);
            // Start and end are each rounded from their own time, so regions that touch in time
            // also touch in samples. An end before the start is raised to it, which makes the
            // region empty.
            const juce::int64 e = std::max (toSamples (r->getEndInPlaybackTime(), prep.sampleRate), s);
            // The part of the region inside this block. With P = 1000, n = 512 and a region from
            // 1200 to 1400, a is 1200, end is 1400, and 200 samples are written at offset 200.
            const juce::int64 a = std::max (s, P), end = std::min (e, P + n);
            if (a >= end)
                continue;
            const int m = (int) (end - a);
            const int srcCh = std::min (src->getChannelCount(), scratch.getNumChannels());
            if (srcCh < 1 || m > scratch.getNumSamples())
                continue;
            // The source position is the region's start in the source plus the distance already
            // played. A modification start of 0.5 s at 48 kHz is 24000; with s = 1200 and a = 1512
            // the read begins at 24312. It moves one source sample per output sample, without
            // resampling.
            const juce::int64 q = toSamples (r->getStartInAudioModificationTime(), src->getSampleRate()) - s + a;
            // A failed read is marked in the block's record; the return value stays true.
            if (! it->second->read (scratch.getArrayOfWritePointers(), srcCh, q, m))
                b.readFailed = true;
            for (int c = 0; c < buffer.getNumChannels(); ++c)
            {
                // A mono source feeds every output channel. Otherwise channels pair up by index,
                // and outputs beyond the source's channels get nothing from it. Adding rather than
                // copying lets overlapping regions sum.
                const int sc = srcCh == 1 ? 0 : c;
                if (sc < srcCh)
                    buffer.addFrom (c, (int) (a - P), scratch, sc, 0, m);
            }
        }
    }
    // Caps the memory of a long run: after 100000 blocks the audio goes on but the record stops
    // growing.
    if (seen.size() < 100000)
        seen.push_back (b);
    return true;
}

//==============================================================================
PlugIn recordingPlugIn()
{
    PlugIn p;
    p.factory = [] {
        // Static, so each call returns the same entry and the pointer stays good after the lambda
        // returns.
        static const ara::PlugInEntry entry = ara::makePlugInEntry<RecordingController> (
            { "com.valdmere.kestrane.test.arafactory.0.1.0", "Recording", "Valdmere", "", "1.0.1", kRecordingArchiveId, {} });
        return &entry;
    };
    p.makeInstance = [] { return std::make_unique<DirectSlot>(); };
    return p;
}

//==============================================================================
juce::AudioBuffer<float> signal (double seconds, int channels, juce::uint32 seed)
{
    const int n = (int) std::llround (seconds * kRate);
    juce::AudioBuffer<float> b (std::max (1, channels), std::max (0, n));
    for (int c = 0; c < b.getNumChannels(); ++c)
    {
        // Each channel has its own generator, so its content does not depend on how many channels
        // were asked for. Seed 1 gives 978 for channel 0 and 1109 for channel 1.
        juce::Random rng ((juce::int64) seed * 977 + c * 131 + 1);
        float* d = b.getWritePointer (c);
        // Seed 20 adds 3 Hz: 113 Hz on channel 0 and 223 Hz on channel 1.
        const double f = 110.0 * (1 + c) + seed % 17;
        for (int i = 0; i < n; ++i)
        {
            const double t = i / kRate;
            // Noise is loud for 30 ms in every 250 ms and faint in between. Each further channel
            // has its bursts 70 ms earlier, so channels differ in timing as well. Tone and noise
            // together stay within 0.2 + 0.4 = 0.6.
            const double burst = std::fmod (t + 0.07 * c, 0.25) < 0.03 ? 0.4 : 0.02;
            d[i] = (float) (0.2 * std::sin (juce::MathConstants<double>::twoPi * f * t)
                            + burst * (rng.nextDouble() * 2.0 - 1.0));
        }
    }
    return b;
}

juce::AudioBuffer<float> ramp (int samples, int channels, float scale)
{
    juce::AudioBuffer<float> b (std::max (1, channels), std::max (0, samples));
    // Counting from 1 keeps channel 0 from starting at zero, so its first sample differs from
    // silence. Other channels fall from an offset of half their index: at the default scale,
    // channel 0 starts at 0.0001 and channel 1 at 0.4999.
    for (int c = 0; c < b.getNumChannels(); ++c)
        for (int i = 0; i < samples; ++i)
            b.setSample (c, i, scale * (float) (i + 1) * (c == 0 ? 1.0f : -1.0f) + (float) c * 0.5f);
    return b;
}
} // namespace kplat::host::fixtures
