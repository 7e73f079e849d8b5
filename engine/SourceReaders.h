#pragma once

// The framework's readers of the document's audio sources, as the engine and the renderers
// reach them: made and destroyed on the message thread, never on a source the host has
// removed, and never for a copy of a source's pointer that outlived its source.

#include "platform/ara/Controller.h"

#include <map>
#include <memory>
#include <mutex>
#include <set>

namespace ksm
{
namespace detail
{
    /** One framework reader of a source, shared by every engine reader of the source: they read
        through it one at a time. */
    struct SharedReader
    {
        explicit SharedReader (std::unique_ptr<ARAAudioSourceReader> r) : reader (std::move (r)) {}
        std::unique_ptr<ARAAudioSourceReader> reader;
        std::mutex reading;
    };

    /** What a SourceReaders and every reader it gave out share: they may outlive one another. */
    struct ReaderGate
    {
        std::mutex lock;
        /** Sources the host has removed; no reader is made on them. */
        std::set<const ARAAudioSource*> gone;
        /** The generation of every source the host added and has not removed. */
        std::map<const ARAAudioSource*, juce::uint64> generations;
        juce::uint64 lastGeneration = 0;
        /** The framework reader of each of those sources. */
        std::map<const ARAAudioSource*, std::shared_ptr<SharedReader>> shared;
    };
} // namespace detail

/** A reader of one audio source, given out by SourceReaders::open. It reads through the source's
    shared framework reader, one read at a time with the other readers of the source, so that
    making and dropping it never touches the framework's reader (nor the source's listener list,
    which that reader enters). Any thread but the audio thread; one thread at a time. */
class SourceReader : public juce::AudioFormatReader
{
public:
    ~SourceReader() override;

    /** Reads through the shared reader, waiting for another thread's read of the source. */
    bool readSamples (int* const* destChannels, int numDestChannels, int startOffsetInDestBuffer,
                      juce::int64 startSampleInFile, int numSamples) override;

    /** True while reads can succeed. */
    bool isValid() const noexcept;
    /** The source read from; null once the source was destroyed. */
    ARAAudioSource* getAudioSource() const noexcept;

private:
    friend class SourceReaders;
    explicit SourceReader (std::shared_ptr<detail::SharedReader> shared);

    std::shared_ptr<detail::SharedReader> shared;

    JUCE_DECLARE_NON_COPYABLE (SourceReader)
};

/** Where every reader of one document's audio sources comes from. The framework's readers enter
    their source's listener list, which takes no lock and which the framework walks on the message
    thread for every notice of the source: a reader made or destroyed on another thread meanwhile
    corrupts it, and one made on a source the host has destroyed reads freed memory. So every
    framework reader is made and destroyed on the message thread: one per source, made when the
    document walk first meets the source (and again when its samples or facts change), shared by
    the readers that open gives the engine's threads, and destroyed on the message thread after
    the last of them lets go.

    Each source the host adds gets a generation, a serial that no other source of the document
    had; the engine's copies of an object record it. A copy that outlives its source (a session, a
    job) is thereby detached from it: a new source at the same address has another generation, so
    the copy's next reader is refused and its reads fail as unreadable audio does. */
class SourceReaders
{
public:
    /** The generation that open accepts whatever the source's is. */
    static constexpr juce::uint64 kAnyGeneration = ~(juce::uint64) 0;

    /** No source added or removed yet. */
    SourceReaders();
    /** Lets go of the shared readers (each goes once its last reader has). Message thread. */
    ~SourceReaders();

    /** A reader of `source`; null for a null source, one the host has removed, or one whose
        generation is not `generation`. A source the host never added here (an engine outside a
        document controller) gets a framework reader of its own, made and destroyed on the calling
        thread. Any thread but the audio thread; waits only while another thread makes or destroys
        such a reader. */
    std::unique_ptr<SourceReader> open (ARAAudioSource* source, juce::uint64 generation = kAnyGeneration) const;

    /** The source's generation: 0 for one never added, or removed since. Any thread. */
    juce::uint64 generationOf (const ARAAudioSource* source) const;

    /** A framework reader of `source` of the caller's own (a renderer's), made here; null when
        `readers` refuse the source. Without `readers` (a document that is not this plug-in's) the
        framework's reader is made directly. Message thread; the caller destroys it there too. */
    static std::unique_ptr<ARAAudioSourceReader> openThrough (const SourceReaders* readers, ARAAudioSource* source);

    /** The host added `source`: it gets a new generation. A source at the address of a removed
        one is readable again, by copies made from now on. Message thread. */
    void admit (ARAAudioSource* source);

    /** Makes the shared reader of an added source that has none yet, or one that cannot read
        though the host now allows it (the host serves a source only once it has added it whole,
        so the document walk prepares the sources it meets). Message thread. */
    void prepare (ARAAudioSource* source);

    /** The source's samples or facts changed, and the framework's readers of it with them: its
        shared reader is made anew (readers opened before go on reading the old one, which fails).
        Nothing for a source not added. Message thread. */
    void renew (ARAAudioSource* source);

    /** The source's properties were updated: renew when its rate, channel count or length is not
        the shared reader's any more. True when it renewed. Message thread. */
    bool renewIfFactsChanged (ARAAudioSource* source);

    /** The host removes `source`: once this returns no reader of it is given out or made.
        Message thread. */
    void retire (ARAAudioSource* source);

private:
    std::shared_ptr<detail::ReaderGate> gate;
};
} // namespace ksm
