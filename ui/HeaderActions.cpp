// The actions of the header buttons and of the status strip's links.
#include "ui/KestraneEditor.h"

#include "base/Language.h"
#include "base/Log.h"
#include "base/SettingsFiles.h"
#include "engine/EngineLock.h"
#include "ui/ColumnTable.h"
#include "ui/look/Theme.h"
#include "ui/rows/DecisionTips.h"

namespace ksm
{
namespace
{
    // The literals in this file hold Cyrillic text and typographic quotes as UTF-8 bytes, which
    // juce::String's plain char constructor does not decode, so they have to pass through
    // fromUTF8.
    juce::String utf8 (const char* text) { return juce::String::fromUTF8 (text); }

    // Never below 1, so a snapshot has at least one pixel for each logical unit; 1 as well when no
    // primary display is reported.
    float displayScale()
    {
        if (auto* display = juce::Desktop::getInstance().getDisplays().getPrimaryDisplay())
                return (float) juce::jmax (1.0, display->scale);
        return 1.0f;
    }

    // Goes one level deep: the direct children of content are invalidated one by one, their own
    // children are not.
    void repaintAll (juce::Component& window, juce::Component& content)
    {
        window.repaint();
        content.repaint();
        for (auto* child : content.getChildren())
            child->repaint();
    }
} // namespace

void KestraneEditor::themeAction (int index)
{
    // A click on the theme already in use must not start a fade.
    if (index == themeIndex())
        return;
    // The picture has to be taken first: it paints the window as it is now, and after the switch
    // it would hold the new colours and leave nothing to fade from.
    themeFadeShot = createComponentSnapshot (getLocalBounds(), true, displayScale());
    themeFadeAlpha = 1.0f;
    // applyThemeColours() takes no argument and reads themeIndex(), so the choice is stored before
    // it runs.
    storeThemeChoice (index);
    applyThemeColours();
    repaintAll (*this, listContent);
}

void KestraneEditor::languageAction()
{
    // Flipped before anything else, because the texts below are chosen by it. The components hold
    // copies of their strings, so each one set up at construction has to be given its text again
    // here; a new button with a fixed text needs a line in this method too.
    gEnglish = ! gEnglish.load();
    // The folder may not exist yet on a first run, and the write below needs it.
    settingsFolder().createDirectory();
    langFile().replaceWithText (gEnglish ? "en" : "ru");

    smallerBtn.setTooltip (trUi ("Окно меньше: по открытым дорожкам"));
    largerBtn.setTooltip (trUi ("Окно больше: показать все открытые дорожки"));
    languageBtn.setButtonText (gEnglish ? "EN" : "RU");
    languageBtn.setTooltip (gEnglish ? juce::String ("Language: English (click for Russian)")
                                     : trUi ("Язык: русский (нажмите — английский)"));
    for (int i = 0; i < 3; ++i)
    {
        themeBtns[(size_t) i].setButtonText (trUi (kThemes[(size_t) i].name));
        themeBtns[(size_t) i].setTooltip (trUi ("Тема оформления"));
    }
    waitLabel.setText (withHostName (trUi ("Ожидаю данные от Samplitude…")), juce::dontSendNotification);
    recalcBtn.setButtonText (trUi ("Пересчитать"));
    recalcBtn.setTooltip (trUi ("Анализ заново."));
    groupBtn.setButtonText (trUi ("Сгруппировать"));
    groupBtn.setTooltip (trUi ("Выбранные дорожки — в одну группу"));
    undoBtn.setTooltip (gEnglish ? juce::String ("Undo (Ctrl+Z): groups, reference, lamps, names")
                                 : utf8 ("Отменить (Ctrl+Z): группы, опорная, лампочки, имена"));
    redoBtn.setTooltip (gEnglish ? juce::String ("Redo (Ctrl+Y)") : utf8 ("Вернуть (Ctrl+Y)"));
    // Labels are matched to columns by the "col" property that buildColumnLabels() stored, not by
    // their text, which has just changed language.
    for (auto* label : columnLabels)
        for (const auto& column : columnTable)
            if (column.id == (juce::int64) label->getProperties()["col"])
            {
                label->setText (trUi (column.title), juce::dontSendNotification);
                label->setTooltip (withHostName (trUi (column.tooltip)));
            }
    stopLink.setButtonText (trUi ("Отменить"));
    stopLink.setTooltip (trUi ("Остановить анализ: прежний результат остаётся без изменений."));
    applyLink.setButtonText (trUi ("Применить"));
    cancelLink.setButtonText (trUi ("Отменить"));
    bypassTab.setButtonText (trUi ("Байпас"));
    // The bypass tab's tooltip depends on the engine's bypass flag as well as on the language, so
    // it is left to updateApplyBtn().
    updateApplyBtn();

    for (auto& [group, folder] : folderRows)
    {
        folder->spectrumButton.setTooltip (trUi ("Спектр для всей группы: радуга яркая — коррекция включена, бледная — выключена"));
        folder->repaint();
    }

    // The emptied signature and refreshNow make the next tick rebuild the rows, as in
    // undoAction(); the calls below bring the present window up to date until then.
    layoutSignature = {};
    refreshNow = true;
    resized();
    repaintAll (*this, listContent);
    log (juce::String ("user: language ") + (gEnglish ? "English" : "Russian"));
}

void KestraneEditor::recalcAction()
{
    // Disabled before the request goes out, so a second click cannot repeat it. Nothing in this
    // method enables the button again.
    recalcBtn.setEnabled (false);
    // Switches progressVBlankTick() over to repainting the progress band on each display refresh.
    analysisShown = true;
    if (docController == nullptr)
        return;
    docController->rescanNow();
    docController->engine.recalculate();
}

void KestraneEditor::bypassAction()
{
    if (docController == nullptr)
        return;
    auto& engine = docController->engine;
    // exchange() returns the old value, so its negation is the new one: with the flag false, true
    // is stored, false comes back and off is true.
    const bool off = ! engine.globalApplyOff.exchange (! engine.globalApplyOff.load());
    engine.triggerUpdate();
    log (juce::String ("user: global apply ")
         + (off ? "OFF (exact dry copy: no shift, no L/R, no polarity, no crossfade; latency 0 = same as ON)" : "ON (latency 0)"));
    // Reads the flag back from the engine, so it has to follow the exchange.
    updateApplyBtn();
}

void KestraneEditor::stopAction()
{
    // Only the engine is told; unlike cancelAction(), this leaves layoutSignature alone.
    if (docController == nullptr)
        return;
    log ("user: stop analysis (plate button)");
    docController->engine.cancelAnalysis();
}

void KestraneEditor::applyAction()
{
    // One link serves two strip modes: in mode 1 it finishes the live state of stripTrack, in mode
    // 6 it asks for a new analysis or grouping. In any other mode a click has no effect.
    if (docController == nullptr)
        return;
    auto& engine = docController->engine;
    if (stripMode == 1)
    {
        if (stripTrack == nullptr)
            return;
        log (utf8 ("user: «Применить» (status strip, live)"));
        engine.finishLive (stripTrack);
        layoutSignature = {};
        return;
    }
    if (stripMode != 6)
        return;
    {
        // Both flags are read, turned into requests and cleared within one hold of stateLock.
        // Split up, a change recorded under the lock between the read and the reset would be wiped
        // out unseen.
        const EngineScopedLock sl (engine.stateLock);
        const bool changedObjects = engine.audioChangedAfterAnalysis, groupsChanged = engine.documentGrown;
        log (utf8 ("user: «Обновить анализ» (sources changed") + (changedObjects ? ", new/changed objects" : "")
             + (groupsChanged ? ", groups changed" : "") + ")");
        if (changedObjects)
        {
            // The cancelled mark and the retry count of an earlier run are reset along with the
            // request, so they do not carry over into this one.
            engine.analysisRequested = true;
            engine.lastChangeTime = 0;
            engine.cancelled = false;
            engine.analysisRetries = 0;
        }
        // Changed objects alone ask for analysis only; grown groups alone ask for regrouping only;
        // both flags ask for both. With neither flag set the click still regroups.
        if (! changedObjects || groupsChanged)
        {
            engine.regroupRequested = true;
            engine.regroupMayMeasure = true;
        }
        engine.audioChangedAfterAnalysis = engine.documentGrown = false;
        engine.triggerUpdate();
    }
    // Called after the block has released stateLock, so the woken thread does not run straight
    // into a lock held here.
    engine.wake();
    engine.triggerUpdate();
    // The requests need a running engine thread. If it was never started, that happens here, with
    // the lock taken again for startThreadLocked().
    if (! engine.threadWasStarted())
    {
        const EngineScopedLock sl (engine.stateLock);
        engine.startThreadLocked();
    }
    layoutSignature = {};
}

void KestraneEditor::cancelAction()
{
    if (docController == nullptr)
        return;
    auto& engine = docController->engine;
    // Counterpart of applyAction(). Mode 1 without a track falls to the else branch and cancels
    // the analysis, where applyAction() would do nothing.
    if (stripMode == 1 && stripTrack != nullptr)
    {
        log (utf8 ("user: «Отменить» (status strip, live listening)"));
        engine.stopLive (stripTrack);
    }
    else
    {
        log (utf8 ("user: «Отменить» (status strip, analysis)"));
        engine.cancelAnalysis();
    }
    layoutSignature = {};
}
} // namespace ksm
