#pragma once

#include "platform/ara/Forward.h"
#include "grouping/DelayCurve.h"
#include "measure/RobustResult.h"
#include "spectral/PhaseCurve.h"
#include "spectral/PhaseFir.h"

#include <juce_core/juce_core.h>

#include <memory>
#include <utility>
#include <vector>

namespace ksm
{
/** The engine's record of one analysed playback region (an object), with its
    results, delay curves and phase filters. Copies share the curve and filter
    handles; a move takes them over. Seen from outside as AlignmentEngine::Source. */
struct EngineSource
{
    /** The audio source's persistent ID. */
    juce::String sourceId;
    juce::String name;
    ARAAudioSource* audioSource = nullptr;
    /** The generation of audioSource when the document walk last met the object: a copy of
        the record reads no other source at that address (see SourceReaders). */
    juce::uint64 sourceGeneration = 0;
    ARAPlaybackRegion* region = nullptr;
    ARARegionSequence* track = nullptr;
    /** Start and length on the host's timeline, samples. */
    juce::int64 start = 0, length = 0;
    /** Range in the audio source, samples. */
    juce::int64 sourceStart = 0, sourceEnd = 0;
    /** The user's hand trim of this one object (instead of the track's). */
    bool objectTrimSet = false;
    float objectTrim = 0.0f;
    double sampleRate = 48000.0;
    int channels = 1;
    /** What its pairs hear of a two-channel file: 1 its left, 2 its right channel (the
        file's reference channel, so that a partner's delay is that capsule's, not that of a
        mix of two capsules); 0 the channel average, for one channel or more than two. Kept
        by the engine from the track's choice and the load's left/right lag. */
    int pairChannel = 0;

    /** The host allows reading the object's samples. */
    bool samplesAccessible = false;
    /** The object's audio has been read and analysed. */
    bool analysed = false;
    /** The read audio is usable. */
    bool audioValid = false;
    /** The audio is missing and waits to be read. */
    bool audioMissing = false;
    /** Access was taken away after a complete analysis, which stays in use. */
    bool keptOffline = false;
    /** Filled from the object cache; the full analysis still verifies it. */
    bool fromCache = false;
    /** Hash of the object's mono audio. */
    juce::uint64 contentHash = 0;
    /** The hash the object cache holds for the object's range. */
    juce::uint64 cachedHash = 0;
    /** Millisecond counter since the audio went missing, 0 = not missing. */
    juce::int32 missingSinceMs = 0;
    /** Counts the host's changes of what the object plays (its samples, source or range, or
        access given back); a read made before the latest change is of other audio. */
    juce::uint32 audioEpoch = 0;

    /** Current measurement between the left and right channel. */
    RobustResult lr;
    /** Flag bytes archived with it: stereo, Mid/Side. */
    juce::uint8 lrStereoByte = 0, lrMidSideByte = 0;
    /** The object moved away from where it was analysed. */
    bool movedSinceAnalysis = false;
    /** Where the object was when the last full analysis read it. */
    bool analysedAtValid = false;
    juce::int64 analysedStart = 0, analysedSourceStart = 0, analysedSourceEnd = 0;
    ARARegionSequence* analysedTrack = nullptr;

    /** Working lists of the analysis. */
    std::vector<std::pair<juce::int64, juce::int64>> workWindows;
    std::vector<std::pair<double, double>> lrPoints, windowDelays, lrWindowDelays;
    std::vector<float> peakEnvelope, rmsEnvelope;

    /** Note of the dynamic-curve gate (results log " dyn-gate "). */
    juce::String dynGateNote;
    juce::String curveNote;
    /** Time-varying delay between the channels. */
    DelayCurvePtr lrCurve;

    /** Cross corrections: the measured curve, the one refitted at the trim,
        the limited one the filter was built from; then the same between the channels. */
    PhaseCurve crossPhaseCurve, crossRefitCurve, crossFilterCurve;
    PhaseCurve lrPhaseCurve, lrRefitCurve, lrFilterCurve;
    /** 0 not measured, 1 a mark shown as spectral state 3, else a measurement key. */
    juce::uint64 crossMeasureKey = 0, lrMeasureKey = 0;
    /** Filters shown in the window (cross and L/R first). */
    std::shared_ptr<const PhaseFir> crossFirShown, lrFirShown, firLeftShown, firRightShown;
    /** Select the hand-set curves. */
    double handCurveCross = 0.0, handCurveLr = 0.0;
    /** The hand trim the filters were built for; used instead of the trim while filtered. */
    double firTrim = 0.0;
    bool firTrimValid = false;

    /** The filters the renderer applies. */
    std::shared_ptr<const PhaseFir> crossFir, lrFir;

    /** Strength of the spectral corrections; -1 automatic, above 1 hand-set curve. */
    double crossAmount = -1.0, lrAmount = -1.0, crossAmountB = -1.0, lrAmountB = -1.0;

    /** Left/right measurement made when the object was loaded. */
    RobustResult loadLr;
    /** The accumulated spectra between the channels, from the load. */
    std::shared_ptr<const SpecAccum> lrSpectrum;

    int lrAppliedMode = 0;
    /** Pair result applied by the regroup pass. */
    RobustResult applied;
    bool ownApplied = false;
    /** A delay is applied to the object. */
    bool appliedValid = false;
    double appliedDelay = 0.0;
    int appliedPolarity = 1;
    /** 3 channels shifted against each other; 2 the same unless a delayed member; else none. */
    int lrShiftMode = 0;
    bool trackRejectedOwn = false, pooled = false, displaced = false;
    bool envelopeFlagged = false, dynamicFlag = false;
    double originValueA = 0.0, originValueB = 0.0;

    /** The object's time-varying delay. */
    DelayCurvePtr delayCurve;
    /** The times of lrWindowDelays are timeline positions (else offsets from the start). */
    bool lrWindowsAbsolute = false;
    /** A time-varying left/right delay is to be measured for the object itself. */
    bool lrDynamicWanted = false;
    /** 10th and 90th percentile of the object's window left/right lags, samples. */
    double lrSpreadLo = 0.0, lrSpreadHi = 0.0;
    bool lrSpreadValid = false;
    /** Verdict of the time-varying left/right measurement of the object's file. */
    juce::String lrCurveNote;
    /** The user copied another object's results onto this one (or this one's onto others). */
    bool copiedByUser = false;
    /** 0, or the hash of the analysed object this is a simple-cut piece of. */
    juce::uint64 cutAliasHash = 0;
    /** That object's placement. */
    juce::int64 cutAliasStart = 0, cutAliasSourceStart = 0, cutAliasSourceEnd = 0;
    /** Subtracted from the applied delay while the object plays through a filter. */
    double firOffset = 0.0;
    std::shared_ptr<const PhaseMeasure> crossMeasure;

    // The spectral pass's working state of the object (filled by it alone).
    /** The L/R measurement of this object itself. */
    std::shared_ptr<const PhaseMeasure> lrMeasure;
    /** The measures the shown curves were fitted on (own, pooled, borrowed or shifted). */
    std::shared_ptr<const PhaseMeasure> crossCurveMeasure, lrCurveMeasure;
    /** The measure for which firOffset was decided (null: not refined). */
    std::shared_ptr<const PhaseMeasure> nudgedMeasure;
    /** The curves are a valid correction of the object's own. */
    bool crossCurveValid = false, lrCurveValid = false;
    /** Key of the measure set whose pooled curve the object last received (0 none). */
    juce::uint64 crossCurveKey = 0, lrCurveKey = 0;
    /** The piece of the same file whose curve this one shares, and that piece's key then. */
    ARAPlaybackRegion* crossDonor = nullptr;
    ARAPlaybackRegion* lrDonor = nullptr;
    juce::uint64 crossDonorKey = 0, lrDonorKey = 0;
    /** Channel the L/R curve corrects: 1 left, 2 right. */
    int lrCorrectedChannel = 2;
    /** What the filters were last built with: codes (-1 none or invalidated), lower edges,
        corrected channel and the trims the curves were refitted at (0 none). */
    double crossCodeUsed = -1.0, lrCodeUsed = -1.0;
    double crossEdgeUsed = -1.0, lrEdgeUsed = -1.0;
    int lrChannelUsed = 0;
    double crossRefitTrim = 0.0, lrRefitTrim = 0.0;
    /** The L/R filter survives the object's next share of its group's filter. */
    bool lrKeep = false;

    EngineSource() = default;
    EngineSource (const EngineSource&) = default;
    EngineSource (EngineSource&&) noexcept = default;
    EngineSource& operator= (const EngineSource&) = default;
    EngineSource& operator= (EngineSource&&) noexcept = default;
    ~EngineSource() = default;
};

/** The hash of one channel of audio whose content hash is `contentHash`: the content hash itself
    for channel 0 (the average), else a value of its own per channel; 0 stays 0. */
inline juce::uint64 channelHash (juce::uint64 contentHash, int channel) noexcept
{
    if (contentHash == 0 || channel <= 0)
        return contentHash;
    const auto h = (contentHash ^ (0x9E3779B97F4A7C15ull * (juce::uint64) channel)) * 0x100000001B3ull;
    return h != 0 ? h : 1;
}

/** Whether a pair key's hash names audio of this content hash: its channel average or one of
    its first two channels. */
inline bool hashOfAudio (juce::uint64 key, juce::uint64 contentHash) noexcept
{
    return key == contentHash || key == channelHash (contentHash, 1) || key == channelHash (contentHash, 2);
}

/** What an object's pairs and pair windows are keyed by: the hash of the audio its pairs hear. */
inline juce::uint64 pairHashOf (const EngineSource& o) noexcept { return channelHash (o.contentHash, o.pairChannel); }
} // namespace ksm
