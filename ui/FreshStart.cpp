// "Start from scratch": a confirmation box, then the document's analysis goes
// back to that of a freshly inserted plug-in. The box does not block the
// message thread; its answer may come after the window has gone, and then
// does nothing.
#include "ui/KestraneEditor.h"

#include "base/Language.h"

namespace ksm
{
void KestraneEditor::askStartFromScratch()
{
    juce::Component::SafePointer<KestraneEditor> self (this);
    auto answer = [self] (int result) {
        if (auto* w = self.getComponent())
            w->startFromScratch (result);
    };
    if (confirmSeam)
    {
        confirmSeam (std::move (answer));
        return;
    }
    // Centred on the screen, not tied to the window: the box keeps a plain pointer to
    // the component it is placed around, and the window may close before the answer.
    const auto options = juce::MessageBoxOptions()
                             .withIconType (juce::MessageBoxIconType::WarningIcon)
                             .withTitle (trUi ("Начать с нуля?"))
                             .withMessage (trUi ("Все ручные группы, названия, связи, задержки и цвета будут сброшены, "
                                                 "сохранённые результаты анализа удалены. Плагин заново прочитает все "
                                                 "дорожки и проанализирует их, как только что добавленный."))
                             .withButton (trUi ("Начать с нуля"))
                             .withButton (trUi ("Отмена"));
    juce::AlertWindow::showAsync (options, std::move (answer));
}

void KestraneEditor::startFromScratch (int answer)
{
    if (answer != 1 || docController == nullptr)
        return;

    userOrder.clear();
    collapsedFolders.clear();
    knownFolders.clear();
    if (! selectedTracks.empty())
    {
        selectedTracks.clear();
        selectionAnchor = nullptr;
        syncSelection();
    }

    docController->engine.resetAsFreshInsert();

    startRecalcWatch (trUi ("Анализ"));
    layoutSignature = {};
    refreshNow = true;
}
} // namespace ksm
