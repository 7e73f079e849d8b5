/*
 * Keeps a two-channel recording in chunks and turns it, on a worker thread, into a delay, a
 * polarity and a phase filter that applyParams publishes. The window actions only change settings
 * and flags and wake the worker. Each worker turn then updates the live hint, refits the curve to
 * a changed trim and serves a finish request, in that order. Recording data and result data have
 * separate locks, and code that needs both releases the first before taking the second. Resetting
 * the recording raises an epoch, by which the worker notices that the samples it was analysing are
 * gone.
 */
#include "shell/StereoInsert.h"

#include "base/Language.h"
#include "base/Log.h"
#include "platform/sys/Seams.h"
#include "spectral/PhaseGraph.h"

#include <cmath>

namespace ksm
{
namespace
{
    juce::String utf8 (const char* s) { return juce::String::fromUTF8 (s); }

    /** A trim that is not finite counts as none: it must never reach a delay. */
    float usableTrim (float t) noexcept { return std::isfinite (t) ? t : 0.0f; }
} // namespace

PhaseCurve StereoInsert::limitedToBand (const PhaseCurve& c, double lowerEdge, double upperLimit)
{
    // The missing upper limit has to be replaced here because limitCurve treats 0 as "pass
    // nothing". A lower edge set alone would otherwise wipe out the whole curve.
    if (upperLimit > 0.0 || lowerEdge > 0.0)
        return limitCurve (c, upperLimit > 0.0 ? upperLimit : 16000.0, lowerEdge);
    return c;
}

StereoInsert::StereoInsert() : juce::Thread ("kestrane live"), status (utf8 ("Нажмите «Слушать»"))
{
    // With the slots reserved, push_back never moves the pointer arrays; listenTurn stops adding
    // before the reserve is used up.
    chunksA.reserve (kChunkSlots);
    chunksB.reserve (kChunkSlots);
}

StereoInsert::~StereoInsert()
{
    // The worker uses the members, so it has to end before they are destroyed. A running final
    // measurement sees the exit request through its stop callback before its next window.
    stopThread (3000);
}

//==============================================================================
void StereoInsert::applyParams()
{
    const bool off = bypass.load();
    const float liveTrim = usableTrim (trim.load());
    // Without a usable result both channels get the same delay: a trim of 10 publishes 1034 for
    // each, so they keep their relative position.
    double dA = off ? kCentreDelay : kCentreDelay + liveTrim;
    double dB = dA;
    float gA = 1.0f, gB = 1.0f;

    {
        // Only tried, because refitTurn holds this lock while it refits the curve and builds the
        // filter, and waiting would stall the caller for that long.
        const juce::ScopedTryLock tl (resultLock);
        if (tl.isLocked() && hasResult.load() && ! off && resultApplicable.load())
        {
            // The delay follows the trim of the filter in use until the worker has refitted it.
            const float t = measure != nullptr && fir != nullptr ? refitTrim : liveTrim;
            // The lag is how late B is, so subtracting it makes B earlier. With a lag of 100 and
            // no trim, B gets 924 against 1024 for A.
            const double d = kCentreDelay - lastResult.lag + t;
            const auto g = (float) lastResult.polarity;
            if (std::isfinite (d))
            {
                // Outside mode 1 the first channel stays at the centre without trim, so lag and
                // trim move the second channel alone.
                dA = mode.load() == 1 ? d : kCentreDelay;
                gA = mode.load() == 1 ? g : 1.0f;
                dB = d;
                gB = g;
            }
        }
    }

    // A lag of 2000 without trim gives -976 here and is published as 34.
    delayA = juce::jlimit (kMinDelay, kMaxDelay, dA);
    delayB = juce::jlimit (kMinDelay, kMaxDelay, dB);
    gainA = gA;
    gainB = gB;

    {
        const juce::ScopedTryLock tl (resultLock);
        if (tl.isLocked())
            audioFir = hasResult.load() && ! off && fir != nullptr ? fir : nullptr;
    }
    // Raised after the delays and gains are stored, so a reader that sees it go up finds the new
    // values in place.
    paramsChanged = true;
}

//==============================================================================
void StereoInsert::pressBypass()
{
    // A separate load and store, so the flip is correct only while a single thread writes bypass.
    bypass = ! bypass.load();
    applyParams();
}

void StereoInsert::setSwitchedOn (bool on)
{
    bypass = ! on;
    applyParams();
}

void StereoInsert::setTrim (float samples)
{
    // A non-finite trim would publish no delay at all and make the saved state unreadable.
    if (! std::isfinite (samples))
        return;
    // Only the number changes here. While a filter is in use applyParams keeps publishing with
    // refitTrim, so the delay does not move until the worker has refitted the curve for the new
    // trim.
    trim = samples;
    applyParams();
}

void StereoInsert::setSpectralBand (double lowerEdge, double upperLimit)
{
    const juce::ScopedLock sl (resultLock);
    lowerEdgeHz = lowerEdge;
    upperLimitHz = upperLimit;
    // The filter is rebuilt from the unlimited curve, not from the previous filter's limited one,
    // so widening the band brings back angles that a narrower band had removed.
    if (curve.applied)
    {
        fir = audioFir = buildPhaseFir (limitedToBand (curve, lowerEdgeHz, upperLimitHz), 1.0);
        paramsChanged = true;
    }
}

void StereoInsert::resetRecording (bool newRun)
{
    // The chunks stay allocated and are overwritten by the next run; only the write position
    // returns to zero.
    const juce::ScopedLock rl (recordLock);
    written = 0;
    if (newRun)
        recordRate = analysisRate;
    dropped = 0;
    heardSeconds = 0.0;
    settleState = 0;
    // Tells listenTurn to drop its hint history and not to publish an estimate made from the
    // discarded samples.
    ++recordingEpoch;
}

void StereoInsert::pressListen()
{
    if (listening.load())
    {
        // The request is served on the worker. notify cuts its wait short, so the measurement need
        // not wait for the rest of the 40 ms turn.
        finishRequested = true;
        notify();
        return;
    }
    resetRecording (true);
    const juce::ScopedLock sl (resultLock);
    resultSeconds = 0.0;
    // Cleared before listening is raised, otherwise a request left from earlier would end the new
    // run at once.
    finishRequested = false;
    listening = true;
    notify();
    status = utf8 ("Слушаю… без ограничения по времени");
}

void StereoInsert::pressCancel()
{
    // Lowered first: finishTurn checks it and drops a finish request that was still waiting.
    listening = false;
    finishRequested = false;
    resetRecording (true);
    {
        const juce::ScopedLock sl (resultLock);
        resultSeconds = 0.0;
        status = hasResult.load() ? trUi ("анализ остановлен — прежний результат на месте") : trUi ("анализ остановлен");
    }
    log ("live insert: listening cancelled, heard audio discarded, previous result kept");
}

//==============================================================================
void StereoInsert::startForTest()
{
    startThread (juce::Thread::Priority::low);
}

juce::int64 StereoInsert::recordForTest (const float* a, const float* b, juce::int64 n)
{
    const juce::ScopedLock rl (recordLock);
    juce::int64 done = 0;
    while (done < n)
    {
        // The position gives chunk and offset: sample 524290 lies in chunk 1 at offset 2.
        const auto chunk = (size_t) (written / kChunkSamples);
        // The recording side never allocates. When the worker has not provided the next chunk, the
        // remaining samples are added to dropped.
        if (chunk >= chunksA.size() || chunk >= chunksB.size())
            break;
        const auto offset = written % kChunkSamples;
        const auto run = std::min (n - done, kChunkSamples - offset);
        std::copy (a + done, a + done + run, chunksA[chunk].get() + offset);
        std::copy (b + done, b + done + run, chunksB[chunk].get() + offset);
        written += run;
        done += run;
    }
    dropped += n - done;
    return done;
}

// Splits the copy at chunk borders: 1000 samples from position 524000 come as 288 from chunk 0 and
// 712 from chunk 1. The caller must keep from + n within what was written, as nothing is checked
// here.
void StereoInsert::copyOut (const std::vector<std::unique_ptr<float[]>>& chunks, juce::int64 from, juce::int64 n, float* dest)
{
    while (n > 0)
    {
        const auto chunk = (size_t) (from / kChunkSamples);
        const auto offset = from % kChunkSamples;
        const auto run = std::min (n, kChunkSamples - offset);
        std::copy (chunks[chunk].get() + offset, chunks[chunk].get() + offset + run, dest);
        dest += run;
        from += run;
        n -= run;
    }
}

//==============================================================================
void StereoInsert::run()
{
    // An exception ends this run of the loop instead of leaving the thread function. The handlers
    // clear computing because finishTurn may have raised it before the throw.
    try
    {
        workerLoop();
    }
    catch (const std::exception& e)
    {
        computing = false;
        log ("EXCEPTION in live insert thread: " + utf8 (e.what()) + " (caught, host kept alive)");
    }
    catch (...)
    {
        computing = false;
        log ("EXCEPTION in live insert thread (unknown, caught, host kept alive)");
    }
}

void StereoInsert::workerLoop()
{
    WorkerState state;
    // The trim present at the start counts as seen, so the first turn does not schedule a refit
    // for it.
    state.seenTrim = trim.load();
    while (! threadShouldExit())
    {
        wait (kTurnMs);
        turn (state);
    }
}

void StereoInsert::turn (WorkerState& state)
{
    if (turnHookForTest)
        turnHookForTest();
    if (listening.load())
        listenTurn (state);
    // Refitting comes before finishing, so a refit owed to a new result runs on the following
    // turn, after finishTurn has published that result.
    refitTurn (state);
    finishTurn (state);
}

void StereoInsert::listenTurn (WorkerState& state)
{
    juce::int64 w = 0;
    double fs = 0.0;
    size_t count = 0;
    {
        const juce::ScopedLock rl (recordLock);
        heardSeconds = recordRate > 0.0 ? (double) written / recordRate : 0.0;
        w = written;
        fs = recordRate;
        count = chunksA.size();
    }

    // Two chunks of free room ahead, so that a recording side never allocates.
    if ((juce::int64) count * kChunkSamples - w < 2 * kChunkSamples && count + 2 <= kChunkSlots)
    {
        // Allocated before the lock is taken, so a recording side waits only for two push_backs.
        // One chunk is added per turn until two are free; at 48 kHz each holds about 10.9 s.
        std::unique_ptr<float[]> newA (new float[(size_t) kChunkSamples]);
        std::unique_ptr<float[]> newB (new float[(size_t) kChunkSamples]);
        const juce::ScopedLock rl (recordLock);
        chunksA.push_back (std::move (newA));
        chunksB.push_back (std::move (newB));
    }

    const auto epoch = recordingEpoch.load();
    // The initial seenEpoch of -1 matches no early epoch, so the first listening turn also starts
    // with a fresh history.
    if (epoch != state.seenEpoch || w < state.analysed)
    {
        state.hints = std::make_unique<live::HintAcc>();
        state.settle.values.clear();
        state.settle.kinds.clear();
        state.settle.flags.clear();
        state.analysed = 0;
        state.seenEpoch = epoch;
    }

    // The hints look only at the 5 s block that arrived since the last one.
    const auto block = (juce::int64) (5.0 * fs);
    // A rate of 0 gives an empty block and stops here. A backlog is worked off at one block per
    // turn.
    if (block <= 0 || state.analysed + block > w)
        return;
    state.blockA.resize ((size_t) block);
    state.blockB.resize ((size_t) block);
    {
        const juce::ScopedLock rl (recordLock);
        // The lock was released since the position was read, so a reset may have discarded this
        // block in the meantime.
        if (recordingEpoch.load() != state.seenEpoch || written < state.analysed + block)
            return;
        copyOut (chunksA, state.analysed, block, state.blockA.data());
        copyOut (chunksB, state.analysed, block, state.blockB.data());
    }

    // B is passed first and the lag negated below, the same convention as in measureFinal, so the
    // hint has the sign of the final result.
    state.hints->analysis.add (state.blockB.data(), state.blockA.data(), (size_t) block, fs);
    ++state.hints->windows;
    const auto r = state.hints->analysis.finish (fs);
    state.settle.add (-r.lag, r.polarity, r.pairClass == pairClasses::kSameSource);
    // A reset during the analysis has already set settleState to 0; an estimate from the old
    // recording must not overwrite that.
    if (recordingEpoch.load() == state.seenEpoch)
        settleState = settleStateOf (state.settle);
    state.analysed += block;
}

void StereoInsert::refitTurn (WorkerState& state)
{
    const float now = trim.load();
    if (! (now == state.seenTrim))   // a NaN counts as a change
    {
        state.seenTrim = now;
        // The clock starts at the first change and is not restarted by later ones. Dragging the
        // control therefore refits about every 120 ms, each time with the newest trim.
        if (! state.trimPending)
        {
            state.trimPending = true;
            state.trimChangedMs = kplat::sys::nowMs32();
        }
    }
    if (! state.trimPending || ! kplat::sys::msElapsed (kplat::sys::nowMs32(), state.trimChangedMs, kRefitDelayMs))
        return;

    state.trimPending = false;
    const float t = state.seenTrim;
    {
        const juce::ScopedLock sl (resultLock);
        // refitTrim equals t when the trim has returned to the value the curve already fits, so
        // the work can be skipped.
        if (measure == nullptr || ! hasResult.load() || ! resultApplicable.load() || refitTrim == t || ! std::isfinite (t))
            return;
        // Trim is added to B's delay and enters the refit negated: a trim of 2 refits with -2. The
        // result is stored without band limits, which go only into the filter and the graph.
        curve = t != 0.0f ? refitCurve (*measure, -(double) t, analysisRate) : baseCurve;
        const auto limited = limitedToBand (curve, lowerEdgeHz, upperLimitHz);
        fir = buildPhaseFir (limited, 1.0);   // null for a curve that is not applied
        graph = phaseGraph (limited, 1.0);
        refitTrim = t;
    }
    // refitTrim now matches the new filter, so this call publishes the delay and the filter that
    // belong together.
    applyParams();
    log (utf8 ("live insert: «Спектр» refitted at trim ") + juce::String ((double) t, 3) + " smp");
}

void StereoInsert::finishTurn (WorkerState& state)
{
    // The exchange consumes the request even when no run is active, so it cannot linger and end a
    // later one.
    if (! finishRequested.exchange (false) || ! listening.load())
        return;
    listening = false;
    computing = true;

    juce::int64 n = 0;
    {
        const juce::ScopedLock rl (recordLock);
        n = written;
    }
    // Allocated with recordLock released, so a recording side is not held up by buffers that may
    // span the whole run.
    std::vector<float> a ((size_t) n), b ((size_t) n);
    double fs = 0.0;
    juce::int64 lost = 0;
    {
        const juce::ScopedLock rl (recordLock);
        // A reset between the two locked sections may have shortened the recording; the minimum
        // keeps the copy within valid samples.
        n = std::min (n, written);
        copyOut (chunksA, 0, n, a.data());
        copyOut (chunksB, 0, n, b.data());
        fs = recordRate;
        lost = dropped;
    }

    auto measured = measureFinal (a.data(), b.data(), n, fs, [this] { return threadShouldExit(); });
    if (! measured.has_value())
    {
        // The insert is going away: nothing is published.
        computing = false;
        return;
    }
    const auto& res = *measured;
    const double seconds = fs > 0.0 ? (double) n / fs : 0.0;

    {
        // Result, measurement, curve and filter change under one lock, because a refit combines
        // them and must not meet a mixture of old and new.
        const juce::ScopedLock sl (resultLock);
        computing = false;
        resultSeconds = seconds;
        if (res.applied)
        {
            lastResult = res.result;
            hasResult = true;
            resultApplicable = true;
            measure = res.measure;
            baseCurve = curve = res.curve;
            // The new curve was measured without trim, whatever the control shows; the refit
            // requested below brings it to the current trim.
            refitTrim = 0.0f;
            fir = audioFir = res.filter;
            graph = phaseGraph (curve, 1.0);
            status = trUi (curve.applied ? "выровнено · спектр" : "выровнено");
        }
        else
        {
            // A rejected measurement changes only the status and the seconds, so an earlier result
            // stays in use.
            status = trUi (res.verdict.toRawUTF8());
            if (hasResult.load())
                status += trUi (" — прежний результат на месте");
        }
    }

    resetRecording (false);
    if (trim.load() != 0.0f)
    {
        // The next turn refits the new curve to the trim at once.
        state.trimPending = true;
        // The pending flag is set by hand because seenTrim may already equal the trim, in which
        // case refitTurn would notice no change. The time is put 120 ms back so that the delay
        // counts as over.
        state.trimChangedMs = kplat::sys::nowMs32() - kRefitDelayMs;
    }
    applyParams();

    const auto& r = res.result;
    juce::String line = utf8 ("live insert «Готово» (ARA functions): ");
    line << (res.applied ? "applied" : "not applied")
         << " delay " << juce::String (r.lag, 3)
         << " pol " << r.polarity
         << " sim " << juce::String (r.similarity, 3)
         << " sharp " << juce::String (r.sharpness, 1)
         << " iqr " << juce::String (r.spread, 2)
         << " verdict " << r.pairClass
         << (r.weakPeak ? " low-conf" : "")
         << " mode " << (int) mode.load()
         << " on " << juce::String (seconds, 1) << " s heard (" << res.windows << " windows)";
    if (lost > 0 && fs > 0.0)
        line << ", " << juce::String ((double) lost / fs, 1) << " s dropped (no free chunk)";
    line << " spectrum " << (res.curve.applied ? "gain " + juce::String (res.curve.gainDb, 2) + " dB" : juce::String ("none"))
         << " | " << res.verdict;
    log (line);
}
} // namespace ksm
