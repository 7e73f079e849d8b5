// The host's own fractional delay, and the demo session built on it.
#include "platform/host/DemoSession.h"
#include "platform/host/SincDelay.h"

#include <gtest/gtest.h>

#include <cmath>

using namespace kplat::host;

TEST (SincDelay, DelaysBandLimitedSignalsToTheFractionOfASample)
{
    // 4096 samples leave room for the largest delay, 286.875, inside the 400-sample margin that
    // the comparison below skips at each end.
    const int n = 4096;
    // One sample is about 0.162 rad here, so near a zero crossing a timing error of 0.001 sample
    // already shows as about 1.6e-4. The 2.0e-4 tolerance therefore holds fractional delays to
    // roughly a thousandth of a sample.
    const double w = juce::MathConstants<double>::twoPi * 1234.5 / 48000.0;
    std::vector<float> in ((size_t) n);
    for (int i = 0; i < n; ++i)
        in[(size_t) i] = (float) std::sin (w * i);

    struct Case
    {
        double delay;
        float gain;
        double tolerance;
    };
    // Whole delays must give back the input samples almost exactly, so they get the tighter
    // 1.0e-6. The fractional ones are interpolated and get 2.0e-4. A negative delay moves the
    // signal earlier, and a negative gain inverts it.
    const Case cases[] = {
        { 0.0, 1.0f, 1.0e-6 }, { 5.0, 1.0f, 1.0e-6 }, { 41.983, 1.0f, 2.0e-4 },
        { -3.5, 0.5f, 2.0e-4 }, { 286.875, -1.0f, 2.0e-4 },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.delay);
        // addDelayed adds to what is already there, so each case needs a buffer cleared to zero.
        std::vector<float> out ((size_t) n, 0.0f);
        SincDelay::addDelayed (in.data(), n, out.data(), n, c.delay, c.gain);
        // Away from both ends, where the kernel sees the whole signal.
        double worst = 0.0;
        for (int i = 400; i < n - 400; ++i)
            worst = std::max (worst, std::abs (out[(size_t) i] - c.gain * std::sin (w * (i - c.delay))));
        EXPECT_LT (worst, c.tolerance);
    }
}

TEST (SincDelay, AddsIntoTheOutputAndStaysInsideIt)
{
    std::vector<float> in { 1.0f, 2.0f, 3.0f };
    std::vector<float> out (6, 10.0f);
    SincDelay::addDelayed (in.data(), 3, out.data(), 6, 2.0, 1.0f);
    // With a delay of 2 the inputs 1, 2, 3 land on indices 2, 3 and 4, on top of the 10 already
    // there; indices 0, 1 and 5 stay as they were.
    const std::vector<float> expected { 10.0f, 10.0f, 11.0f, 12.0f, 13.0f, 10.0f };
    for (size_t i = 0; i < out.size(); ++i)
        EXPECT_NEAR (out[i], expected[i], 1.0e-6) << i;
    SincDelay::addDelayed (in.data(), 3, out.data(), 6, std::nan (""), 1.0f); // ignored
    SincDelay::addDelayed (in.data(), 3, out.data(), 6, 1.0e9, 1.0f);        // lands outside
    // Still 11 after both calls. A NaN that had reached the buffer would fail here too, because no
    // comparison with NaN holds.
    EXPECT_NEAR (out[2], 11.0f, 1.0e-6);
}

TEST (DemoSession, EveryMicrophoneHearsEveryDrumAtItsOwnDistance)
{
    DemoSession::Options o;
    o.seconds = 2.0;
    const DemoSession s (o);
    // 2 s at the default rate of 48000 Hz.
    EXPECT_EQ (s.lengthInSamples(), 96000);
    ASSERT_EQ (s.drums().size(), 5u);

    struct Expect
    {
        const char* name;
        // ownDrum is an index into drums(), with -1 for a microphone that belongs to no single
        // drum.
        int channels, polarity, ownDrum;
        double latency;
    };
    const Expect expect[] = { { "Kick", 1, 1, 0, 0.0 },      { "Snare", 1, 1, 1, 0.0 },     { "Hi-Hat", 1, 1, 2, 0.0 },
                              { "Tom", 1, 1, 3, 23.0 },      { "Floor Tom", 1, 1, 4, 0.0 }, { "Overhead", 2, 1, -1, 0.0 },
                              { "Room", 1, -1, -1, 0.0 } };
    // Must stop the test on a mismatch, since the loop indexes expect by microphone. The order
    // matters as well: later checks address the tom as 3, the overhead as 5 and the room as 6.
    ASSERT_EQ (s.mics().size(), std::size (expect));
    for (size_t i = 0; i < s.mics().size(); ++i)
    {
        const auto& m = s.mics()[i];
        SCOPED_TRACE (m.name);
        EXPECT_EQ (m.name, expect[i].name);
        EXPECT_EQ ((int) m.capsules.size(), expect[i].channels);
        EXPECT_EQ (m.polarity, expect[i].polarity);
        EXPECT_EQ (m.ownDrum, expect[i].ownDrum);
        EXPECT_EQ (m.latencySamples, expect[i].latency);
        for (const auto& c : m.capsules)
            for (size_t d = 0; d < s.drums().size(); ++d)
            {
                const auto& paths = c.arrivals[d];
                ASSERT_EQ (paths.size(), 7u); // direct, then one off each surface of the room
                const auto& drum = s.drums()[d].at;
                const double metres = std::sqrt ((drum.x - c.at.x) * (drum.x - c.at.x) + (drum.y - c.at.y) * (drum.y - c.at.y)
                                                 + (drum.z - c.at.z) * (drum.z - c.at.z));
                // Sound travels at 343 m/s, so one metre is about 139.9 samples. The tom's 23
                // samples of latency are not part of this figure: a capsule's arrivals hold
                // acoustic travel time alone.
                EXPECT_NEAR (paths[0].delaySamples, metres / 343.0 * 48000.0, 1.0e-9);
                for (size_t k = 1; k < paths.size(); ++k)
                {
                    // A reflection takes a longer way than the direct sound, so it has to come
                    // later and weaker.
                    EXPECT_GT (paths[k].delaySamples, paths[0].delaySamples);
                    EXPECT_LT (paths[k].gain, paths[0].gain);
                }
            }
        // A close microphone hears its own drum first and loudest.
        if (m.isClose())
            for (size_t d = 0; d < s.drums().size(); ++d)
                if ((int) d != m.ownDrum)
                {
                    EXPECT_LT (m.arrival ((size_t) m.ownDrum), m.arrival (d));
                    // A factor of 4 is about 12 dB of separation between the microphone's own drum
                    // and the spill from another.
                    EXPECT_GT (m.capsules[0].arrivals[(size_t) m.ownDrum][0].gain, 4.0 * m.capsules[0].arrivals[d][0].gain);
                }
    }

    // The overhead's two capsules sit at one point: every drum reaches both at once.
    const auto& oh = s.mics()[5];
    EXPECT_EQ (oh.capsules[0].arrivals[2][0].delaySamples, oh.capsules[1].arrivals[2][0].delaySamples);
    // With equal arrival times, the stereo image of such a pair rests on level differences between
    // its capsules.
    EXPECT_NE (oh.capsules[0].arrivals[2][0].gain, oh.capsules[1].arrivals[2][0].gain);

    // What the alignment must find: a close microphone by its own drum, with the latency.
    EXPECT_EQ (s.loudestDrum (3), 3u);
    // The sign is microphone minus reference: travel time to the tom's capsule, plus its 23
    // samples of latency, minus travel time to the overhead. The drum used is the one loudestDrum
    // gives for microphone 3.
    EXPECT_NEAR (s.expectedDelay (3, 5),
                 s.mics()[3].capsules[0].arrivals[3][0].delaySamples + 23.0 - oh.capsules[0].arrivals[3][0].delaySamples, 1.0e-9);
    EXPECT_EQ (s.expectedDelay (5, 5), 0.0);

    const auto truth = s.truth();
    EXPECT_EQ ((double) truth["sampleRate"], 48000.0);
    ASSERT_EQ (truth["mics"].size(), 7);
    EXPECT_EQ ((int) truth["mics"][6]["polarity"], -1);
    EXPECT_EQ ((double) truth["mics"][3]["latencySamples"], 23.0);
    EXPECT_EQ (truth["mics"][0]["ownDrum"].toString(), "Kick");
    // The -1 of a microphone without its own drum is written as an empty value, while a close one
    // carries the drum's name instead of its index.
    EXPECT_TRUE (truth["mics"][5]["ownDrum"].isVoid());
    EXPECT_EQ (truth["mics"][5]["arrivals"][2]["capsules"].size(), 2);
    EXPECT_NEAR ((double) truth["mics"][3]["arrivals"][3]["delaySamples"], s.mics()[3].arrival (3), 1.0e-3);

    // Fewer microphones keep the order.
    DemoSession::Options two = o;
    two.mics = 2;
    EXPECT_EQ (DemoSession (two).mics().back().name, "Snare");
}

TEST (DemoSession, RecordingsArePeakScaledInvertedWhereWiredSoAndOwnedByTheirSeed)
{
    DemoSession::Options o;
    o.seconds = 2.0;
    const DemoSession s (o);
    const auto kick = s.render (0);
    const auto oh = s.render (5);
    ASSERT_EQ (oh.getNumChannels(), 2);
    EXPECT_NEAR (kick.getMagnitude (0, 0, kick.getNumSamples()), (float) DemoSession::kPeakLevel, 0.01f);
    // This overload takes the peak over both channels, so the pair is scaled to its louder side
    // and a quieter channel still passes.
    EXPECT_NEAR (oh.getMagnitude (0, oh.getNumSamples()), (float) DemoSession::kPeakLevel, 0.01f);

    // Wired inverted, the room mic carries the kick upside down where it arrives; the kick mic upright.
    const auto heardAt = [&s] (const juce::AudioBuffer<float>& rec, size_t mic)
    {
        // Correlates the recording with the dry kick at one lag, the nearest whole sample to its
        // arrival. Only the sign of the sum is used: positive means upright, negative inverted.
        const auto lag = (int) std::lround (s.mics()[mic].arrival (0));
        const float* x = rec.getReadPointer (0);
        const float* k = s.source (0).getReadPointer (0);
        double sum = 0.0;
        for (int i = 0; i + lag < rec.getNumSamples(); ++i)
            sum += (double) x[i + lag] * k[i];
        return sum;
    };
    EXPECT_LT (heardAt (s.render (6), 6), 0.0);
    EXPECT_GT (heardAt (kick, 0), 0.0);

    // Same seed, same files; another seed, another recording.
    EXPECT_EQ (s.render (1).getSample (0, 5000), DemoSession (o).render (1).getSample (0, 5000));
    DemoSession::Options other = o;
    other.seed = 2;
    EXPECT_NE (s.render (1).getSample (0, 5000), DemoSession (other).render (1).getSample (0, 5000));
}
