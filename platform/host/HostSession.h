#pragma once

#include "platform/ara/Roles.h"

#include <juce_audio_basics/juce_audio_basics.h>

#include <memory>
#include <optional>
#include <vector>

namespace kplat::host
{
/** A saved project of the stand-in host: its model with the same IDs, the
    plug-in's document archive and each instance's class info. Saved to disk
    as JSON with the binary parts in Base64; the samples themselves are only
    referred to by file. */
struct HostSession
{
    struct Source
    {
        juce::String persistentId;
        std::optional<juce::String> name;
        juce::String file;                                  // "" when made from a buffer
        std::shared_ptr<const juce::AudioBuffer<float>> samples; // not saved to disk
        double sampleRate = 0.0;
        int channels = 0;
        juce::int64 length = 0;
    };

    struct Track
    {
        std::optional<juce::String> name;
        std::optional<ara::Color> colour;
        int orderIndex = 0;
    };

    struct Region
    {
        int track = 0;   // index into tracks
        int source = 0;  // index into sources
        double startInPlayback = 0.0;
        double startInSource = 0.0;
        double duration = 0.0;
        std::optional<juce::String> name;
    };

    struct InstanceState
    {
        int track = -1;  // index into tracks
        ara::Roles roles = ara::roles::none;
        juce::MemoryBlock classInfo;
    };

    std::vector<Source> sources;
    std::vector<Track> tracks;
    std::vector<Region> regions;
    std::vector<InstanceState> instances;
    double sampleRate = 0.0;
    juce::String archiveId;      // the document archive ID of the plug-in that stored it
    bool archiveOk = false;      // the store succeeded
    juce::MemoryBlock archive;

    /** Writes the session file; false with a reason (e.g. a source without a file). */
    bool save (const juce::File& file, juce::String& error) const;
    /** Reads a session file written by `save`; false with a one-line reason
        when it is unreadable or damaged, or holds a value no recording has (a
        rate outside what the host plays, a length past what it holds, a time
        beyond `kMaxSeconds`, a region that is not longer than 0). The samples
        are not loaded. */
    static bool load (const juce::File& file, HostSession& out, juce::String& error);

    /** Why a file read for `saved` is not the recording the session holds
        (another rate, channel count or length); "" when it is. */
    static juce::String mismatch (const Source& saved, double sampleRate, int channels, juce::int64 length);

    /** The farthest time a session may hold, in seconds (a day). */
    static constexpr double kMaxSeconds = 24.0 * 60.0 * 60.0;
};
} // namespace kplat::host
