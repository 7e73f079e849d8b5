#pragma once

// A window whose rows come from the engine's own snapshot, with the regroup
// held still so that the groups a test writes into the engine stay put, and
// the tools to read the track menu it builds.
#include "tests/ui/RowsFixture.h"

#include <vector>

namespace ksmtest::menu
{
/** One item of a popup menu as the user sees it. */
struct Item
{
    int id = 0;
    juce::String text;
    bool enabled = false, ticked = false, separator = false;
    /** The item opens this submenu; null for a plain item. */
    const juce::PopupMenu* sub = nullptr;
};

/** The top level of a menu, in order. */
std::vector<Item> itemsOf (const juce::PopupMenu& menu);
/** The item with this text at the top level; null when none. */
const Item* find (const std::vector<Item>& items, const juce::String& text);
/** The item with this id anywhere in the menu (submenus included); null when none. */
std::vector<Item> allItems (const juce::PopupMenu& menu);

struct MenuWindow : rows::ListWindow
{
    explicit MenuWindow (int tracks = 3, int objects = 1, int channels = 1);

    /** Puts track t into display group g (-1: none), as its reference or a member; the
        engine's kept copy follows (see window::currentList). */
    void group (size_t t, int g, bool reference = false);
    /** Changes track t's settings directly in the engine; the kept copy follows. */
    void edit (size_t t, const std::function<void (ksm::TrackSettings&)>& change);
    ksm::TrackSettings settings (size_t t);
    /** A folder row for display group g with its folder number and name. */
    void folder (int g, int number, const juce::String& name = {});
    /** The window's menu block for track t. */
    juce::PopupMenu menuOf (size_t t);

    ksm::KestraneEditor::TrackKey key (size_t t) const { return tracks[t]; }
};
} // namespace ksmtest::menu
