// The window's 60 Hz refresh: the cheap work of every tick and the cadence of
// the engine snapshots.
#include "ui/KestraneEditor.h"

#include "platform/sys/Seams.h"
#include "render/MeterBank.h"
#include "ui/TrackFacts.h"

#include <cmath>

namespace ksm
{
namespace
{
    // Brings the window up to date on a timer: meters, glow, fades, graph-row animation and the
    // status strip. Each tick does the light work first; each sixteenth tick, or one with
    // refreshNow set, goes on to ask the engine for a snapshot and passes it through intake to
    // updateRows. The steps share state held in the rows, so their order counts: readMeters stores
    // the level that stepGlow smooths in the same tick, and animStep settles rowsAnimating before
    // the pending fits test it.
    double nowSeconds() { return kplat::sys::nowMsHiRes() * 0.001; }

    /** A peak as a meter level: -60 dBFS and below read 0, 0 dBFS reads 1. */
    float meterLevelOf (float peak)
    {
        // Keeps log10 away from zero; a peak this low is far under the -60 dB floor anyway.
        if (peak <= 0.00001f)
            return 0.0f;
        // A peak of 0.1 is -20 dB, so (-20 + 60) / 60 gives 0.667; peaks above 1 are held at 1.
        return juce::jlimit (0.0f, 1.0f, (20.0f * std::log10 (peak) + 60.0f) / 60.0f);
    }
} // namespace

void KestraneEditor::readMeters()
{
    if (! analysisShown)
        for (auto* r : rows)
        {
            auto* row = dynamic_cast<TrackRow*> (r);
            if (row == nullptr)
                continue;
            const int slot = meters::find (meters::keyOf (row->trackKey));
            row->meterLevel = slot >= 0 ? meterLevelOf (meters::take (slot)) : 0.0f;

            const float old = row->meterShown;
            float shown = row->meterLevel;
            // A louder level shows at once. Otherwise the bar shrinks from its last value by
            // exp(-1/12) a tick, falling to about 37 % in 12 ticks, 0.2 s at 60 Hz.
            if (! (old < shown))
            {
                shown = old * 0.9200444f;
                // Ends the decay at exactly 0, so that shown equals old and the repaints stop.
                if (shown < 0.001f)
                    shown = 0.0f;
            }
            row->meterShown = shown;
            if (shown != old && row->getWidth() > 0 && row->getHeight() > 0)
                row->repaint (0, 0, juce::jmin (row->getWidth(), 22), row->getHeight());
        }

    // Folders show their loudest member.
    std::map<int, float> loudest;
    for (auto* r : rows)
        if (auto* row = dynamic_cast<TrackRow*> (r))
        {
            const auto& t = row->track;
            if (facts::displayGrouped (t) && facts::inGroup (t) && folderRows.count (facts::group (t)) != 0)
            {
                auto& m = loudest[facts::group (t)];
                m = juce::jmax (m, row->meterShown);
            }
        }
    if (analysisShown)
        return;
    for (auto& [group, folder] : folderRows)
    {
        const auto it = loudest.find (group);
        const float level = it != loudest.end() ? it->second : 0.0f;
        // Compares with the level last stored, so small steps add up: from 0.500, a move to 0.503
        // is skipped and one to 0.505 is drawn.
        if (std::abs (level - folder->meterLevel) <= 0.004f)
            continue;
        folder->meterLevel = level;
        if (folder->getWidth() > 0 && folder->getHeight() > 0)
            folder->repaint (0, 0, juce::jmin (folder->getWidth(), 40), folder->getHeight());
    }
}

// Follows a live row's meterLevel with a smoothed glow and plays the one-second flash after
// liveEndTime, which must be on the same seconds clock as `now`.
void KestraneEditor::stepGlow (double now)
{
    for (auto* r : rows)
    {
        auto* row = dynamic_cast<TrackRow*> (r);
        if (row == nullptr)
            continue;
        const double prev = row->glowClock;
        row->glowClock = now;

        float drawn = 0.0f;
        if (row->track.liveState == 1)
        {
            const float level = juce::jlimit (0.0f, 1.0f, row->meterLevel);
            // A row's first step assumes 1/30 s, and a stalled timer counts as 0.25 s at most.
            const double dt = juce::jlimit (0.0, 0.25, prev > 0.0 ? now - prev : 1.0 / 30.0);
            // Rises fast and falls slowly: a 1/60 s step covers about 57 % of the gap upwards but
            // only 7 % downwards.
            const double tau = level > row->listenLevel ? 0.02 : 0.22;
            row->listenLevel += (level - row->listenLevel) * (float) (1.0 - std::exp (-dt / tau));
            // The 0.04 floor keeps a live row faintly lit in silence.
            drawn = row->listenLevel * 0.96f + 0.04f;
        }
        else
            row->listenLevel = 0.0f;

        const bool glowMoved = std::abs (drawn - row->listenGlow) > 0.008f || (drawn == 0.0f && row->listenGlow != 0.0f);
        row->listenGlow = drawn;

        if (row->liveEndTime > 0.0)
        {
            const double a = juce::jlimit (0.0, 1.0, now - row->liveEndTime);
            const double x = a / 0.18;
            // Smooth rise over 0.18 s, then a straight fall to 0 at 1 s: both a = 0.09 and a =
            // 0.59 give 0.5.
            row->doneFlash = (float) (a < 0.18 ? x * x * (3.0 - 2.0 * x) : 1.0 - (a - 0.18) / 0.82);
            if (a >= 1.0)
            {
                row->doneFlash = 0.0f;
                row->liveEndTime = 0.0;
            }
            row->repaint();
        }
        else if (row->doneFlash != 0.0f)
        {
            row->doneFlash = 0.0f;
            row->repaint();
        }
        else if (glowMoved)
            row->repaint();
    }
}

void KestraneEditor::timerCallback()
{
    // A drag whose button came up outside the window ends here.
    if (dragTrack != nullptr && ! juce::ModifierKeys::currentModifiers.isAnyMouseButtonDown())
        cancelRowDrag();

    // Actions that waited for the engine's state run once a tick finds it free.
    if (! queuedActions.empty())
        runQueuedActions();

    if (docController != nullptr)
        readMeters();

    if (rowsAnimating)
        animStep();

    const double now = nowSeconds();
    // Waits 0.25 s after the last row animation, so the fit measures rows at rest.
    if (fitPending && ! rowsAnimating && now - animEndSec > 0.25)
        fitToContent (false);
    if (fitRetry && ! rowsAnimating && now - animEndSec > 0.25 && kplat::sys::nowMsHiRes() - fitRetryMs > 450.0)
    {
        fitFromRetry = true;
        fitToContent (false);
        fitFromRetry = false;
    }

    if (themeFadeAlpha > 0.0f)
    {
        // One 27th a tick: a full fade takes 27 ticks, 0.45 s at 60 Hz, and then the held picture
        // is released.
        themeFadeAlpha = juce::jmax (0.0f, themeFadeAlpha + -0.0370370373f);
        if (themeFadeAlpha <= 0.0f)
            themeFadeShot = {};
        repaint();
    }
    if (logoFlash > 0.0f)
    {
        logoFlash = juce::jmax (0.0f, logoFlash + -0.027777778f);
        repaint();
    }

    if (docController != nullptr)
    {
        auto& engine = docController->engine;
        gPlaySec = engine.playPositionSeconds.load();
        if (engine.liveCount.load() > 0)
            docController->ensureLivePump();
    }

    stepGlow (nowSeconds());

    if (std::abs (gPlaySec - drawnPlaySec) > 0.001)
    {
        drawnPlaySec = gPlaySec;
        repaintGraphRows();
    }

    for (auto* r : rows)
        if (auto* row = dynamic_cast<TrackRow*> (r); row != nullptr && row->delayTablo.isVisible() && row->retarget())
        {
            row->refreshTablo (true);
            followWheel (row->trackKey, row);
        }

    ++tickN;
    // At 60 Hz this lets a snapshot through about every 267 ms; refreshNow skips the wait.
    if (tickN % 16 != 0 && ! refreshNow)
    {
        if (docController == nullptr)
            return;
        auto& engine = docController->engine;
        if (analysisShown || engine.analysing.load())
        {
            analysisShown = true;
            const double overall = engine.overallProgress.load();
            shownProgress = overall;
            // The bar can only grow here, and a negative stripProgress is left as it is.
            if (stripMode == 2 && stripProgress >= 0.0)
                stripProgress = juce::jmax (stripProgress, juce::jlimit (0.0, 1.0, overall));
            repaintStatusStrip();
            listContent.repaint();
        }
        return;
    }

    refreshNow = false;
    if (! engineChosen)
        parentHierarchyChanged();
    if (docController == nullptr)
        return;

    auto& engine = docController->engine;
    Status status;
    TrackList list;
    // refreshNow is already cleared, so after a failed snapshot the next try waits for the next
    // sixteenth tick unless the flag is set again.
    if (! engine.snapshot (status, list))
    {
        if (engine.analysing.load() || analysisShown)
        {
            analysisShown = true;
            shownProgress = engine.overallProgress.load();
            repaint();
            listContent.repaint();
        }
        return;
    }
    ++snapshotCount;
    intake (status, list);
    updateRows (list);
}

void KestraneEditor::cancelRowDrag()
{
    dragTrack = nullptr;
    dropLineY = -1;
    dropGroup = -1000;
    dropRect = {};
    setMouseCursor (juce::MouseCursor::NormalCursor);
    repaint();
}

// Moves each graph row in a straight line from openFrom to openTarget over 0.2 s: opening from 0
// to 1, it stands at 0.25 after 0.05 s. The final step assigns the target itself, so the exact
// comparison below can end the animation.
void KestraneEditor::animStep()
{
    bool animating = false;
    double now = 0.0;
    for (auto* r : rows)
    {
        auto* graph = dynamic_cast<SpecRow*> (r);
        if (graph == nullptr)
            continue;
        now = nowSeconds();
        const double t = juce::jlimit (0.0, 1.0, (now - graph->openStart) / 0.2);
        graph->openAmount = t >= 1.0 ? graph->openTarget : graph->openFrom + (graph->openTarget - graph->openFrom) * (float) t;
        animating = animating || graph->openAmount != graph->openTarget;
        if (graph->openAmount <= 0.0f && graph->openTarget <= 0.0f && graph->isVisible())
            graph->setVisible (false);
    }
    // Stamped only on the tick the animation stops; the delayed fits count from here.
    if (rowsAnimating && ! animating)
        animEndSec = now != 0.0 ? now : nowSeconds();
    rowsAnimating = animating;
    resized();
}

juce::Rectangle<int> KestraneEditor::statusStripArea() const
{
    // With the tab ending at 300 in a window 900 wide, the strip starts at 316 and is 584 wide. A
    // window under 26 high gives a negative height, which repaintStatusStrip treats as empty.
    const int x0 = juce::jmax (196, bypassTab.getRight()) + 16;
    return { x0, 26, getWidth() - x0, juce::jmin (getHeight(), 96) - 26 };
}

void KestraneEditor::repaintStatusStrip()
{
    const auto area = statusStripArea();
    if (! area.isEmpty())
        repaint (area);
}

bool KestraneEditor::snapshotList (TrackList& list)
{
    Status status;
    return docController != nullptr && docController->engine.snapshot (status, list);
}
} // namespace ksm
