#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>

namespace ksm::pointer
{
/** The component under the main mouse pointer, or null. Reads the framework's
    main mouse source unless a test has installed its own answer. Message thread. */
juce::Component* hovered();

/** True when the pointer is over `c` or one of its children. Message thread. */
bool isOver (const juce::Component& c);

/** Replaces the answer of hovered(); an empty function restores the real one.
    Tests run without a display and say here what the pointer is over. */
void setHoveredSource (std::function<juce::Component*()> source);
} // namespace ksm::pointer
