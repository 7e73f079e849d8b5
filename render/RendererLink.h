#pragma once

#include "platform/ara/Forward.h"

#include <juce_core/juce_core.h>

namespace ksm
{
class AlignmentEngine;
class DocumentLock;

/** What a playback renderer uses of its document controller: the engine, the
    document's lock, the region count and the played-span ring. The plug-in's
    document controller provides it; a renderer of another controller has none
    and skips what needs it. */
class RendererLink
{
public:
    virtual ~RendererLink() = default;

    /** The document's engine. Any thread. */
    virtual AlignmentEngine& rendererEngine() noexcept = 0;
    /** The lock the host's edit cycle holds for writing. Any thread. */
    virtual DocumentLock& rendererDocumentLock() noexcept = 0;
    /** A renderer got (gained) or lost a region. Message thread. */
    virtual void rendererRegion (ARAPlaybackRegion* region, bool gained) = 0;
    /** One played span for live listening; false when the ring is full (the
        span is dropped). Audio thread: never locks or allocates. */
    virtual bool writePlayedSpan (juce::int64 start, juce::int32 length, double sampleRate) noexcept = 0;
};
} // namespace ksm
