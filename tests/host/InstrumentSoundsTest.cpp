// The instruments the host's sessions play besides drums, and the two things their truths rest
// on: a DI carries the player's dry signal after its latency alone, and an amplifier's speaker
// takes no time.
#include "platform/host/InstrumentSounds.h"
#include "platform/host/MicSession.h"
#include "platform/host/SincDelay.h"

#include <juce_audio_basics/juce_audio_basics.h>

#include <gtest/gtest.h>

#include <cmath>
#include <functional>

using namespace kplat::host;

namespace
{
constexpr double kRate = 48000.0;

/** The share of x's energy below `hz` (two passes of a second-order low-pass). */
double shareBelow (const std::vector<float>& x, double hz)
{
    std::vector<float> y (x);
    for (int pass = 0; pass < 2; ++pass)
    {
        juce::IIRFilter f;
        f.setCoefficients (juce::IIRCoefficients::makeLowPass (kRate, hz));
        f.processSamples (y.data(), (int) y.size());
    }
    double below = 0.0, all = 0.0;
    for (size_t i = 0; i < x.size(); ++i)
    {
        below += (double) y[i] * y[i];
        all += (double) x[i] * x[i];
    }
    return all > 0.0 ? below / all : 0.0;
}

/** The share of 50 ms frames 40 dB or more below the loudest one. */
double quietShare (const std::vector<float>& x)
{
    const size_t frame = (size_t) (0.05 * kRate);
    std::vector<double> energies;
    double loudest = 0.0;
    for (size_t i = 0; i + frame <= x.size(); i += frame)
    {
        double e = 0.0;
        for (size_t k = 0; k < frame; ++k)
            e += (double) x[i + k] * x[i + k];
        energies.push_back (e);
        loudest = std::max (loudest, e);
    }
    int quiet = 0;
    for (const double e : energies)
        quiet += e < 1.0e-4 * loudest ? 1 : 0;
    return energies.empty() ? 0.0 : (double) quiet / (double) energies.size();
}

float peakOf (const std::vector<float>& x)
{
    float p = 0.0f;
    for (const float v : x)
        p = std::max (p, std::abs (v));
    return p;
}
} // namespace

TEST (InstrumentSounds, EachPlaysInItsOwnRegister)
{
    struct Range
    {
        double low, high;
    };
    struct Case
    {
        const char* what;
        std::function<std::vector<float> (int, juce::uint32)> play;
        Range below200, below1k, quiet;
    };
    const int n = (int) (10.0 * kRate);
    const Case cases[] = {
        // Low strings: most of it under 1 kHz, much under 200 Hz; rests and short notes between.
        { "bass line", [] (int len, juce::uint32 s) { return instrumentSounds::bassLine (len, kRate, s); }, { 0.25, 1.0 }, { 0.8, 1.0 }, { 0.05, 0.4 } },
        // The left hand on the bass strings, the right hand above middle C; both play on.
        { "piano left hand", [] (int len, juce::uint32 s) { return instrumentSounds::pianoHand (len, kRate, s, false); }, { 0.5, 1.0 }, { 0.9, 1.0 }, { 0.0, 0.05 } },
        { "piano right hand", [] (int len, juce::uint32 s) { return instrumentSounds::pianoHand (len, kRate, s, true); }, { 0.0, 0.05 }, { 0.2, 0.85 }, { 0.0, 0.05 } },
        // A voice: nothing under its lowest note, formants well above 1 kHz, breaths between phrases.
        { "voice", [] (int len, juce::uint32 s) { return instrumentSounds::voice (len, kRate, s); }, { 0.0, 0.05 }, { 0.4, 0.9 }, { 0.08, 0.4 } },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        for (const juce::uint32 seed : { 1u, 9u })
        {
            SCOPED_TRACE (seed);
            const auto x = c.play (n, seed);
            ASSERT_EQ (x.size(), (size_t) n);
            EXPECT_FLOAT_EQ (peakOf (x), 1.0f);
            const double b200 = shareBelow (x, 200.0), b1k = shareBelow (x, 1000.0), quiet = quietShare (x);
            EXPECT_TRUE (b200 >= c.below200.low && b200 <= c.below200.high) << b200;
            EXPECT_TRUE (b1k >= c.below1k.low && b1k <= c.below1k.high) << b1k;
            EXPECT_TRUE (quiet >= c.quiet.low && quiet <= c.quiet.high) << quiet;
        }
        EXPECT_EQ (c.play (n / 4, 3), c.play (n / 4, 3));
        EXPECT_NE (c.play (n / 4, 3), c.play (n / 4, 4));
    }
    // The piano's hands keep one tempo: the left hand's notes start where the right hand's do.
    const auto left = instrumentSounds::pianoHand (n, kRate, 5, false), right = instrumentSounds::pianoHand (n, kRate, 5, true);
    const auto firstNote = [] (const std::vector<float>& x) {
        for (size_t i = 0; i < x.size(); ++i)
            if (std::abs (x[i]) > 1.0e-3f)
                return (int) i;
        return -1;
    };
    EXPECT_NEAR (firstNote (left), firstNote (right), 0.002 * kRate);
    EXPECT_TRUE (instrumentSounds::voice (0, kRate, 1).empty());
}

TEST (InstrumentSounds, ASpeakerTakesNoTime)
{
    // An impulse through the speaker comes out symmetric about where it went in, however hard
    // the amp is driven: the band is shaped, nothing is delayed.
    const int n = 48000, at = n / 2;
    std::vector<float> impulse ((size_t) n, 0.0f);
    impulse[(size_t) at] = 0.5f;
    for (const double drive : { 0.0, 2.5 })
    {
        SCOPED_TRACE (drive);
        const auto out = instrumentSounds::throughSpeaker (impulse, kRate, drive, 80.0, 5000.0);
        ASSERT_EQ (out.size(), impulse.size());
        EXPECT_FLOAT_EQ (out[(size_t) at], 1.0f);
        double asymmetry = 0.0;
        for (int k = 1; k < 4000; ++k)
            asymmetry = std::max (asymmetry, (double) std::abs (out[(size_t) (at + k)] - out[(size_t) (at - k)]));
        EXPECT_LT (asymmetry, 1.0e-4);
        EXPECT_GT (std::abs (out[(size_t) (at + 3)]), 0.01) << "the band spreads the impulse";
    }
}

TEST (MicSession, ALineInputTakesTheDrySignalAfterItsLatencyAlone)
{
    const auto make = [] (double voiceLevel, double drive) {
        MicSession::Options o;
        o.seconds = 2.0;
        MicSession::Source guitar { "Amp", MicSession::Sound::plucks, { 0.0, 0.0, 0.4 }, 0.05 };
        guitar.amp = { drive, 80.0, 5000.0 };
        MicSession::Mic di { "DI", {}, 1, 0.0, -200.0 }, late { "DI late", {}, -1, 7.25, -200.0 };
        di.lineOf = late.lineOf = 0;
        return MicSession (o, { guitar, { "Singer", MicSession::Sound::voice, { 2.0, 0.0, 1.6 }, voiceLevel } },
                           { di, late, { "Close", { { 0.0, 0.1, 0.4 } }, 1, 0.0, -200.0 } });
    };
    const auto s = make (0.05, 2.5);
    EXPECT_EQ (s.arrival (0, 0), 0.0);
    EXPECT_EQ (s.arrival (1, 1), 7.25);
    EXPECT_EQ (s.delayAgainst (1, 0), 7.25);
    EXPECT_GT (s.arrival (2, 0), 10.0);
    const auto di = s.render (0), late = s.render (1);
    ASSERT_EQ (di.getNumChannels(), 1);
    ASSERT_EQ (di.getNumSamples(), s.lengthInSamples());

    // The late one is the first delayed and inverted, to the kernel's accuracy.
    std::vector<float> expected ((size_t) di.getNumSamples(), 0.0f);
    SincDelay::addDelayed (di.getReadPointer (0), di.getNumSamples(), expected.data(), di.getNumSamples(), 7.25, -1.0f);
    double worst = 0.0;
    for (int i = 100; i < di.getNumSamples() - 100; ++i)
        worst = std::max (worst, (double) std::abs (late.getSample (0, i) - expected[(size_t) i]));
    EXPECT_LT (worst, 1.0e-3 * di.getMagnitude (0, di.getNumSamples()));

    // Neither the other source, nor the room, nor the amp reaches it; the microphone hears all three.
    for (const auto& other : { make (0.0, 2.5), make (0.05, 0.0) })
    {
        const auto again = other.render (0);
        EXPECT_TRUE (std::equal (again.getReadPointer (0), again.getReadPointer (0) + again.getNumSamples(), di.getReadPointer (0)));
        const auto close = other.render (2), closeBefore = s.render (2);
        EXPECT_FALSE (std::equal (close.getReadPointer (0), close.getReadPointer (0) + close.getNumSamples(), closeBefore.getReadPointer (0)));
    }
}
