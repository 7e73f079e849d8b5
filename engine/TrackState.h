#pragma once

#include "platform/ara/Forward.h"
#include "engine/TrackSettings.h"
#include "grouping/TrackAlignment.h"
#include "measure/RobustResult.h"

#include <juce_core/juce_core.h>

#include <array>
#include <atomic>
#include <memory>
#include <utility>
#include <vector>

namespace ksm
{
struct PhaseCurve;
struct PhaseFir;
struct PhaseMeasure;

/** One row of a track's object strip: one object, or several glued pieces of
    one file. Copies share the curve and filter handles. */
struct ObjectInfo
{
    /** One playback region glued into a row. */
    struct Piece
    {
        ARAPlaybackRegion* region = nullptr;
        /** Start on the timeline, seconds. */
        double start = 0.0;
        /** Length, seconds. */
        double length = 0.0;
    };

    juce::String name;
    /** The audio source's persistent ID. */
    juce::String sourceId;
    /** Start and length on the host's timeline, seconds. */
    double start = 0.0, length = 0.0;
    int channels = 1;
    /** Range in the audio source, samples. */
    juce::int64 sourceStart = 0, sourceEnd = 0;
    /** The object's analysis is valid. */
    bool analysed = false;
    /** The pair result applied to the object. */
    RobustResult pair;
    /** The object's own delay is applied. */
    bool ownApplied = false;
    /** The delay that plays, samples. */
    double appliedDelay = 0.0;
    int appliedPolarity = 1;
    /** The hand trim that applies to the object, samples. */
    float trim = 0.0f;
    /** The object has a trim of its own. */
    bool objectTrimSet = false;

    // Cross spectral block.
    /** The cross curve applies a correction. */
    bool specApplied = false;
    /** Mean coherence of the cross curve, 0..1. */
    double specCoherence = 0.0;
    /** Largest phase difference, degrees, scaled by the amount. */
    double specMaxDeg = 0.0;
    /** Mean phase difference, degrees. */
    double specMeanDeg = 0.0;
    /** Frequency of the largest difference, Hz. */
    double specMaxHz = 0.0;
    /** Band-sum gain of the correction, dB. */
    double specGainDb = 0.0;
    /** The phase graph, degrees. */
    std::vector<float> phaseGraphDeg;
    /** Scale of the phase graph. */
    float phaseGraphScale = 1.0f;
    /** Six-band tables: phase before and after, coherence, gain. */
    std::array<double, 6> bandBeforeDeg {}, bandAfterDeg {}, bandCoherence {}, bandGainDb {};
    /** The amount was set by hand. */
    bool specAmountManual = false;
    /** Correction amount, 0..1. */
    double specAmount = 0.0;
    /** 0 not measured, 1 correctable, 2 coherent but no correction, 3 nothing to correct. */
    int specState = 0;
    /** 48-band coherence profile. */
    std::vector<float> specProfile;

    /** L/R band profile. */
    std::vector<float> lrProfile;
    /** Frequency limits of the cross and L/R corrections, Hz. */
    double specLimitHz = 0.0, lrSpecLimitHz = 0.0;
    /** The cross and L/R figures are those of the limited curve a filter was built from. */
    bool crossSecond = false, lrSecond = false;

    // L/R spectral block.
    std::vector<float> lrPhaseGraphDeg;
    float lrPhaseGraphScale = 1.0f;
    std::array<double, 6> lrBandBeforeDeg {}, lrBandAfterDeg {}, lrBandCoherence {}, lrBandGainDb {};
    bool lrSpecApplied = false;
    double lrSpecMaxDeg = 0.0;
    double lrSpecMeanDeg = 0.0;
    double lrSpecCoherence = 0.0;
    /** Frequency of the largest L/R difference, Hz. */
    double lrMaxHz = 0.0;
    int lrSpecState = 0;

    /** Measurement between the object's left and right channel. */
    RobustResult lr;
    /** The channels are shifted against each other. */
    bool lrApplied = false;
    /** Copy of the object's L/R shift mode. */
    int lrShiftMode = 0;

    /** A dynamic delay curve exists. */
    bool hasDynamic = false;
    /** Lowest and highest delay of that curve, samples. */
    double dynMin = 0.0, dynMax = 0.0;
    int dynKnots = 0;
    /** Delay curve packed for the window (seconds, samples). */
    std::vector<float> dynTimes, dynDelays;
    /** The same for the L/R curve. */
    std::vector<float> lrDynTimes, lrDynDelays;

    std::shared_ptr<const PhaseCurve> crossCurve, lrCurve;
    std::shared_ptr<const PhaseFir> crossFir, lrFir;

    /** -1 when the object's L/R polarity flag is set. */
    int specPolarity = 1;
    double specFitDelay = 0.0, lrSpecFitDelay = 0.0;
    std::vector<float> specBandGraph, lrSpecBandGraph;

    /** Origin of the applied delay. */
    bool trackRejectedOwn = false, pooled = false, displaced = false;
    /** The track's global envelope rejected the object's own delay. */
    bool envelopeFlagged = false;

    /** 1 track value with own beside it, 2 agrees with track, 3 one per file. */
    int lrAppliedMode = 0;
    /** Lag of the object's load-time L/R result, samples. */
    double lrOwnValue = 0.0;
    int lrSign = 1;

    /** Notes of the object: the dynamic-curve gate first. */
    juce::String dynGateNote, curveNote;

    /** The row's object (the first piece of a glued row). */
    ARAPlaybackRegion* region = nullptr;
    /** The object waits to be analysed. */
    bool pending = false;
    std::vector<Piece> pieces;
    /** 1, or the number of pieces glued into the row. */
    int gluedCount = 1;

    bool samplesAccessible = false;
    bool audioMissing = false;
    /** Missing while the engine waits for audio. */
    bool waitingMissing = false;

    // Read by the window's texts and graphs; the regroup and spectral passes fill them.
    /** The track's delay is applied to the object. */
    bool trackApplied = false;
    /** The object's own delay lies within tolerance. */
    bool ownInPhase = false;
    /** The object's own L/R state, codes of TrackState::lrState. */
    int lrObjectState = 0;
    /** Short English verdict words of the L/R delay curve. */
    juce::String lrDynNote;
    /** Amount of the L/R spectral correction, 0..1. */
    double lrSpecAmount = 0.0;
    /** The phase measurements the cross and L/R curves were fitted from. */
    std::shared_ptr<const PhaseMeasure> specMeasure, lrSpecMeasure;
    /** The object's waveform, largest level per column over its length (0..1);
        empty until it is read. The snapshot copies it for the object strip. */
    std::vector<float> thumbnail;
};

/** Why a track cannot be aligned with anything, whatever its group: there is nothing in it
    to measure a delay by. */
enum class NoSignal : int
{
    none = 0,
    /** Every measured pair found no frame with sound in it, and its objects hold no level. */
    silence,
    /** It has sound, but no other track shares any of it (noise, or another recording). */
    nothingShared
};

/** A number no track record of this process had before. Any thread. */
inline juce::uint64 newTrackSerial() noexcept
{
    static std::atomic<juce::uint64> last { 0 };
    return ++last;
}

/** Everything the engine knows and shows about one track. Copies copy every
    row by value (sharing the rows' curve and filter handles). */
struct TrackState
{
    juce::String name;
    /** The region sequence's order index in the host's document. */
    int index = 0;
    /** Display colour that the window's colour assignment writes into its
        copies (ARGB); 0 = none. The engine leaves it alone. */
    juce::uint32 assignedColour = 0;
    int objectCount = 0;
    int stereoCount = 0;
    /** The grouping result. */
    TrackAlignment alignment;
    /** The pair against the group reference. */
    RobustResult pair;
    /** A second pair result kept for the window's explanations. */
    RobustResult peerPair;
    juce::String reasonNote;
    bool araResult = false;
    bool manualReferenceShown = false;
    bool folderOpen = false;
    bool folderFirst = false;
    TrackSettings settings;
    double sampleRate = 48000.0;
    int ownObjects = 0;
    int fallbackObjects = 0;
    double delayMin = 0.0, delayMax = 0.0, delay = 0.0;
    int polarity = 1;
    bool delayApplied = false;
    /** Further flags of the regroup pass. */
    bool hasSpectrum = false;
    int measuredObjects = 0;
    double lrDelay = 0.0;
    int lrPolarity = 1;
    bool lrDynamic = false;
    double lrDelayMin = 0.0, lrDelayMax = 0.0;
    /** 1 analysed now, 2 in phase, 3 shifted, 4 different sources; other values unknown. */
    int lrState = 0;
    bool midSideTrack = false;
    /** 1 left, 2 right, 0 none. */
    int lrReferenceChannel = 0;
    bool stereoPair = false;
    bool lrReferenceManual = false;
    bool inPhase = false;
    int groupSize = 0;
    juce::String referenceName;
    bool viaValid = false;
    juce::String viaName;
    ARARegionSequence* viaTrack = nullptr;
    double viaDelay = 0.0;
    int viaPolarity = 1;
    bool stereoFallback = false;
    int hintPartner = -1;
    int hintFigureA = 0, hintFigureB = 0;
    double hintSimilarity = 0.0;
    juce::String hintName;
    bool hintShown = false;
    juce::String decisionNote;
    bool decisionFlag = false;
    bool confirmedByPeers = false;
    double progress = -1.0, progressB = -1.0;
    /** Index of the window's stage words (0..4). */
    int stage = 0;
    int liveState = 0;
    bool liveLrFlag = false;
    juce::String liveNote;
    bool holdAra = false, holdLive = false, holdAttacks = false;
    int liveDenseWindows = 0, liveSpans = 0;
    double heardSeconds = 0.0, heardTotal = 0.0;
    int liveSettle = 0;
    /** Heard over total of the listening session; -1 none. */
    double liveRatio = -1.0;
    bool heardPartial = false;
    /** Heard spans, seconds. */
    std::vector<std::pair<double, double>> heardSpans;
    /** Spread of the per-object delays, samples. */
    double spread = 0.0;
    int takeCount = 0;
    double takeDelayMin = 0.0, takeDelayMax = 0.0;
    /** Object rows in window order. */
    std::vector<ObjectInfo> rows;
    bool rereadPending = false;
    bool needsAnalysis = false;
    bool noResultYet = false;
    bool pluginAbsent = false;
    /** Identity of the record: a new record gets a number of its own and a copy keeps it,
        so a track made anew at an address the host reused is told from the one before. */
    juce::uint64 serial = newTrackSerial();

    // Read by the window's texts; the regroup pass fills them, except
    // trackCount, which the snapshot writes.
    /** Tracks of the document that carry the plug-in (not removed from the window). */
    int trackCount = 0;
    /** The delay was decided over the whole file: single pieces were too blurred. */
    bool byWholeFile = false;
    /** -1 none; 2 aligned by the bass band; 3 by the mid and high band; other
        values: the delay was cross-checked via a track. */
    int crossCheckKind = -1;
    /** Edges of that band, Hz. */
    double crossCheckLowHz = 0.0, crossCheckHighHz = 0.0;
    /** The track used for the cross-check. */
    juce::String crossCheckName;
    /** The link or band was chosen by hand. */
    bool crossCheckManual = false;
    /** A live analysis of the track is in progress. */
    bool liveListening = false;
    /** The track's common object delay against which an object's own was rejected, samples. */
    double consensusDelay = 0.0;
    /** An audio file of the track is unavailable. */
    bool fileMissing = false;

    // Decision details of the regroup pass that the window's explanations read.
    /** Delay of the track's summed envelope against its reference, samples (0 none). */
    double envDelay = 0.0;
    /** Mean confidence of the track's own object delays (the direct pair's without any). */
    double trackConfidence = 0.0;
    /** A group member that correlates clearly better with the track than its reference does. */
    ARARegionSequence* partnerHint = nullptr;
    /** The hand-linked partner's name; empty when the partner is the reference. */
    juce::String handPartnerName;
    /** The hand choice found no real peak (with its similarity); the automatic result stays. */
    bool handNoPeak = false;
    double handNoPeakSimilarity = 0.0;
    /** The hand choice's pair has no usable measurement yet; it has been requested. */
    bool handPairMissing = false;
    /** The track holds nothing to align by: it is no reference, is never shifted, and says why. */
    NoSignal noSignal = NoSignal::none;
};
} // namespace ksm
