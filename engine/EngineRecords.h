#pragma once

#include "platform/ara/Forward.h"
#include "measure/RobustResult.h"

#include <juce_core/juce_core.h>

#include <string>
#include <tuple>

namespace ksm
{
/** The per-object analysis kept between analyses and stored in the archive,
    keyed by (persistent ID, sourceStart, sourceEnd). */
struct CacheObj
{
    std::string sourceId;
    juce::int64 sourceStart = 0, sourceEnd = 0;
    juce::uint64 contentHash = 0;
    int channels = 0;
    /** Both hold the object's load-time left/right analysis. */
    RobustResult lr, loadLr;
    /** Two channels, and their left/right analysis ran. */
    bool stereo = false;
    /** Channels 1 and 2 of a file with more channels form a Mid/Side pair. */
    bool multichannelMidSide = false;
};

/** An object hand trim kept for the archive. */
struct SavedObjTrim
{
    std::string sourceId;
    juce::int64 start = 0, end = 0;
    float trim = 0.0f;
};

/** One track's progress record. Seen as AlignmentEngine::TrackProg. */
struct TrackProg
{
    /** Audio the full analysis has to read for the track, and read so far. */
    double readTotal = 0.0, readDone = 0.0;
    /** A second work amount and the part of it done. */
    double unitsTotal = 0.0, unitsDone = 0.0;
    /** Status word used when positive. */
    int stage = 0;
    /** Work done in the current stage, and the track's weight in it. */
    double done = 0.0, weight = 0.0;
    /** Highest per-track value shown so far. */
    double shownMax = 0.0;
};

/** Key of a per-file result: ordered by the value, then the track, then the ID. */
struct FileMemoKey
{
    /** The group reference's identity (0 when the group has none). */
    juce::uint64 value = 0;
    juce::String sourceId;
    ARARegionSequence* track = nullptr;

    bool operator< (const FileMemoKey& o) const
    {
        if (value != o.value)
            return value < o.value;
        if (track != o.track)
            return std::less<ARARegionSequence*>() (track, o.track);
        return sourceId.compare (o.sourceId) < 0;
    }
};

/** One delay and polarity per file and track. */
struct FileMemo
{
    double delay = 0.0;
    int polarity = 1;
    juce::int64 sourceStart = 0, sourceEnd = 0;
    int observations = 0;
};
} // namespace ksm
