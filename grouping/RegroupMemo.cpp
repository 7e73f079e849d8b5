// Decisions taken outside the pass that the pass must not undo: a polarity flip
// that the low-end check turned back, and a stored live or attack result that a
// track shows.
#include "grouping/RegroupMemo.h"
#include "grouping/RegroupRun.h"

#include "base/Log.h"
#include "base/LogText.h"

#include <climits>
#include <cmath>
#include <cstdint>

namespace ksm
{
namespace
{
    constexpr juce::uint64 kKeyBasis = 0x14650fb0739d0383ULL;
    constexpr juce::uint64 kKeyPrime = 0x100000001b3ULL;

    juce::uint64 step (juce::uint64 h, juce::uint64 v) noexcept { return (h ^ v) * kKeyPrime; }
} // namespace

juce::uint64 lowEndMemoKey (const AlignmentEngine& engine, ARARegionSequence* track, ARARegionSequence* reference,
                            double summaryDelay)
{
    auto h = kKeyBasis;
    h = step (h, (juce::uint64) reinterpret_cast<std::uintptr_t> (reference));
    // llround rounds halves away from zero; a delay too large for the key's word counts as its limit.
    const double milli = summaryDelay * 1000.0;
    const long long rounded = std::isfinite (milli) && std::abs (milli) < 9.0e18 ? std::llround (milli)
                                                                                  : (milli < 0.0 ? LLONG_MIN : LLONG_MAX);
    h = step (h, (juce::uint64) rounded);
    for (const auto& [region, o] : engine.objects)
        if (o.track == track || o.track == reference)
        {
            h = step (h, o.contentHash);
            h = step (h, (juce::uint64) o.start);
            h = step (h, (juce::uint64) o.sourceStart);
            h = step (h, (juce::uint64) o.length);
        }
    return h == 0 ? 1 : h;
}

void RegroupRun::applyLowEndMemo()
{
    auto& t = *turn.t;
    if (! t.delayApplied || ! t.alignment.grouped || t.alignment.isReference || t.polarity >= 0
        || t.settings.handPolarity != 0 || turn.ref < 0 || turn.ref == turn.i)
        return;

    auto* reference = engine.trackOrder[(size_t) turn.ref];
    const auto h = lowEndMemoKey (engine, turn.seq, reference, t.delay);
    const auto memo = engine.lowGuards.find (turn.seq);
    if (memo == engine.lowGuards.end() || memo->second.configHash != h || ! memo->second.undoFlip)
        return;

    t.inPhase = std::abs (t.delay) <= 0.25;
    t.polarity = 1;
    for (auto& [region, o] : engine.objects)
        if (o.track == turn.seq && o.appliedValid && o.appliedPolarity < 0)
            o.appliedPolarity = 1;

    auto& m = memo->second;
    if (m.loggedHash != h)
    {
        m.loggedHash = h;
        logLine ("   track '" + nameOf (turn.i) + "': polarity flip undone by the low-end check (sum with its group, +1 vs -1: 40-400 Hz "
             + juce::String (m.lowDb, 2) + " dB, 400 Hz-16 kHz " + juce::String (m.highDb, 2) + " dB)");
    }
}
} // namespace ksm
