#pragma once

// The framework's readers of the document's audio sources, as the engine and the
// renderers make them: one at a time, and never on a source the host has removed.

#include "platform/ara/Controller.h"

#include <memory>
#include <mutex>
#include <set>

namespace ksm
{
namespace detail
{
    /** What a SourceReaders and every reader it made share: they may outlive one another. */
    struct ReaderGate
    {
        std::mutex lock;
        /** Sources the host has removed; no reader is made on them. */
        std::set<const ARAAudioSource*> gone;
    };

    /** Lets the gate's lock go once the framework's reader is destroyed: SourceReader's
        destructor takes it, and this base goes after the framework's reader. */
    struct ReaderGateHold
    {
        explicit ReaderGateHold (std::shared_ptr<ReaderGate> g) : gate (std::move (g)) {}
        ~ReaderGateHold()
        {
            if (held)
                gate->lock.unlock();
        }
        std::shared_ptr<ReaderGate> gate;
        bool held = false;
    };
} // namespace detail

/** The framework's reader of one audio source, made by SourceReaders::open. Its destruction
    waits for the other makes and destructions of its engine's readers, as its making did. Any
    thread but the audio thread. */
class SourceReader : private detail::ReaderGateHold,
                     public ARAAudioSourceReader
{
public:
    ~SourceReader() override;

private:
    friend class SourceReaders;
    /** Made with the gate's lock held by SourceReaders::open. */
    SourceReader (std::shared_ptr<detail::ReaderGate> gate, ARAAudioSource* source);

    JUCE_DECLARE_NON_COPYABLE (SourceReader)
};

/** Where every reader of one document's audio sources is made. The framework's readers add
    themselves to their source's listener list, which takes no lock, and a reader made on a
    source the host has destroyed reads freed memory: so readers are made and destroyed here one
    at a time, and none is made on a source once the host has started to remove it. A copy of a
    source's pointer that a session or a job keeps is thereby detached from the source: its next
    reader is refused and its reads fail as unreadable audio does. */
class SourceReaders
{
public:
    /** No source removed yet. */
    SourceReaders();

    /** A reader of `source`; null for a null source or one the host has removed. Any thread but
        the audio thread; waits only while another thread makes or destroys a reader. */
    std::unique_ptr<SourceReader> open (ARAAudioSource* source) const;

    /** open on `readers`, or without them (a document that is not this plug-in's) the
        framework's own reader. Null when `readers` refuse the source. Any thread but the audio
        thread. */
    static std::unique_ptr<ARAAudioSourceReader> openThrough (const SourceReaders* readers, ARAAudioSource* source);

    /** The host removes `source`: once this returns no reader of it is made. Waits for a reader
        being made or destroyed. Message thread. */
    void retire (ARAAudioSource* source);

    /** The host added `source`: a source at the address of a removed one is readable again.
        Message thread. */
    void admit (ARAAudioSource* source);

private:
    std::shared_ptr<detail::ReaderGate> gate;
};
} // namespace ksm
