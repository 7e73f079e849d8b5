#pragma once

#include <juce_core/juce_core.h>

#include <map>
#include <set>

namespace ksm
{
/** Remembers, per subject, the lines the last round wrote or would have written, so that a
    story told again and again (the regroup runs many times in one analysis) is written
    once, and again whenever one of its lines says something new. A line is new when the
    subject's previous round did not hold it: a changed number, another outcome, and an
    outcome that comes back after another one stood are all written. Not thread-safe: its
    owner serialises the calls (the engine's state lock). */
class LineMemo
{
public:
    /** True when the subject's previous round did not hold `line`; the line is then part of
        this round's story for the subject either way. */
    bool isNew (const void* subject, const juce::String& line);

    /** Starts a round: what each subject tells from now on is compared with what it told in
        the round that ends here (nothing, for a subject that told nothing in it). */
    void nextRound() noexcept { ++round; }

    /** Forgets every line: the next of each is new. */
    void clear() noexcept
    {
        subjects.clear();
        ++round;
    }

private:
    struct Story
    {
        long long round = 0;
        std::set<juce::String> previous, current;
    };

    std::map<const void*, Story> subjects;
    long long round = 1;
};
} // namespace ksm
