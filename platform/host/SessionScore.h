#pragma once

#include "platform/host/AlignReport.h"
#include "platform/host/DemoSession.h"

#include <optional>
#include <ostream>
#include <vector>

namespace kplat::host
{
/** How an alignment of a demo or kit session compares with the session's truth,
    relative to the reference the plug-in chose. A close microphone is judged on its
    own drum's arrival difference to the reference (to the capsule of the reference
    channel the plug-in reports for a stereo reference, where the two capsules of a
    spaced pair hear each drum at its own time); the overheads and the room, which hear
    every drum at its own distance, only on their polarity and group. */
struct SessionScore
{
    /** One microphone. */
    struct Mic
    {
        juce::String name;
        /** Its own drum (a close microphone) or the drum it hears loudest. */
        juce::String drum;
        bool judged = false;
        double expected = 0.0;
        std::optional<double> measured;
        int expectedPolarity = 1;
        int measuredPolarity = 0; // 0: none reported
        bool grouped = false;     // in the reference's group
        bool ok = false;
        /** |measured - expected|, samples; infinite without a delay. */
        double error() const;
    };

    /** What a session must meet. */
    struct Tolerance
    {
        double each = 0.25;   // every judged microphone, samples
        double median = 0.25; // the median of the judged errors, samples
    };

    int reference = -1;        // the microphone the plug-in chose, -1 for none
    /** The reference's channel the truth is read at: 1 left, 2 right; 0 for a mono
        reference, or a stereo one without a reported channel (the mean of its capsules). */
    int referenceChannel = 0;
    /** "overheads" (a stereo microphone that is not a close one), "close" or "room". */
    juce::String referenceKind;
    bool referenceOk = false;  // it hears every drum: not a close microphone
    double maxError = 0.0, medianError = 0.0;
    bool polaritiesOk = false, oneGroup = false;
    bool ok = false;
    Tolerance tolerance;
    std::vector<Mic> mics;

    /** Scores `report` (rows in microphone order) against `session`'s truth. */
    static SessionScore of (const DemoSession& session, const AlignReport& report, Tolerance tolerance);

    /** The header line and one line per microphone. */
    void print (std::ostream& out) const;

    /** One line: the reference, the worst and the median error, polarities, groups, the verdict. */
    juce::String summary() const;

    /** Everything above as JSON, for the benches that add runs up. */
    juce::var toJson() const;
};
} // namespace kplat::host
