#pragma once

#include "engine/LiveRecords.h"
#include "measure/AraStyle.h"
#include "measure/WindowedAnalysis.h"
#include "spectral/PhaseCurve.h"
#include "spectral/PhaseFir.h"
#include "spectral/PhaseMeasure.h"

#include <juce_core/juce_core.h>

#include <atomic>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace ksm
{
namespace live
{
    /** The live hints' running measurement: every 5 s block heard so far. */
    struct HintAcc
    {
        WindowedAnalysis analysis;
        juce::int32 windows = 0;
    };
} // namespace live

/** The processor's own alignment of two signals A and B outside ARA: B's delay,
    polarity and phase filter against A, measured with the ARA analysis' pair
    measurement and published as the parameters of an audio stage.

    Nothing in the system starts its thread "kestrane live" or writes its
    recording, and no audio is processed with what it publishes; it holds its
    defaults or what the plug-in state restored. The window's live-insert panel
    drives it through the window actions below. Every member is public for that
    panel and the plug-in state; atomics are read without a lock, the rest under
    the lock named beside them. resultLock and recordLock are never held together. */
class StereoInsert : public juce::Thread
{
public:
    /** Samples per recording chunk (2 MiB of floats). */
    static constexpr juce::int64 kChunkSamples = 524288;
    /** Chunk pointers reserved per channel; the lists never grow past it. */
    static constexpr size_t kChunkSlots = 4096;
    /** The published delay of an unshifted channel (the stage's latency), samples. */
    static constexpr double kCentreDelay = 1024.0;
    /** Published delays are clamped to [kMinDelay, kMaxDelay] samples. */
    static constexpr double kMinDelay = 34.0, kMaxDelay = 4064.0;
    /** A trim change waits this long before the curve is refitted, ms. */
    static constexpr juce::uint32 kRefitDelayMs = 120;
    /** The worker's wait per turn, ms. */
    static constexpr int kTurnMs = 40;

    /** Message thread. Members at their defaults; the thread is not started. */
    StereoInsert();
    /** Message thread. Stops the thread, waiting at most 3 s. */
    ~StereoInsert() override;

    //==========================================================================
    /** Publishes delayA/B, gainA/B and audioFir from the settings and the last
        result and sets paramsChanged. Only tries resultLock: when it is busy the
        delays are those without a result and audioFir keeps its value.
        Message thread or the insert's thread. */
    void applyParams();

    //==========================================================================
    // The window's actions.

    /** The bypass button: flips bypass and publishes. Message thread. */
    void pressBypass();
    /** The on/off switch: bypass = not on, and publishes. Message thread. */
    void setSwitchedOn (bool on);
    /** The trim control, in samples; a value that is not finite is ignored. Message thread. */
    void setTrim (float samples);
    /** The spectral band slider: stores the edges (0 = none) and rebuilds the
        filter from the curve in use when that curve is applied. Message thread. */
    void setSpectralBand (double lowerEdge, double upperLimit);
    /** Listen: starts a listening run, or while one runs asks the worker to
        finish it («Готово»). Message thread. */
    void pressListen();
    /** Cancel: ends a run, discards what was heard, keeps the previous result. Message thread. */
    void pressCancel();

    //==========================================================================
    /** The loop's own state. */
    struct WorkerState
    {
        std::unique_ptr<live::HintAcc> hints = std::make_unique<live::HintAcc>();
        araLive::Settle settle;
        juce::int64 analysed = 0;
        juce::int32 seenEpoch = -1;
        float seenTrim = 0.0f;
        /** A trim change waits for its refit; since when (the clock seam's ms). */
        bool trimPending = false;
        juce::uint32 trimChangedMs = 0;
        std::vector<float> blockA, blockB;
    };

    /** The insert's thread: the worker loop inside a catch-all. */
    void run() override;
    /** One turn of the loop after its wait: recording upkeep and hints while
        listening, the trim refit, the finish. Insert's thread; tests step it directly. */
    void turn (WorkerState& state);

    /** The final measurement of B against A (n samples each at fs): the delay over
        at most 60 windows of 5 s, then for a sure result the phase of B moved onto
        A over at most 12 windows, its curve and filter. Gives up (nothing) when
        `stop` answers true before a window. Any thread. */
    static std::optional<live::AraStyle> measureFinal (const float* a, const float* b, juce::int64 n, double fs,
                                                       const std::function<bool()>& stop = {});

    /** The curve a filter is built from: limited to the band when either edge
        (Hz, 0 = none) is set, an upper limit of 0 then standing for 16 kHz. Any thread. */
    static PhaseCurve limitedToBand (const PhaseCurve& c, double lowerEdge, double upperLimit);

    /** The settle state of a history of estimates: 0 none; 2 when its last four
        are sure, of one polarity and within 1.0 sample; 1 otherwise. Any thread. */
    static juce::uint32 settleStateOf (const araLive::Settle& settle);

    //==========================================================================
    // Seams for tests; nothing in the system calls them.

    /** Starts the insert's thread. Message thread. */
    void startForTest();
    /** Appends n samples of A and B to the recording as a recording side would:
        into the chunks the worker provided; what finds no room counts as
        dropped. Returns the samples written. Any thread but the insert's. */
    juce::int64 recordForTest (const float* a, const float* b, juce::int64 n);
    /** Called at the start of every turn, on the insert's thread. */
    std::function<void()> turnHookForTest;

    //==========================================================================
    /** Seconds recorded in the current listening run. */
    std::atomic<double> heardSeconds { 0.0 };
    /** 0 no estimate yet, 1 not settled, 2 settled. */
    std::atomic<juce::uint32> settleState { 0 };
    /** Incremented whenever the recording is reset. */
    std::atomic<juce::int32> recordingEpoch { 0 };
    /** The insert's processing is off. */
    std::atomic<bool> bypass { false };
    /** Hand trim in samples, added to the measured delay. */
    std::atomic<float> trim { 0.0f };
    /** Rate of the trim refit and of a new recording. */
    double analysisRate = 48000.0;
    /** Guards the result members, lastResult to resultSeconds, measure, baseCurve, refitTrim. */
    juce::CriticalSection resultLock;
    /** Guards chunksA, chunksB, written, recordRate, dropped. */
    juce::CriticalSection recordLock;
    /** The last applied result; its lag is B's delay relative to A. */
    RobustResult lastResult;
    /** The correction curve in use (refitted to the current trim). */
    PhaseCurve curve;
    /** Display graph of the filtered curve. */
    std::vector<float> graph;
    /** Filter of the curve within the band limits. */
    std::shared_ptr<const PhaseFir> fir;
    /** The filter handed to the audio stage. */
    std::shared_ptr<const PhaseFir> audioFir;
    /** Band limits of the correction, Hz; 0 = none. */
    double lowerEdgeHz = 0.0, upperLimitHz = 0.0;
    /** The insert's status text. */
    juce::String status;
    /** Seconds behind the last final analysis. */
    double resultSeconds = 0.0;
    /** A result has been applied (by the worker or the plug-in state). */
    std::atomic<bool> hasResult { false };
    /** A listening run is in progress. */
    std::atomic<bool> listening { false };
    /** Set whenever new audio parameters are published. */
    std::atomic<bool> paramsChanged { true };
    /** 1: both channels get B's delay and polarity; otherwise only the second. */
    std::atomic<juce::int32> mode { 0 };
    /** The recording in chunks of kChunkSamples; kChunkSlots reserved each. */
    std::vector<std::unique_ptr<float[]>> chunksA, chunksB;
    /** Samples recorded in the current run. */
    juce::int64 written = 0;
    /** Rate of the recording. */
    double recordRate = 48000.0;
    /** Samples lost for want of a free chunk. */
    juce::int64 dropped = 0;
    /** The user asked to finish listening. */
    std::atomic<bool> finishRequested { false };
    /** The final analysis is running. */
    std::atomic<bool> computing { false };
    /** lastResult is sure and the audio parameters may use it. */
    std::atomic<bool> resultApplicable { false };
    /** The measurement behind the last applied result, for refits at another trim. */
    std::shared_ptr<const PhaseMeasure> measure;
    /** The curve as measured (trim 0). */
    PhaseCurve baseCurve;
    /** Trim at which curve was last refitted. */
    float refitTrim = 0.0f;
    /** Published delays of the first and the second channel, samples. */
    std::atomic<double> delayA { kCentreDelay }, delayB { kCentreDelay };
    /** Published gains (+1 or -1) of the first and the second channel. */
    std::atomic<float> gainA { 1.0f }, gainB { 1.0f };

private:
    /** The turns until the thread is asked to exit. Insert's thread. */
    void workerLoop();
    /** Recording upkeep and the live hint. Insert's thread. */
    void listenTurn (WorkerState& state);
    /** Refits the curve 120 ms after a trim change. Insert's thread. */
    void refitTurn (WorkerState& state);
    /** The final measurement, its publication and log line. Insert's thread. */
    void finishTurn (WorkerState& state);
    /** Under recordLock: an empty recording and a new epoch; a new run also takes
        analysisRate. Message thread or the insert's thread. */
    void resetRecording (bool newRun);
    /** Copies n samples from position `from` out of the chunks. recordLock held; any thread. */
    static void copyOut (const std::vector<std::unique_ptr<float[]>>& chunks, juce::int64 from, juce::int64 n, float* dest);

    JUCE_DECLARE_NON_COPYABLE (StereoInsert)
};
} // namespace ksm
