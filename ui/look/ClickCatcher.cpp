/*
 * Forwards a mouse press or an unmodified Escape to onDismiss.
 */
#include "ui/look/ClickCatcher.h"

namespace ksm
{
void ClickCatcher::mouseDown (const juce::MouseEvent&)
{
    if (onDismiss)
        onDismiss();
}

bool ClickCatcher::keyPressed (const juce::KeyPress& key)
{
    const auto mods = key.getModifiers();
    const bool plain = ! mods.isShiftDown() && ! mods.isCtrlDown() && ! mods.isAltDown() && ! mods.isCommandDown();
    // A false result lets the key travel on to the parent component.
    if (key.getKeyCode() != juce::KeyPress::escapeKey || ! plain || ! onDismiss)
        return false;
    onDismiss();
    return true;
}
} // namespace ksm
