// A failure on a pair thread of the low-end checks, through the stand-in host:
// the host's reads throw (as an allocation that runs out of memory would) on the
// threads that read the group's members; the failure reaches the engine thread,
// whose guard logs it and ends the pass as for any failure, and the engine goes
// on. Without the carry the process would end.
#include "tests/engine/PassSteps.h"

#include <gtest/gtest.h>

#include <new>

namespace
{
using ksmtest::recordsFrom;
using ksmtest::SessionHarness;
using ksmtest::sourceOf;

/** The host's reads of every track's audio throw while a check it wraps runs. */
struct ThrowingReads
{
    explicit ThrowingReads (SessionHarness& h)
    {
        for (auto* t : h.tracks)
            h.host.setReadHook (sourceOf (t), [this] (juce::int64, int)
                                {
                                    if (! armed.load())
                                        return;
                                    ++thrown;
                                    throw std::bad_alloc();
                                });
    }

    template <typename Check>
    bool during (Check&& check)
    {
        struct Armed
        {
            std::atomic<bool>& flag;
            explicit Armed (std::atomic<bool>& f) : flag (f) { flag = true; }
            ~Armed() { flag = false; }
        } on { armed };
        return check();
    }

    std::atomic<bool> armed { false };
    std::atomic<int> thrown { 0 };
};

} // namespace

TEST (WorkerFailureThroughTheHost, AFailureOnALowEndPairThreadIsLoggedByThePassAndTheEngineGoesOn)
{
    enum class Check
    {
        polarity,
        filters
    };
    struct Case
    {
        const char* what;
        bool inFullAnalysis;
        Check check;
        const char* line;
    };
    const Case cases[] = {
        { "the polarity check of a full analysis", true, Check::polarity, "ANALYSIS EXCEPTION: std::bad_alloc" },
        { "the polarity check of a refit", false, Check::polarity,
          "EXCEPTION in spectral pass: std::bad_alloc (caught, host kept alive)" },
        { "the filter check of a refit", false, Check::filters,
          "EXCEPTION in spectral pass: std::bad_alloc (caught, host kept alive)" },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        // The real passes, and from `failing` on the check of this case measures every member
        // while the host's reads throw. Both outlive the engine, whose thread uses them.
        std::atomic<bool> failing { c.inFullAnalysis };
        std::unique_ptr<ThrowingReads> reads;
        SessionHarness h (8);
        auto& e = h.engine();
        e.passSeam.lowEndPass = [&]
        {
            if (! failing.load())
                return e.lowEndPass();
            if (c.check != Check::polarity)
                return false;
            ksmtest::candidatesOfBothLowEndChecks (h);
            return reads->during ([&] { return e.lowEndPass(); });
        };
        e.passSeam.spectralPass = [&] (bool force, bool unused)
        {
            if (! failing.load() || c.check == Check::polarity)
                e.spectralPass (force, unused);
        };
        e.passSeam.specLowPass = [&]
        {
            if (! failing.load() || c.check != Check::filters)
                return e.specLowPass();
            ksmtest::candidatesOfBothLowEndChecks (h);
            return reads->during ([&] { return e.specLowPass(); });
        };
        ksmtest::openMics (h, ksmtest::shortKit(), 4);
        ksmtest::noAutoRecalculation (h);
        reads = std::make_unique<ThrowingReads> (h);
        if (! c.inFullAnalysis)
        {
            ASSERT_TRUE (h.settleAndAnalyse()) << SessionHarness::joined (ksmtest::logRecords());
            failing = true;
        }

        const int from = (int) ksmtest::logRecords().size();
        if (c.inFullAnalysis)
            h.clock.clock.advance (ksm::AlignmentEngine::settleMs() + 1);
        else
        {
            const ksm::EngineScopedLock sl (e.stateLock);
            e.scheduleRefitLocked();
        }
        h.clock.clock.advance (200);
        ASSERT_TRUE (ksmtest::pumpUntil (h, [&] { return ! recordsFrom (from, c.line).empty(); }))
            << SessionHarness::joined (recordsFrom (from, ""));
        EXPECT_GT (reads->thrown.load(), 0);

        // The engine goes on: its loop turns, no pass is left running, the bars are down.
        ASSERT_TRUE (h.turns (3));
        EXPECT_FALSE (e.passRunning.load());
        EXPECT_EQ (e.passKind.load(), 0);
        EXPECT_TRUE (recordsFrom (from, "=== analysis done").empty()) << "the failed pass ends there";
    }
}

TEST (WorkerFailureThroughTheHost, APairThatFailsOnARefinementOrPrefillThreadIsLogged)
{
    enum class Where
    {
        refinement,
        prefill,
        referencePairs
    };
    const struct
    {
        const char* what;
        Where where;
    } cases[] = {
        { "the refinement of a full analysis", Where::refinement },
        { "the prefill of a regroup", Where::prefill },
        { "the reference pairs measured before a regroup", Where::referencePairs },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        std::unique_ptr<ThrowingReads> reads;
        SessionHarness h (8);
        auto& e = h.engine();
        ksmtest::openMics (h, ksmtest::shortKit(), 4);
        ksmtest::noAutoRecalculation (h);
        reads = std::make_unique<ThrowingReads> (h);

        int from = 0;
        if (c.where == Where::refinement)
        {
            // The first analysis's full pairs are measured on pair threads while every read throws.
            e.onPassStage = [&] (ksm::AlignmentEngine::PassStage s)
            {
                if (s == ksm::AlignmentEngine::PassStage::refining)
                    reads->armed = true;
            };
            h.clock.clock.advance (ksm::AlignmentEngine::settleMs() + 1);
            ASSERT_TRUE (ksmtest::pumpUntil (h, [&] {
                return ! e.analysing.load()
                       && (! recordsFrom (0, "ANALYSIS EXCEPTION").empty() || ! recordsFrom (0, "=== analysis done").empty());
            }));
            reads->armed = false;
        }
        else
        {
            ASSERT_TRUE (h.settleAndAnalyse()) << SessionHarness::joined (ksmtest::logRecords());
            // Two members' pairs are missing again; the engine thread waits meanwhile.
            for (size_t m = 1; m < h.tracks.size(); ++m)
                ksmtest::forgetPairsOf (h, h.tracks[m]);
            from = (int) ksmtest::logRecords().size();
            // What the engine thread measures itself after the pair threads throws on to its
            // pass's guard; only the pair threads' failures are looked at here.
            try
            {
                reads->during ([&] {
                    if (c.where == Where::prefill)
                        e.prefillPairs ("settings change", true);
                    else
                        e.fillReferencePairs ("regroup");
                    return true;
                });
            }
            catch (const std::bad_alloc&)
            {
            }
        }
        EXPECT_GT (reads->thrown.load(), 0);
        const auto failed = recordsFrom (from, "   pair EXCEPTION '");
        ASSERT_FALSE (failed.empty()) << SessionHarness::joined (recordsFrom (from, ""));
        EXPECT_NE (failed.front().find (": std::bad_alloc (the pair stays unmeasured)"), std::string::npos) << failed.front();
    }
}
