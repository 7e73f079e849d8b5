/*
 * Opens row menus through one replaceable function, falling back to JUCE's asynchronous popup
 * while none is set.
 */
#include "ui/rows/RowMenu.h"

namespace ksm
{
namespace
{
    std::function<void (const juce::PopupMenu&, std::function<void (int)>)>& seamFn()
    {
        static std::function<void (const juce::PopupMenu&, std::function<void (int)>)> fn;
        return fn;
    }
} // namespace

void showRowMenu (const juce::PopupMenu& menu, juce::Component& target, std::function<void (int)> done)
{
    if (auto& seam = seamFn())
    {
        // The seam takes over `done` and decides whether and when it runs; `target` is not passed
        // on.
        seam (menu, std::move (done));
        return;
    }
    // Copied because showMenuAsync is not a const member.
    juce::PopupMenu copy (menu);
    copy.showMenuAsync (juce::PopupMenu::Options().withTargetComponent (&target).withMousePosition(), std::move (done));
}

void setRowMenuSeam (std::function<void (const juce::PopupMenu&, std::function<void (int)>)> seam) { seamFn() = std::move (seam); }
} // namespace ksm
