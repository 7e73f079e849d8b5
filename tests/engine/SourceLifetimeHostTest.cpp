// Audio sources the host destroys while the engine still holds copies of their
// objects, through the stand-in host: a full analysis that has yet to read one,
// a spectral job queued to measure one and a listening session whose hints read
// one never make a reader of it again; a source the host makes later at its
// address is not read through those copies either; and the engine's threads make
// no reader at all, so none meets a notice of its source. The stand-in counts a
// reader made from a destroyed source, two of one source made at once, or one
// made or destroyed on another thread during a notice of its source, as a broken
// rule (and the address sanitizer reports any other use of a destroyed source).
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

TEST (ReusedSourceAddress, ASessionsReferenceReplacedAtItsAddressIsNotReadThroughTheOldPairs)
{
    // Twenty seconds: the session's hints have windows left to read after the first ten.
    static const ksmtest::RenderedKit kit (3, 20.0, 11);
    constexpr double kRate = kplat::host::MicSession::kSampleRate;
    kplat::host::HostOptions options;
    options.reuseAddresses = true;
    SessionHarness h (8, options);
    ASSERT_TRUE (ksmtest::openAndAnalyse (h, kit, 3));
    auto& e = h.engine();
    const int ref = h.referenceMic();
    ASSERT_GE (ref, 0);
    auto* const member = ksmtest::firstMember (h);
    ASSERT_NE (member, nullptr);

    // The first ten seconds heard: the session's hint pairs, built once, read the member and its
    // reference there.
    {
        const ksm::EngineScopedLock sl (e.stateLock);
        e.heardMasks[member].spans = { { 0, (juce::int64) (10.0 * kRate) } };
    }
    ASSERT_TRUE (e.startLive (member));
    std::shared_ptr<ksm::LiveSess> session;
    {
        const ksm::EngineScopedLock sl (e.stateLock);
        session = e.liveSessions.at (member);
    }
    ASSERT_TRUE (ksmtest::pumpUntil (h, [&] { return session->settleState.load() != 0; })) << "the hints have read";

    // The host removes the reference's recording and gives its address to another one, played on
    // the reference's track; the analysis it asks for waits for the settle delay, which the
    // stepped clock never reaches. Then the rest is heard.
    auto* const track = h.tracks[(size_t) ref];
    auto* const old = sourceOf (track);
    h.host.removeSource (old);
    ksm::ARAAudioSource* fresh = nullptr;
    ksm::ARAPlaybackRegion* region = nullptr;
    h.host.edit ([&] {
        fresh = h.host.addSourceFromBuffer ("kit-new", "New", kit.audio[2], kRate);
        region = h.host.addRegion (track, fresh, 0.0, 0.0, kit.session.options().seconds, "New");
    });
    ASSERT_EQ (fresh, old) << "the host reused the address";
    for (const int id : h.host.instances())
        if (h.host.trackOf (id) == track)
            h.host.giveRegion (id, region);
    ASSERT_TRUE (h.turns (2));
    std::atomic<int> reads { 0 };
    h.host.setReadHook (fresh, [&] (juce::int64, int) { ++reads; });
    {
        const ksm::EngineScopedLock sl (e.stateLock);
        session->heard.all = true;
    }

    ASSERT_TRUE (h.turns (6));
    EXPECT_EQ (session->listenState.load(), 1) << "the session goes on";
    EXPECT_EQ (reads.load(), 0) << "the new recording was read through the old pairs";
    const ksm::EngineScopedLock sl (e.stateLock);
    for (const auto& pair : session->hintPairs)
        EXPECT_NE (pair->refObject.audioSource, old) << "the pairs of the removed recording went with it";
}

TEST (ReusedSourceAddress, ASpectralJobOfARemovedRecordingDoesNotReadTheOneAtItsAddress)
{
    // One hardware thread: the spectral jobs are measured one after the other.
    kplat::host::HostOptions options;
    options.reuseAddresses = true;
    SessionHarness h (1, options);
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

    // The first job waits at a read of the reference while the host replaces the second job's
    // recording with another one at its address, on the same track.
    kplat::host::ReadPause pause;
    h.host.setReadHook (sourceOf (h.tracks[(size_t) ref]), pause.hook());
    const int from = (int) ksmtest::logRecords().size();
    {
        const ksm::EngineScopedLock sl (e.stateLock);
        e.scheduleRefitLocked();
    }
    h.clock.clock.advance (200);
    ASSERT_TRUE (ksmtest::pumpUntil (h, [&] { return pause.waiting() > 0; }));
    auto* const old = members.back()->getAudioSource();
    auto* const track = members.back()->getRegionSequence();
    h.host.removeSource (old);
    ksm::ARAAudioSource* fresh = nullptr;
    ksm::ARAPlaybackRegion* region = nullptr;
    h.host.edit ([&] {
        fresh = h.host.addSourceFromBuffer ("kit-new", "New", ksmtest::shortKit().audio[3], kplat::host::MicSession::kSampleRate);
        region = h.host.addRegion (track, fresh, 0.0, 0.0, ksmtest::shortKit().session.options().seconds, "New");
    });
    ASSERT_EQ (fresh, old) << "the host reused the address";
    for (const int id : h.host.instances())
        if (h.host.trackOf (id) == track)
            h.host.giveRegion (id, region);
    std::atomic<int> reads { 0 };
    h.host.setReadHook (fresh, [&] (juce::int64, int) { ++reads; });
    pause.release();

    ASSERT_TRUE (ksmtest::pumpUntil (h, [&] { return ! recordsFrom (from, "spectral phase filters updated").empty(); }))
        << SessionHarness::joined (recordsFrom (from, ""));
    EXPECT_EQ (reads.load(), 0) << "the new recording was read for the removed one's job";
}

TEST (ReaderMadeDuringANotice, TheEnginesThreadsMakeNoReaderSoNoneMeetsANoticeOfItsSource)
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

    // A reader of the file made off the message thread waits for a notice of the file to begin,
    // so that the two meet; reads off it are counted, to see the threads at work.
    const auto offMessageThread = [] { return ! juce::MessageManager::getInstance()->isThisTheMessageThread(); };
    std::atomic<int> madeElsewhere { 0 }, readElsewhere { 0 };
    std::atomic<bool> noticeBegun { false };
    h.host.setOpenHook (source, [&]
                        {
                            if (! offMessageThread())
                                return;
                            ++madeElsewhere;
                            for (int i = 0; i < 2000 && ! noticeBegun.load(); ++i)
                                std::this_thread::sleep_for (std::chrono::milliseconds (1));
                        });
    h.host.setReadHook (source, [&] (juce::int64, int)
                        {
                            if (offMessageThread())
                                ++readElsewhere;
                        });
    struct Listener : kplat::ara::AudioSource::Listener
    {
        std::atomic<bool>& begun;
        explicit Listener (std::atomic<bool>& b) : begun (b) {}
        void doUpdateAudioSourceContent (kplat::ara::AudioSource*, kplat::ara::ContentUpdateScopes) override
        {
            begun = true;
            // The notice lasts a while, as a host's listeners may make it.
            std::this_thread::sleep_for (std::chrono::milliseconds (50));
        }
    } listener (noticeBegun);
    source->addListener (&listener);

    const BrokenRules rules;
    const int from = (int) ksmtest::logRecords().size();
    h.clock.clock.advance (ksm::AlignmentEngine::settleMs() + 1);
    ASSERT_TRUE (ksmtest::pumpUntil (h, [&] { return madeElsewhere.load() > 0 || readElsewhere.load() > 0; }));
    // While the pass reads the file, the host sends a notice of it that changes nothing.
    ASSERT_TRUE (h.host.changeSamples (source, *h.host.samplesOf (source), kplat::ara::ContentUpdateScopes::nothing()));
    ASSERT_TRUE (ksmtest::waitForCount (h, kDone, from)) << SessionHarness::joined (ksmtest::logRecords());
    source->removeListener (&listener);

    EXPECT_EQ (madeElsewhere.load(), 0) << "readers are made on the message thread only";
    EXPECT_GT (readElsewhere.load(), 0) << "the reading and pair threads read the file";
    EXPECT_TRUE (rules.none());
    const ksm::EngineScopedLock sl (h.engine().stateLock);
    for (const auto& [region, o] : h.engine().objects)
        EXPECT_TRUE (o.analysed && o.audioValid);
}
