// Live listening through the stand-in host: a band's inverted room microphone
// listens while the host plays its transport in real time (faster than real
// time); what the renderer played reaches the heard mask, the hints settle on
// the room's delay, finishing measures the heard time only and stores a live
// result beside the ARA one, the attack comparison checks the ARA delay, and a
// recalculation returns the track to ARA.
#include "tests/engine/PassSteps.h"

#include "base/Language.h"

#include <gtest/gtest.h>

#include <cmath>

namespace
{
using ksmtest::recordsFrom;
using ksmtest::SessionHarness;
using Spans = std::vector<std::pair<juce::int64, juce::int64>>;
using Track = ksm::ARARegionSequence*;

// The session's own rate, so that S turns seconds of playback into the sample positions that the
// heard spans use.
constexpr double kRate = kplat::host::MicSession::kSampleRate;
constexpr juce::int64 S = (juce::int64) kRate;

// Built at the first call and kept for the life of the process, so the fixture and its helpers
// look at the same recording and ask it for the true delay and polarity.
const kplat::host::MicSession& band()
{
    static const auto s = kplat::host::MicSession::band (20.0, 3);
    return s;
}

// The index also addresses h.tracks. An unknown name gives 0, the same as the first microphone, so
// the name has to match exactly.
size_t micNamed (const char* name)
{
    for (size_t m = 0; m < band().mics().size(); ++m)
        if (band().mics()[m].name == name)
            return m;
    return 0;
}

/** The UI language is Russian while it lives. */
struct ScopedRussian
{
    // exchange switches the language and returns the old value in one step; the destructor writes
    // that value back, also when an ASSERT leaves the test early.
    ScopedRussian() : before (ksm::gEnglish.exchange (false)) {}
    ~ScopedRussian() { ksm::gEnglish = before; }
    const bool before;
};

// Each test starts from a finished ARA analysis with the room track measured against the
// reference. From there a test starts listening, plays a stretch, waits until it has arrived in
// the mask and then finishes, stops or disturbs the pass. Engine state is read under the state
// lock.
class LiveHost : public ::testing::Test
{
protected:
    void SetUp() override
    {
        h.open (band());
        ksmtest::noAutoRecalculation (h);
        ASSERT_TRUE (h.settleAndAnalyse()) << SessionHarness::joined (ksmtest::logRecords());
        ref = h.referenceMic();
        ASSERT_GE (ref, 0);
        room = h.tracks[micNamed ("Room")];
        // The room is measured against the reference, so the tests make no sense if the analysis
        // picks the room itself.
        ASSERT_NE ((int) micNamed ("Room"), ref);
        reference = h.tracks[(size_t) ref];
        const auto states = h.states();
        // Kept as the exact number. Later checks compare with EXPECT_EQ, which shows that
        // switching back restores the stored result and does not measure it anew.
        araDelay = states.at (room).delay;
        ASSERT_NEAR (araDelay, known(), 0.5) << "the ARA result stands on the room's delay";
        h.host.prepare (kRate, 512);
    }

    ksm::AlignmentEngine& e() { return h.engine(); }
    ksm::DocumentController& dc() { return *kplat::ara::getSpecialised<ksm::DocumentController> (h.host.controller()); }
    // The true delay in samples as the session defines it, independent of what the engine
    // measured.
    double known() { return band().delayAgainst (micNamed ("Room"), (size_t) ref); }

    /** Plays [from, to) seconds through every instance in real time, eight times as fast. */
    void play (double from, double to)
    {
        kplat::host::RenderOptions o;
        o.mode = kplat::host::RenderOptions::Mode::realtime;
        o.speed = 8.0;
        o.keepOutput = false;
        const auto r = h.host.render (from, to - from, o);
        ASSERT_TRUE (r.ok) << r.error;
    }

    /** Waits until the pump has put everything played into the session's heard mask. */
    void drained()
    {
        ASSERT_TRUE (ksmtest::pumpUntil (h, [&] { return dc().playedSpans.unread() == 0; }));
        ASSERT_TRUE (h.turns (2));
    }

    // Returns null when the track is not listening. The shared pointer keeps the session alive
    // even if the engine drops it meanwhile, but its plain fields still have to be read under the
    // state lock.
    std::shared_ptr<ksm::LiveSess> session (Track t)
    {
        const ksm::EngineScopedLock sl (e().stateLock);
        const auto it = e().liveSessions.find (t);
        return it != e().liveSessions.end() ? it->second : nullptr;
    }

    ksm::TrackState state (Track t) { return h.states().at (t); }

    /** Starts listening, plays [from, to) and finishes; waits for the stored live result. */
    void listenAndFinish (double from, double to)
    {
        ASSERT_TRUE (e().startLive (room));
        dc().ensureLivePump();
        play (from, to);
        drained();
        const int at = (int) ksmtest::logRecords().size();
        e().finishLive (room);
        ASSERT_TRUE (ksmtest::waitForCount (h, "results: live result of 'Room' stored: shift ", at))
            << SessionHarness::joined (ksmtest::logRecords());
    }

    SessionHarness h { 8 };
    int ref = -1;
    Track room = nullptr, reference = nullptr;
    double araDelay = 0.0;
};
} // namespace

TEST_F (LiveHost, WhatThePlayerPlayedIsHeardAndTheHintsSettleOnTheRoomsDelay)
{
    // Nobody listens: the renderer feeds nothing.
    play (0.0, 1.0);
    EXPECT_EQ (dc().playedSpans.unread(), 0u);
    // 2^62 stands for no position played so far; with nobody listening, playing one second leaves
    // it untouched.
    EXPECT_EQ (e().lastPlayedPos.load(), juce::int64 (1) << 62);

    int at = (int) ksmtest::logRecords().size();
    ASSERT_TRUE (e().startLive (room));
    EXPECT_EQ (recordsFrom (at, "live-in-ara: start listening"),
               (std::vector<std::string> { "live-in-ara: start listening 'Room' vs '" + band().mics()[(size_t) ref].name.toStdString()
                                           + "': up to 4 dense 5 s window(s) over the heard time (ARA per-window analysis + ARA rules)" }));
    EXPECT_EQ (e().liveCount.load(), 1);
    dc().ensureLivePump();

    // Each five seconds played give the hints one more window, and so one more estimate.
    for (int piece = 0; piece < 4; ++piece)
    {
        // The pieces join without a gap, so the mask keeps one span that grows: after the third
        // piece it is 0 to 15 s with three windows and three estimates. The settle state goes from
        // 1 to 2 with the fourth estimate.
        play (5.0 * piece, 5.0 * piece + 5.0);
        drained();
        // The estimate follows the mask, so the loop gets two more turns before the number of
        // values is checked.
        ASSERT_TRUE (h.turns (2));
        const auto s = session (room);
        ASSERT_NE (s, nullptr);
        const ksm::EngineScopedLock sl (e().stateLock);
        EXPECT_EQ (s->heard.spans, (Spans { { 0, (piece + 1) * 5 * S } })) << "piece " << piece;
        EXPECT_EQ (s->denseHeard, piece + 1);
        EXPECT_EQ (s->settle.values.size(), (size_t) piece + 1);
        EXPECT_EQ (s->settleState.load(), piece < 3 ? 1 : 2) << "piece " << piece;
    }
    {
        const auto s = session (room);
        const ksm::EngineScopedLock sl (e().stateLock);
        for (size_t i = 0; i < s->settle.values.size(); ++i)
        {
            EXPECT_NEAR (s->settle.values[i], known(), 1.0) << "estimate " << i;
            EXPECT_EQ (s->settle.kinds[i], band().polarityAgainst (micNamed ("Room"), (size_t) ref));
        }
        // The copy in heardMasks outlives the session. It keeps the 20 s through the stop below,
        // so the next start can resume from them.
        EXPECT_EQ (e().heardMasks.at (room), s->heard) << "the pump mirrors the coverage";
        EXPECT_NEAR (s->heardSeconds, 20.0, 0.02);
    }

    // Stop and start again: the coverage resumes.
    e().stopLive (room);
    EXPECT_EQ (session (room), nullptr);
    EXPECT_EQ (e().liveCount.load(), 0);
    at = (int) ksmtest::logRecords().size();
    ASSERT_TRUE (e().startLive (room));
    const auto line = recordsFrom (at, "live-in-ara: start listening");
    ASSERT_EQ (line.size(), 1u);
    EXPECT_NE (line[0].find ("': resume, already heard 20.0 s, up to 4 dense"), std::string::npos) << line[0];
    // A second start on a listening track succeeds without opening a new session, and the coverage
    // stays.
    EXPECT_TRUE (e().startLive (room)) << "already listening";
    EXPECT_EQ (recordsFrom (at, "live-in-ara: already listening 'Room', coverage kept (20.0 s)").size(), 1u);

    // A mono track outside any group has nobody to listen against and no stereo file.
    auto* close = h.tracks[micNamed ("Close")];
    {
        const ksm::EngineScopedLock sl (e().stateLock);
        // Cleared by hand to take the reference away. Being mono, the track has no left and right
        // channel to compare either, so both ways to listen are closed.
        e().tracks.at (close).alignment.grouped = false;
    }
    at = (int) ksmtest::logRecords().size();
    EXPECT_FALSE (e().startLive (close));
    EXPECT_EQ (recordsFrom (at, "live-in-ara: cannot start on 'Close' (need a group reference or a stereo file)").size(), 1u);

    // An ungrouped stereo track listens left against right inside its file.
    auto* overheads = h.tracks[micNamed ("Overheads")];
    {
        const ksm::EngineScopedLock sl (e().stateLock);
        // The same step on a stereo track leaves one way open: the session has no partner and
        // compares the channels of the file.
        e().tracks.at (overheads).alignment.grouped = false;
    }
    at = (int) ksmtest::logRecords().size();
    ASSERT_TRUE (e().startLive (overheads));
    EXPECT_EQ (recordsFrom (at, "live-in-ara: start listening"),
               (std::vector<std::string> { "live-in-ara: start listening 'Overheads' L/R inside the file: up to 4 dense 5 s "
                                           "window(s) over the heard time (ARA per-window analysis + ARA rules)" }));
    EXPECT_TRUE (session (overheads)->insideFile);
    EXPECT_EQ (session (overheads)->partner, nullptr);
    e().stopLive (overheads);
    {
        // Back in its group: it may be the room's reference.
        const ksm::EngineScopedLock sl (e().stateLock);
        e().tracks.at (overheads).alignment.grouped = true;
    }

    // While the heard result is computed the track cannot listen.
    {
        // The lock is held from finishing to the last check, so the engine thread cannot take the
        // state lock and complete the job in between. The calls inside may lock again because the
        // thread already owns it.
        const ksm::EngineScopedLock sl (e().stateLock);
        e().finishLive (room);
        EXPECT_FALSE (e().startLive (room));
        EXPECT_EQ (e().liveCount.load(), 0);
        EXPECT_EQ (e().tracks.at (room).liveState, 2);
    }
    EXPECT_EQ (recordsFrom (at, "live-in-ara: 'Room' is already computing the heard result").size(), 1u);
}

TEST_F (LiveHost, FinishingMeasuresTheHeardTimeAndTheUserSwitchesBetweenArAandLive)
{
    // Some notes are compared below with literal Russian texts.
    const ScopedRussian russian;
    // The spectral pass runs after the pairs were measured under the heard mask.
    std::vector<double> heardCentres;
    bool maskActive = false;
    // Stands in for the spectral pass, looks at the engine and then calls the real one so that the
    // pass completes. The inner block releases both locks before that call. State is taken before
    // cache, the order that the lock checker accepts.
    e().passSeam.spectralPass = [&] (bool force, bool b)
    {
        {
            const ksm::EngineScopedLock sl (e().stateLock);
            maskActive = e().maskPassTrack == room && ! e().maskPassHeard.all && e().publishedValid.load();
            const ksm::EngineScopedLock cl (e().cacheLock);
            for (const auto& [key, entry] : e().heardPairCache)
                for (const auto& w : entry.windowEntries)
                    heardCentres.push_back (w.first);
        }
        e().spectralPass (force, b);
    };

    listenAndFinish (2.0, 12.0);
    EXPECT_TRUE (maskActive) << "the room's heard mask governed the pass; the renderer was served the published parameters";
    // Ten seconds heard from 2 s hold two windows without a remainder: 2 to 7 s and 7 to 12 s.
    // Their centres are 4.5 and 9.5 s, stored in samples as the first member of each entry.
    for (double centre : { 4.5 * kRate, 9.5 * kRate })
        EXPECT_NE (std::find (heardCentres.begin(), heardCentres.end(), centre), heardCentres.end())
            << "the dense heard window centred at " << centre / kRate << " s was measured";

    const auto records = ksmtest::logRecords();
    EXPECT_GE (SessionHarness::indexOf (records, "results: live pass for 'Room' on 10.0 s heard (1 object(s))"), 0)
        << SessionHarness::joined (records);
    EXPECT_EQ (SessionHarness::indexOf (records, "EXCEPTION"), -1);

    const auto t = state (room);
    // Kind 0 is the ARA result, 1 the live one and 2 the attack comparison. The same numbers index
    // the slots in holds.
    EXPECT_EQ (t.settings.resultKind, 1);
    EXPECT_TRUE (t.settings.storedResultOn);
    EXPECT_NEAR (t.delay, known(), 0.5);
    EXPECT_EQ (t.polarity, band().polarityAgainst (micNamed ("Room"), (size_t) ref));
    EXPECT_TRUE (t.alignment.grouped) << "the grouping was held";
    // 12 - 2 = 10 s were played out of a recording of 20 s.
    EXPECT_EQ (t.liveNote, juce::String::fromUTF8 ("живой анализ: прослушано 10 с из 20 с"));
    EXPECT_EQ (t.liveState, 0);
    EXPECT_FALSE (t.liveListening);
    const double liveDelay = t.delay;
    {
        const ksm::EngineScopedLock sl (e().stateLock);
        EXPECT_EQ (e().liveSessions.count (room), 0u) << "the pass ended the session";
        EXPECT_EQ (e().maskPassTrack, nullptr);
        EXPECT_FALSE (e().publishedValid.load()) << "the pass published";
        const auto& slots = e().holds.at (room);
        EXPECT_TRUE (slots[1].valid);
        EXPECT_EQ (slots[1].heard.spans, (Spans { { 2 * S, 12 * S } }));
        EXPECT_TRUE (slots[0].valid) << "the ARA result was kept when the track switched";
        EXPECT_EQ (state (reference).settings.resultKind, 0) << "other tracks show what they showed";
    }

    // The user switches ARA <-> live.
    {
        const ksm::EngineScopedLock sl (e().stateLock);
        // Both directions compare for exact equality: the switch puts back the stored delay and
        // the note that belongs to it, and measures nothing.
        ASSERT_TRUE (e().switchResultLocked (room, 0, false));
        EXPECT_EQ (e().tracks.at (room).delay, araDelay);
        ASSERT_TRUE (e().switchResultLocked (room, 1, false));
        EXPECT_EQ (e().tracks.at (room).delay, liveDelay);
        EXPECT_EQ (e().tracks.at (room).liveNote, juce::String::fromUTF8 ("живой анализ: прослушано 10 с из 20 с"));
    }

    // A recalculation returns a listening live-showing track to ARA; its coverage stays.
    ASSERT_TRUE (e().startLive (room));
    // The room is listening and shows its live result, the reference shows ARA. The call ends the
    // session and switches the room, and remembers a kind only for the room, so that the record
    // names just the tracks that were changed.
    e().returnLiveToAraForRecalc ({ room, reference });
    {
        const ksm::EngineScopedLock sl (e().stateLock);
        EXPECT_EQ (e().liveSessions.count (room), 0u);
        EXPECT_EQ (e().heardMasks.at (room).spans, (Spans { { 2 * S, 12 * S } }));
        EXPECT_EQ (e().tracks.at (room).settings.resultKind, 0);
        EXPECT_EQ (e().tracks.at (room).delay, araDelay);
        EXPECT_EQ (e().recalcKinds, (std::map<Track, ksm::ResultKind> { { room, ksm::ResultKind::live } }))
            << "the ARA-showing reference is not remembered";
        EXPECT_FALSE (e().publishedValid.load());

        // While a pass serves the published parameters the switch does not publish.
        ASSERT_TRUE (e().switchResultLocked (room, 1, false));
        // Sets up the state of a running pass by hand: no remembered kinds, and published
        // parameters in use. The call below must switch the room yet leave the flag on.
        e().recalcKinds.clear();
        e().publishedValid = true;
    }
    e().returnLiveToAraForRecalc ({ room });
    EXPECT_TRUE (e().publishedValid.load());
    EXPECT_EQ (state (room).settings.resultKind, 0);
    {
        const ksm::EngineScopedLock sl (e().stateLock);
        // Ends the imitated pass, so that the switch to live and the next real pass start from the
        // normal state.
        e().publishLocked();
        ASSERT_TRUE (e().switchResultLocked (room, 1, false));
    }

    // A recalculation asked for while a live pass runs: the result is stored, the track ends on ARA.
    e().passSeam.spectralPass = [&] (bool force, bool b)
    {
        e().returnLiveToAraForRecalc ({ room });
        e().spectralPass (force, b);
    };
    {
        const ksm::EngineScopedLock sl (e().stateLock);
        // The old 2 to 12 s are removed from the running coverage and from the stored result.
        // Otherwise they could join the new 12 to 19 s, which they touch, into one span of 2 to 19
        // s.
        e().heardMasks.erase (room);
        e().holds.at (room)[1].heard = {};
    }
    listenAndFinish (12.0, 19.0);
    {
        const ksm::EngineScopedLock sl (e().stateLock);
        EXPECT_EQ (e().tracks.at (room).settings.resultKind, 0);
        EXPECT_EQ (e().tracks.at (room).delay, araDelay);
        EXPECT_EQ (e().holds.at (room)[1].heard.spans, (Spans { { 12 * S, 19 * S } })) << "the new result is stored";
        // The mark that sends the track back to ARA is used up when the pass ends, so it cannot
        // affect a later one.
        EXPECT_EQ (e().returnedToAra.count (room), 0u);
        EXPECT_EQ (e().recalcKinds.count (room), 1u) << "it showed live when the recalculation came";
    }
}

TEST_F (LiveHost, TooLittleHeardKeepsThePreviousResultAndQueuesNothing)
{
    ASSERT_TRUE (e().startLive (room));
    dc().ensureLivePump();
    play (3.0, 3.6); // shorter than a second: no dense window
    drained();
    const int at = (int) ksmtest::logRecords().size();
    e().finishLive (room);
    // Checked without waiting: with no usable window finishLive settles the matter in the call
    // itself and queues no job.
    const auto t = state (room);
    EXPECT_EQ (t.liveNote, ksm::trUi ("прослушано слишком мало (нужно хотя бы несколько секунд подряд) — прежний результат на месте"));
    EXPECT_EQ (t.delay, araDelay);
    EXPECT_EQ (t.settings.resultKind, 0);
    EXPECT_EQ (session (room), nullptr);
    const ksm::EngineScopedLock sl (e().stateLock);
    EXPECT_TRUE (e().maskJobs.empty());
    EXPECT_EQ (recordsFrom (at, "live-in-ara: «Готово» with nothing heard -> previous result kept").size(), 1u);
}

TEST_F (LiveHost, TheAttackComparisonStandsBesideTheAraDelayAndAStopStoresNothing)
{
    int at = (int) ksmtest::logRecords().size();
    ASSERT_TRUE (e().compareAttacks (room));
    EXPECT_EQ (state (room).liveNote, ksm::trUi ("считаю ARA с учётом ударов…"));
    ASSERT_TRUE (ksmtest::waitForCount (h, "results: ARA+attacks result of 'Room' stored: shift ", at))
        << SessionHarness::joined (ksmtest::logRecords());
    EXPECT_EQ (recordsFrom (at, "results: ARA+attacks pass for 'Room' on all ARA windows (1 object(s))").size(), 1u);

    const auto lines = recordsFrom (at, "attacks: 'Room' ARA ");
    ASSERT_EQ (lines.size(), 1u);
    const auto& line = lines[0];
    // The ARA delay the pass compares is the one its own regroup derives from the same pairs.
    const std::string head = "attacks: 'Room' ARA ";
    // rfind with position 0 is a test for the beginning of the line. It makes sure that the text
    // after the head starts with the number, which stod reads up to the first character that does
    // not belong to it.
    ASSERT_EQ (line.rfind (head, 0), 0u) << line;
    const double compared = std::stod (line.substr (head.size()));
    EXPECT_NEAR (compared, araDelay, 0.1) << line;
    EXPECT_NE (line.find (" smp pol -1 | attacks "), std::string::npos) << line;
    EXPECT_NE (line.find (" | sum dry "), std::string::npos) << line;
    EXPECT_NE (line.find (" dB on "), std::string::npos) << line;

    const auto t = state (room);
    EXPECT_EQ (t.settings.resultKind, 2);
    // Either outcome is accepted. If the line says ARA was kept, the delay must be the compared
    // one within 0.0005, which leaves room for rounding in the printed number. In both cases it
    // has to lie within 1.5 samples of the truth.
    const bool kept = line.find (" -> ARA kept") != std::string::npos;
    if (kept)
    {
        EXPECT_NEAR (t.delay, compared, 0.0005) << line;
    }
    EXPECT_NEAR (t.delay, known(), 1.5) << line;
    EXPECT_EQ (t.liveNote.startsWith (ksm::trUi ("ARA с учётом ударов: ")), true) << t.liveNote;
    {
        const ksm::EngineScopedLock sl (e().stateLock);
        EXPECT_TRUE (e().holds.at (room)[2].valid);
        ASSERT_TRUE (e().switchResultLocked (room, 0, false));
        EXPECT_EQ (e().tracks.at (room).delay, araDelay) << "ARA comes back";
    }

    // A user stop during the attack reads: nothing stored, the listening session untouched.
    ASSERT_TRUE (e().startLive (room));
    // Copied under the lock before the second comparison, to show at the end that a stopped one
    // leaves the stored slot as it was.
    const auto stored = [&] { const ksm::EngineScopedLock sl (e().stateLock); return e().holds.at (room)[2].label; }();
    std::atomic<int> reads { 0 };
    // Only the first read raises the stop flag; the counter goes on and later proves that the
    // attack reads had begun. It is atomic because reads may come from another thread.
    h.host.setReadHook (ksmtest::sourceOf (room), [&] (juce::int64, int) { if (reads++ == 0) e().cancelFlag = true; });
    at = (int) ksmtest::logRecords().size();
    ASSERT_TRUE (e().compareAttacks (room));
    ASSERT_TRUE (ksmtest::pumpUntil (h, [&] { return state (room).liveNote == ksm::trUi ("сравнение остановлено"); }));
    // The hook refers to the local counter, so it is taken out before that goes out of scope.
    h.host.setReadHook (ksmtest::sourceOf (room), {});
    EXPECT_GT (reads.load(), 0);
    EXPECT_TRUE (recordsFrom (at, "results: ARA+attacks result of").empty());
    EXPECT_EQ (recordsFrom (at, "results: analysis stopped -> every track back to its previous result").size(), 1u);
    const auto s = session (room);
    ASSERT_NE (s, nullptr);
    // State 1 means still listening: the stop ended the comparison and not the session that was
    // open beside it.
    EXPECT_EQ (s->listenState.load(), 1);
    const ksm::EngineScopedLock sl (e().stateLock);
    EXPECT_EQ (e().holds.at (room)[2].label, stored);
    EXPECT_EQ (e().tracks.at (room).settings.resultKind, 0);
    EXPECT_EQ (e().maskPassTrack, nullptr);
    EXPECT_FALSE (e().publishedValid.load());
}

TEST_F (LiveHost, AFailingPassIsUndoneSoTheTrackCanListenAgain)
{
    // Throws without calling the real pass, so the failure comes after the heard mask took effect
    // and before a result is stored.
    e().passSeam.spectralPass = [] (bool, bool) { throw std::runtime_error ("filter design failed"); };
    ASSERT_TRUE (e().startLive (room));
    dc().ensureLivePump();
    // Six seconds give one dense window, enough for finishLive to queue a pass at all.
    play (0.0, 6.0);
    drained();
    const int at = (int) ksmtest::logRecords().size();
    e().finishLive (room);
    ASSERT_TRUE (ksmtest::waitForCount (h, "EXCEPTION in live pass: filter design failed (caught, host kept alive)", at))
        << SessionHarness::joined (ksmtest::logRecords());
    {
        const ksm::EngineScopedLock sl (e().stateLock);
        // Whatever the pass had set up must be gone: its mask, the published parameters, the
        // session and the pairs measured under the mask. If the mask stayed, later window choices
        // for this track would still follow it.
        EXPECT_EQ (e().maskPassTrack, nullptr);
        EXPECT_TRUE (e().maskPassHeard.spans.empty());
        EXPECT_FALSE (e().publishedValid.load());
        EXPECT_EQ (e().liveSessions.count (room), 0u);
        EXPECT_FALSE (e().tracks.at (room).liveListening);
        EXPECT_EQ (e().tracks.at (room).liveNote, ksm::trUi ("живой анализ остановлен"));
        // Exactly the earlier delay, so the failed pass left no half-applied result.
        EXPECT_EQ (e().tracks.at (room).delay, araDelay);
        const ksm::EngineScopedLock cl (e().cacheLock);
        EXPECT_TRUE (e().heardPairCache.empty());
    }
    EXPECT_TRUE (e().startLive (room));
}

TEST_F (LiveHost, SavedResultsComeBackAfterTheFirstStandingAnalysis)
{
    // As the archive leaves them after a load: the room showed its live result, measured over
    // two stretches stored out of order, and had an attack result too.
    {
        const ksm::EngineScopedLock sl (e().stateLock);
        ksm::SnapRec rec;
        rec.kind = 1;
        rec.liveStored = rec.attacksStored = true;
        // The last two stretches overlap by one second. Merged they are 1 to 8 s and 11 to 17 s, 7
        // + 6 = 13 s, the figure in the log line below; adding up the raw lengths would give 14.
        rec.heard.spans = { { 11 * S, 17 * S }, { 1 * S, 7 * S }, { 6 * S, 8 * S } };
        for (const auto& [region, o] : e().objects)
            if (o.track == room)
                e().savedSnaps[o.sourceId] = rec;
        // Matches no object. It has to survive the restore, so that just the records that were
        // applied are removed.
        e().savedSnaps["no such source"] = rec;
    }
    const int at = (int) ksmtest::logRecords().size();
    h.requestAnalysis();
    // The live result is the later of the two jobs, so once its line is there the attack result
    // has been stored as well.
    ASSERT_TRUE (ksmtest::waitForCount (h, "results: live result of 'Room' stored: shift ", at))
        << SessionHarness::joined (ksmtest::logRecords());

    const auto records = ksmtest::logRecords();
    const int queued = SessionHarness::indexOf (
        records, "results: 1 track(s) get their saved live / attack results back (recomputed from the saved heard time)", at);
    const int attacks = SessionHarness::indexOf (records, "results: ARA+attacks result of 'Room' stored", at);
    const int live = SessionHarness::indexOf (records, "results: live result of 'Room' stored", at);
    ASSERT_GE (queued, 0) << SessionHarness::joined (records);
    EXPECT_GT (attacks, queued) << "the attack job first";
    EXPECT_GT (live, attacks);
    EXPECT_GE (SessionHarness::indexOf (records, "results: live pass for 'Room' on 13.0 s heard (1 object(s))", at), 0);

    const ksm::EngineScopedLock sl (e().stateLock);
    const auto& t = e().tracks.at (room);
    // The saved kind was 1. The attack job also stored its result, as the valid slot 2 below
    // shows, but did not bring it into view.
    EXPECT_EQ (t.settings.resultKind, 1) << "only the job of the shown kind switches";
    EXPECT_EQ (t.liveNote, ksm::trUi ("живой анализ")) << "a requeued live result has no heard text";
    EXPECT_NEAR (t.delay, known(), 0.5);
    const auto merged = Spans { { 1 * S, 8 * S }, { 11 * S, 17 * S } };
    EXPECT_EQ (e().heardMasks.at (room).spans, merged) << "the saved spans are merged before they are used";
    EXPECT_EQ (e().holds.at (room)[1].heard.spans, merged);
    EXPECT_TRUE (e().holds.at (room)[2].valid);
    EXPECT_EQ (e().savedSnaps.size(), 1u) << "a record of no object stays";
}
