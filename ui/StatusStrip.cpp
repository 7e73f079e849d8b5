// The status strip, the recalculation watch, the track summary and the text of
// the empty list, written on every accepted snapshot.
#include "ui/StatusStrip.h"

#include "base/Language.h"
#include "base/Log.h"
#include "platform/sys/Seams.h"
#include "ui/KestraneEditor.h"
#include "engine/HeardMask.h"
#include "ui/TrackFacts.h"
#include "ui/SmoothProgress.h"

#include <cmath>

namespace ksm
{
namespace strip
{
    // Picks the word form that goes with n. In Russian 1 and 21 take one, 2 and 24 take few, and
    // 0, 5, 11 and 12 take many; English uses many for everything but 1 and ignores few.
    juce::String countWord (int n, const char* one, const char* few, const char* many)
    {
        if (gEnglish.load())
            return trUi (n == 1 ? one : many);
        const int m10 = std::abs (n) % 10, m100 = std::abs (n) % 100;
        if (m10 == 1 && m100 != 11)
            return trUi (one);
        // The teens 12 to 14 end in 2 to 4 but take the last form.
        if (m10 >= 2 && m10 <= 4 && (m100 < 12 || m100 > 14))
            return trUi (few);
        return trUi (many);
    }

    // Rounds down, so 0.999 reads 99 % and 100 % appears only at the end. The tiny addition makes
    // up for binary rounding: 0.29 times 100 comes out just under 29 and would otherwise read 28.
    // Negative input gives 0.
    juce::String percentText (double shown)
    {
        const double percent = 100.0 * shown;
        const int whole = percent < 0.0 ? 0 : (int) std::floor (juce::jmin (100.0, percent) + 0.000001);
        return juce::String (whole) + " %";
    }
} // namespace strip

namespace
{
    juce::String utf8 (const char* text) { return juce::String::fromUTF8 (text); }

    /** The text with its first character in upper case. */
    juce::String capitalised (const juce::String& s)
    {
        return s.isEmpty() ? s : juce::String::charToString (juce::CharacterFunctions::toUpperCase (s[0])) + s.substring (1);
    }

    /** Whether a mode shows the Apply and the Cancel link while the strip is active. */
    bool showsApply (int mode) { return mode != 5 && mode != 0; }
    // Modes 1 to 4 therefore show both links, 6 shows Apply alone, and 5, the notice of a stop,
    // shows neither.
    bool showsCancel (int mode) { return mode >= 1 && mode <= 4; }
} // namespace

// Gathers what is going on, then picks one message. The order of the branches is the priority:
// live listening, analysis or update, a pending result, a long light pass, a recent stop, an
// offered update. If none applies, the choice keeps its defaults. It is not a pure query, as it
// also keeps engineBusySince, so it should run once per snapshot.
KestraneEditor::StripChoice KestraneEditor::chooseStrip (const Status& status, const TrackList& list)
{
    auto& engine = docController->engine;
    StripChoice c;

    // Live listening.
    const std::pair<TrackKey, TrackState>* listening = nullptr;
    // The first listening track in list order speaks for the strip, even if several listen.
    for (const auto& entry : list)
        if (entry.second.liveState == 1)
        {
            listening = &entry;
            break;
        }
    juce::String liveLine;
    if (listening != nullptr)
    {
        const auto& t = listening->second;
        c.liveKey = listening->first;
        c.name = t.name;
        c.windows = facts::liveWindows (t);
        c.settle = t.liveSettle;
        liveLine = trUi (gEnglish ? "Live analysis: " : "Живой анализ: ")
                   + utf8 (araLive::heardTextRu (t.heardSeconds, t.heardTotal).c_str()) + trUi (" · ") + juce::String (c.windows)
                   + trUi (" ") + strip::countWord (c.windows, "окно", "окна", "окон");
    }

    // A result being computed, and what plays meanwhile.
    const TrackState* pending = nullptr;
    // Here too the first match in list order wins.
    for (const auto& entry : list)
        if (facts::resultPending (entry.second))
        {
            pending = &entry.second;
            break;
        }
    juce::String pendingText;
    if (pending != nullptr)
    {
        pendingText = facts::pendingText (*pending).isNotEmpty() ? facts::pendingText (*pending) : trUi ("считаю результат…");
        c.name = pending->name;
    }
    c.stripName = pending != nullptr ? pending->name : (listening != nullptr ? listening->second.name : juce::String());
    bool processing = false;
    // One track is enough. A track with a decided delay counts if it is still in the window; one
    // removed from it counts only if it is on, in a group, not the reference and not already in
    // time.
    for (const auto& [key, t] : list)
        if (facts::delayDecided (t)
            && (! t.settings.removedFromWindow
                || (! t.settings.trackOff && facts::inGroup (t) && ! facts::isReference (t) && ! facts::alreadyInTime (t))))
            processing = true;
    const auto soundingLine = processing ? trUi ("звучит то, что на дорожках") : trUi ("звучит исходный звук");

    // A light pass shows once it has run for a while.
    const auto nowMs = kplat::sys::nowMs32();
    bool busyLong = false;
    // The time runs from the first snapshot that saw the pass, with 0 meaning no pass, so a short
    // pass comes and goes without a message.
    if (engine.passKind.load() != 0)
    {
        if (engineBusySince == 0)
            engineBusySince = (juce::int32) nowMs;
        busyLong = kplat::sys::msSince (nowMs, (juce::uint32) engineBusySince) > strip::kBusyShownAfterMs;
    }
    else
        engineBusySince = 0;

    // A pass that ended at the user's stop, not a stop asked for while nothing ran.
    const auto stopStamp = (juce::uint32) engine.stopHonouredTime.load();
    if (listening != nullptr)
    {
        c.mode = 1;
        c.title = liveLine;
        c.detail = trUi ("«") + c.name + trUi ("» · звучит прежний");
    }
    else if (analysisShown || updateShown || status.busy || status.queued)
    {
        c.mode = 2;
        // A cancel that belongs to a requested restart is not announced as stopping.
        if (engine.cancelFlag.load() && ! engine.restartRequested.load())
            c.title = trUi ("Останавливаю анализ…");
        else if (status.queued && ! status.busy && list.empty())
            c.title = withHostName (trUi ("Ожидаю данные от Samplitude…"));
        else
            c.title = (recalcWatchArmed && recalcWatchText.isNotEmpty() ? recalcWatchText : trUi ("Анализ")) + trUi ("…");
        c.detail = soundingLine;
        c.progress = status.progress;
    }
    else if (pending != nullptr)
    {
        c.mode = 3;
        c.title = capitalised (pendingText) + trUi (" «") + c.name + trUi ("»");
        c.detail = trUi ("звучит то, что было до этого");
    }
    else if (busyLong)
    {
        c.mode = 4;
        c.title = trUi ("Анализ…");
        c.detail = trUi ("звучит то, что на дорожках");
        c.progress = engine.passProgress.load();
    }
    else if (stopStamp != 0 && kplat::sys::msSince (nowMs, stopStamp) < strip::kStoppedShownMs)
    {
        c.mode = 5;
        c.title = trUi ("Анализ остановлен вами");
        c.detail = trUi ("звучит то, что было до анализа");
    }
    else if (status.updateOffered)
    {
        c.mode = 6;
        c.title = trUi ("Исходники изменились — рекомендуется обновить анализ");
        c.detail = trUi ("звучит прежний результат");
    }
    return c;
}

// Places and labels the two links for an active strip. It runs on every snapshot, so bounds and
// button text are compared first and set only when they differ.
void KestraneEditor::placeStripLinks (const StripChoice& c)
{
    // In a window 1000 px wide whose bypass tab ends left of 196, boxW is 772, Apply spans 808-900
    // and Cancel 908-992.
    const int x0 = juce::jmax (196, bypassTab.getRight());
    const int boxW = juce::jmax (200, getWidth() - x0 - 32);
    const juce::Rectangle<int> cancelBounds (x0 + boxW - 60, 64, 84, 22), applyBounds (x0 + boxW - 160, 64, 92, 22);
    if (cancelLink.getBounds() != cancelBounds)
        cancelLink.setBounds (cancelBounds);
    if (applyLink.getBounds() != applyBounds)
        applyLink.setBounds (applyBounds);
    // While listening, Apply needs at least one window. In modes 2 to 4 it is visible but
    // disabled, and its tooltip says that the result switches itself on.
    applyLink.setEnabled (c.mode == 6 || (c.mode == 1 && c.windows > 0));
    const auto applyText = c.mode == 6 ? trUi ("Обновить анализ") : trUi ("Применить");
    if (applyLink.getButtonText() != applyText)
    {
        applyLink.setButtonText (applyText);
        applyLink.repaint();
    }
    if (c.mode == 1)
    {
        applyLink.setTooltip (trUi ("Посчитать тем же способом, что ARA, по всему прослушанному и включить."));
        cancelLink.setTooltip (trUi ("Отбросить прослушанное: остаётся то, что звучало до анализа."));
    }
    else
    {
        applyLink.setTooltip (trUi ("Результат включится сам, как только будет готов."));
        cancelLink.setTooltip (trUi ("Остановить: вернётся ровно то, что звучало до анализа."));
    }
}

// Brings the strip in line with the choice for this snapshot. The stored strip fields hold what
// was shown last, so each comparison has to come before its field is overwritten.
void KestraneEditor::updateStatusStrip (const Status& status, const TrackList& list)
{
    recalcBtn.setEnabled (true);
    const auto c = chooseStrip (status, list);

    if (c.progress >= 0.0)
        stripRight = strip::percentText (smoothP (&stripProgress, juce::jmin (1.0, c.progress)));
    else
        stripRight = {};
    stripProgress = c.progress >= 0.0 ? c.progress : -1.0;
    // The modes that carry a progress are repainted on every snapshot, as a moving percentage does
    // not count as a change further down.
    if (c.mode == 2 || c.mode == 4)
        repaintStatusStrip();

    const bool active = c.mode != 0;
    if (active)
        placeStripLinks (c);
    stripMode = c.mode;

    const float target = c.settle == 2 ? 1.0f : 0.0f;
    // Each snapshot covers 8 % of the remaining way: 0, 0.08, 0.1536 and so on. Within 0.004 the
    // glow lands on its target, so the speed follows the rate of snapshots.
    float glow = settleGlow + (target - settleGlow) * 0.08f;
    if (std::abs (target - glow) < 0.004f)
        glow = target;
    if (std::abs (glow - settleGlow) > 0.0005f || c.settle != settleState)
    {
        settleState = c.settle;
        if (active)
            repaintStatusStrip();
    }
    settleGlow = glow;

    // The visibility of the links changes only in here, together with the texts they belong to.
    if (active != applyLink.isVisible() || c.title != stripTitle || c.stripName != stripName || c.liveKey != stripTrack
        || c.detail != stripDetail)
    {
        stripTrack = c.liveKey;
        stripTitle = c.title;
        stripName = c.stripName;
        stripDetail = c.detail;
        applyLink.setVisible (active && showsApply (c.mode));
        cancelLink.setVisible (active && showsCancel (c.mode));
        repaintStatusStrip();
    }
    if (stopLink.isVisible())
        stopLink.setVisible (false);
    // While an analysis is shown, the top 92 px of the window are redrawn on every snapshot.
    if (analysisShown)
        repaint (0, 0, getWidth(), juce::jmin (getHeight(), 92));

    endRecalcWatch (status);
    writeListTexts (status, list);
}

// Closes a watched recalculation with a line that gives the time and the number of objects read
// again.
void KestraneEditor::endRecalcWatch (const Status& status)
{
    // A watched recalculation ends when the engine, once seen at work, is idle
    // again (or, never seen at work, is idle after a grace time).
    if (! recalcWatchArmed)
        return;
    auto& engine = docController->engine;
    const bool working = status.busy || status.queued || engine.analysing.load();
    // Remembered across snapshots, since the end can only be told from having seen the work.
    // Nothing here clears it, so arming a new watch has to.
    if (working)
        recalcWatchSeen = true;
    // Also waits until the lingering analysis display has gone.
    const bool idle = ! working && ! analysisShown && ! updateShown;
    // Ends the watch of a recalculation that started no work, or whose work fell between two
    // snapshots.
    const bool graceOver = kplat::sys::nowMsHiRes() - recalcWatchStart >= strip::kWatchGraceMs;
    if (! idle || ! (recalcWatchSeen || graceOver))
        return;
    const int n = engine.recalcRereadCount.load();
    // A count of 3 ends the line with "3 объекта", one of 5 with "5 объектов".
    completionLine = recalcWatchText + trUi (" завершён в ") + juce::Time (kplat::sys::wallNow()).formatted ("%H:%M")
                     + trUi (" · перечитано ") + juce::String (n) + " " + strip::countWord (n, "объект", "объекта", "объектов");
    recalcWatchArmed = false;
    layoutSignature = {};
    log ("UI: " + completionLine);
    repaint();
}

// Writes the summary and the status text, then hands both to the label and the recalculation
// button's tooltip.
void KestraneEditor::writeListTexts (const Status& status, const TrackList& list)
{
    // The summary under the list.
    int aligned = 0, cannot = 0, stereo = 0;
    for (const auto& [key, t] : list)
    {
        // The conditional picks the counter to raise: tracks in a group count as aligned, the
        // other grouped ones as impossible to align.
        if (facts::displayGrouped (t) && shownTracks >= 2 && ! facts::lrOnlyStereo (t))
            (facts::inGroup (t) ? aligned : cannot) += 1;
        if (t.lrState == 3 && t.settings.alignLR && ! t.settings.trackOff)
            ++stereo;
    }
    summaryText = trUi ("Дорожек: ") + juce::String ((int) list.size());
    // With a single track there is nothing to align, so only the total is given.
    if (list.size() >= 2)
    {
        summaryText += trUi (" · выравниваются: ") + juce::String (aligned);
        if (cannot > 0)
            summaryText += trUi (" · нельзя выровнять: ") + juce::String (cannot);
        if (stereo != 0)
            summaryText += trUi (" · стерео L/R: ") + juce::String (stereo);
    }

    // What the empty list says.
    int shown = 0, stereoShown = 0;
    for (const auto& [key, t] : list)
        if (! t.settings.removedFromWindow)
        {
            // Only tracks still in the window count towards the two that a comparison needs.
            ++shown;
            stereoShown += t.stereoCount > 0 ? 1 : 0;
        }
    const auto waiting = withHostName (trUi ("Ожидаю данные от Samplitude…"));
    const int missing = status.rereadTracks;
    // This is the fallback; the chain below replaces it where a more specific text applies, and
    // its first match wins.
    statusText = analysisShown ? trUi ("Анализ…") : status.cancelled ? trUi ("Анализ: ") + status.statusText : waiting;
    // A single stereo track is not too few, as its two channels can be compared. Missing files or
    // an absent result rule this out too, so that their own texts are not masked.
    const bool fewTracks = shown <= 1 && stereoShown == 0 && missing == 0 && ! status.noResult;
    if (status.waitingForAudio && (list.empty() || missing > 0))
        statusText = trUi ("Нет данных — нажмите «Пересчитать»");
    else if (missing > 0 && ! analysisShown)
        statusText = trUi ("Файл не найден");
    else if (list.empty())
        statusText = analysisShown ? trUi ("Анализ…") : waiting;
    else if (fewTracks && status.removedTracks > 0)
        statusText = trUi ("Нужно 2 дорожки — включите выключенные");
    else if (fewTracks && status.removedTracks == 0 && status.cancelled)
        statusText = trUi ("Нужно 2 дорожки — добавьте kestrane");

    // Set even when the label is hidden, as the same text goes into the tooltip.
    waitLabel.setText (statusText, juce::dontSendNotification);
    waitingForData = list.empty();
    waitLabel.setVisible (list.empty());
    recalcBtn.setVisible (list.empty());
    // Comes after the flag and the visibilities, so that the layout works with the new state.
    if (list.empty())
        resized();
    const auto tip = statusText + "\n" + summaryText;
    if (recalcBtn.getTooltip() != tip)
        recalcBtn.setTooltip (tip);
}
} // namespace ksm
