/*
 * Tells the host in batches which audio changed. The engine's callback gathers sources in
 * pendingSources, and its null call restarts a debounce timer; when that fires, each source goes
 * through notifyChangedNow and a final null closes the batch with a log line. PollSpy hears the
 * host poll and clears notifiedSincePoll, so a remainder at the next batch shows that no poll came
 * in between.
 */
#include "shell/HostNotifier.h"

#include "platform/sys/Seams.h"
#include "base/Log.h"

namespace ksm
{
namespace
{
    // The samples changed; notes, timing, tuning and harmonic content did not.
    constexpr ARAContentUpdateScopes samplesChanged() noexcept { return ARAContentUpdateScopes (30); }
} // namespace

void DocumentController::installChangeCallback()
{
    engine.changeCallback = [this] (ARAAudioSource* source)
    {
        if (notifyDebounce == nullptr)
            notifyDebounce = std::make_unique<NotifyDebounce> (this);

        if (source == nullptr)
            notifyDebounce->restart();
        else
            pendingSources.insert (source);
    };
}

void DocumentController::notifyChangedNow (ARAAudioSource* source)
{
    if (source != nullptr)
    {
        for (auto* modification : source->getAudioModifications())
        {
            modification->notifyContentChanged (samplesChanged(), true);
            for (auto* region : modification->getPlaybackRegions())
            {
                region->notifyContentChanged (samplesChanged(), true);
                // Both counters go by region: a source with one modification and 3 regions adds 3.
                ++notifiedSincePoll;
                ++notifiedThisBatch;
            }
        }
        return;
    }

    const auto n = notifiedThisBatch;
    if (n > 0)
    {
        // The running total includes this batch. With 5 since the last poll and n = 2, 3 older
        // updates are still waiting. The warning is given once until the host polls.
        if (notifiedSincePoll > n && ! pollWarned)
        {
            log ("ARA WARNING: host has not polled notifyModelUpdates since the previous change ("
                 + juce::String (notifiedSincePoll - n) + " update(s) waiting) - host may play a cached render");
            pollWarned = true;
        }
        log ("ARA: notify host content changed for " + juce::String (n) + " object(s); host model update controller "
             + (hasHostModelUpdateController() ? "present" : "MISSING (host ignores content changes)") + ", polls so far "
             + juce::String (pollCount));
    }
    notifiedThisBatch = 0;
}

//==============================================================================
void DocumentController::NotifyDebounce::restart()
{
    restartedAt = kplat::sys::nowMs32();
    startTimer (kSettleMs);
}

void DocumentController::NotifyDebounce::timerCallback()
{
    stopTimer();

    std::set<ARAAudioSource*> batch;
    // Emptied before the loop, so sources reported during the notifications fall into the next
    // batch and cannot disturb the iteration.
    batch.swap (controller->pendingSources);
    for (auto* source : batch)
        controller->notifyChangedNow (source);
    controller->notifyChangedNow (nullptr);
}

//==============================================================================
void DocumentController::PollSpy::willNotifyModelUpdates (ARADocument*)
{
    if (controller->pollCount++ == 0)
        log ("ARA: host polls notifyModelUpdates (first call) - content-changed notifications can reach the host");

    if (controller->notifiedSincePoll > 0)
    {
        log ("ARA: host polled -> delivered content-changed for " + juce::String (controller->notifiedSincePoll)
             + " object(s)");
        controller->notifiedSincePoll = 0;
        controller->pollWarned = false;
    }
}
} // namespace ksm
