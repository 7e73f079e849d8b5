#pragma once

#include "shell/DocumentController.h"

namespace ksm
{
/** Hears the host's polls for model updates, so that the log shows whether
    the content-changed notices reach it. */
class DocumentController::PollSpy : public ARADocument::Listener
{
public:
    explicit PollSpy (DocumentController* c) noexcept : controller (c) {}

    /** The host polls; runs before the queued notices are handed over. */
    void willNotifyModelUpdates (ARADocument*) override;

private:
    DocumentController* controller;
};

/** Sends the collected notices once the engine's changes have settled for 350 ms. */
class DocumentController::NotifyDebounce : public juce::Timer
{
public:
    /** How long the changes must settle. */
    static constexpr int kSettleMs = 350;

    explicit NotifyDebounce (DocumentController* c) noexcept : controller (c) {}
    ~NotifyDebounce() override { stopTimer(); }

    /** Starts the 350 ms anew; remembers when on the clock seam. */
    void restart();
    /** The clock seam's millisecond counter at the last restart. */
    juce::uint32 lastRestartMs() const noexcept { return restartedAt; }

    /** Notifies every pending audio source, then ends the batch. */
    void timerCallback() override;

private:
    DocumentController* controller;
    juce::uint32 restartedAt = 0;
};
} // namespace ksm
