/*
 * Moves the spans written by the audio threads into the heard masks of the listening sessions and
 * derives their statistics from them. The thread repeats turn(), which takes the engine's state
 * lock and calls turnLocked() to drain the ring first and recount afterwards. Sessions, tracks and
 * masks are all touched under that lock, which also makes this the ring's single reader.
 */
#include "shell/LivePump.h"

#include "platform/sys/Seams.h"

#include <cmath>

namespace ksm
{
namespace
{
    using Spans = std::vector<std::pair<juce::int64, juce::int64>>;

    // Total overlap of two span lists, samples.
    double overlapSamples (const Spans& a, const Spans& b)
    {
        // Adds up each pair's overlap: {0,100} against {50,80} and {90,120} gives 30 + 10 = 40.
        // Spans within one list must not overlap each other, or the shared part counts twice.
        double sum = 0.0;
        for (const auto& [a0, a1] : a)
            for (const auto& [b0, b1] : b)
            {
                const auto lo = juce::jmax (a0, b0), hi = juce::jmin (a1, b1);
                if (hi > lo)
                    sum += (double) (hi - lo);
            }
        return sum;
    }
} // namespace

DocumentController::LivePump::LivePump (DocumentController* c) : juce::Thread ("kestrane ara-live"), controller (c) {}

DocumentController::LivePump::~LivePump()
{
    stopThread (5000);
}

void DocumentController::LivePump::run()
{
    while (! threadShouldExit())
    {
        turn();
        // The pause follows the work, so the period is 20 ms plus the turn's own time. A stop
        // request wakes the wait early.
        wait (kTurnMs);
    }
}

void DocumentController::LivePump::turn()
{
    auto& engine = controller->engine;
    AlignmentEngine::guarded ("live pump",
                              [&]
                              {
                                  // Taken before the lock, so time spent waiting for it does not
                                  // shift the heard time.
                                  const auto now = kplat::sys::nowMsHiRes();
                                  const EngineScopedLock sl (engine.stateLock);
                                  turnLocked (now);
                              });
}

void DocumentController::LivePump::turnLocked (double nowMs)
{
    auto& engine = controller->engine;

    bool added = false;
    // Each span is taken once and offered to all sessions; one that matches none is dropped. The
    // ring is drained even when nobody listens, so it does not fill with old spans.
    for (PlayedSpanRing::Span span; controller->playedSpans.take (span);)
        for (auto& [track, session] : engine.liveSessions)
            if (session != nullptr && session->listenState.load() == 1
                && std::abs (session->sampleRate - span.sampleRate) < kRateTolerance)
            {
                session->heard.add (span.start, span.length);
                session->lastHeardMs = nowMs;
                added = true;
            }

    if (! added)
        return;

    for (auto& [track, session] : engine.liveSessions)
    {
        if (session == nullptr || session->listenState.load() != 1)
            continue;
        auto& s = *session;

        s.denseHeard = AlignmentEngine::denseCount (s.pairSpans, s.sampleRate, s.heard);
        // Heard samples within the track's extent become seconds: 96000 at 48 kHz is 2 s, and of 8
        // s in total that is a ratio of 0.25. A zero rate or total gives 0 instead of a division
        // by zero.
        s.heardSeconds = s.sampleRate > 0.0 ? overlapSamples (s.trackExtent, s.heard.spans) / s.sampleRate : 0.0;
        s.heardRatio = s.totalSeconds > 0.0 ? juce::jmin (1.0, s.heardSeconds / s.totalSeconds) : 0.0;

        // Looked up with find, so a session without a track entry adds none; the heard mask below
        // is stored in either case.
        if (auto t = engine.tracks.find (track); t != engine.tracks.end())
        {
            t->second.liveDenseWindows = s.denseHeard;
            t->second.liveSpans = (int) s.candidateWindows.size();
        }
        engine.heardMasks[track] = s.heard;
    }
}
} // namespace ksm
