#pragma once

#include <juce_core/juce_core.h>

#include <map>
#include <utility>

namespace ksm
{
/** Remembers, per subject, the last line of each kind that was written, so that a story
    told again and again (the regroup runs many times in one analysis) is written once, and
    again whenever one of its lines says something new. A line's kind is its text without
    the numbers outside single quotes: "delay 3.0 smp" and "delay 4.5 smp" are one kind,
    and the second is new after the first. Not thread-safe: its owner serialises the calls
    (the engine's state lock). */
class LineMemo
{
public:
    /** True when `line` differs from the last line of its kind written for `subject`, or when
        none was; the line is then remembered as the last of its kind. */
    bool isNew (const void* subject, const juce::String& line);

    /** Forgets every line: the next of each kind is new. */
    void clear() noexcept { last.clear(); }

    /** The kind of a line: its text with every number outside single quotes written as '#'. */
    static juce::String kindOf (const juce::String& line);

private:
    std::map<std::pair<const void*, juce::String>, juce::String> last;
};
} // namespace ksm
