// Audio sources the host destroys while the engine still holds copies of their
// objects, through the stand-in host: a full analysis that has yet to read one,
// a spectral job queued to measure one and a listening session whose hints read
// one never make a reader of it again; and the reading and pair threads make
// their readers of one source one at a time. The stand-in counts a reader made
// from a destroyed source, or two of one source made at once, as a broken rule
// (and the address sanitizer reports any other use of a destroyed source).
#include "tests/engine/PassSteps.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

namespace
{
using ksmtest::recordsFrom;
using ksmtest::SessionHarness;
using ksmtest::sourceOf;

const char* const kDone = "=== analysis done, results frozen ===";

/** The stand-in's broken rules since the test began, with the last one named. */
struct BrokenRules
{
    const int before = kplat::ara::contractViolationCount();

    ::testing::AssertionResult none() const
    {
        if (kplat::ara::contractViolationCount() == before)
            return ::testing::AssertionSuccess();
        return ::testing::AssertionFailure() << (kplat::ara::contractViolationCount() - before)
                                             << " broken rule(s), the last: " << kplat::ara::lastContractViolation();
    }
};
} // namespace

TEST (SourceLifetimeThroughTheHost, ASourceDestroyedBeforeTheAnalysisReadsItIsNotRead)
{
    // Two hardware threads: the engine thread reads alone, one object after the other.
    SessionHarness h (2);
    ksmtest::openMics (h, ksmtest::shortKit(), 3);
    ksmtest::noAutoRecalculation (h);
    auto& e = h.engine();
    const auto order = ksmtest::inEngineOrder (h);
    const BrokenRules rules;

    // The pass waits at its first read while the host destroys the source it reads last.
    kplat::host::ReadPause pause;
    h.host.setReadHook (order.front()->getAudioSource(), pause.hook());
    const int from = (int) ksmtest::logRecords().size();
    h.clock.clock.advance (ksm::AlignmentEngine::settleMs() + 1);
    ASSERT_TRUE (ksmtest::pumpUntil (h, [&] { return pause.waiting() > 0; }));
    h.host.removeSource (order.back()->getAudioSource());
    pause.release();

    ASSERT_TRUE (ksmtest::waitForCount (h, kDone, from)) << SessionHarness::joined (ksmtest::logRecords());
    EXPECT_TRUE (rules.none());
    EXPECT_TRUE (recordsFrom (from, "   object load FAILED").empty()) << "a removed object is dropped without a line";
    const ksm::EngineScopedLock sl (e.stateLock);
    EXPECT_EQ (e.objects.size(), 2u);
    for (const auto& [region, o] : e.objects)
        EXPECT_TRUE (o.analysed);
}

TEST (SourceLifetimeThroughTheHost, ASourceDestroyedWhileTheSpectralPassHoldsAJobOnItIsNotRead)
{
    // One hardware thread: the spectral jobs are measured one after the other.
    SessionHarness h (1);
    ASSERT_TRUE (ksmtest::openAndAnalyse (h, ksmtest::shortKit(), 3));
    auto& e = h.engine();
    const int ref = h.referenceMic();
    ASSERT_GE (ref, 0);

    // Every member is measured again from its audio, in the engine's order.
    std::vector<ksm::ARAPlaybackRegion*> members;
    {
        const ksm::EngineScopedLock sl (e.stateLock);
        for (auto& [region, o] : e.objects)
        {
            o.crossMeasureKey = o.lrMeasureKey = 0;
            if (o.track != h.tracks[(size_t) ref])
                members.push_back (region);
        }
        const ksm::EngineScopedLock cl (e.cacheLock);
        e.measureCache.clear();
    }
    ASSERT_EQ (members.size(), 2u);

    // The first job waits at a read of the reference while the host destroys the second's source.
    const BrokenRules rules;
    kplat::host::ReadPause pause;
    h.host.setReadHook (sourceOf (h.tracks[(size_t) ref]), pause.hook());
    const int from = (int) ksmtest::logRecords().size();
    {
        const ksm::EngineScopedLock sl (e.stateLock);
        e.scheduleRefitLocked();
    }
    h.clock.clock.advance (200);
    ASSERT_TRUE (ksmtest::pumpUntil (h, [&] { return pause.waiting() > 0; }));
    h.host.removeSource (members.back()->getAudioSource());
    pause.release();

    ASSERT_TRUE (ksmtest::pumpUntil (h, [&] { return ! recordsFrom (from, "spectral phase filters updated").empty(); }))
        << SessionHarness::joined (recordsFrom (from, ""));
    ASSERT_TRUE (h.turns (2));
    EXPECT_TRUE (rules.none());
    const ksm::EngineScopedLock sl (e.stateLock);
    EXPECT_EQ (e.objects.size(), 2u);
}

TEST (SourceLifetimeThroughTheHost, ASourceDestroyedWhileASessionListensToItIsNotRead)
{
    SessionHarness h (8);
    ASSERT_TRUE (ksmtest::openAndAnalyse (h, ksmtest::shortKit(), 3));
    auto& e = h.engine();
    const int ref = h.referenceMic();
    ASSERT_GE (ref, 0);
    auto* const member = ksmtest::firstMember (h);
    ASSERT_NE (member, nullptr);

    // Heard in full: the session's hints read windows of the member and its reference at once.
    {
        const ksm::EngineScopedLock sl (e.stateLock);
        e.heardMasks[member].all = true;
    }
    ASSERT_TRUE (e.startLive (member));
    std::shared_ptr<ksm::LiveSess> session;
    {
        const ksm::EngineScopedLock sl (e.stateLock);
        session = e.liveSessions.at (member);
    }
    ASSERT_TRUE (ksmtest::pumpUntil (h, [&] { return session->settleState.load() != 0; })) << "the hints have read";

    // The session's hint pairs keep copies of the reference's object; its source goes.
    const BrokenRules rules;
    h.host.removeSource (sourceOf (h.tracks[(size_t) ref]));
    ASSERT_TRUE (h.turns (4));
    EXPECT_TRUE (rules.none());
    EXPECT_EQ (session->listenState.load(), 1) << "the session goes on, detached from the source";
}

TEST (SourceLifetimeThroughTheHost, TheReadingAndPairThreadsMakeTheirReadersOfOneSourceOneAtATime)
{
    // Eight objects of one file on two tracks: every reading thread and pair thread reads it.
    SessionHarness h (8);
    constexpr double kPiece = 1.5;
    ksm::ARAAudioSource* source = nullptr;
    h.host.edit ([&]
                 {
                     source = h.host.addSourceFromBuffer ("one-file", "Room", ksmtest::shortKit().audio[0],
                                                          kplat::host::MicSession::kSampleRate);
                     for (const char* name : { "Left", "Right" })
                     {
                         auto* track = h.host.addTrack (name);
                         for (int k = 0; k < 4; ++k)
                             h.host.addRegion (track, source, kPiece * k, kPiece * k, kPiece);
                         h.tracks.push_back (track);
                     }
                 });
    h.host.bindAllTracks();
    ASSERT_TRUE (h.turns (3));

    // Each make of a reader takes a while, as a host's may: makes on two threads would meet.
    std::atomic<int> made { 0 };
    h.host.setOpenHook (source, [&]
                        {
                            ++made;
                            std::this_thread::sleep_for (std::chrono::milliseconds (5));
                        });
    const BrokenRules rules;
    ASSERT_TRUE (h.settleAndAnalyse()) << SessionHarness::joined (ksmtest::logRecords());
    EXPECT_GE (made.load(), 8);
    EXPECT_TRUE (rules.none());
}
