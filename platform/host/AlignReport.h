#pragma once

#include <juce_core/juce_core.h>

#include <optional>
#include <vector>

namespace kplat::host
{
/** What `align` reports for one track; empty optionals print as "-" in the
    table and as null in the JSON. */
struct AlignRow
{
    int index = 0;                      // 1-based, in file order
    juce::String track;
    juce::String file;
    int channels = 0;
    std::optional<int> groupIndex;      // 0-based; A = 0
    bool reference = false;
    juce::String referenceTrack;        // empty: none
    std::optional<double> delaySamples;
    std::optional<int> polarity;
    std::optional<double> lrShiftSamples;
    /** A stereo track's reference channel inside its files as the plug-in chose it: 1 left,
        2 right (the channel its delay is measured on; the other follows by the L/R shift). */
    std::optional<int> referenceChannel;
    std::optional<double> similarity;
    /** A member of a group left where it is: no relation to its reference was found. */
    bool notAligned = false;
    /** Why the track cannot be aligned with anything at all ("silent", "shares nothing with
        the other tracks"); empty when it can. Such a track is no reference and has no similarity. */
    juce::String notAlignable;
    juce::String status;
};

/** The report of one `align` run. */
struct AlignReport
{
    juce::String version;       // the plug-in's version
    juce::String build;         // its build tag
    double sampleRate = 0.0;
    bool complete = false;
    double elapsedSeconds = 0.0;
    std::vector<AlignRow> rows;

    /** The JSON document of `--json`. */
    juce::var toJson() const;

    /** The text table, one line per track under a header line. */
    juce::String toTable() const;

    /** Writes `toJson()` to `file`; false with a reason when that fails. */
    bool writeJson (const juce::File& file, juce::String& error) const;

    /** The group letter of a 0-based group index (A-H, then "G9" and on). */
    static juce::String groupLetter (int groupIndex);
};
} // namespace kplat::host
