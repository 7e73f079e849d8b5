// The progress model: one overall bar divided into stages, a weight per track
// in the current stage, and ticks from the engine thread and its workers. The
// overall value only rises while a bar is up.
#include "engine/AlignmentEngine.h"

namespace ksm
{
void AlignmentEngine::raiseOverallProgress (double x) noexcept
{
    auto current = overallProgress.load();
    // A failed exchange reloads `current`; a smaller (or NaN) x stops at once.
    while (x > current && ! overallProgress.compare_exchange_weak (current, x))
    {
    }
}

void AlignmentEngine::beginStage (double a, double b, const std::map<ARARegionSequence*, double>& weights)
{
    double lo;
    {
        const EngineScopedLock pl (progressLock);
        stageLo = stageBase + a * (1.0 - stageBase);
        stageHi = stageBase + b * (1.0 - stageBase);
        // The read amounts, unit counts, status words and shown peaks outlive a stage.
        for (auto& [track, record] : trackProgress)
        {
            record.done = 0.0;
            record.weight = 0.0;
        }
        for (const auto& [track, weight] : weights)
            if (weight > 0.0)
                trackProgress[track].weight += weight;
        lo = stageLo;
    }
    raiseOverallProgress (juce::jlimit (0.0, 1.0, lo));
}

void AlignmentEngine::stageTick (ARARegionSequence* track, double amount)
{
    double lo, hi, total = 0.0, done = 0.0;
    {
        const EngineScopedLock pl (progressLock);
        if (auto it = trackProgress.find (track); it != trackProgress.end())
            it->second.done += amount;
        for (const auto& [t, record] : trackProgress)
            if (record.weight > 0.0)
            {
                total += record.weight;
                done += juce::jmin (record.weight, record.done);
            }
        lo = stageLo;
        hi = stageHi;
    }
    // A stage without weights counts as complete.
    const double x = total > 0.0 ? lo + (hi - lo) * (done / total) : hi;
    raiseOverallProgress (juce::jlimit (0.0, 1.0, x));
}

void AlignmentEngine::openAnalysisBar()
{
    if (progressShown.exchange (true))
    {
        // A pass that restarts before its bar closed goes on from where the bar stands.
        stageBase = overallProgress.load();
        return;
    }
    overallProgress.store (0.0);
    stageBase = 0.0;
    const EngineScopedLock pl (progressLock);
    trackProgress.clear();
}

void AlignmentEngine::closeAnalysisBar()
{
    raiseOverallProgress (1.0);
    progressShown.exchange (false);
    const EngineScopedLock pl (progressLock);
    trackProgress.clear();
    stageLo = 0.0;
    stageHi = 0.0;
}

bool AlignmentEngine::openPrefillBars (const std::map<ARARegionSequence*, double>& weights)
{
    // The full analysis owns the bars while it runs and while its bar is up.
    if (passRunning.load() || progressShown.load())
        return false;
    overallProgress.exchange (0.0);
    stageBase = 0.0;
    {
        const EngineScopedLock pl (progressLock);
        trackProgress.clear();
        pairRefineMode = true;
    }
    beginStage (0.0, 1.0, weights);
    return true;
}

void AlignmentEngine::closePrefillBars()
{
    {
        const EngineScopedLock pl (progressLock);
        pairRefineMode = false;
        comparingTracks = { nullptr, nullptr };
    }
    raiseOverallProgress (1.0);
}
} // namespace ksm
