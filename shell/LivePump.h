#pragma once

#include "shell/DocumentController.h"

namespace ksm
{
/** The thread "kestrane ara-live": every 20 ms it empties the played-span ring
    into the heard masks of the tracks that listen live and updates their
    heard statistics for the window. The audio threads only write the ring. */
class DocumentController::LivePump : public juce::Thread
{
public:
    /** Time between two turns, ms. */
    static constexpr int kTurnMs = 20;
    /** Largest sample-rate difference between a span and a session that still counts, Hz (exclusive). */
    static constexpr double kRateTolerance = 0.5;

    explicit LivePump (DocumentController* c);
    ~LivePump() override;

    /** Turns until asked to exit. */
    void run() override;

    /** One turn under the engine's state lock: drain, merge, recount. Guarded as "live pump". */
    void turn();

private:
    void turnLocked (double nowMs);

    DocumentController* controller;
};
} // namespace ksm
