/*
 * Keeps an ARA document model in the process and checks how the host drives it. The controller
 * takes the host's calls, tests thread, edit cycle and object pointers, changes the model and
 * tells its listeners before and after; breaches are recorded by violated and, where the call
 * cannot go on, refused. Each audio source shares a registry with its readers, through which
 * access is withdrawn, given back or ended while reads may be running on other threads. Changes
 * reported by the plug-in wait in a queue until notifyModelUpdates passes them to the host. Model
 * objects live in pooled memory, and the live set decides which pointers may be used.
 */
#include "platform/ara/Controller.h"

#include "platform/ara/Roles.h"

#include <juce_events/juce_events.h>

#include <array>
#include <cmath>
#include <cstring>
#include <mutex>
#include <thread>
#include <unordered_map>
#include <unordered_set>

#if defined(__SANITIZE_ADDRESS__)
 #include <sanitizer/asan_interface.h>
 #define KPLAT_POISON(p, n) ASAN_POISON_MEMORY_REGION (p, n)
 #define KPLAT_UNPOISON(p, n) ASAN_UNPOISON_MEMORY_REGION (p, n)
#else
 // Both arguments are still evaluated, so the same calls compile without unused-variable warnings
 // when the address sanitizer is off.
 #define KPLAT_POISON(p, n) ((void) (p), (void) (n))
 #define KPLAT_UNPOISON(p, n) ((void) (p), (void) (n))
#endif

namespace kplat::ara
{
// Declared ahead so that LiveSources can hold shared pointers to it before its definition.
struct ReaderRegistry;

namespace
{
    std::atomic<int> violationCount { 0 };
    std::mutex violationLock;
    juce::String violationText;

    // Records the breach and returns; whether the call is refused is up to the caller. It may run
    // on any thread: the count is atomic and the text has its own lock. The count rises first, so
    // another thread may briefly see the new count with the previous text.
    void violated (const juce::String& text)
    {
        ++violationCount;
        {
            std::lock_guard<std::mutex> g (violationLock);
            violationText = text;
        }
        DBG ("ARA stand-in: host contract broken: " << text);
    }

    // Without a message manager no thread can be told apart, so any thread passes. The lookup does
    // not create one as a side effect.
    bool onMessageThreadOrNoLoop()
    {
        auto* mm = juce::MessageManager::getInstanceWithoutCreating();
        return mm == nullptr || mm->isThisTheMessageThread();
    }

    // Compares addresses only and never follows p, so it also works for an object that is about to
    // go. It removes each equal entry, and a missing one changes nothing.
    template <typename T>
    void eraseValue (std::vector<T*>& v, const void* p)
    {
        v.erase (std::remove (v.begin(), v.end(), p), v.end());
    }

    template <typename T>
    bool contains (const std::vector<T*>& v, const void* p)
    {
        return std::find (v.begin(), v.end(), p) != v.end();
    }

    // A source needs a rate to turn samples into time: anything else would
    // reach the plug-in as a division by zero or a negative length.
    bool sourceFactsUsable (const char* call, const AudioSourceProperties& p)
    {
        // The finiteness test is needed beside the comparison, because a NaN rate would pass "<=
        // 0" as false.
        if (! std::isfinite (p.sampleRate) || p.sampleRate <= 0.0)
            violated (juce::String (call) + ": sample rate " + juce::String (p.sampleRate) + " is not positive (refused)");
        else if (p.sampleCount < 0 || p.channelCount < 0)
            violated (juce::String (call) + ": negative sample or channel count (refused)");
        else
            return true;
        return false;
    }

    /** The registries of every audio source alive in the process: a reader made from a pointer
        to a destroyed source is refused here instead of reading its memory. */
    struct LiveSources
    {
        // Guards the map alone. It is not held together with a registry's lock: the reader's
        // constructor copies the shared pointer out and lets go before it locks the registry, so
        // the two cannot block each other.
        std::mutex lock;
        std::unordered_map<const AudioSource*, std::shared_ptr<ReaderRegistry>> registries;

        static LiveSources& get()
        {
            // Never destroyed: sources may still go while the process ends.
            static auto* all = new LiveSources();
            return *all;
        }
    };

    bool regionTimesUsable (const char* call, const PlaybackRegionProperties& p)
    {
        // Start times may be negative but must be finite. Durations must also be at least 0, so an
        // empty region passes.
        for (const double t : { p.startInModificationTime, p.startInPlaybackTime })
            if (! std::isfinite (t))
            {
                violated (juce::String (call) + ": start time " + juce::String (t) + " is not finite (refused)");
                return false;
            }
        for (const double d : { p.durationInModificationTime, p.durationInPlaybackTime })
            if (! std::isfinite (d) || d < 0.0)
            {
                violated (juce::String (call) + ": duration " + juce::String (d) + " s is negative (refused)");
                return false;
            }
        return true;
    }
} // namespace

int contractViolationCount() noexcept { return violationCount.load(); }

juce::String lastContractViolation()
{
    std::lock_guard<std::mutex> g (violationLock);
    return violationText;
}

//==============================================================================
/** Readers of one audio source. Shared between the source and its readers so
    that a reader can outlive the source. The lock guards the list and the
    cached source facts; reads never take it. */
struct ReaderRegistry
{
    // withdrawAll and killAll hold this lock while they wait for reads in flight. A read that took
    // it would wait for them while they wait for it.
    std::mutex lock;
    std::vector<AudioSourceReader*> readers;
    /** Readers being made or destroyed now. */
    std::atomic<int> changing { 0 };
    /** Notices of the source being dispatched now, and the thread that dispatches them. */
    std::atomic<int> dispatching { 0 };
    std::atomic<std::thread::id> dispatcher {};
    AudioSource* source = nullptr;     // null once destroyed
    HostAudioAccess* access = nullptr;
    bool accessEnabled = true;
    double sampleRate = 0.0;
    int channels = 0;
    juce::int64 length = 0;

    // Once this returns no read of the listed readers is using a host reader, and all of those are
    // released. The flag is kept in the registry too, so a reader made later starts without
    // access.
    void withdrawAll()
    {
        std::lock_guard<std::mutex> g (lock);
        accessEnabled = false;
        for (auto* r : readers)
            r->withdrawAccess();
    }

    void restoreAll()
    {
        std::lock_guard<std::mutex> g (lock);
        accessEnabled = true;
        for (auto* r : readers)
            r->restoreAccess();
    }

    // With sourceGone false, as after a change of samples, the present readers end but the
    // registry stays usable, so new readers can be made. With true, the source pointers are
    // cleared as well, so nothing here can reach the destroyed object.
    void killAll (bool sourceGone)
    {
        std::lock_guard<std::mutex> g (lock);
        for (auto* r : readers)
        {
            r->killForGood();
            if (sourceGone)
                r->source = nullptr;
        }
        if (sourceGone)
            source = nullptr;
    }

    // Only readers made from now on get these values; existing ones keep the rate, channels and
    // length they copied when they were made.
    void setFacts (const AudioSourceProperties& p)
    {
        std::lock_guard<std::mutex> g (lock);
        sampleRate = p.sampleRate;
        channels = std::max (0, p.channelCount);
        length = std::max<juce::int64> (0, p.sampleCount);
    }
};

// The registry is completed before it enters the live map, as a reader on another thread can find
// it from that moment on.
AudioSource::AudioSource (Document* d, const AudioSourceProperties& p, bool accessEnabled)
    : document (d), props (p), sampleAccessEnabled (accessEnabled), readers (std::make_shared<ReaderRegistry>())
{
    readers->source = this;
    readers->access = d->getDocumentController()->getHostAudioAccess();
    readers->accessEnabled = accessEnabled;
    readers->setFacts (p);
    auto& live = LiveSources::get();
    const std::lock_guard<std::mutex> g (live.lock);
    live.registries[this] = readers;
}

// Taking the source off the map makes later readers on this address fail. The registry itself
// lives on as long as some reader shares it.
AudioSource::~AudioSource()
{
    auto& live = LiveSources::get();
    const std::lock_guard<std::mutex> g (live.lock);
    live.registries.erase (this);
}

//==============================================================================
namespace
{
    /** One reader of a source being made or destroyed: the framework's readers add and remove
        themselves in their source's listener list, which takes no lock, so a second one at the
        same time breaks the rule. */
    struct ReaderChange
    {
        explicit ReaderChange (ReaderRegistry& r) : registry (r)
        {
            // fetch_add returns the count before the increase, so anything but 0 means that
            // another reader change is still under way. This only reports the overlap; the change
            // goes on.
            if (registry.changing.fetch_add (1) != 0)
                violated ("readers of one audio source made or destroyed on two threads at once");
            // The list is walked on the dispatching thread, which may itself add or remove.
            if (registry.dispatching.load() != 0 && registry.dispatcher.load() != std::this_thread::get_id())
                violated ("audio source reader made or destroyed on another thread during a notice of its source");
        }
        ~ReaderChange() { registry.changing.fetch_sub (1); }
        ReaderRegistry& registry;
    };
} // namespace

// Marks a notice of the source as running for as long as the object lives. Notices may nest on one
// thread: the outermost sets the dispatcher, inner ones only raise the count. Holding the registry
// through a shared pointer keeps the counters valid even if the source goes meanwhile.
DocumentControllerBase::SourceNotice::SourceNotice (AudioSource& source) : registry (source.readers)
{
    const auto self = std::this_thread::get_id();
    if (registry->dispatching.fetch_add (1) == 0)
        registry->dispatcher = self;
    else if (registry->dispatcher.load() != self)
        violated ("notices of one audio source dispatched on two threads at once");
    if (registry->changing.load() != 0)
        violated ("audio source reader made or destroyed on another thread during a notice of its source");
}

DocumentControllerBase::SourceNotice::~SourceNotice()
{
    // Only the notice that brings the count back to 0 clears the thread, so an inner one ending
    // leaves the outer one's mark in place.
    if (registry->dispatching.fetch_sub (1) == 1)
        registry->dispatcher = std::thread::id();
}

AudioSourceReader::AudioSourceReader (AudioSource* s)
    : juce::AudioFormatReader (nullptr, "ARAAudioSourceReader"), source (s)
{
    bitsPerSample = 32;
    usesFloatingPointData = true;

    if (s != nullptr)
    {
        // The pointer is looked up in the map and not followed, so a destroyed source is noticed
        // without touching its memory.
        auto& live = LiveSources::get();
        const std::lock_guard<std::mutex> g (live.lock);
        if (const auto it = live.registries.find (s); it != live.registries.end())
            registry = it->second;
        else
            violated ("audio source reader made on a destroyed audio source (refused)");
    }
    // A reader without a registry is dead from the start and is listed nowhere. A null source ends
    // here too, without being reported.
    if (registry == nullptr)
    {
        dead = true;
        source = nullptr;
        return;
    }

    // Lives until the constructor ends, so the opening of the host's reader counts as part of the
    // change.
    const ReaderChange change (*registry);
    HostAudioAccess* access = nullptr;
    bool open = false;
    {
        std::lock_guard<std::mutex> g (registry->lock);
        sampleRate = registry->sampleRate;
        numChannels = (unsigned int) registry->channels;
        lengthInSamples = registry->length;
        access = registry->access;
        open = registry->source != nullptr && registry->accessEnabled && access != nullptr;
    }
    // The host's reader is made as the framework makes it: outside any lock of the model.
    auto opened = open ? access->openReader (s) : nullptr;

    // The lock was released while the host opened its reader, so the source may have gone or
    // access may have changed in between. The state is therefore judged afresh, and the opened
    // reader is kept only if access is still on.
    std::lock_guard<std::mutex> g (registry->lock);
    if (registry->source == nullptr)
    {
        dead = true;
        source = nullptr;
    }
    else if (! registry->accessEnabled)
        accessOff = true;
    else
    {
        // Access given back meanwhile: opened as the registry reopens its readers.
        if (opened == nullptr && registry->access != nullptr)
            opened = registry->access->openReader (s);
        hostReader = std::move (opened);
        // If the host gave no reader, access counts as off. readSamples then stops at its flag
        // test and does not reach the null pointer.
        accessOff = hostReader == nullptr;
    }
    // Readers without access are listed too, so that restoreAll can find them and open their host
    // reader later.
    registry->readers.push_back (this);
}

AudioSourceReader::~AudioSourceReader()
{
    if (registry != nullptr)
    {
        const ReaderChange change (*registry);
        std::lock_guard<std::mutex> g (registry->lock);
        eraseValue (registry->readers, this);
    }
}

// A momentary answer: access can go right after it, which is why readSamples tests the same flags
// itself.
bool AudioSourceReader::isValid() const noexcept
{
    return ! dead.load() && ! accessOff.load();
}

// wait returns once the count is no longer n, which may still not be 0, hence the loop. It is
// woken by the notify_all at the end of each read.
void AudioSourceReader::waitForReadsInFlight()
{
    for (int n; (n = readsInFlight.load()) != 0;)
        readsInFlight.wait (n);
}

// The order matters. With the flag set first, a read that starts now gives up; one that had
// already passed the test is counted and waited for. Only then can the host reader be released
// without a read still using it.
void AudioSourceReader::withdrawAccess()
{
    accessOff = true;
    waitForReadsInFlight();
    hostReader.reset();
}

// Called by the registry under its lock. A dead reader stays dead, an existing host reader is
// kept, and if the host opens none, access stays off until the next attempt.
void AudioSourceReader::restoreAccess()
{
    if (dead.load() || registry->source == nullptr || registry->access == nullptr)
        return;
    if (hostReader == nullptr)
        hostReader = registry->access->openReader (registry->source);
    if (hostReader != nullptr)
        accessOff = false;
}

// Same order as withdrawing access, but nothing sets dead back to false, so restoreAccess cannot
// revive the reader.
void AudioSourceReader::killForGood()
{
    dead = true;
    waitForReadsInFlight();
    hostReader.reset();
}

void AudioSourceReader::invalidate()
{
    if (registry == nullptr)
    {
        dead = true;
        return;
    }
    // The lock keeps this from running against the registry's own withdrawing or restoring, which
    // also changes hostReader.
    std::lock_guard<std::mutex> g (registry->lock);
    killForGood();
}

// Fills the wanted channels for the asked range, with zeros wherever the source has no samples. It
// returns false, with all wanted channels zeroed, when access is gone or the host's read fails. It
// takes no registry lock; the in-flight count alone keeps the host reader alive.
bool AudioSourceReader::readSamples (int* const* destChannels, int numDestChannels, int startOffsetInDestBuffer,
                                     juce::int64 startSampleInFile, int numSamples)
{
    if (numSamples <= 0)
        return true;

    // The reader declares floating-point data, so the integer pointers of JUCE's interface really
    // point to float buffers.
    auto* const* dest = reinterpret_cast<float* const*> (destChannels);
    const auto zeroAll = [&]
    {
        for (int c = 0; c < numDestChannels; ++c)
            if (dest[c] != nullptr)
                juce::FloatVectorOperations::clear (dest[c] + startOffsetInDestBuffer, numSamples);
    };

    // The read must be counted before the flags are tested. In the other order, access could be
    // withdrawn between the two, and the host reader released while this read goes on to use it.
    // The destructor counts down on every way out.
    struct InFlight
    {
        explicit InFlight (std::atomic<int>& c) : count (c) { count.fetch_add (1); }
        ~InFlight()
        {
            count.fetch_sub (1);
            count.notify_all();
        }
        std::atomic<int>& count;
    } inFlight (readsInFlight);

    if (dead.load() || accessOff.load())
    {
        zeroAll();
        return false;
    }

    // Zeros outside the source, the host reads the part inside.
    const auto first = std::max<juce::int64> (startSampleInFile, 0);
    // Asking for 512 samples from -100 of a source with 300 gives first 0 and end 300, so 300 lie
    // inside. The lead is 100 zeros and the tail 512 - 100 - 300 = 112 zeros.
    const auto end = std::min<juce::int64> (startSampleInFile + numSamples, lengthInSamples);
    const int inside = end > first ? (int) (end - first) : 0;
    const int lead = inside > 0 ? (int) (first - startSampleInFile) : numSamples;
    const int srcChannels = (int) numChannels;

    for (int c = 0; c < numDestChannels; ++c)
    {
        if (dest[c] == nullptr)
            continue;
        auto* d = dest[c] + startOffsetInDestBuffer;
        // Channels beyond the source's own are silent; a mono source is not copied to a second
        // channel here.
        if (inside == 0 || c >= srcChannels)
        {
            juce::FloatVectorOperations::clear (d, numSamples);
            continue;
        }
        if (lead > 0)
            juce::FloatVectorOperations::clear (d, lead);
        if (lead + inside < numSamples)
            juce::FloatVectorOperations::clear (d + lead + inside, numSamples - lead - inside);
    }

    // A range wholly outside the source is not a failure: the zeros written above are the answer,
    // and the host is not asked.
    if (inside == 0 || srcChannels == 0)
        return true;

    // The host can write straight into the caller's buffers only if each source channel has one.
    // The limit of 32 is the size of the fixed pointer array, which spares this path an
    // allocation.
    bool direct = numDestChannels >= srcChannels && srcChannels <= 32;
    for (int c = 0; direct && c < srcChannels; ++c)
        direct = dest[c] != nullptr;

    bool ok;
    if (direct)
    {
        std::array<float*, 32> ptrs {};
        for (int c = 0; c < srcChannels; ++c)
            ptrs[(size_t) c] = dest[c] + startOffsetInDestBuffer + lead;
        ok = hostReader->read (first, inside, ptrs.data(), srcChannels);
    }
    else
    {
        // Channels the caller does not want still need somewhere to go.
        thread_local std::vector<float> scratch;
        thread_local std::vector<float*> ptrs;
        // One block per source channel, laid end to end: with 2 channels and 300 samples, channel
        // 1 starts at index 300. The buffers belong to the thread and keep their capacity, so a
        // later read of no greater size does not allocate.
        scratch.resize ((size_t) srcChannels * (size_t) inside);
        ptrs.resize ((size_t) srcChannels);
        for (int c = 0; c < srcChannels; ++c)
            ptrs[(size_t) c] = scratch.data() + (size_t) c * (size_t) inside;
        ok = hostReader->read (first, inside, ptrs.data(), srcChannels);
        if (ok)
            for (int c = 0; c < std::min (srcChannels, numDestChannels); ++c)
                if (dest[c] != nullptr)
                    std::memcpy (dest[c] + startOffsetInDestBuffer + lead, ptrs[(size_t) c], sizeof (float) * (size_t) inside);
    }

    // Access may have been withdrawn while the host was reading. The host reader was still valid,
    // as this read is counted, but its samples are dropped and the caller gets silence and false.
    if (! ok || dead.load() || accessOff.load())
    {
        zeroAll();
        return false;
    }
    return true;
}

//==============================================================================
ARAOutputStream::ARAOutputStream (HostArchiving& h, ArchiveRef a) : host (h), archive (a) {}

bool ARAOutputStream::setPosition (juce::int64 newPosition)
{
    if (newPosition < 0)
        return false;
    position = newPosition;
    return true;
}

// The position moves only after the host took the bytes. A refusal is remembered in the flag,
// which this method does not clear.
bool ARAOutputStream::write (const void* data, size_t numBytes)
{
    if (numBytes == 0)
        return true;
    if (! host.writeBytes (archive, position, (juce::int64) numBytes, static_cast<const juce::uint8*> (data)))
    {
        refused = true;
        return false;
    }
    position += (juce::int64) numBytes;
    return true;
}

// The size is asked once, and a negative answer counts as an empty archive.
ARAInputStream::ARAInputStream (HostArchiving& h, ArchiveRef a)
    : host (h), archive (a), total (std::max<juce::int64> (0, h.size (a)))
{
}

// Whatever could not be read is zeroed, so the buffer never keeps old bytes: with 10 bytes left
// and 16 asked for, it returns 10 and clears the last 6. After the host has refused once, further
// reads give 0 bytes without asking it again.
int ARAInputStream::read (void* destBuffer, int maxBytesToRead)
{
    if (maxBytesToRead <= 0)
        return 0;
    auto* out = static_cast<juce::uint8*> (destBuffer);
    const auto n = std::min<juce::int64> (maxBytesToRead, total - position);

    if (refused || n <= 0)
    {
        std::memset (out, 0, (size_t) maxBytesToRead);
        return 0;
    }
    if (! host.readBytes (archive, position, n, out))
    {
        refused = true;
        std::memset (out, 0, (size_t) maxBytesToRead);
        return 0;
    }
    position += n;
    if (n < maxBytesToRead)
        std::memset (out + n, 0, (size_t) (maxBytesToRead - n));
    return (int) n;
}

bool ARAInputStream::setPosition (juce::int64 newPosition)
{
    // A position outside the archive is moved to its nearest end, and the call still reports
    // success.
    position = juce::jlimit<juce::int64> (0, total, newPosition);
    return true;
}

//==============================================================================
StoreObjectsFilter::StoreObjectsFilter (std::vector<AudioSource*> sources, std::vector<AudioModification*> modifications,
                                        bool storeDocumentData)
    : audioSources (std::move (sources)), audioModifications (std::move (modifications)), documentData (storeDocumentData)
{
}

// The filter holds plain pointers to the document's objects, so it must be used before any of them
// is destroyed.
StoreObjectsFilter StoreObjectsFilter::everythingIn (const Document& document)
{
    std::vector<AudioSource*> sources;
    std::vector<AudioModification*> modifications;
    for (auto* s : document.getAudioSources())
    {
        sources.push_back (s);
        for (auto* m : s->getAudioModifications())
            modifications.push_back (m);
    }
    return StoreObjectsFilter (std::move (sources), std::move (modifications), true);
}

RestoreObjectsFilter::RestoreObjectsFilter (std::vector<IDPair> audioSourceIDs, std::vector<IDPair> audioModificationIDs,
                                            bool restoreDocumentData)
    : sourceIDs (std::move (audioSourceIDs)), modificationIDs (std::move (audioModificationIDs)), documentData (restoreDocumentData)
{
}

//==============================================================================
PlugInEntry::PlugInEntry (FactoryInfo i, Creator c) : info (std::move (i)), creator (c) {}

bool PlugInEntry::canRestoreArchive (const std::string& archiveID) const
{
    if (archiveID == info.documentArchiveID)
        return true;
    const auto& ids = info.compatibleDocumentArchiveIDs;
    return std::find (ids.begin(), ids.end(), archiveID) != ids.end();
}

// Refuses a host without the two interfaces that reading and storing depend on. The controller
// keeps the address of the host instance, not a copy, so the instance must outlive it. The result
// goes back through destroyDocumentController.
DocumentControllerBase* PlugInEntry::createDocumentController (const HostInstance& host) const
{
    if (host.audioAccess == nullptr || host.archiving == nullptr)
    {
        violated ("createDocumentController: the host instance lacks audio access or archiving");
        return nullptr;
    }
    return creator (this, &host);
}

void PlugInEntry::destroyDocumentController (DocumentControllerBase* controller) const
{
    delete controller;
}

//==============================================================================
/** Model-object memory. Freed addresses are kept out of circulation for the
    document's life, unless the host asked for reuse (then the last freed one
    of a kind comes back first). */
struct DocumentControllerBase::Storage
{
    /** Destroyed objects of one kind, their memory kept (and, under the address sanitizer,
        poisoned, so that any use of a destroyed object is reported) until the controller goes. */
    struct Pool
    {
        size_t size;
        std::vector<void*> freed;
    };

    explicit Storage (bool reuseFreed) : reuse (reuseFreed) {}

    // Only memory is returned here; the objects in these lists had their destructors run before
    // release. It is unpoisoned first because the allocator may hand it out again.
    ~Storage()
    {
        for (auto* pool : { &sequences, &sources, &modifications, &regions })
            for (auto* p : pool->freed)
            {
                KPLAT_UNPOISON (p, pool->size);
                ::operator delete (p);
            }
    }

    // Returns raw memory in which the caller constructs the object. Without reuse the freed blocks
    // stay held, so a new object cannot get the address of a destroyed one, and a stale pointer
    // fails the test against live. With reuse, the last freed address of the kind comes straight
    // back.
    void* allocate (Pool& pool)
    {
        if (reuse && ! pool.freed.empty())
        {
            auto* p = pool.freed.back();
            pool.freed.pop_back();
            KPLAT_UNPOISON (p, pool.size);
            return p;
        }
        return ::operator new (pool.size);
    }

    // The object's destructor must have run already: from here on the sanitizer reports any touch
    // of this memory.
    static void release (Pool& pool, void* p)
    {
        pool.freed.push_back (p);
        KPLAT_POISON (p, pool.size);
    }

    bool reuse;
    // Each pool hands out blocks of exactly one model class, so only objects of that very class
    // may be constructed in them.
    Pool sequences { sizeof (RegionSequence), {} }, sources { sizeof (AudioSource), {} },
        modifications { sizeof (AudioModification), {} }, regions { sizeof (PlaybackRegion), {} };
    // Holds the address of each model object from its creation to its destruction. The host's
    // calls look a pointer up here before they follow it.
    std::unordered_set<const void*> live;
};

DocumentControllerBase::DocumentControllerBase (const PlugInEntry* e, const HostInstance* h)
    : entry (e), host (h), storage (std::make_unique<Storage> (h != nullptr && h->reuseAddresses))
{
    // If the host does not ask for an early document, there is none until the first beginEditing,
    // so code that can run before that must allow for null.
    if (host == nullptr || host->documentBeforeFirstEdit)
        createDocumentIfNeeded();
}

DocumentControllerBase::~DocumentControllerBase()
{
    // Instances that are still there are detached, so that they do not keep pointers to the
    // controller or to objects freed just below.
    if (! playbackRenderers.empty() || ! editorRenderers.empty() || ! editorViews.empty())
    {
        violated ("document controller destroyed before its instances");
        for (auto* r : playbackRenderers)
        {
            r->controller = nullptr;
            r->regions.clear();
        }
        for (auto* r : editorRenderers)
        {
            r->controller = nullptr;
            r->regions.clear();
            r->sequences.clear();
        }
        for (auto* v : editorViews)
        {
            v->controller = nullptr;
            v->selection = {};
        }
    }
    freeEverythingSilently();
}

// Frees the model without telling any listener. Objects were constructed in raw memory, so each
// needs its destructor called and its memory freed as two steps. Regions go before their
// modification, and modifications before their source, since each is found through the list of the
// next.
void DocumentControllerBase::freeEverythingSilently()
{
    if (document == nullptr)
        return;

    for (auto* s : document->audioSources)
    {
        // Ends the readers first and waits for their reads, so none is still asking the host for
        // this source when it goes.
        s->readers->killAll (true);
        for (auto* m : s->audioModifications)
        {
            for (auto* r : m->playbackRegions)
            {
                r->~PlaybackRegion();
                ::operator delete (r);
            }
            m->~AudioModification();
            ::operator delete (m);
        }
        s->~AudioSource();
        ::operator delete (s);
    }
    for (auto* rs : document->regionSequences)
    {
        rs->~RegionSequence();
        ::operator delete (rs);
    }
    document.reset();
    storage->live.clear();
}

bool DocumentControllerBase::hasHostModelUpdateController() const noexcept
{
    return host != nullptr && host->modelUpdate != nullptr;
}

HostPlaybackController* DocumentControllerBase::getHostPlaybackController() const noexcept
{
    return host != nullptr ? host->playbackController : nullptr;
}

HostAudioAccess* DocumentControllerBase::getHostAudioAccess() const noexcept
{
    return host != nullptr ? host->audioAccess : nullptr;
}

// The two rules differ in weight: a call from the wrong thread is reported but goes ahead, while
// one that needs an edit cycle and has none is refused with false. Callers that pass needsCycle as
// false may ignore the answer.
bool DocumentControllerBase::expectHostCall (const char* call, bool needsCycle)
{
    if (! onMessageThreadOrNoLoop())
        violated (juce::String (call) + ": not on the message thread");
    if (needsCycle && ! editing)
    {
        violated (juce::String (call) + ": outside an edit cycle (refused)");
        return false;
    }
    return true;
}

void DocumentControllerBase::createDocumentIfNeeded()
{
    if (document == nullptr)
        document.reset (new Document (this, host != nullptr ? host->documentProperties : DocumentProperties {}));
}

//==============================================================================
void DocumentControllerBase::beginEditing()
{
    expectHostCall ("beginEditing", false);
    if (editing)
    {
        violated ("beginEditing: already inside a cycle");
        return;
    }
    createDocumentIfNeeded();
    // Set before the notice, so a listener told that editing begins already finds the cycle open.
    // endEditing clears it before its notice in the same way, and a change made from there is
    // refused.
    editing = true;
    dispatch (document->listeners, [&] (auto& l) { l.willBeginEditing (document.get()); });
}

void DocumentControllerBase::endEditing()
{
    expectHostCall ("endEditing", false);
    if (! editing)
    {
        violated ("endEditing: no cycle open");
        return;
    }
    editing = false;
    dispatch (document->listeners, [&] (auto& l) { l.didEndEditing (document.get()); });
}

void DocumentControllerBase::updateDocumentProperties (const DocumentProperties& properties)
{
    if (! expectHostCall ("updateDocumentProperties", true))
        return;
    // Listeners get the new values as an argument while the document still holds the old ones, so
    // they can compare. The second notice comes when the document holds the new values. The other
    // property updates follow the same pattern.
    dispatch (document->listeners, [&] (auto& l) { l.willUpdateDocumentProperties (document.get(), properties); });
    document->props = properties;
    dispatch (document->listeners, [&] (auto& l) { l.didUpdateDocumentProperties (document.get()); });
}

//==============================================================================
RegionSequence* DocumentControllerBase::createRegionSequence (const RegionSequenceProperties& properties)
{
    if (! expectHostCall ("createRegionSequence", true))
        return nullptr;
    auto* rs = new (storage->allocate (storage->sequences)) RegionSequence (document.get(), properties);
    // The object is live and listed before the notice goes out, so a listener can use it at once.
    storage->live.insert (rs);
    document->regionSequences.push_back (rs);
    dispatch (document->listeners, [&] (auto& l) { l.didAddRegionSequenceToDocument (document.get(), rs); });
    return rs;
}

void DocumentControllerBase::updateRegionSequenceProperties (RegionSequence* rs, const RegionSequenceProperties& properties)
{
    if (! expectHostCall ("updateRegionSequenceProperties", true))
        return;
    if (storage->live.count (rs) == 0)
        return violated ("updateRegionSequenceProperties: unknown region sequence");
    dispatch (rs->listeners, [&] (auto& l) { l.willUpdateRegionSequenceProperties (rs, properties); });
    rs->props = properties;
    dispatch (rs->listeners, [&] (auto& l) { l.didUpdateRegionSequenceProperties (rs); });
}

void DocumentControllerBase::destroyRegionSequence (RegionSequence* rs)
{
    if (! expectHostCall ("destroyRegionSequence", true))
        return;
    if (storage->live.count (rs) == 0)
        return violated ("destroyRegionSequence: unknown region sequence");

    // Walks a copy, because destroyPlaybackRegion takes each region off the sequence's own list.
    const auto regions = rs->playbackRegions;
    for (auto* r : regions)
        destroyPlaybackRegion (r);

    forgetInViews (rs);
    dispatch (document->listeners, [&] (auto& l) { l.willRemoveRegionSequenceFromDocument (document.get(), rs); });
    dispatch (rs->listeners, [&] (auto& l) { l.willDestroyRegionSequence (rs); });

    // The sequence leaves the list and the live set only after both notices, so listeners still
    // find a whole object. Its destructor has to run before release, which closes the memory to
    // use.
    eraseValue (document->regionSequences, rs);
    storage->live.erase (rs);
    rs->~RegionSequence();
    Storage::release (storage->sequences, rs);
}

//==============================================================================
AudioSource* DocumentControllerBase::createAudioSource (const AudioSourceProperties& properties, bool sampleAccessEnabled)
{
    if (! expectHostCall ("createAudioSource", true) || ! sourceFactsUsable ("createAudioSource", properties))
        return nullptr;
    // A repeated ID is reported but the source is made all the same. Empty IDs are not compared.
    if (! properties.persistentID.empty())
        for (auto* s : document->audioSources)
            if (properties.persistentID == s->props.persistentID)
                violated ("createAudioSource: persistent ID '" + juce::String (properties.persistentID) + "' used twice");

    auto* s = new (storage->allocate (storage->sources)) AudioSource (document.get(), properties, sampleAccessEnabled);
    storage->live.insert (s);
    document->audioSources.push_back (s);
    dispatch (document->listeners, [&] (auto& l) { l.didAddAudioSourceToDocument (document.get(), s); });
    return s;
}

void DocumentControllerBase::updateAudioSourceProperties (AudioSource* s, const AudioSourceProperties& properties)
{
    if (! expectHostCall ("updateAudioSourceProperties", true))
        return;
    if (storage->live.count (s) == 0)
        return violated ("updateAudioSourceProperties: unknown audio source");
    if (! sourceFactsUsable ("updateAudioSourceProperties", properties))
        return;
    dispatchToSource (s, [&] (auto& l) { l.willUpdateAudioSourceProperties (s, properties); });
    s->props = properties;
    // The registry gets the new facts before the second notice, so a reader made by a listener
    // there has the new rate and length.
    s->readers->setFacts (properties);
    dispatchToSource (s, [&] (auto& l) { l.didUpdateAudioSourceProperties (s); });
}

void DocumentControllerBase::destroyAudioSource (AudioSource* s)
{
    if (! expectHostCall ("destroyAudioSource", true))
        return;
    if (storage->live.count (s) == 0)
        return violated ("destroyAudioSource: unknown audio source");

    // A copy again, as each modification removes itself from the source's list; its regions go
    // with it.
    const auto modifications = s->audioModifications;
    for (auto* m : modifications)
        destroyAudioModification (m);

    // Readers end before any listener hears of the removal. A reader made during the notices finds
    // the registry without a source and is dead at once.
    s->readers->killAll (true);
    dropQueued (s);
    dispatch (document->listeners, [&] (auto& l) { l.willRemoveAudioSourceFromDocument (document.get(), s); });
    dispatchToSource (s, [&] (auto& l) { l.willDestroyAudioSource (s); });

    eraseValue (document->audioSources, s);
    storage->live.erase (s);
    s->~AudioSource();
    Storage::release (storage->sources, s);
}

//==============================================================================
AudioModification* DocumentControllerBase::createAudioModification (AudioSource* s, const AudioModificationProperties& properties)
{
    if (! expectHostCall ("createAudioModification", true))
        return nullptr;
    if (storage->live.count (s) == 0)
    {
        violated ("createAudioModification: unknown audio source");
        return nullptr;
    }
    auto* m = new (storage->allocate (storage->modifications)) AudioModification (s, properties);
    storage->live.insert (m);
    s->audioModifications.push_back (m);
    dispatchToSource (s, [&] (auto& l) { l.didAddAudioModificationToAudioSource (s, m); });
    return m;
}

void DocumentControllerBase::updateAudioModificationProperties (AudioModification* m, const AudioModificationProperties& properties)
{
    if (! expectHostCall ("updateAudioModificationProperties", true))
        return;
    if (storage->live.count (m) == 0)
        return violated ("updateAudioModificationProperties: unknown audio modification");
    dispatch (m->listeners, [&] (auto& l) { l.willUpdateAudioModificationProperties (m, properties); });
    m->props = properties;
    dispatch (m->listeners, [&] (auto& l) { l.didUpdateAudioModificationProperties (m); });
}

void DocumentControllerBase::destroyAudioModification (AudioModification* m)
{
    if (! expectHostCall ("destroyAudioModification", true))
        return;
    if (storage->live.count (m) == 0)
        return violated ("destroyAudioModification: unknown audio modification");

    const auto regions = m->playbackRegions;
    for (auto* r : regions)
        destroyPlaybackRegion (r);

    // The source is kept in a local because m is still needed for its notices and is gone at the
    // end, while s owns the list to clean.
    auto* s = m->audioSource;
    dispatchToSource (s, [&] (auto& l) { l.willRemoveAudioModificationFromAudioSource (s, m); });
    dispatch (m->listeners, [&] (auto& l) { l.willDestroyAudioModification (m); });
    // Comes after the notices, so a change that a listener reported for m during them is dropped
    // too and the host never gets a pointer to a destroyed object.
    dropQueued (m);

    eraseValue (s->audioModifications, m);
    storage->live.erase (m);
    m->~AudioModification();
    Storage::release (storage->modifications, m);
}

//==============================================================================
void DocumentControllerBase::addRegionToSequence (PlaybackRegion* r, RegionSequence* rs)
{
    // A region may belong to no sequence, in which case there is no list and nobody to tell.
    if (rs == nullptr)
        return;
    rs->playbackRegions.push_back (r);
    dispatch (rs->listeners, [&] (auto& l) { l.didAddPlaybackRegionToRegionSequence (rs, r); });
}

void DocumentControllerBase::removeRegionFromSequence (PlaybackRegion* r, RegionSequence* rs)
{
    if (rs == nullptr)
        return;
    dispatch (rs->listeners, [&] (auto& l) { l.willRemovePlaybackRegionFromRegionSequence (rs, r); });
    eraseValue (rs->playbackRegions, r);
}

PlaybackRegion* DocumentControllerBase::createPlaybackRegion (AudioModification* m, const PlaybackRegionProperties& properties)
{
    if (! expectHostCall ("createPlaybackRegion", true))
        return nullptr;
    if (storage->live.count (m) == 0)
    {
        violated ("createPlaybackRegion: unknown audio modification");
        return nullptr;
    }
    if (properties.regionSequence != nullptr && storage->live.count (properties.regionSequence) == 0)
    {
        violated ("createPlaybackRegion: unknown region sequence");
        return nullptr;
    }
    // All checks come before the allocation, so a refused call leaves neither an object nor a
    // notice behind.
    if (! regionTimesUsable ("createPlaybackRegion", properties))
        return nullptr;

    auto* r = new (storage->allocate (storage->regions)) PlaybackRegion (m, properties);
    storage->live.insert (r);
    m->playbackRegions.push_back (r);
    dispatch (m->listeners, [&] (auto& l) { l.didAddPlaybackRegionToAudioModification (m, r); });
    addRegionToSequence (r, properties.regionSequence);
    return r;
}

void DocumentControllerBase::updatePlaybackRegionProperties (PlaybackRegion* r, const PlaybackRegionProperties& properties)
{
    if (! expectHostCall ("updatePlaybackRegionProperties", true))
        return;
    if (storage->live.count (r) == 0)
        return violated ("updatePlaybackRegionProperties: unknown playback region");
    if (properties.regionSequence != nullptr && storage->live.count (properties.regionSequence) == 0)
        return violated ("updatePlaybackRegionProperties: unknown region sequence");
    if (! regionTimesUsable ("updatePlaybackRegionProperties", properties))
        return;

    dispatch (r->listeners, [&] (auto& l) { l.willUpdatePlaybackRegionProperties (r, properties); });

    auto* oldSequence = r->props.regionSequence;
    if (oldSequence != properties.regionSequence)
    {
        // The region leaves the old sequence while its properties still name it, and joins the new
        // one after they have changed. Listeners of either sequence thus see properties that match
        // the event.
        removeRegionFromSequence (r, oldSequence);
        r->props = properties;
        addRegionToSequence (r, properties.regionSequence);
    }
    else
    {
        r->props = properties;
    }

    dispatch (r->listeners, [&] (auto& l) { l.didUpdatePlaybackRegionProperties (r); });
}

void DocumentControllerBase::destroyPlaybackRegion (PlaybackRegion* r)
{
    if (! expectHostCall ("destroyPlaybackRegion", true))
        return;
    if (storage->live.count (r) == 0)
        return violated ("destroyPlaybackRegion: unknown playback region");

    // Renderers and views let go of the region first, while it is still whole and listed.
    forgetInRoles (r);
    removeRegionFromSequence (r, r->props.regionSequence);
    auto* m = r->audioModification;
    dispatch (m->listeners, [&] (auto& l) { l.willRemovePlaybackRegionFromAudioModification (m, r); });
    dispatch (r->listeners, [&] (auto& l) { l.willDestroyPlaybackRegion (r); });
    dropQueued (r);

    eraseValue (m->playbackRegions, r);
    storage->live.erase (r);
    r->~PlaybackRegion();
    Storage::release (storage->regions, r);
}

void DocumentControllerBase::forgetInRoles (PlaybackRegion* r)
{
    // Walks a copy of the list, so it stays valid even if removing a region changes which
    // renderers exist in the list. A renderer that still holds the region is reported as a breach;
    // a view's selection is trimmed without a report.
    for (auto* pr : std::vector<PlaybackRenderer*> (playbackRenderers))
        if (contains (pr->regions, r))
        {
            violated ("destroyPlaybackRegion: region still held by a playback renderer");
            pr->removePlaybackRegion (r);
        }
    for (auto* er : std::vector<EditorRenderer*> (editorRenderers))
        if (contains (er->regions, r))
        {
            violated ("destroyPlaybackRegion: region still held by an editor renderer");
            er->removePlaybackRegion (r);
        }
    for (auto* v : editorViews)
        eraseValue (v->selection.playbackRegions, r);
}

void DocumentControllerBase::forgetInViews (RegionSequence* rs)
{
    // Unlike a region, a sequence still held by an editor renderer is taken away without a report.
    for (auto* er : std::vector<EditorRenderer*> (editorRenderers))
        if (contains (er->sequences, rs))
            er->removeRegionSequence (rs);
    for (auto* v : editorViews)
        eraseValue (v->selection.regionSequences, rs);
}

//==============================================================================
void DocumentControllerBase::updateAudioSourceContent (AudioSource* s, ContentUpdateScopes scopes)
{
    expectHostCall ("updateAudioSourceContent", false);
    if (storage->live.count (s) == 0)
        return violated ("updateAudioSourceContent: unknown audio source");
    // Changed samples end the present readers for good, before the notice. The registry keeps its
    // source, so a listener can make a new reader in answer to it.
    if (scopes.affectSamples())
        s->readers->killAll (false);
    dispatchToSource (s, [&] (auto& l) { l.doUpdateAudioSourceContent (s, scopes); });
}

void DocumentControllerBase::enableAudioSourceSamplesAccess (AudioSource* s, bool enable)
{
    expectHostCall ("enableAudioSourceSamplesAccess", false);
    if (storage->live.count (s) == 0)
        return violated ("enableAudioSourceSamplesAccess: unknown audio source");

    // Access is withdrawn before the first notice, so by then no read is in flight and reads
    // return silence. When enabling, the readers are opened again before the second notice, so a
    // listener told that access is on can read at once.
    if (! enable)
        s->readers->withdrawAll();
    dispatchToSource (s, [&] (auto& l) { l.willEnableAudioSourceSamplesAccess (s, enable); });
    s->sampleAccessEnabled = enable;
    if (enable)
        s->readers->restoreAll();
    dispatchToSource (s, [&] (auto& l) { l.didEnableAudioSourceSamplesAccess (s, enable); });
}

//==============================================================================
void DocumentControllerBase::queueForHost (int kind, void* object, ContentUpdateScopes scopes)
{
    // Nothing is merged: two changes of one object make two entries, sent in the order they came.
    queue.push_back ({ kind, object, scopes });
}

void DocumentControllerBase::dropQueued (void* object)
{
    queue.erase (std::remove_if (queue.begin(), queue.end(), [object] (const Queued& q) { return q.object == object; }),
                 queue.end());
}

void DocumentControllerBase::notifySourceContentFromPlugIn (AudioSource* s, ContentUpdateScopes scopes, bool notifyHost)
{
    // The host hears of the change only at the next notifyModelUpdates, while the listeners are
    // told right away. The same holds for modifications and regions.
    if (notifyHost)
        queueForHost (0, s, scopes);
    dispatchToSource (s, [&] (auto& l) { l.doUpdateAudioSourceContent (s, scopes); });
}

void DocumentControllerBase::notifyModificationContentFromPlugIn (AudioModification* m, ContentUpdateScopes scopes, bool notifyHost)
{
    if (notifyHost)
        queueForHost (1, m, scopes);
    dispatch (m->listeners, [&] (auto& l) { l.didUpdateAudioModificationContent (m, scopes); });
}

void DocumentControllerBase::notifyRegionContentFromPlugIn (PlaybackRegion* r, ContentUpdateScopes scopes, bool notifyHost)
{
    if (notifyHost)
        queueForHost (2, r, scopes);
    dispatch (r->listeners, [&] (auto& l) { l.didUpdatePlaybackRegionContent (r, scopes); });
}

void DocumentControllerBase::notifyModelUpdates()
{
    expectHostCall ("notifyModelUpdates", false);
    if (document != nullptr)
        dispatch (document->listeners, [&] (auto& l) { l.willNotifyModelUpdates (document.get()); });

    // The batch is taken out before the host is called, so a change reported during those calls
    // waits for the next round and does not alter the list being walked. A moved-from vector has
    // no promised content, hence the clear.
    const auto pending = std::move (queue);
    queue.clear();

    if (auto* mu = host != nullptr ? host->modelUpdate : nullptr)
    {
        for (const auto& q : pending)
        {
            // The kind is the only record of the object's type, so these cases must match the
            // numbers passed to queueForHost: 0 for a source, 1 for a modification and 2 for a
            // region.
            switch (q.kind)
            {
                case 0:  mu->notifyAudioSourceContentChanged (static_cast<AudioSource*> (q.object), q.scopes); break;
                case 1:  mu->notifyAudioModificationContentChanged (static_cast<AudioModification*> (q.object), q.scopes); break;
                default: mu->notifyPlaybackRegionContentChanged (static_cast<PlaybackRegion*> (q.object), q.scopes); break;
            }
        }
    }
    else
    {
        // Without a model update interface the changes cannot be delivered. They are counted and
        // not kept for later.
        droppedNotifications += (int) pending.size();
    }

    if (document != nullptr)
        dispatch (document->listeners, [&] (auto& l) { l.didNotifyModelUpdates (document.get()); });
}

//==============================================================================
bool DocumentControllerBase::storeObjectsToArchive (ArchiveRef archive, const StoreObjectsFilter* filter)
{
    expectHostCall ("storeObjectsToArchive", false);
    if (host == nullptr || host->archiving == nullptr)
        return false;

    ARAOutputStream out (*host->archiving, archive);
    if (filter != nullptr)
        return doStoreObjectsToStream (out, filter);

    // No filter means the whole document. Before the first edit there may be no document, and then
    // an empty filter is used.
    const auto all = document != nullptr ? StoreObjectsFilter::everythingIn (*document) : StoreObjectsFilter();
    return doStoreObjectsToStream (out, &all);
}

bool DocumentControllerBase::restoreObjectsFromArchive (ArchiveRef archive, const RestoreObjectsFilter* filter)
{
    // Restoring changes the model, so it needs an open edit cycle, which storing does not. A null
    // filter is passed on as it is, so the restoring code must be ready for it.
    if (! expectHostCall ("restoreObjectsFromArchive", true))
        return false;
    if (host == nullptr || host->archiving == nullptr)
        return false;

    ARAInputStream in (*host->archiving, archive);
    return doRestoreObjectsFromStream (in, filter);
}

//==============================================================================
PlaybackRenderer* DocumentControllerBase::doCreatePlaybackRenderer() { return new PlaybackRenderer (this); }
EditorRenderer* DocumentControllerBase::doCreateEditorRenderer()     { return new EditorRenderer (this); }
EditorView* DocumentControllerBase::doCreateEditorView()             { return new EditorView (this); }
} // namespace kplat::ara
