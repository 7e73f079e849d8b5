#include "base/LineMemo.h"

namespace ksm
{
bool LineMemo::isNew (const void* subject, const juce::String& line)
{
    auto key = std::make_pair (subject, kindOf (line));
    if (const auto it = last.find (key); it != last.end() && it->second == line)
        return false;
    last.insert_or_assign (std::move (key), line);
    return true;
}

juce::String LineMemo::kindOf (const juce::String& line)
{
    juce::String out;
    out.preallocateBytes (line.getNumBytesAsUTF8());
    bool quoted = false;
    for (auto p = line.getCharPointer(); ! p.isEmpty();)
    {
        const auto c = p.getAndAdvance();
        if (c == '\'')
            quoted = ! quoted;
        if (quoted || ! juce::CharacterFunctions::isDigit (c))
        {
            out << juce::String::charToString (c);
            continue;
        }
        // One number: its digits, a decimal point between digits, and the sign before it.
        if (out.endsWithChar ('-') || out.endsWithChar ('+'))
            out = out.dropLastCharacters (1);
        while (juce::CharacterFunctions::isDigit (*p) || (*p == '.' && juce::CharacterFunctions::isDigit (p[1])))
            ++p;
        out << '#';
    }
    return out;
}
} // namespace ksm
