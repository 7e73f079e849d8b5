#pragma once

#include <juce_core/juce_core.h>

#include <vector>

namespace kplat::host
{
/** Dry performances of instruments other than drums, synthesised so that they sound like the
    instrument: what the player makes before any room or microphone. Each is `length` samples
    at `rate`, peaks at 1 and is the same for the same seed. Any thread. */
namespace instrumentSounds
{
    /** A bass line: plucked low strings (E1 to G2 and their octaves), one note after another
        on a steady eighth-note grid, each damped when the next one starts. */
    std::vector<float> bassLine (int length, double rate, juce::uint32 seed);

    /** One hand of a piano piece: hammered strings whose partials (slightly stretched) die away
        faster the higher they are, two detuned strings per note, released by the damper.
        The left hand plays bass notes and open chords below middle C on the beats, the right
        hand a melody and chords above it; both hands of one `seed` keep the same tempo. */
    std::vector<float> pianoHand (int length, double rate, juce::uint32 seed, bool rightHand);

    /** A sung line: a glottal pulse with vibrato and note glides through four formants that
        move from vowel to vowel, with sibilants and plosives on some syllables, in phrases of
        a few seconds with pauses for breath between them. */
    std::vector<float> voice (int length, double rate, juce::uint32 seed);

    /** What an amplifier and its speaker make of a line signal: a soft clip that `drive` pushes
        harder (0 leaves it clean) and the speaker's band from `lowHz` to `highHz`, filtered
        forwards and backwards so that it takes no time: the speaker's sound starts where the
        line signal does, and only the distance to a microphone delays it. Peaks at 1. */
    std::vector<float> throughSpeaker (const std::vector<float>& line, double rate, double drive, double lowHz, double highHz);
} // namespace instrumentSounds
} // namespace kplat::host
