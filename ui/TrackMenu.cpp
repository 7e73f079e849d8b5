// The window's part of a track row's popup menu: grouping, links, resets,
// removal, the alignment band, recalculation and the stored result, built
// from a fresh snapshot each time the popup opens. The items that stand for
// another list entry record what they stood for, so that a pick arriving
// after the list changed acts on the same group or track, or on nothing.
#include "ui/KestraneEditor.h"

#include "base/Language.h"
#include "ui/MenuIds.h"
#include "ui/TrackFacts.h"
#include "ui/rows/TrackTexts.h"

#include <algorithm>
#include <numeric>

namespace ksm
{
void KestraneEditor::buildGroupMenu (TrackKey key, juce::PopupMenu& menu)
{
    if (docController == nullptr)
        return;
    auto& engine = docController->engine;
    Status status;
    TrackList list;
    if (! engine.snapshot (status, list))
        return;

    // The link items follow the tracks' document order; their ids keep the list position.
    std::vector<size_t> order (list.size());
    std::iota (order.begin(), order.end(), size_t (0));
    std::stable_sort (order.begin(), order.end(),
                      [&list] (size_t a, size_t b) { return list[a].second.index < list[b].second.index; });

    const auto found = std::find_if (list.begin(), list.end(), [key] (const auto& e) { return e.first == key; });
    if (found == list.end())
        return;
    const size_t h = (size_t) (found - list.begin());
    const auto& t = found->second;
    const auto members = facts::groupMembers (list);
    const bool folder = members[h].grouped;

    const bool selection = selectedTracks.size() >= 2
                           && std::find (selectedTracks.begin(), selectedTracks.end(), key) != selectedTracks.end();
    juce::String suffix;
    if (selection)
    {
        const auto count = juce::String ((int) selectedTracks.size());
        menu.addItem (501, trUi ("Сгруппировать выбранные (") + count + ")", true, false);
        suffix = trUi (" (") + count + ")";
    }

    menuGroupIds.clear();
    menuGroupMembers.clear();
    menuLinkTracks.clear();
    for (const auto& entry : list)
        menuLinkTracks.push_back (entry.first);

    const int current = folder ? members[h].autoGroup : -1000;
    juce::PopupMenu move;
    for (const auto& [g, row] : folderRows)
    {
        if (row == nullptr)
            continue;
        std::vector<TrackKey> groupKeys;
        for (size_t i = 0; i < list.size(); ++i)
            if (members[i].grouped && members[i].autoGroup == g)
                groupKeys.push_back (list[i].first);
        if (groupKeys.empty())
            continue;
        const int k = (int) menuGroupIds.size();
        move.addItem (menu::moveItemId (k), row->shownName(), selection || g != current, ! selection && g == current);
        menuGroupIds.push_back (g);
        menuGroupMembers.push_back (std::move (groupKeys));
    }
    if (! menuGroupIds.empty())
        move.addSeparator();
    move.addItem (551, trUi ("Без группы"), selection || folder, false);
    menu.addSubMenu (trUi ("Переместить в группу") + suffix, move, true);
    menu.addItem (550, trUi ("Создать новую группу") + suffix, true, false);

    juce::PopupMenu links;
    int linkCount = 0;
    for (const size_t n : order)
    {
        if (n == h || members[n].removed || (int) n >= menu::kMaxLinks)
            continue;
        const bool same = folder && members[n].grouped && members[n].autoGroup == members[h].autoGroup;
        links.addItem (menu::linkItemId ((int) n), shortTrackName (list[n].second.name), true, same);
        ++linkCount;
    }
    if (linkCount > 0)
        menu.addSubMenu (trUi ("Связать с дорожкой"), links, true);
    else
        menu.addItem (509, trUi ("Связать с дорожкой (других дорожек нет)"), false, false);

    menu.addItem (502, trUi ("Отвязать от группы"), folder, false);
    menu.addItem (528, trUi ("Разгруппировать всё"));
    menu.addItem (529, trUi ("Сбросить дорожку"));
    menu.addItem (530, trUi ("Сбросить все ручные изменения (группы — автоматически)"));
    menu.addItem (533, trUi ("Начать с нуля (как только что добавленный плагин)"));
    menu.addItem (531, trUi ("Убрать дорожку из окна"));
    if (! engine.removedTracks.empty())
        menu.addItem (532, trUi ("Вернуть убранные дорожки (") + juce::String ((int) engine.removedTracks.size()) + ")");

    juce::PopupMenu band;
    const int chosenBand = t.settings.alignBand;
    band.addItem (540, trUi ("Авто"), true, chosenBand == 0);
    band.addItem (541, trUi ("По басам"), true, chosenBand == 1);
    band.addItem (542, trUi ("По средним и верхам"), true, chosenBand == 2);
    menu.addSubMenu (trUi ("Полоса выравнивания"), band, ! facts::isReference (t));

    menu.addSeparator();
    menu.addItem (505, trUi ("Пересчитать эту дорожку"));
    menu.addItem (507, trUi ("Пересчитать всё заново (ручные группы остаются)"));
    menu.addSeparator();
    if (t.settings.resultKind != 0)
    {
        menu.addItem (520, trUi ("Вернуть обычный результат"));
        menu.addSeparator();
    }
    // The framework never adds a separator after another, so the block ends with exactly one.
    menu.addSeparator();
}
} // namespace ksm
