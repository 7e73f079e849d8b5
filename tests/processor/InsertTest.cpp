// The stereo live insert: what it publishes, the window's actions, the settle
// rule of its hints, its worker stepped turn by turn and its thread.
#include "base/Language.h"
#include "platform/sys/Seams.h"
#include "shell/StereoInsert.h"
#include "tests/processor/InsertFixtures.h"

#include <gtest/gtest.h>

#include <thread>

using ksm::StereoInsert;
using namespace ksmtest;

namespace
{
// The Russian texts are UTF-8 in the source; juce::String's constructor from a plain char pointer
// expects ASCII, so they are converted explicitly.
juce::String ru (const char* s) { return juce::String::fromUTF8 (s); }

/** Gives an insert a sure result and, when asked, the measured correction with its filter. */
void giveResult (StereoInsert& in, double lag, int polarity, bool withCorrection)
{
    // Held for the whole change, so that applyParams, which takes the same lock, finds either all
    // of the new result or none of it. Nothing is published here: delays and gains change only
    // once applyParams runs.
    const juce::ScopedLock sl (in.resultLock);
    in.lastResult.lag = lag;
    in.lastResult.polarity = polarity;
    in.hasResult = true;
    in.resultApplicable = true;
    if (withCorrection)
    {
        const auto& m = measuredCorrection();
        in.measure = m.measure;
        // baseCurve keeps the curve as measured, while curve is the one in use and is replaced by
        // refits. They start out equal, which corresponds to a refit trim of 0.
        in.baseCurve = in.curve = m.curve;
        in.fir = ksm::buildPhaseFir (m.curve, 1.0);
    }
}

/** Records A and B while the worker is stepped by hand: a turn whenever the
    provided chunks are full. */
void recordStepped (StereoInsert& in, StereoInsert::WorkerState& st, const std::vector<float>& a,
                    const std::vector<float>& b)
{
    // The free space is what the provided chunks hold less what has been written. Both are read
    // under recordLock, as one pair.
    auto room = [&in] {
        const juce::ScopedLock rl (in.recordLock);
        return (juce::int64) in.chunksA.size() * StereoInsert::kChunkSamples - in.written;
    };
    const juce::int64 block = 48000;
    for (juce::int64 at = 0; at < (juce::int64) a.size();)
    {
        // The last block may be shorter: half a second at 48 kHz is a single block of 24000
        // samples.
        const auto n = std::min (block, (juce::int64) a.size() - at);
        // recordForTest is not asked to take more than fits, so turns run until the worker has
        // provided enough chunks for the whole block.
        while (room() < n)
            in.turn (st);
        // A block taken only in part would shift the rest of the recording. ASSERT leaves just
        // this helper; the calling test goes on.
        ASSERT_EQ (in.recordForTest (a.data() + at, b.data() + at, n), n);
        at += n;
        // A turn after each block lets the worker take in the new second of audio, so heard time
        // and hints keep pace with the recording.
        in.turn (st);
    }
}

/** The number after `key` in a log line. */
double numberAfter (const std::string& line, const std::string& key)
{
    const auto at = line.find (key);
    // A missing key gives NaN, which fails any EXPECT_NEAR instead of passing as some plausible
    // number.
    return at == std::string::npos ? std::nan ("") : std::stod (line.substr (at + key.size()));
}
} // namespace

//==============================================================================
TEST (StereoInsert, PublishesDelaysGainsAndFilterFromSettingsAndResult)
{
    const auto nan = std::numeric_limits<float>::quiet_NaN();
    // Both sides start from a delay of 1024. Without a usable result the trim moves both: 1024 +
    // 10 = 1034. A NaN lag is treated the same way, so trim 3 gives 1027 twice. Bypass ignores
    // trim and result and returns to 1024 with gains of 1.
    const struct
    {
        const char* what;
        float trim;
        bool bypass;
        bool result;
        double lag;
        int polarity;
        // Mode 0 corrects B only: lag 20 gives B 1024 - 20 = 1004, and polarity -1 flips B's gain.
        // Mode 1 puts the same delay and the same sign on both sides.
        int mode;
        // With a result in mode 0 the trim goes to B alone, and B is clamped: 1024 + 4000 = 5024
        // becomes 4064, and 1024 - 1000 - 5 = 19 becomes 34.
        double delayA, delayB;
        float gainA, gainB;
    } cases[] = {
        { "fresh", 0.0f, false, false, 0, 1, 0, 1024, 1024, 1, 1 },
        { "trim 10, no result", 10.0f, false, false, 0, 1, 0, 1034, 1034, 1, 1 },
        { "bypassed with trim and result", 10.0f, true, true, 20, -1, 0, 1024, 1024, 1, 1 },
        { "lag 20, polarity -1, mode 0", 0.0f, false, true, 20, -1, 0, 1024, 1004, 1, -1 },
        { "lag 20, polarity -1, mode 1", 0.0f, false, true, 20, -1, 1, 1004, 1004, -1, -1 },
        { "lag -4000 clamps high", 0.0f, false, true, -4000, 1, 0, 1024, 4064, 1, 1 },
        { "lag 1000, trim -5 clamps low", -5.0f, false, true, 1000, 1, 0, 1024, 34, 1, 1 },
        { "a NaN trim counts as none", nan, false, false, 0, 1, 0, 1024, 1024, 1, 1 },
        { "a NaN trim with a result", nan, false, true, 20, 1, 0, 1024, 1004, 1, 1 },
        { "a NaN lag publishes no shift", 3.0f, false, true, std::nan (""), 1, 0, 1027, 1027, 1, 1 },
    };
    for (const auto& c : cases)
    {
        StereoInsert in;
        in.trim = c.trim;
        in.bypass = c.bypass;
        in.mode = c.mode;
        if (c.result)
            giveResult (in, c.lag, c.polarity, false);
        // Cleared first, so the check at the end proves that applyParams itself raises the flag.
        in.paramsChanged = false;
        in.applyParams();
        EXPECT_EQ (in.delayA.load(), c.delayA) << c.what;
        EXPECT_EQ (in.delayB.load(), c.delayB) << c.what;
        EXPECT_EQ (in.gainA.load(), c.gainA) << c.what;
        EXPECT_EQ (in.gainB.load(), c.gainB) << c.what;
        EXPECT_EQ (in.audioFir, nullptr) << c.what;
        EXPECT_TRUE (in.paramsChanged.load()) << c.what;
    }
}

TEST (StereoInsert, TheFilterFollowsTheResultAndTheRefittedTrim)
{
    StereoInsert in;
    in.trim = 6.0f;
    giveResult (in, 20, 1, true);
    in.refitTrim = 2.0f;   // the filter in use was refitted at 2 samples
    in.applyParams();
    // While a filter is in use the delay follows the trim that filter was fitted at, 2, and not
    // the current trim of 6. Delay and filter belong together until the worker refits both.
    EXPECT_EQ (in.delayB.load(), 1024 - 20 + 2);
    EXPECT_EQ (in.audioFir, in.fir);
    ASSERT_NE (in.audioFir, nullptr);

    // Both actions publish by themselves, with no call to applyParams here: bypass drops the delay
    // change and the filter, and switching on brings the filter back.
    in.pressBypass();
    EXPECT_TRUE (in.bypass.load());
    EXPECT_EQ (in.delayB.load(), 1024);
    EXPECT_EQ (in.audioFir, nullptr);
    in.setSwitchedOn (true);
    EXPECT_FALSE (in.bypass.load());
    EXPECT_EQ (in.audioFir, in.fir);

    // Kept as found: the filter is handed on even for a result the delays do not use.
    in.resultApplicable = false;
    in.applyParams();
    // Without an applicable result the lag is left out and the current trim counts, not the
    // refitted one: 1024 + 6 = 1030.
    EXPECT_EQ (in.delayB.load(), 1030);
    EXPECT_EQ (in.audioFir, in.fir);
}

TEST (StereoInsert, ABusyResultLockGivesTheDelaysWithoutAResultAndKeepsTheFilter)
{
    StereoInsert in;
    in.trim = 4.0f;
    giveResult (in, 20, -1, true);
    in.applyParams();
    const auto filter = in.audioFir;
    ASSERT_NE (filter, nullptr);
    ASSERT_EQ (in.delayB.load(), 1004);   // follows the refitted trim (0) while the filter is in use

    // The first event says that the lock is really held, the second lets it go. Another thread has
    // to hold it, because a JUCE CriticalSection can be entered again by its owner and would not
    // look busy from here.
    juce::WaitableEvent held, release;
    std::thread holder ([&] {
        const juce::ScopedLock sl (in.resultLock);
        held.signal();
        release.wait (10000);
    });
    ASSERT_TRUE (held.wait (10000));
    in.fir = nullptr;   // would clear audioFir if the lock were taken
    in.applyParams();
    release.signal();
    holder.join();

    // The result cannot be read, so both sides get the trim alone, 1024 + 4 = 1028, and the
    // polarity of -1 does not reach the gain.
    EXPECT_EQ (in.delayA.load(), 1028);
    EXPECT_EQ (in.delayB.load(), 1028);
    EXPECT_EQ (in.gainB.load(), 1.0f);
    EXPECT_EQ (in.audioFir, filter);
}

//==============================================================================
TEST (StereoInsert, TrimAndBandActions)
{
    StereoInsert in;
    in.setTrim (7.5f);
    EXPECT_EQ (in.trim.load(), 7.5f);
    // Delays may be fractional: 1024 + 7.5 is published unrounded.
    EXPECT_EQ (in.delayA.load(), 1031.5);
    // A trim that is not finite is refused as a whole, and the last good value stays.
    for (const float bad : { std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity() })
    {
        in.setTrim (bad);
        EXPECT_EQ (in.trim.load(), 7.5f);
    }

    // Without an applied curve the band only stores its edges.
    in.setSpectralBand (100.0, 3000.0);
    EXPECT_EQ (in.lowerEdgeHz, 100.0);
    EXPECT_EQ (in.upperLimitHz, 3000.0);
    EXPECT_EQ (in.fir, nullptr);

    giveResult (in, 20, 1, true);
    in.paramsChanged = false;
    in.setSpectralBand (0.0, 4000.0);
    ASSERT_NE (in.fir, nullptr);
    EXPECT_EQ (in.audioFir, in.fir);
    // limitCurve takes the upper limit first and the lower edge second, the reverse of
    // setSpectralBand. The expected filter is built from in.curve, so the band must shape the
    // filter only and leave the stored curve whole.
    EXPECT_EQ (in.fir->taps, ksm::buildPhaseFir (ksm::limitCurve (in.curve, 4000.0, 0.0), 1.0)->taps);
    EXPECT_TRUE (in.paramsChanged.load());
    // Zero means no limit on that side. Two zeros must give the filter of the full curve again,
    // which would fail if the earlier band had cut the curve itself.
    in.setSpectralBand (0.0, 0.0);
    EXPECT_EQ (in.fir->taps, ksm::buildPhaseFir (in.curve, 1.0)->taps);
    EXPECT_TRUE (in.graph.empty());   // the band leaves the graph alone
}

TEST (StereoInsert, ListenFinishAndCancel)
{
    // The log outlives a single test, so it is emptied before lines are counted.
    clearLog();
    StereoInsert in;
    EXPECT_EQ (in.status, ru ("Нажмите «Слушать»"));
    // This value and those below are leftovers of an earlier run, unlike anything a fresh insert
    // has, so the checks after pressListen show that it resets them and takes over the current
    // rate.
    in.analysisRate = 44100.0;
    {
        const juce::ScopedLock rl (in.recordLock);
        in.written = 5;
        in.dropped = 2;
    }
    in.heardSeconds = 3.0;
    in.settleState = 2;

    in.pressListen();
    EXPECT_TRUE (in.listening.load());
    EXPECT_FALSE (in.finishRequested.load());
    EXPECT_EQ (in.recordingEpoch.load(), 1);
    EXPECT_EQ (in.written, 0);
    EXPECT_EQ (in.dropped, 0);
    EXPECT_EQ (in.recordRate, 44100.0);
    EXPECT_EQ (in.heardSeconds.load(), 0.0);
    EXPECT_EQ (in.settleState.load(), 0u);
    EXPECT_EQ (in.status, ru ("Слушаю… без ограничения по времени"));

    in.pressListen();   // «Готово»
    // The second press only asks for the end. Listening stays on until the worker has measured
    // what was heard, or until Cancel.
    EXPECT_TRUE (in.finishRequested.load());
    EXPECT_TRUE (in.listening.load());

    const struct { bool result; const char* status; } cancels[] = {
        { false, "анализ остановлен" },
        { true, "анализ остановлен — прежний результат на месте" },
    };
    // In the first round the insert is still listening, so pressListen merely asks for the finish
    // again and does not start a new recording. In the second round it starts one.
    for (const auto& c : cancels)
    {
        in.hasResult = c.result;
        in.pressListen();
        in.pressCancel();
        EXPECT_FALSE (in.listening.load());
        EXPECT_FALSE (in.finishRequested.load());
        EXPECT_EQ (in.status, ksm::trUi (c.status));
    }
    EXPECT_EQ (in.recordingEpoch.load(), 4);   // the first Listen, then each Cancel and the second Listen
    EXPECT_EQ (logLinesStarting ("live insert: listening cancelled").size(), 2u);
    EXPECT_EQ (logLinesStarting ("live insert: listening cancelled").front(),
               "live insert: listening cancelled, heard audio discarded, previous result kept");
}

TEST (StereoInsert, SettleStateNeedsFourSureEstimatesOfOnePolarityWithinOneSample)
{
    using ksm::araLive::Settle;
    // Entries are added oldest first, each with its estimate, its polarity and whether it is sure.
    auto history = [] (std::initializer_list<std::tuple<double, int, bool>> entries) {
        Settle s;
        for (const auto& [v, k, f] : entries)
            s.add (v, k, f);
        return s;
    };
    // Only the last four estimates count. 19.6 to 20.6 is a spread of 1.0 and still settles; 19.5
    // to 20.51 is 1.01 and does not. A fifth value of 23 leaves 20.6, 20, 20.2 and 23, so the
    // state falls back to 1. State 0 means there is no estimate at all.
    const struct { const char* what; Settle s; juce::uint32 state; } cases[] = {
        { "none", history ({}), 0 },
        { "three sure", history ({ { 20, 1, true }, { 20, 1, true }, { 20, 1, true } }), 1 },
        { "four sure within 1.0", history ({ { 19.6, 1, true }, { 20.6, 1, true }, { 20, 1, true }, { 20.2, 1, true } }), 2 },
        { "a fifth outside", history ({ { 19.6, 1, true }, { 20.6, 1, true }, { 20, 1, true }, { 20.2, 1, true }, { 23, 1, true } }), 1 },
        { "older ones do not count", history ({ { 50, -1, false }, { 20, 1, true }, { 20, 1, true }, { 20, 1, true }, { 20, 1, true } }), 2 },
        { "a spread of 1.01", history ({ { 19.5, 1, true }, { 20.51, 1, true }, { 20, 1, true }, { 20, 1, true } }), 1 },
        { "one not sure", history ({ { 20, 1, true }, { 20, 1, false }, { 20, 1, true }, { 20, 1, true } }), 1 },
        { "polarities differ", history ({ { 20, -1, true }, { 20, 1, true }, { 20, 1, true }, { 20, 1, true } }), 1 },
    };
    for (const auto& c : cases)
        EXPECT_EQ (StereoInsert::settleStateOf (c.s), c.state) << c.what;
}

//==============================================================================
TEST (StereoInsertWorker, ThirtySecondsOfTwoMicsAreAlignedWithTheirPolarity)
{
    for (const int polarity : { 1, -1 })
    {
        clearLog();
        StereoInsert in;
        StereoInsert::WorkerState st;
        const auto mics = twoMics (30.0, 20, polarity, 11);

        in.pressListen();
        // The recording is split at 20 s, the earliest point at which four hints exist and the
        // state can reach 2.
        recordStepped (in, st, { mics.a.begin(), mics.a.begin() + 20 * 48000 }, { mics.b.begin(), mics.b.begin() + 20 * 48000 });
        EXPECT_EQ (in.settleState.load(), 2u) << polarity;   // four 5 s hints, all sure
        EXPECT_DOUBLE_EQ (in.heardSeconds.load(), 20.0);
        recordStepped (in, st, { mics.a.begin() + 20 * 48000, mics.a.end() }, { mics.b.begin() + 20 * 48000, mics.b.end() });
        {
            const juce::ScopedLock rl (in.recordLock);
            EXPECT_EQ (in.written, 30 * 48000);
            EXPECT_EQ (in.dropped, 0);
            // The worker adds chunks as room runs short instead of providing for an endless
            // recording, so 30 s must not leave more than six.
            EXPECT_LE (in.chunksA.size(), 6u);
        }

        in.pressListen();   // «Готово»
        // One turn does the whole final measurement, so both flags must be down again right after
        // it.
        in.turn (st);
        EXPECT_FALSE (in.listening.load());
        EXPECT_FALSE (in.computing.load());

        const auto lines = logLinesStarting (ru ("live insert «Готово» (ARA functions): ").toStdString());
        // Fatal on purpose: front() on an empty list would be undefined.
        ASSERT_EQ (lines.size(), 1u) << polarity;
        const auto& line = lines.front();
        EXPECT_NE (line.find ("): applied delay "), std::string::npos) << line;
        EXPECT_NEAR (numberAfter (line, " delay "), 20.0, 0.1) << line;
        EXPECT_NE (line.find (" pol " + std::to_string (polarity) + " sim "), std::string::npos) << line;
        EXPECT_NE (line.find (" verdict 2 mode 0 on 30.0 s heard (6 windows) spectrum "), std::string::npos) << line;
        EXPECT_NE (line.find (ru (" | выровнено").toStdString()), std::string::npos) << line;

        EXPECT_TRUE (in.hasResult.load());
        EXPECT_TRUE (in.resultApplicable.load());
        EXPECT_EQ (in.lastResult.polarity, polarity);
        EXPECT_NE (in.measure, nullptr);
        EXPECT_EQ (in.refitTrim, 0.0f);
        EXPECT_EQ (in.graph.size(), 48u);
        EXPECT_EQ (in.resultSeconds, 30.0);
        // Whether the noise yields a phase correction worth applying is not fixed by this test, so
        // the expected status follows the outcome.
        EXPECT_EQ (in.status, ksm::trUi (in.curve.applied ? "выровнено · спектр" : "выровнено"));
        EXPECT_EQ (in.delayA.load(), 1024.0);
        // The lag is an estimate and needs a tolerance: 1024 - 20 = 1004. A has no lag to make up
        // and stays exact.
        EXPECT_NEAR (in.delayB.load(), 1004.0, 0.1);
        EXPECT_EQ (in.gainA.load(), 1.0f);
        EXPECT_EQ (in.gainB.load(), (float) polarity);
        {
            const juce::ScopedLock rl (in.recordLock);
            EXPECT_EQ (in.written, 0);   // the recording starts anew, its chunks stay
            EXPECT_FALSE (in.chunksA.empty());
        }
        EXPECT_EQ (in.settleState.load(), 0u);
    }
}

TEST (StereoInsertWorker, HalfASecondIsTooLittleAndKeepsThePreviousResult)
{
    const auto mics = twoMics (0.5, 20, 1, 3);
    // Run with and without an earlier result, because a failed measurement must neither invent one
    // nor overwrite one.
    for (const bool previous : { false, true })
    {
        clearLog();
        StereoInsert in;
        StereoInsert::WorkerState st;
        if (previous)
            giveResult (in, 12, -1, false);
        in.pressListen();
        recordStepped (in, st, mics.a, mics.b);
        in.pressListen();
        in.turn (st);

        const auto lines = logLinesStarting (ru ("live insert «Готово»").toStdString());
        ASSERT_EQ (lines.size(), 1u);
        // The whole line can be compared because no window was measured, so every figure of the
        // estimate is at its default and does not depend on the noise.
        EXPECT_EQ (lines.front(), ru ("live insert «Готово» (ARA functions): not applied delay 0.000 pol 1 sim 0.000 "
                                      "sharp 0.0 iqr 0.00 verdict 0 low-conf mode 0 on 0.5 s heard (0 windows) "
                                      "spectrum none | мало материала").toStdString());
        EXPECT_EQ (in.status, ksm::trUi ("мало материала") + (previous ? ksm::trUi (" — прежний результат на месте") : ""));
        EXPECT_EQ (in.hasResult.load(), previous);
        EXPECT_EQ (in.lastResult.lag, previous ? 12.0 : 0.0);
        // The heard time is that of the failed attempt, even where the lag of 12 from the earlier
        // result stays.
        EXPECT_EQ (in.resultSeconds, 0.5);
    }
}

TEST (StereoInsertWorker, ATrimMovedEvery40MsIsRefitted120MsAfterTheFirstStep)
{
    clearLog();
    // Time moves only when the test advances it, so the 120 ms wait can be hit exactly and nothing
    // has to sleep.
    kplat::sys::ScopedManualClock clock;
    StereoInsert in;
    giveResult (in, 20, 1, true);
    StereoInsert::WorkerState st;
    // A turn at trim 0 comes first, so that the step to 1 is a change from a state the worker has
    // already seen.
    in.turn (st);

    // Trims 1, 2, 3 ... one every 40 ms; refits happen at the first turn 120 ms after
    // the first change of a burst, at the trim of that moment.
    std::vector<std::pair<int, float>> refits;
    // Times count from step 1. The change at 0 ms is due at 120 ms, which is step 4 with trim 4.
    // Step 5 at 160 ms opens the next burst, due at 280 ms, which is step 8 with trim 8. If each
    // step restarted the wait, a trim in steady motion would never be refitted.
    for (int step = 1; step <= 8; ++step)
    {
        clock.clock.advance (40);
        in.setTrim ((float) step);
        const float before = in.refitTrim;
        in.turn (st);
        // A refit shows as a change of refitTrim. Each step has a new trim, so none can go
        // unnoticed.
        if (in.refitTrim != before)
            refits.push_back ({ 40 * (step - 1), in.refitTrim });
    }
    const std::vector<std::pair<int, float>> expected { { 120, 4.0f }, { 280, 8.0f } };
    EXPECT_EQ (refits, expected);
    EXPECT_EQ (logLinesStarting ("live insert: "),
               (std::vector<std::string> { ru ("live insert: «Спектр» refitted at trim 4.000 smp").toStdString(),
                                           ru ("live insert: «Спектр» refitted at trim 8.000 smp").toStdString() }));

    // The refitted curve, its filter and the delay that follows it.
    const auto refit = ksm::refitCurve (*in.measure, -8.0, 48000.0);
    // The shift given to refitCurve has the opposite sign of the trim: trim 8 is fitted at -8.
    EXPECT_EQ (in.curve.angles, refit.angles);
    ASSERT_NE (in.fir, nullptr);
    EXPECT_EQ (in.fir->taps, ksm::buildPhaseFir (refit, 1.0)->taps);
    EXPECT_EQ (in.audioFir, in.fir);
    EXPECT_EQ (in.delayB.load(), 1024 - 20 + 8);

    // Back to 0: the measured curve itself.
    in.setTrim (0.0f);
    // This turn notices the change and starts the wait; the refit comes with the turn after the
    // 120 ms.
    in.turn (st);
    clock.clock.advance (120);
    in.turn (st);
    EXPECT_EQ (in.refitTrim, 0.0f);
    EXPECT_EQ (in.curve.angles, in.baseCurve.angles);

    // Without a kept measurement (a restored result) nothing is refitted.
    in.measure = nullptr;
    // The same steps as above, but there is no measurement to fit again, so the filter's trim
    // stays at 0 although the wait has passed.
    in.setTrim (3.0f);
    in.turn (st);
    clock.clock.advance (120);
    in.turn (st);
    EXPECT_EQ (in.refitTrim, 0.0f);
}

//==============================================================================
TEST (StereoInsertThread, NeverRunsUnlessStartedAndStopsWithinItsTimeout)
{
    StereoInsert in;
    EXPECT_EQ (in.getThreadName(), "kestrane live");
    EXPECT_FALSE (in.isThreadRunning());
    // The space for the chunk lists is reserved in the constructor, so adding chunks up to
    // kChunkSlots does not move the lists.
    EXPECT_EQ (in.chunksA.capacity(), StereoInsert::kChunkSlots);
    EXPECT_EQ (in.chunksB.capacity(), StereoInsert::kChunkSlots);
    in.startForTest();
    EXPECT_TRUE (in.isThreadRunning());
    EXPECT_TRUE (in.stopThread (3000));
}

TEST (StereoInsertThread, AnExceptionInTheLoopIsLoggedAndEndsTheThread)
{
    // One fault is a std::exception, whose text goes into the log; the other is an int, which only
    // a catch-all can stop and which has no text to report.
    const struct { std::function<void()> fault; const char* line; } cases[] = {
        { [] { throw std::runtime_error ("turn broke"); }, "EXCEPTION in live insert thread: turn broke (caught, host kept alive)" },
        { [] { throw 7; }, "EXCEPTION in live insert thread (unknown, caught, host kept alive)" },
    };
    for (const auto& c : cases)
    {
        clearLog();
        StereoInsert in;
        // Set before the start, so the thread finds the hook on its first turn and nothing writes
        // it while the thread reads it.
        in.turnHookForTest = c.fault;
        in.startForTest();
        EXPECT_TRUE (waitUntil ([&] { return ! in.isThreadRunning(); }, 10000)) << c.line;
        // Exactly one line: the exception ends the loop, and the hook does not get to throw again
        // on a next turn.
        EXPECT_EQ (logLinesStarting ("EXCEPTION"), std::vector<std::string> { c.line });
    }
}

TEST (StereoInsertThread, ListeningThroughTheThreadAndDestructionWhileItMeasures)
{
    clearLog();
    const auto mics = twoMics (60.0, 20, 1, 5);
    StereoInsert in;
    in.startForTest();
    in.pressListen();

    // A recording side: writes what fits, waits for the worker to provide room.
    for (juce::int64 at = 0; at < (juce::int64) mics.a.size();)
    {
        const auto n = std::min<juce::int64> (48000, (juce::int64) mics.a.size() - at);
        // The worker adds chunks on its own thread here, so size and written count are compared
        // under recordLock at each look.
        ASSERT_TRUE (waitUntil ([&] {
            const juce::ScopedLock rl (in.recordLock);
            return (juce::int64) in.chunksA.size() * StereoInsert::kChunkSamples - in.written >= n;
        }, 20000));
        ASSERT_EQ (in.recordForTest (mics.a.data() + at, mics.b.data() + at, n), n);
        at += n;
    }
    // The recording is ahead of the worker, so the test waits until it has heard the full 60 s and
    // its hints have settled.
    EXPECT_TRUE (waitUntil ([&] { return in.heardSeconds.load() == 60.0 && in.settleState.load() == 2; }, 60000));

    // «Готово», then the insert goes while its final measurement runs.
    in.pressListen();
    // Without this wait the stop could come before the measurement began, and the test would not
    // reach the case it is about.
    ASSERT_TRUE (waitUntil ([&] { return in.computing.load(); }, 20000));
    EXPECT_TRUE (in.stopThread (3000));   // false would mean the thread had to be killed
    EXPECT_FALSE (in.computing.load());
    // A measurement that is broken off leaves no trace: neither a result nor a log line may
    // appear.
    EXPECT_FALSE (in.hasResult.load());
    EXPECT_TRUE (logLinesStarting (ru ("live insert «Готово»").toStdString()).empty());
}
