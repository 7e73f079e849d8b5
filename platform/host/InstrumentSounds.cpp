#include "platform/host/InstrumentSounds.h"

#include <juce_audio_basics/juce_audio_basics.h>

#include <algorithm>
#include <cmath>

namespace kplat::host::instrumentSounds
{
namespace
{
    constexpr double kTwoPi = juce::MathConstants<double>::twoPi;
    constexpr double kPi = juce::MathConstants<double>::pi;

    double hzOfNote (int midi) { return 440.0 * std::pow (2.0, (midi - 69) / 12.0); }

    void toUnitPeak (std::vector<float>& x)
    {
        float peak = 0.0f;
        for (const float v : x)
            peak = std::max (peak, std::abs (v));
        if (peak > 0.0f)
            for (auto& v : x)
                v /= peak;
    }

    /** One plucked string (a string model) from `at`, damped over 12 ms after `seconds`. */
    void pluck (std::vector<float>& out, int at, double hz, double seconds, float velocity, double rate, juce::Random& rng)
    {
        const int length = (int) out.size();
        const int period = juce::jmax (2, (int) std::lround (rate / hz));
        std::vector<float> line ((size_t) period);
        // A finger, not a pick: the excitation keeps little above a few hundred Hz.
        float soft = 0.0f, softer = 0.0f;
        for (auto& v : line)
        {
            soft += 0.06f * ((float) (rng.nextDouble() * 2.0 - 1.0) - soft);
            softer += 0.06f * (soft - softer);
            v = softer;
        }
        const int held = (int) std::lround (seconds * rate);
        const int damp = (int) std::lround (0.012 * rate);
        for (int i = 0; i < held + damp && at + i < length; ++i)
        {
            auto& v = line[(size_t) (i % period)];
            const float next = line[(size_t) ((i + 1) % period)];
            const float fade = i < held ? 1.0f : 0.5f * (1.0f + (float) std::cos (kPi * (i - held) / damp));
            out[(size_t) (at + i)] += v * velocity * fade;
            v = 0.4995f * (v + next);
        }
    }

    /** One piano note: two strings, their stretched partials each dying away at its own rate
        while the key is held and quickly once the damper falls. */
    void hammer (std::vector<float>& out, int at, int midi, double heldSeconds, float velocity, double rate, juce::Random& rng)
    {
        const int length = (int) out.size();
        const double f0 = hzOfNote (midi);
        const double stretch = 0.0004;
        const double sustain = juce::jlimit (0.8, 9.0, 7.0 * std::sqrt (65.0 / f0)); // s, the fundamental's decay
        const int held = (int) std::lround (heldSeconds * rate);
        const int total = std::min (length - at, held + (int) std::lround (0.6 * rate));
        if (total <= 0)
            return;
        std::vector<double> note ((size_t) total, 0.0);
        const double released = std::exp (-1.0 / (0.09 * rate));
        for (int n = 1; n <= 32; ++n)
        {
            const double fn = n * f0 * std::sqrt (1.0 + stretch * n * n);
            if (fn > 0.42 * rate)
                break;
            // A harder blow brings out more of the upper partials.
            const double amp = velocity * std::exp (-(n - 1) * 0.12 * (1.6 - velocity)) / std::pow (n, 0.7);
            const double heldDecay = std::exp (-1.0 / (sustain / (1.0 + 0.3 * (n - 1)) * rate));
            for (const double detune : { 0.9997, 1.0003 })
            {
                const double w = kTwoPi * fn * detune / rate;
                const double c = std::cos (w), s = std::sin (w);
                const double phase = kTwoPi * rng.nextDouble();
                double x = std::cos (phase), y = std::sin (phase), env = 0.5 * amp;
                for (int i = 0; i < total && env > 1.0e-5; ++i)
                {
                    note[(size_t) i] += env * y;
                    const double nx = x * c - y * s;
                    y = x * s + y * c;
                    x = nx;
                    env *= i < held ? heldDecay : released;
                }
            }
        }
        // The hammer's felt on the strings: a short dull knock, and a millisecond's onset.
        float knock = 0.0f;
        const int knockLength = (int) (0.004 * rate), onset = (int) (0.001 * rate);
        for (int i = 0; i < total; ++i)
        {
            double v = note[(size_t) i];
            if (i < knockLength)
            {
                knock += 0.2f * ((float) (rng.nextDouble() * 2.0 - 1.0) - knock);
                v += 0.25 * velocity * knock * (1.0 - (double) i / knockLength);
            }
            if (i < onset)
                v *= (double) i / onset;
            out[(size_t) (at + i)] += (float) v;
        }
    }

    /** A vowel's first four formants, Hz. */
    struct Vowel
    {
        double f[4];
    };
    constexpr Vowel kVowels[] = { { { 730.0, 1090.0, 2440.0, 3400.0 } }, // a
                                  { { 530.0, 1840.0, 2480.0, 3500.0 } }, // e
                                  { { 300.0, 2250.0, 3000.0, 3700.0 } }, // i
                                  { { 570.0, 840.0, 2410.0, 3300.0 } },  // o
                                  { { 320.0, 870.0, 2240.0, 3300.0 } } }; // u
    constexpr double kBandwidths[] = { 80.0, 100.0, 140.0, 200.0 };

    struct Syllable
    {
        int start = 0, length = 0;
        double hz = 200.0;
        int vowel = 0;
        int consonant = 0; // 0 none, 1 a sibilant before it, 2 a plosive
        bool phraseEnd = false;
    };

    std::vector<Syllable> singLine (int length, double rate, juce::Random& rng)
    {
        // A line in A minor around the middle of a tenor's voice.
        static const int scale[] = { 52, 55, 57, 59, 60, 62, 64, 65, 67, 69 };
        std::vector<Syllable> line;
        int degree = 4;
        for (double t = 0.15; t < (double) length / rate - 0.5;)
        {
            const double phrase = 1.5 + 2.5 * rng.nextDouble();
            const double end = std::min (t + phrase, (double) length / rate - 0.3);
            while (t < end - 0.1)
            {
                Syllable s;
                const double seconds = std::min (0.16 + 0.36 * rng.nextDouble(), end - t);
                s.start = (int) std::lround (t * rate);
                s.length = (int) std::lround (seconds * rate);
                degree = juce::jlimit (0, 9, degree + rng.nextInt (5) - 2);
                s.hz = hzOfNote (scale[degree]);
                s.vowel = rng.nextInt (5);
                const double c = rng.nextDouble();
                s.consonant = c < 0.25 ? 1 : (c < 0.45 ? 2 : 0);
                line.push_back (s);
                t += seconds;
            }
            if (! line.empty())
                line.back().phraseEnd = true;
            t += 0.35 + 0.55 * rng.nextDouble(); // a pause for breath
        }
        return line;
    }

    /** A two-pole resonator at `hz` of bandwidth `bw` that passes the lows at unity gain, so
        that a cascade of them shapes the vowel's spectrum as the vocal tract does. */
    struct Resonator
    {
        double y1 = 0.0, y2 = 0.0;
        double run (double x, double hz, double bw, double rate)
        {
            const double r = std::exp (-kPi * bw / rate);
            const double b1 = 2.0 * r * std::cos (kTwoPi * hz / rate), b2 = -r * r;
            const double y = (1.0 - b1 - b2) * x + b1 * y1 + b2 * y2;
            y2 = y1;
            y1 = y;
            return y;
        }
    };
} // namespace

std::vector<float> bassLine (int length, double rate, juce::uint32 seed)
{
    std::vector<float> out ((size_t) juce::jmax (0, length), 0.0f);
    juce::Random rng ((juce::int64) seed * 7727 + 11);
    const double eighth = 30.0 / (90.0 + 30.0 * rng.nextDouble());
    static const double roots[] = { 41.20, 55.00, 73.42, 49.00 }; // E1, A1, D2, G1: one bar each
    const int first = rng.nextInt (4);
    for (int n = 0;; ++n)
    {
        const int at = (int) std::lround ((0.08 + n * eighth) * rate);
        if (at >= length)
            break;
        const int step = n % 8;
        if (step != 0 && rng.nextDouble() < 0.15)
            continue; // a rest
        const double root = roots[(size_t) ((n / 8 + first) % 4)];
        const double pick = rng.nextDouble();
        const double hz = step == 7 && pick < 0.5 ? root * 1.5 : (pick < 0.25 ? root * 2.0 : root);
        const double held = eighth * (rng.nextDouble() < 0.3 ? 0.5 : 0.92);
        pluck (out, at, hz, held, (float) (0.7 + 0.3 * rng.nextDouble()) * (step % 2 == 0 ? 1.0f : 0.8f), rate, rng);
    }
    toUnitPeak (out);
    return out;
}

std::vector<float> pianoHand (int length, double rate, juce::uint32 seed, bool rightHand)
{
    std::vector<float> out ((size_t) juce::jmax (0, length), 0.0f);
    // The piece, the same for both hands: its tempo and its chords (C, A minor, F, G), one a bar.
    juce::Random piece ((juce::int64) seed * 4241 + 5);
    const double beat = 60.0 / (72.0 + 30.0 * piece.nextDouble());
    const int firstChord = piece.nextInt (4);
    static const int chordRoots[] = { 48, 45, 41, 43 };
    static const int major[] = { 0, 2, 4, 5, 7, 9, 11 };
    juce::Random rng ((juce::int64) seed * 9173 + (rightHand ? 101 : 7));
    const auto vel = [&rng] (double base) { return (float) (base * (0.8 + 0.3 * rng.nextDouble())); };
    int melody = 72; // C5
    for (int b = 0;; ++b)
    {
        const double t = 0.1 + b * beat;
        const int at = (int) std::lround (t * rate);
        if (at >= length)
            break;
        const int root = chordRoots[(size_t) ((b / 4 + firstChord) % 4)];
        const bool minor = root == 45;
        const int third = minor ? 3 : 4;
        if (! rightHand)
        {
            if (b % 2 == 0)
            {
                // The bass note an octave down, the open fifth and octave above it, held two beats.
                for (const int n : { root - 12, root - 5, root })
                    hammer (out, at, n, 1.9 * beat, vel (n == root - 12 ? 0.85 : 0.6), rate, rng);
            }
            else if (rng.nextDouble() < 0.7)
                for (const int n : { root + third, root + 7 })
                    hammer (out, (int) std::lround ((t + 0.5 * beat) * rate), n, 0.45 * beat, vel (0.45), rate, rng);
            continue;
        }
        for (int half = 0; half < 2; ++half)
        {
            const int start = (int) std::lround ((t + half * 0.5 * beat) * rate);
            if (start >= length || (half == 1 && rng.nextDouble() < 0.3))
                continue;
            // A step or a skip along the scale, kept between middle C and C6.
            const int step = rng.nextInt (5) - 2;
            int degree = 0;
            for (int d = 0; d < 7; ++d)
                if (major[d] == (melody % 12 + 12) % 12)
                    degree = d;
            const int octave = melody / 12;
            int next = degree + step, shift = 0;
            while (next < 0)
                next += 7, --shift;
            while (next >= 7)
                next -= 7, ++shift;
            melody = juce::jlimit (60, 84, (octave + shift) * 12 + major[next]);
            const double held = (half == 0 && rng.nextDouble() < 0.4 ? 0.95 : 0.45) * beat;
            hammer (out, start, melody, held, vel (0.7), rate, rng);
            if (half == 0 && b % 4 == 0)
                for (const int n : { root + 12 + third, root + 19 })
                    if (n < melody && n >= 60)
                        hammer (out, start, n, held, vel (0.5), rate, rng);
        }
    }
    toUnitPeak (out);
    return out;
}

std::vector<float> voice (int length, double rate, juce::uint32 seed)
{
    const auto n = (size_t) juce::jmax (0, length);
    std::vector<float> out (n, 0.0f), sibilants (n, 0.0f);
    juce::Random rng ((juce::int64) seed * 5113 + 9);
    const auto line = singLine (length, rate, rng);

    Resonator formants[4];
    double formantHz[4] = { 500.0, 1500.0, 2500.0, 3400.0 };
    double hz = line.empty() ? 200.0 : line.front().hz, phase = 0.0, previousPulse = 0.0, voicing = 0.0;
    double hiss1 = 0.0, hissState = 0.0;
    const double glide = 1.0 - std::exp (-1.0 / (0.03 * rate));
    const double move = 1.0 - std::exp (-1.0 / (0.04 * rate));
    const double follow = 1.0 - std::exp (-1.0 / (0.015 * rate));
    size_t current = 0;
    for (int i = 0; i < length; ++i)
    {
        while (current + 1 < line.size() && i >= line[current + 1].start)
            ++current;
        double voicedTarget = 0.0, hissTarget = 0.0, burst = 0.0;
        const Vowel* vowel = nullptr;
        double since = 0.0;
        if (! line.empty() && i >= line[current].start && i < line[current].start + line[current].length)
        {
            const auto& s = line[current];
            since = (double) (i - s.start) / rate;
            const double left = (double) (s.start + s.length - i) / rate;
            vowel = &kVowels[s.vowel];
            const double consonant = s.consonant == 1 ? 0.09 : (s.consonant == 2 ? 0.02 : 0.0);
            if (since < consonant)
            {
                if (s.consonant == 1)
                    hissTarget = 1.0;
                else
                    burst = since < 0.006 ? 1.0 : 0.0;
            }
            else
                voicedTarget = s.phraseEnd ? std::min (1.0, left / 0.12) : 1.0;
            hz += (s.hz - hz) * glide;
        }
        voicing += (voicedTarget - voicing) * follow;
        for (int k = 0; k < 4; ++k)
            if (vowel != nullptr)
                formantHz[k] += (vowel->f[k] - formantHz[k]) * move;

        // The folds open and close once a period: a Rosenberg pulse, and its slope as the lips radiate it.
        const double vibrato = 1.0 + 0.006 * std::min (1.0, since / 0.3) * std::sin (kTwoPi * 5.3 * i / rate);
        phase += hz * vibrato / rate;
        phase -= std::floor (phase);
        const double pulse = phase < 0.36 ? 0.5 * (1.0 - std::cos (kPi * phase / 0.36))
                                          : (phase < 0.6 ? std::cos (kPi * (phase - 0.36) / 0.48) : 0.0);
        // Some air through the open folds, and a plosive's burst through the same tract.
        const double aspiration = 0.001 * (rng.nextDouble() * 2.0 - 1.0) * pulse;
        double x = voicing * (pulse - previousPulse + aspiration) + burst * 0.01 * (rng.nextDouble() * 2.0 - 1.0);
        previousPulse = pulse;
        for (int k = 0; k < 4; ++k)
            x = formants[k].run (x, formantHz[k], kBandwidths[k], rate);
        out[(size_t) i] = (float) x;

        // A sibilant: noise with its lows taken away, beside the vowel's filters.
        const double white = rng.nextDouble() * 2.0 - 1.0;
        const double bright = white - hiss1;
        hiss1 = white;
        hissState += (hissTarget - hissState) * follow;
        sibilants[(size_t) i] = (float) (hissState * bright);
    }
    // The sibilants some 15 dB under the vowels' peaks, as a singer's are.
    toUnitPeak (out);
    toUnitPeak (sibilants);
    for (size_t i = 0; i < n; ++i)
        out[i] += 0.18f * sibilants[i];
    toUnitPeak (out);
    return out;
}

std::vector<float> throughSpeaker (const std::vector<float>& line, double rate, double drive, double lowHz, double highHz)
{
    std::vector<float> out (line);
    if (drive > 0.0)
    {
        const double norm = 1.0 / std::tanh (drive);
        for (auto& v : out)
            v = (float) (std::tanh (drive * v) * norm);
    }
    // Forwards, then backwards through the same filters: the band's shape squared, its phase undone.
    for (int pass = 0; pass < 2; ++pass)
    {
        juce::IIRFilter low, high;
        high.setCoefficients (juce::IIRCoefficients::makeHighPass (rate, lowHz));
        low.setCoefficients (juce::IIRCoefficients::makeLowPass (rate, highHz));
        high.processSamples (out.data(), (int) out.size());
        low.processSamples (out.data(), (int) out.size());
        std::reverse (out.begin(), out.end());
    }
    toUnitPeak (out);
    return out;
}
} // namespace kplat::host::instrumentSounds
