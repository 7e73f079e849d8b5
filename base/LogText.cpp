/*
 * Makes foreign text fit on one log line. logName escapes line breaks only, while logText scans
 * for unprintable characters and rebuilds the string only if it finds one.
 */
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
juce::String logText (const juce::String& text)
{
    const auto prints = [] (juce::juce_wchar c) {
        // The mask catches the last two code points of every plane: 0x1ffff & 0xfffe gives 0xfffe.
        return ! (c < 0x20 || (c >= 0x7f && c < 0xa0) || (c >= 0xd800 && c < 0xe000) || (c >= 0xfdd0 && c < 0xfdf0)
                  || (c & 0xfffe) == 0xfffe || c > 0x10ffff);
    };
    bool plain = true;
    for (auto p = text.getCharPointer(); ! p.isEmpty() && plain;)
        plain = prints (p.getAndAdvance());
    if (plain)
        return text;
    juce::String out;
    out.preallocateBytes (text.getNumBytesAsUTF8() + 16);
    for (auto p = text.getCharPointer(); ! p.isEmpty();)
    {
        const auto c = p.getAndAdvance();
        if (c == '\r')
            out << "\\r";
        else if (c == '\n')
            out << "\\n";
        else if (prints (c))
            out += c;
        else if (c < 0x100)
            out << "\\x" << juce::String::toHexString ((int) c).paddedLeft ('0', 2);
        else
            out << "\\u{" << juce::String::toHexString ((int) c) << "}";
    }
    return out;
}
} // namespace ksm
