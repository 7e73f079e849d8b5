#include "base/LogText.h"

namespace ksm
{
juce::String logName (const juce::String& name)
{
    if (! name.containsAnyOf ("\r\n"))
        return name;
    return name.replace ("\r", "\\r").replace ("\n", "\\n");
}

juce::String logName (const char* utf8Name)
{
    return utf8Name != nullptr ? logName (juce::String::fromUTF8 (utf8Name)) : juce::String();
}
} // namespace ksm
