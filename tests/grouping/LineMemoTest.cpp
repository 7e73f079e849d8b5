// The memory of written log lines that lets a story told again and again be written once.

#include "base/LineMemo.h"

#include <gtest/gtest.h>

namespace
{
TEST (LineMemo, ALineIsWrittenTheFirstTimeAndWheneverTheStoryChanges)
{
    ksm::LineMemo memo;
    int kick = 0, snare = 0;
    const auto a = juce::String::fromUTF8 ("   track 'Kick' delay -130.0 smp applied — confirmed by other tracks"),
               b = juce::String::fromUTF8 ("   track 'Kick' delay -129.5 smp applied — confirmed by other tracks");
    const juce::String weak = "   track 'Kick' weak direct pair -> previous rules",
                       envelope = "   global envelope (track vs ref): n/a";
    struct Line
    {
        const void* subject;
        juce::String text;
        bool written;
    };
    // One regroup per row: what each track tells in it, and which of its lines are written.
    const std::vector<std::vector<Line>> rounds = {
        { { &kick, a, true }, { &kick, envelope, true }, { &snare, a, true } },
        { { &kick, a, false }, { &kick, envelope, false }, { &snare, a, false } }, // nothing changed
        { { &kick, b, true }, { &kick, envelope, false } },                       // a number changed
        { { &kick, weak, true }, { &kick, envelope, false }, { &snare, a, true } }, // another outcome; the snare told nothing last time
        { { &kick, b, true }, { &kick, envelope, false } },                       // the outcome before comes back
        { { &kick, b, false }, { &kick, envelope, false } },
    };
    for (size_t r = 0; r < rounds.size(); ++r)
    {
        memo.nextRound();
        for (const auto& l : rounds[r])
            EXPECT_EQ (memo.isNew (l.subject, l.text), l.written) << "regroup " << r << ": " << l.text;
    }

    memo.clear();
    EXPECT_TRUE (memo.isNew (&kick, b)) << "a new analysis writes its story afresh";
}
} // namespace
