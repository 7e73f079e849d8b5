/*
 * Answers which component the main mouse pointer is over, from an installed function or, while
 * that is empty, from JUCE's main mouse source.
 */
#include "ui/look/Pointer.h"

namespace ksm::pointer
{
namespace
{
    // Created on first use, so no static initialisation order matters.
    std::function<juce::Component*()>& source()
    {
        static std::function<juce::Component*()> s;
        return s;
    }
} // namespace

juce::Component* hovered()
{
    if (source())
        return source()();
    return juce::Desktop::getInstance().getMainMouseSource().getComponentUnderMouse();
}

bool isOver (const juce::Component& c)
{
    auto* h = hovered();
    return h != nullptr && (h == &c || c.isParentOf (h));
}

void setHoveredSource (std::function<juce::Component*()> s) { source() = std::move (s); }
} // namespace ksm::pointer
