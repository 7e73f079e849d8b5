#pragma once

#include "render/ReadAheadReader.h"
#include "render/SnapshotCell.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <atomic>
#include <memory>
#include <vector>

namespace ksm
{
/** One cached head of an object: samples [start, start + length) of its audio
    source, one vector per reader channel (empty: a span without data). */
struct HeadSpan
{
    juce::int64 start = 0;
    juce::int32 length = 0;
    std::vector<std::vector<float>> channels;

    bool contains (juce::int64 position) const noexcept
    {
        return ! channels.empty() && position >= start && position < start + length;
    }
};

/** The first reader of a renderer's chain: reads that start inside a cached
    head are served from memory while the read-ahead reader behind it is
    nudged to start buffering there; everything else goes to that reader. At
    most 8 heads per source, oldest first. */
class HeadCachedReader : public juce::AudioFormatReader
{
public:
    static constexpr int kMaxSpans = 8;
    using SpanList = std::vector<HeadSpan>;

    /** Wraps (and owns) the read-ahead reader. Message thread. */
    explicit HeadCachedReader (std::unique_ptr<ReadAheadReader> buffered);
    ~HeadCachedReader() override;

    /** Sets the timeout the renderer wants, on this reader and the one behind. The reading thread. */
    void setTimeouts (int ms) noexcept;

    /** Adds a head: every old span it covers completely goes, then the oldest
        while 8 remain. The spans' writer (the read-ahead thread, under the
        renderer's lock). */
    void addSpan (HeadSpan&& span);
    /** Frees span lists replaced while a read held them. The spans' writer. */
    void collect();
    /** A held span covers [start, start + length) completely. The spans' writer. */
    bool covers (juce::int64 start, juce::int64 length) const;
    /** A held span with data contains `position`. Any thread; never locks. */
    bool inMemory (juce::int64 position) const noexcept;
    /** The spans held now, copied. Any thread but the audio thread. */
    SpanList spansNow() const;

    /** Serves a read from a head where it starts inside one, else from the
        read-ahead reader. The reading thread; never locks or allocates. */
    bool readSamples (int* const* destChannels, int numDestChannels, int startOffsetInDestBuffer,
                      juce::int64 startSampleInFile, int numSamples) override;

    ReadAheadReader& buffered() noexcept { return *bufferedReader; }

    /** Reads served at least partly from a head. */
    std::atomic<int> servedReads { 0 };
    /** The timeout the renderer wants for this reader, milliseconds. */
    std::atomic<int> timeoutMs { 0 };

private:
    std::unique_ptr<ReadAheadReader> bufferedReader;
    SnapshotCell<SpanList> spans;
    float nudge[8][16] {};
    int* nudgeChannels[8] {};

    JUCE_DECLARE_NON_COPYABLE (HeadCachedReader)
};
} // namespace ksm
