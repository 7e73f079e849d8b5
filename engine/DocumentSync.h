#pragma once

// The rules of the document walk (AlignmentEngine::documentChanged) that need
// no engine: sample positions of a region, the audio-state decision of a
// record and the simple-cut test.

#include "engine/EngineSource.h"

#include <juce_core/juce_core.h>

#include <optional>

namespace ksm::docsync
{
/** How long the walk waits for missing audio before it shows a timeout, ms. */
inline constexpr juce::uint32 kAudioWaitTimeoutMs = 15000;
/** A change this long after the end of the first analysis is only flagged, ms. */
inline constexpr juce::uint32 kAutoAnalysisWindowMs = 30000;

/** A position in seconds as a sample index at `sampleRate`, rounded half up. */
juce::int64 samplesAt (double seconds, double sampleRate) noexcept;

/** What a walk does with one object's audio state. */
enum class AudioState
{
    keep,        ///< nothing changes
    keepOnline,  ///< kept offline, the access is back: clear the missing marks
    missing,     ///< the host cannot deliver the audio now
    reset,       ///< read the audio again (possibly filled from the object cache)
    back,        ///< moved back to where it was analysed
    moved        ///< moved away from where it was analysed
};

/** The facts the audio-state decision reads. "Previous" values are the
    record's before the walk refreshed it; for a new record they are false. */
struct AudioStateInputs
{
    /** The record was met before (in the objects or the parked objects). */
    bool known = false;
    /** samplesAccessible as refreshed. */
    bool accessible = false;
    /** analysed, audioValid and keptOffline after the object-cache look-up. */
    bool analysed = false, audioValid = false, keptOffline = false;
    /** The audio source's samples changed since the last walk. */
    bool sourceChanged = false;
    /** Known records: the persistent ID, the source range, the timeline start
        or the track differ from before; the previous samplesAccessible. */
    bool idChanged = false, rangeChanged = false, moved = false, wasAccessible = false;
    /** The object cache knows the object's range. */
    bool cacheHit = false;
    /** The analysed-at placement is valid and equals the current one. */
    bool atAnalysedPlace = false;
};

/** The first rule of the walk's audio-state table that applies. */
AudioState audioStateOf (const AudioStateInputs& in) noexcept;

/** Where an analysed object played its file, and the hash its analysis has. */
struct CutPlacement
{
    juce::int64 start = 0, sourceStart = 0, sourceEnd = 0;
    juce::uint64 hash = 0;
};

/** The placement a donor lends to its cut pieces: its own alias while it is
    an unanalysed cut piece itself, else its own placement when its analysis
    is read, valid, hashed and not just taken from the object cache. */
std::optional<CutPlacement> cutPlacementOf (const EngineSource& donor) noexcept;

/** True when `piece` plays a strict part of the donor's range at the same
    placement of the file on the timeline. */
bool isCutPiece (const EngineSource& piece, const CutPlacement& donor) noexcept;

/** Takes over from a donor what a new cut piece keeps of its file's analysis:
    spectral curves and filters, the measurement keys and amounts, the applied
    result and the object's hand trim. Identity, placement, audio state and the
    object's own left/right analysis stay the piece's. */
void copyCutAnalysis (const EngineSource& donor, EngineSource& piece);
} // namespace ksm::docsync
