// The rules of the walk that need no host: the audio-state table, the
// simple-cut test and the sample positions of a region.
#include "engine/DocumentSync.h"

#include <gtest/gtest.h>

using namespace ksm::docsync;

// The table fixes the order of the rules as well as their results. Missing access beats changed
// samples, and a changed range beats a move. An object kept offline goes online again even without
// access, but only if nothing else changed: a move still gives moved, and changed samples still
// give reset. When adding a rule, place it with these pairs in mind.
TEST (AudioState, TheFirstRuleThatAppliesDecides)
{
    // known, accessible, analysed, valid, keptOffline, sourceChanged, idChanged, rangeChanged, moved, wasAccessible, hit, atAnalysedPlace
    const AudioStateInputs analysedInPlace { true, true, true, true, false, false, false, false, false, true, false, false };
    const auto with = [&] (auto change)
    {
        // Works on a copy, so each case differs from the unchanged analysed object only in the
        // flags its lambda sets, and the cases can't affect one another.
        auto in = analysedInPlace;
        change (in);
        return in;
    };

    const struct { const char* what; AudioStateInputs in; AudioState out; } cases[] = {
        { "unchanged analysed object", analysedInPlace, AudioState::keep },
        { "kept offline, unchanged", with ([] (auto& i) { i.keptOffline = true; }), AudioState::keepOnline },
        { "kept offline while access is still off", with ([] (auto& i) { i.keptOffline = true; i.accessible = false; }),
          AudioState::keepOnline },
        { "kept offline but moved", with ([] (auto& i) { i.keptOffline = true; i.moved = true; }), AudioState::moved },
        { "kept offline, samples changed", with ([] (auto& i) { i.keptOffline = true; i.sourceChanged = true; }), AudioState::reset },
        { "no access", with ([] (auto& i) { i.accessible = false; }), AudioState::missing },
        { "no access beats changed samples", with ([] (auto& i) { i.accessible = false; i.sourceChanged = true; }),
          AudioState::missing },
        { "samples changed", with ([] (auto& i) { i.sourceChanged = true; }), AudioState::reset },
        { "another audio source", with ([] (auto& i) { i.idChanged = true; }), AudioState::reset },
        { "access came back, audio not valid", with ([] (auto& i) { i.wasAccessible = false; i.audioValid = false; }),
          AudioState::reset },
        { "access came back, analysis valid", with ([] (auto& i) { i.wasAccessible = false; }), AudioState::keep },
        { "new object", AudioStateInputs { false, true, false, false, false, false, false, false, false, false, false, false },
          AudioState::reset },
        { "cache hit on invalid audio", with ([] (auto& i) { i.cacheHit = true; i.audioValid = false; }), AudioState::reset },
        { "not analysed yet", with ([] (auto& i) { i.analysed = false; }), AudioState::reset },
        { "range changed", with ([] (auto& i) { i.rangeChanged = true; i.moved = true; }), AudioState::reset },
        { "moved away", with ([] (auto& i) { i.moved = true; }), AudioState::moved },
        { "moved back", with ([] (auto& i) { i.moved = true; i.atAnalysedPlace = true; }), AudioState::back },
        { "at the analysed place without a move", with ([] (auto& i) { i.atAnalysedPlace = true; }), AudioState::keep },
    };
    for (const auto& k : cases)
        EXPECT_EQ (audioStateOf (k.in), k.out) << k.what;
}

TEST (SimpleCut, APieceMustPlayPartOfTheDonorsRangeAtItsPlacement)
{
    // This donor plays source sample 500 at position 1000. Its hash, 77, is what later identifies
    // the audio.
    ksm::EngineSource analysed;
    analysed.analysed = analysed.audioValid = true;
    analysed.contentHash = 77;
    analysed.start = 1000;
    analysed.sourceStart = 500;
    analysed.sourceEnd = 5500;

    // Only the alias fields are filled, so a placement found for this source can come from nowhere
    // else. Its hash of 55 tells it apart from the analysed donor.
    ksm::EngineSource aliasOnly; // a cut piece itself, not read yet
    aliasOnly.cutAliasHash = 55;
    aliasOnly.cutAliasStart = 2000;
    aliasOnly.cutAliasSourceStart = 0;
    aliasOnly.cutAliasSourceEnd = 4000;

    auto fromCache = analysed;
    fromCache.fromCache = true;
    auto unhashed = analysed;
    unhashed.contentHash = 0;

    // The donors are held by reference, so the sources above must outlive this table. An empty
    // hash means that no placement is expected.
    const struct { const char* what; const ksm::EngineSource& donor; std::optional<juce::uint64> hash; } donors[] = {
        { "read and valid", analysed, 77u },
        { "its own alias", aliasOnly, 55u },
        { "filled from the cache", fromCache, std::nullopt },
        { "without a hash", unhashed, std::nullopt },
    };
    for (const auto& d : donors)
    {
        const auto p = cutPlacementOf (d.donor);
        EXPECT_EQ (p.has_value(), d.hash.has_value()) << d.what;
        // The comparison above doesn't stop the test when it fails, so both optionals are checked
        // before they are read.
        if (p && d.hash)
        {
            EXPECT_EQ (p->hash, *d.hash) << d.what;
        }
    }

    // A piece keeps the placement if its start minus its source start equals the donor's, here
    // 1000 - 500 = 500.
    const CutPlacement donor { 1000, 500, 5500, 77 };
    // The right part fits because 3500 - 3000 = 500, and "other placement" fails because 1001 -
    // 500 = 501. The piece starting at 900 also has the offset 500, but its source start of 400
    // lies before the donor's 500. The whole range is refused although it fits, since nothing was
    // cut off, and so is an empty piece.
    const struct { const char* what; juce::int64 start, sourceStart, sourceEnd; bool cut; } pieces[] = {
        { "left part", 1000, 500, 3000, true },
        { "right part", 3500, 3000, 5500, true },
        { "middle", 2000, 1500, 2500, true },
        { "the whole range", 1000, 500, 5500, false },
        { "starts before the range", 900, 400, 3000, false },
        { "ends after the range", 3500, 3000, 5600, false },
        { "other placement", 1001, 500, 3000, false },
        { "empty", 2000, 1500, 1500, false },
    };
    for (const auto& k : pieces)
    {
        ksm::EngineSource o;
        o.start = k.start;
        o.sourceStart = k.sourceStart;
        o.sourceEnd = k.sourceEnd;
        EXPECT_EQ (isCutPiece (o, donor), k.cut) << k.what;
    }
}

// Half up means toward the larger number, also below zero: -0.5 samples give 0, where rounding
// away from zero would give -1. NaN and infinity have no integer value, and converting them
// directly is undefined in C++, so they must be caught before the conversion.
TEST (SamplePositions, SecondsRoundHalfUpAndBadTimesGiveZero)
{
    const struct { double seconds, rate; juce::int64 samples; } cases[] = {
        { 1.0, 48000.0, 48000 },
        { 0.5 / 48000.0, 48000.0, 1 },
        { 0.49 / 48000.0, 48000.0, 0 },
        { -0.5 / 48000.0, 48000.0, 0 },
        { 2.5, 44100.0, 110250 },
        { std::numeric_limits<double>::quiet_NaN(), 48000.0, 0 },
        { std::numeric_limits<double>::infinity(), 48000.0, 0 },
    };
    for (const auto& k : cases)
        EXPECT_EQ (samplesAt (k.seconds, k.rate), k.samples) << k.seconds << " s at " << k.rate;
}
