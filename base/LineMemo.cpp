#include "base/LineMemo.h"

namespace ksm
{
bool LineMemo::isNew (const void* subject, const juce::String& line)
{
    auto& s = subjects[subject];
    if (s.round != round)
    {
        // The round the subject last told is the one that just ended, or it told nothing since.
        if (s.round == round - 1)
            s.previous = std::move (s.current);
        else
            s.previous.clear();
        s.current.clear();
        s.round = round;
    }
    s.current.insert (line);
    return s.previous.count (line) == 0;
}
} // namespace ksm
