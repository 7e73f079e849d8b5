/*
 * Builds windows for the menu tests and flattens their menus into plain items. The constructor
 * lets one real regroup run and then replaces it with nothing, so groups written afterwards stay.
 * The writers change the engine under its state lock and then refresh the kept copy, so a menu
 * built next sees the change.
 */
#include "tests/ui/MenuFixture.h"

namespace ksmtest::menu
{
std::vector<Item> itemsOf (const juce::PopupMenu& menu)
{
    std::vector<Item> out;
    for (juce::PopupMenu::MenuItemIterator it (menu); it.next();)
    {
        const auto& i = it.getItem();
        // The submenu pointer is borrowed from the menu, so an item's sub is valid only while that
        // menu lives.
        out.push_back ({ i.itemID, i.text, i.isEnabled, i.isTicked, i.isSeparator, i.subMenu.get() });
    }
    return out;
}

const Item* find (const std::vector<Item>& items, const juce::String& text)
{
    for (const auto& i : items)
        if (i.text == text)
            return &i;
    return nullptr;
}

std::vector<Item> allItems (const juce::PopupMenu& menu)
{
    std::vector<Item> out;
    for (const auto& i : itemsOf (menu))
    {
        // An item comes before the contents of its submenu, so the list keeps the order the user
        // reads.
        out.push_back (i);
        if (i.sub != nullptr)
            for (const auto& s : allItems (*i.sub))
                out.push_back (s);
    }
    return out;
}

MenuWindow::MenuWindow (int count, int objects, int channels) : ListWindow (count, objects, channels)
{
    auto& e = engine();
    {
        // A regroup from no pairs decides every track; from then on the test's groups hold.
        const ksm::EngineScopedLock sl (e.stateLock);
        e.applyCurrentPairsLocked (true);
        // Set after the real regroup above; set earlier, it would have replaced that one too.
        e.regroupSeam = [] {};
    }
    EXPECT_TRUE (window::freshTick (w));
}

void MenuWindow::group (size_t t, int g, bool reference)
{
    {
        const ksm::EngineScopedLock sl (engine().stateLock);
        auto& a = engine().tracks.at (tracks[t]).alignment;
        a.group = g;
        a.grouped = g >= 0;
        a.isReference = reference;
    }
    window::currentList (engine());
}

void MenuWindow::edit (size_t t, const std::function<void (ksm::TrackSettings&)>& change)
{
    {
        const ksm::EngineScopedLock sl (engine().stateLock);
        change (engine().tracks.at (tracks[t]).settings);
    }
    window::currentList (engine());
}

ksm::TrackSettings MenuWindow::settings (size_t t)
{
    const ksm::EngineScopedLock sl (engine().stateLock);
    return engine().tracks.at (tracks[t]).settings;
}

void MenuWindow::folder (int g, int number, const juce::String& name)
{
    auto row = std::make_unique<ksm::GroupFolderRow>();
    row->groupId = g;
    row->groupNumber = number;
    row->groupName = name;
    // Replaces an earlier folder row of the same group.
    w.folderRows[g] = std::move (row);
}

juce::PopupMenu MenuWindow::menuOf (size_t t)
{
    juce::PopupMenu m;
    w.buildGroupMenu (tracks[t], m);
    return m;
}
} // namespace ksmtest::menu
