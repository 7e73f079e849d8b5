// The engine thread asked to exit, through the stand-in host: the closing steps of
// a full analysis end at once (interrupted, nothing settled or dumped), and both
// low-end checks read no further window and give no verdict, so that a shutdown
// never waits for them into the framework's forced stop.
#include "tests/engine/PassSteps.h"

#include <gtest/gtest.h>

namespace
{
using ksmtest::recordsFrom;
using ksmtest::SessionHarness;
using ksmtest::sourceOf;

/** Asks the engine thread to exit and waits until it has. */
bool exitEngineThread (SessionHarness& h)
{
    auto& e = h.engine();
    e.signalThreadShouldExit();
    e.notify();
    return h.host.pumpUntil ([&] { return ! e.isThreadRunning(); }, SessionHarness::kCapMs);
}
} // namespace

TEST (ShutdownThroughTheHost, AnExitRequestEndsTheClosingStepsOfAFullAnalysis)
{
    SessionHarness h (8);
    ksmtest::openMics (h, ksmtest::shortKit(), 4);
    ksmtest::noAutoRecalculation (h);
    auto& e = h.engine();
    e.onPassStage = [&e] (ksm::AlignmentEngine::PassStage stage)
    {
        if (stage == ksm::AlignmentEngine::PassStage::closing)
            e.signalThreadShouldExit();
    };

    const int from = (int) ksmtest::logRecords().size();
    h.clock.clock.advance (ksm::AlignmentEngine::settleMs() + 1);
    ASSERT_TRUE (h.host.pumpUntil ([&] { return ! e.isThreadRunning(); }, SessionHarness::kCapMs));

    const auto records = recordsFrom (from, "");
    EXPECT_EQ (recordsFrom (from, "analysis interrupted before the end; waiting flags cleared").size(), 1u)
        << SessionHarness::joined (records);
    EXPECT_TRUE (recordsFrom (from, "   low-end check '").empty());
    EXPECT_TRUE (recordsFrom (from, "   spectral low-end check '").empty());
    EXPECT_TRUE (recordsFrom (from, "analysis timing: ").empty()) << "nothing is settled";
    EXPECT_TRUE (recordsFrom (from, "=== analysis").empty()) << "nothing is dumped";
    EXPECT_FALSE (e.passRunning.load());
}

TEST (ShutdownThroughTheHost, BothLowEndChecksReadNoWindowOnceTheThreadIsAskedToExit)
{
    SessionHarness h (8);
    ksmtest::openMics (h, ksmtest::shortKit(), 4);
    ksmtest::noAutoRecalculation (h);
    ASSERT_TRUE (h.settleAndAnalyse()) << SessionHarness::joined (ksmtest::logRecords());
    auto& e = h.engine();

    struct Check
    {
        const char* what;
        bool (ksm::AlignmentEngine::*run)();
        const char* verdict;
    };
    const Check checks[] = {
        { "the polarity check", &ksm::AlignmentEngine::lowEndPass, "   low-end check '" },
        { "the filter check", &ksm::AlignmentEngine::specLowPass, "   spectral low-end check '" },
    };
    const auto readsSoFar = [&]
    {
        juce::int64 n = 0;
        for (auto* t : h.tracks)
            n += h.host.readCalls (sourceOf (t));
        return n;
    };

    // Without an exit request both checks read the group's members and give their verdicts.
    ksmtest::candidatesOfBothLowEndChecks (h);
    for (const auto& c : checks)
    {
        SCOPED_TRACE (c.what);
        const int from = (int) ksmtest::logRecords().size();
        const auto reads = readsSoFar();
        (e.*c.run)();
        ASSERT_FALSE (recordsFrom (from, c.verdict).empty());
        ASSERT_GT (readsSoFar(), reads);
    }

    // Asked to exit, the same checks end before their first window.
    ASSERT_TRUE (exitEngineThread (h));
    ksmtest::candidatesOfBothLowEndChecks (h);
    for (const auto& c : checks)
    {
        SCOPED_TRACE (c.what);
        const int from = (int) ksmtest::logRecords().size();
        const auto reads = readsSoFar();
        EXPECT_FALSE ((e.*c.run)());
        EXPECT_TRUE (recordsFrom (from, c.verdict).empty()) << SessionHarness::joined (recordsFrom (from, ""));
        EXPECT_EQ (readsSoFar(), reads);
    }
}
