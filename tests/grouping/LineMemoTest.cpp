// The memory of written log lines that lets a story told again and again be written once.

#include "base/LineMemo.h"

#include <gtest/gtest.h>

namespace
{
TEST (LineMemo, ALineIsNewTheFirstTimeAndWhenItChanges)
{
    ksm::LineMemo memo;
    int kick = 0, snare = 0;
    const juce::String a = "   track 'Kick' delay -130.0 smp applied", b = "   track 'Kick' delay -129.5 smp applied";
    struct Step
    {
        const void* subject;
        juce::String line;
        bool isNew;
    };
    const Step steps[] = {
        { &kick, a, true },
        { &kick, a, false },
        { &snare, a, true }, // another track's story is its own
        { &kick, b, true },
        { &kick, a, true }, // back to the first text: it differs from the last written
        { &kick, "   track 'Kick' weak direct pair -> previous rules", true }, // another kind beside it
        { &kick, a, false },
    };
    for (const auto& s : steps)
        EXPECT_EQ (memo.isNew (s.subject, s.line), s.isNew) << s.line;

    memo.clear();
    EXPECT_TRUE (memo.isNew (&kick, a)) << "a new analysis writes its story afresh";
}

TEST (LineMemo, TheKindOfALineIsItsTextWithoutTheNumbersOutsideQuotes)
{
    struct Case
    {
        const char* line;
        const char* kind;
    };
    const Case cases[] = {
        { "   track 'Kick' delay -130.0 smp applied", "   track 'Kick' delay # smp applied" },
        { "   track 'Mic' test -> -0.25 smp via 'Take 2'", "   track 'Mic' test -> # smp via 'Take 2'" },
        { "   L/R file 'Overheads': 1 piece(s) here -> ONE delay 3.50 pol -1 share 0.75",
          "   L/R file 'Overheads': # piece(s) here -> ONE delay # pol # share #" },
        { "   object 'Take 1' own 2 -> majority 1.5", "   object 'Take 1' own # -> majority #" },
        { "no numbers at all", "no numbers at all" },
    };
    for (const auto& c : cases)
        EXPECT_EQ (ksm::LineMemo::kindOf (juce::String::fromUTF8 (c.line)), juce::String::fromUTF8 (c.kind)) << c.line;
}
} // namespace
