#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>

namespace ksm
{
/** Opens a row's popup menu asynchronously at the mouse position, targeted
    at `target`; `done` receives the chosen item id (0 dismissed). The row
    must guard `done` with a weak reference: it may run after the row is
    gone. Message thread. */
void showRowMenu (const juce::PopupMenu& menu, juce::Component& target, std::function<void (int)> done);

/** Replaces the opening of row menus; an empty function restores it. Tests
    run without a display and take the menu and its callback here. */
void setRowMenuSeam (std::function<void (const juce::PopupMenu&, std::function<void (int)>)> seam);
} // namespace ksm
