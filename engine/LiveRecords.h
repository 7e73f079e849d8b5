#pragma once

#include "platform/ara/Forward.h"
#include "engine/EngineSource.h"
#include "engine/HeardMask.h"
#include "engine/TrackState.h"
#include "measure/WindowedAnalysis.h"

#include <array>
#include <atomic>
#include <map>
#include <memory>
#include <vector>

namespace ksm
{
/** The kinds of stored result a track can show. */
enum class ResultKind : int
{
    ara = 0,
    live = 1,
    araAttacks = 2
};

namespace araLive
{
    /** An older live result of a track, as projects of earlier versions carry it. */
    struct FrozenBlob
    {
        bool flagA = false, flagB = false, carriesResult = false, insideFile = false;
        RobustResult result;
        PhaseCurve curve;
    };


    /** History of live delay estimates: three lists of equal length (`kinds` holds the
        polarities, `flags` whether the estimate was sure). */
    struct Settle
    {
        std::vector<double> values;
        std::vector<int> kinds;
        std::vector<bool> flags;

        /** Appends one estimate to each list. */
        void add (double value, int kind, bool flag)
        {
            values.push_back (value);
            kinds.push_back (kind);
            flags.push_back (flag);
        }
    };

    /** 0 no estimate, 2 when the last four estimates are sure, of one polarity and within one
        sample of each other, else 1. Any thread. */
    int settleStateOf (const Settle& settle);
} // namespace araLive

/** The live-listening session of one track. Seen as AlignmentEngine::LiveSess. */
struct LiveSess
{
    /** An object pair measured by the live hints. */
    struct HintPair
    {
        EngineSource trackObject;
        EngineSource refObject;
        std::vector<std::pair<juce::int64, juce::int64>> windows;
        std::vector<juce::uint8> done;
        WindowedAnalysis acc;
        int reads = 0;
        /** Taken out of its session because the host removed one of its sources. */
        std::atomic<bool> dropped { false };
    };

    ARARegionSequence* track = nullptr;
    /** The group reference; null for left against right inside a file. */
    ARARegionSequence* partner = nullptr;
    bool insideFile = false;
    /** 1 left, 2 right. */
    int refChannel = 1;
    double sampleRate = 48000.0;
    araLive::HeardMask heard;
    std::vector<std::pair<juce::int64, juce::int64>> candidateWindows;
    std::vector<std::pair<juce::int64, juce::int64>> pairSpans;
    int denseHeard = 0;
    bool computing = false;
    double lastHeardMs = 0.0;
    std::vector<std::pair<juce::int64, juce::int64>> trackExtent;
    double totalSeconds = 0.0;
    double heardSeconds = 0.0;
    /** 1 listening, 2 computing. */
    std::atomic<int> listenState { 1 };
    /** Heard over total, at most 1; -1 before the first count. */
    double heardRatio = -1.0;
    /** Built once by the engine thread's hint step, which reads a copy of the list taken under
        the state lock; forget takes out, under that lock, the pairs that name a removed source. */
    std::vector<std::shared_ptr<HintPair>> hintPairs;
    bool hintsBuilt = false;
    araLive::Settle settle;
    /** 0 no estimate, 1 not settled, 2 settled. */
    std::atomic<int> settleState { 0 };
};

/** One stored result of one kind for a track. Seen as AlignmentEngine::TrackHold. */
struct TrackHold
{
    TrackState state;
    std::map<ARAPlaybackRegion*, EngineSource> objects;
    int graphRows = 0;
    bool valid = false;
    /** The heard time the result was measured over (live slot). */
    araLive::HeardMask heard;
    juce::String label;

    TrackHold() = default;
    TrackHold (TrackHold&&) noexcept = default;
    TrackHold& operator= (TrackHold&&) noexcept = default;
};

/** The stored-result summary of a track kept for the archive. Seen as AlignmentEngine::SnapRec. */
struct SnapRec
{
    int kind = 0;
    bool liveStored = false;
    bool attacksStored = false;
    araLive::HeardMask heard;
};

/** A queued pass over heard or attack windows of one track. Seen as AlignmentEngine::MaskJob. */
struct MaskJob
{
    ARARegionSequence* track = nullptr;
    int kind = 0;
    /** The job's 8-byte parameter. */
    double parameter = 0.0;
    araLive::HeardMask heard;
    bool showResult = false;
    bool endsSession = false;
    /** Heard and total time of the session when it was finished, seconds (0 for a requeued job). */
    double heardSeconds = 0.0, totalSeconds = 0.0;
};
} // namespace ksm
