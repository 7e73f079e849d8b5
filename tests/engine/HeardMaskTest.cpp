// Heard time: merging played stretches, cutting dense 5 s windows, counting
// them, the texts that report heard time, the spans a live session listens
// over, and the active mask of a pass over one track's heard windows.
#include "base/Language.h"
#include "engine/AlignmentEngine.h"
#include "engine/HeardMask.h"
#include "tests/engine/EngineFixture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <limits>

namespace
{
using Mask = ksm::araLive::HeardMask;
using Spans = std::vector<std::pair<juce::int64, juce::int64>>;
using Windows = std::vector<std::pair<juce::int64, juce::int64>>;
using ksmtest::regionKey;
using ksmtest::trackKey;
// The window cases pass 48000.0 as their rate, so 5 * S there is exactly one five-second window.
// The merge tests work in bare samples and do not need it.
constexpr juce::int64 S = 48000; // one second at 48 kHz

// Fills the fields directly instead of going through add, so the spans stay exactly as written,
// neither sorted nor merged. Callers hand over lists that are already in order and disjoint.
Mask maskOf (Spans spans, bool all = false)
{
    Mask m;
    m.spans = std::move (spans);
    m.all = all;
    return m;
}

TEST (HeardMask, AddMergesTouchingAndOverlappingStretches)
{
    // The pairs differ in meaning: before and after hold start and end, added holds start and
    // length. So { 100, 50 } in added reaches 150, while { 50, 60 } in before is ten samples long.
    struct Case
    {
        const char* what;
        Spans before;
        std::vector<std::pair<juce::int64, juce::int64>> added; // start, length
        Spans after;
    };
    // In the swallowing case the stretch runs from -10 to -10 + 200 = 190. It takes in 0 to 5 and
    // 20 to 30 and stops ten samples before 200, so the last span stays separate. Negative
    // positions are kept as they are.
    const Case cases[] = {
        { "nothing for a length of 0", {}, { { 100, 0 } }, {} },
        { "nothing for a negative length", { { 0, 10 } }, { { 100, -5 } }, { { 0, 10 } } },
        { "a stretch that ends where the next begins is one", {}, { { 0, 100 }, { 100, 50 } }, { { 0, 150 } } },
        { "a stretch inside changes nothing", { { 0, 150 } }, { { 50, 10 } }, { { 0, 150 } } },
        { "one stretch swallows several", { { 0, 5 }, { 20, 30 }, { 200, 210 } }, { { -10, 200 } }, { { -10, 190 }, { 200, 210 } } },
        { "kept in order", { { 50, 60 } }, { { 0, 10 }, { 100, 10 } }, { { 0, 10 }, { 50, 60 }, { 100, 110 } } },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        auto m = maskOf (c.before);
        for (const auto& [start, length] : c.added)
            m.add (start, length);
        EXPECT_EQ (m.spans, c.after);
        EXPECT_FALSE (m.all);
    }
}

/** The merge as a walk over the stored spans that builds a new list: what add does by
    bisection must come out the same. */
Spans walkAdd (const Spans& spans, juce::int64 start, juce::int64 length)
{
    // Without this exit an empty or reversed stretch would be written as a span of its own or join
    // its neighbours.
    if (length <= 0)
        return spans;
    // s and e start as the added stretch and widen with each span that is absorbed, so a later
    // span is compared with the grown stretch.
    juce::int64 s = start, e = start + length;
    Spans out;
    bool written = false;
    for (const auto& span : spans)
    {
        // Both comparisons are strict, so a span that merely touches falls through to the merge.
        // With { 0, 10 }, { 20, 30 } stored, adding 10 to 20 first grows to 0 to 20, then to 0 to
        // 30, and one span is left.
        if (span.second < s)
            out.push_back (span);
        else if (span.first > e)
        {
            // The first span beyond the stretch is the place where the stretch belongs in order;
            // the flag keeps it from being written again before later spans.
            if (! written)
                out.emplace_back (s, e), written = true;
            out.push_back (span);
        }
        else
            s = std::min (s, span.first), e = std::max (e, span.second);
    }
    // Reached with nothing written when the list was empty or no stored span lies beyond the
    // stretch, which then goes last.
    if (! written)
        out.emplace_back (s, e);
    return out;
}

TEST (HeardMask, StretchesAndMasksMergeAsTheWalkOverTheSpansDoes)
{
    // A fixed seed gives the same rounds on each run, so the round number in the trace is enough
    // to reproduce a failure.
    juce::Random rnd (34);
    for (int round = 0; round < 300; ++round)
    {
        SCOPED_TRACE (round);
        // Starts lie from -100 to 1899 and lengths from -10 to 109. Up to 39 stretches in so small
        // a range overlap and touch often, and some are empty or negative.
        const auto span = [&] { return (juce::int64) rnd.nextInt (2000) - 100; };
        Spans walked;
        Mask m;
        for (int k = rnd.nextInt (40); k > 0; --k)
        {
            const auto start = span(), length = (juce::int64) rnd.nextInt (120) - 10;
            walked = walkAdd (walked, start, length);
            m.add (start, length);
            // Comparing after each single add stops at the first stretch where bisection and walk
            // part, not at the end of the round.
            ASSERT_EQ (m.spans, walked);
        }
        // A whole mask, its spans in any order, overlapping, touching or empty.
        Mask other;
        // Merging a whole mask must equal adding its spans one by one to what was there, so the
        // expectation goes on from the walked list.
        Spans expected = walked;
        for (int k = rnd.nextInt (40); k > 0; --k)
        {
            // b can lie up to ten samples before a. walkAdd ignores such a span because b - a is
            // not positive, and the merge of masks has to do the same.
            const auto a = span(), b = a + (juce::int64) rnd.nextInt (120) - 10;
            other.spans.emplace_back (a, b);
            expected = walkAdd (expected, a, b - a);
        }
        // Set at random so that the check below also covers a source mask whose flag is on.
        other.all = rnd.nextBool();
        m.add (other);
        EXPECT_EQ (m.spans, expected);
        EXPECT_FALSE (m.all) << "merging spans never sets heard-all";
        EXPECT_TRUE (m.normal());
    }
}

// Start plus length would pass the largest 64-bit value here, so the end has to be capped before
// it is formed. The walk above adds the two plainly, which is why this case has its own test and
// is not part of the random comparison.
TEST (HeardMask, AStretchReachingPastTheLastSampleEndsThere)
{
    Mask m;
    const auto top = std::numeric_limits<juce::int64>::max();
    m.add (top - 10, 100);
    EXPECT_EQ (m.spans, (Spans { { top - 10, top } }));
}

TEST (HeardMask, DenseWindowsOfHeardPieces)
{
    // Mask spans are start and end, but the expected windows are start and length: { 11 * S, 5 * S
    // } covers 11 to 16 s. maxCount is the most windows the cut may return.
    struct Case
    {
        const char* what;
        Mask mask;
        juce::int64 from, to;
        double rate;
        int maxCount;
        Windows windows;
    };
    // A 12 s piece holds two whole windows with 2 s over, and half of that goes in front: 10 + 1 =
    // 11 s, then 16 s. A piece between one and five seconds gives a window of its own, shorter
    // length. Thinning ten windows to three agrees with i * 10 / 3 rounded down: 0, 3 and 6.
    const Case cases[] = {
        { "a piece one sample short of a second gives none", maskOf ({ { 0, S - 1 } }), 0, 100 * S, 48000.0, 720, {} },
        { "a piece of one second gives one at its start", maskOf ({ { 3 * S, 4 * S } }), 0, 100 * S, 48000.0, 720, { { 3 * S, S } } },
        { "a piece of 12 s gives two, 1 s and 6 s in", maskOf ({ { 10 * S, 22 * S } }), 0, 100 * S, 48000.0, 720,
          { { 11 * S, 5 * S }, { 16 * S, 5 * S } } },
        { "pieces are clipped to the range", maskOf ({ { 0, 30 * S } }), 20 * S, 40 * S, 48000.0, 720,
          { { 20 * S, 5 * S }, { 25 * S, 5 * S } } },
        { "all cuts the whole range and ignores the spans", maskOf ({ { 0, S } }, true), 0, 10 * S, 48000.0, 720,
          { { 0, 5 * S }, { 5 * S, 5 * S } } },
        { "an empty range gives none, even with all", maskOf ({}, true), 5 * S, 5 * S, 48000.0, 720, {} },
        { "a sample rate of 0 gives none", maskOf ({}, true), 0, 10 * S, 0.0, 720, {} },
        { "thinned evenly, the first kept: indices 0, 3, 6 of 10", maskOf ({ { 0, 50 * S } }), 0, 50 * S, 48000.0, 3,
          { { 0, 5 * S }, { 15 * S, 5 * S }, { 30 * S, 5 * S } } },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        EXPECT_EQ (ksm::araLive::denseHeardWindows (c.from, c.to, c.rate, c.mask, c.maxCount), c.windows);
    }
}

TEST (HeardMask, DenseCountCountsAWindowOfOverlappingSpansOnce)
{
    // With everything heard, the count depends on the given spans alone: ten seconds make two
    // windows, and two separate spans of ten seconds make four.
    const auto mask = maskOf ({}, true);
    EXPECT_EQ (ksm::AlignmentEngine::denseCount ({ { 0, 10 * S } }, 48000.0, mask), 2);
    EXPECT_EQ (ksm::AlignmentEngine::denseCount ({ { 0, 10 * S }, { 0, 10 * S } }, 48000.0, mask), 2)
        << "the same windows of two equal spans";
    EXPECT_EQ (ksm::AlignmentEngine::denseCount ({ { 0, 10 * S }, { 20 * S, 30 * S } }, 48000.0, mask), 4);
}

TEST (HeardMask, DurationAndHeardTexts)
{
    // The language is global to the process, so it is put back at the end. The checks in between
    // are all EXPECT, which do not leave the test early and so cannot skip that.
    const bool english = ksm::gEnglish.load();
    struct Case
    {
        double seconds;
        bool rounded;
        const char* en;
        const char* ru;
    };
    // The unit is chosen after rounding: 59.5 s becomes 1 min, not 60 s. Rounded texts drop the
    // seconds for longer times, so 630 s (10.5 min) reads 11 min while 250 s keeps its 10 s. 3599
    // s gives 60 min, not 1 h.
    const Case durations[] = {
        { -3.0, false, "0 s", "0 с" },
        { 45.0, true, "45 s", "45 с" },
        { 59.5, false, "1 min", "1 мин" },
        { 83.0, false, "1 min 23 s", "1 мин 23 с" },
        { 250.0, true, "4 min 10 s", "4 мин 10 с" },
        { 630.0, false, "10 min 30 s", "10 мин 30 с" },
        { 630.0, true, "11 min", "11 мин" },
        { 3599.0, true, "60 min", "60 мин" },
        { 3661.0, false, "1 h 1 min", "1 ч 1 мин" },
        { 7199.0, true, "2 h", "2 ч" },
    };
    for (const bool en : { true, false })
    {
        ksm::gEnglish = en;
        for (const auto& c : durations)
        {
            SCOPED_TRACE (std::to_string (c.seconds) + (c.rounded ? " rounded" : " exact"));
            EXPECT_EQ (ksm::araLive::durRu (c.seconds, c.rounded), en ? c.en : c.ru);
        }
    }

    ksm::gEnglish = true;
    EXPECT_EQ (ksm::araLive::heardTextRu (83.0, 250.0), "heard 1 min 23 s of 4 min 10 s");
    // The heard part is exact, the total is rounded: 1250 s is 20 min 50 s and is shown as 21 min.
    EXPECT_EQ (ksm::araLive::heardTextRu (83.0, 1250.0), "heard 1 min 23 s of 21 min");
    EXPECT_EQ (ksm::araLive::heardTextRu (83.0, 0.0), "heard 1 min 23 s") << "no total part without a total";
    ksm::gEnglish = false;
    EXPECT_EQ (ksm::araLive::heardTextRu (83.0, 250.0), "прослушано 1 мин 23 с из 4 мин 10 с");
    ksm::gEnglish = english;
}

//==============================================================================
ksm::EngineSource object (int n, int track, juce::int64 start, juce::int64 length, int channels = 1)
{
    ksm::EngineSource o;
    o.region = regionKey (n);
    o.track = trackKey (track);
    o.start = start;
    o.length = length;
    o.channels = channels;
    o.analysed = true;
    o.contentHash = (juce::uint64) n;
    return o;
}

TEST (HeardMask, SpansOfALiveSession)
{
    ksm::AlignmentEngine e;
    e.objects[regionKey (1)] = object (1, 1, 0, 10 * S, 2);
    e.objects[regionKey (2)] = object (2, 1, 20 * S, 10 * S, 1);
    e.objects[regionKey (3)] = object (3, 2, 5 * S, 20 * S);
    e.objects[regionKey (4)] = object (4, 2, 5 * S, 20 * S); // the same span as 3
    // This unread object covers the whole minute on the partner's track. If it took part, the
    // overlaps below would grow to 0 to 10 s and 20 to 30 s.
    auto unread = object (5, 2, 0, 60 * S);
    unread.analysed = false;
    e.objects[regionKey (5)] = unread;

    const ksm::EngineScopedLock sl (e.stateLock);
    EXPECT_EQ (e.liveSpansLocked (trackKey (1), nullptr, true), (Spans { { 0, 10 * S } })) << "only two-channel objects";
    // Track 1 has objects at 0 to 10 s and 20 to 30 s, the partner has 5 to 25 s twice. The
    // intersections are 5 to 10 s and 20 to 25 s, each listed once.
    EXPECT_EQ (e.liveSpansLocked (trackKey (1), trackKey (2), false), (Spans { { 5 * S, 10 * S }, { 20 * S, 25 * S } }))
        << "overlaps with the partner's read objects, equal ones once";
    EXPECT_TRUE (e.liveSpansLocked (trackKey (1), nullptr, false).empty());
}

TEST (HeardMask, TheActiveMaskChoosesATracksWindows)
{
    ksm::AlignmentEngine e;
    // Start and length again: the three windows cover 0 to 5, 12 to 17 and 40 to 45 s. Only the
    // middle one lies in the 10 to 22 s that the mask gets below.
    const Windows given { { 0, 5 * S }, { 12 * S, 5 * S }, { 40 * S, 5 * S } };
    auto* track = trackKey (1);

    EXPECT_EQ (e.maskedWindows (track, given, 0, 60 * S, 48000.0), given) << "no pass runs";
    e.maskPassTrack = trackKey (2);
    e.maskPassHeard = maskOf ({ { 10 * S, 22 * S } });
    EXPECT_EQ (e.maskedWindows (track, given, 0, 60 * S, 48000.0), given) << "another track's pass";

    e.maskPassTrack = track;
    EXPECT_EQ (e.maskedWindows (track, given, 0, 60 * S, 48000.0), (Windows { { 11 * S, 5 * S }, { 16 * S, 5 * S } }))
        << "the dense heard windows of the range";
    EXPECT_EQ (e.maskedWindows (track, given, 30 * S, 60 * S, 48000.0), given) << "nothing heard there: the given ones";
    // With an empty range, or a rate of 0 as in the next check, nothing can be cut. The given
    // windows are then filtered instead, and just 12 to 17 s passes.
    EXPECT_EQ (e.maskedWindows (track, given, 60 * S, 60 * S, 48000.0), (Windows { { 12 * S, 5 * S } }))
        << "no range: the given windows inside a heard span";
    EXPECT_EQ (e.maskedWindows (track, given, 0, 60 * S, 0.0), (Windows { { 12 * S, 5 * S } }));
    e.maskPassHeard = maskOf ({ { 100 * S, 110 * S } });
    EXPECT_EQ (e.maskedWindows (track, given, 0, 0, 48000.0), given) << "none inside: all of them";
    // The spans still say 100 to 110 s, which shows that the flag overrides them.
    e.maskPassHeard.all = true;
    EXPECT_EQ (e.maskedWindows (track, given, 0, 60 * S, 48000.0), given) << "everything heard: unchanged";
}

TEST (HeardMask, APairWithLessThanASecondOfOverlapTakesOnlyItsHeardWindows)
{
    ksm::AlignmentEngine e;
    e.maskPassTrack = trackKey (1);
    e.maskPassHeard = maskOf ({ { 0, 60 * S } });
    const auto a = object (1, 1, 0, 10 * S);
    // b starts at 9.5 s and a ends at 10 s, so they share 24000 samples, half of the shortest
    // piece that yields a window.
    const auto b = object (2, 2, 10 * S - S / 2, 10 * S); // half a second of overlap

    // A filler entry, so that an empty list afterwards proves the call replaced the content. The
    // result is true although nothing is left: unlike maskedWindows above, there is no return to
    // the given windows.
    ksm::WindowList w { { 1, 1 } };
    ASSERT_TRUE (e.maskedPairWindows (a, b, w));
    EXPECT_TRUE (w.empty()) << "the half second is shorter than a heard piece";
}
} // namespace
