// The delay render of one channel: the 64-tap kernel, the fixed and the
// time-varying path, the chunking through the fixed scratch, and the phase
// filter in both its forms.
#include "base/VectorOps.h"
#include "render/FractionalDelay.h"
#include "render/PhaseConvolver.h"
#include "tests/render/RenderFixture.h"

using namespace ksmtest::render;
using ksm::FractionalDelay;

namespace
{
/** A renderer with its buffers and no document: renderSpan and renderChannel on their own. */
struct Bare
{
    juce::ScopedJuceInitialiser_GUI gui;
    PlaybackRenderer r { nullptr };

    explicit Bare (int block = 512)
    {
        r.prepareToPlay (kRate, block, 2, juce::AudioProcessor::ProcessingPrecision::singlePrecision,
                         kplat::ara::Renderer::AlwaysNonRealtime::yes);
    }

    std::vector<float> span (BufferReader& reader, juce::int64 start, int n, double delay, int polarity = 1,
                             const ksm::DelayCurve* curve = nullptr, double reference = 0.0, bool* ok = nullptr)
    {
        std::vector<float> out ((size_t) std::max (n, 1), 123.0f);
        const bool result = r.renderSpan (reader, reader.lengthInSamples, start, n, delay, polarity, 0, out.data(), curve,
                                          reference, 0, nullptr, -1.0);
        if (ok != nullptr)
            *ok = result;
        return out;
    }
};
} // namespace

TEST (FractionalDelay, KernelWindowAndTable)
{
    EXPECT_NEAR (FractionalDelay::bessel0 (8.0), FractionalDelay::kI0Beta, 1e-9);

    double taps[64];
    FractionalDelay::kernel (0.0, taps);
    for (int t = 0; t < 64; ++t)
        EXPECT_EQ (taps[t], t == 31 ? 1.0 : 0.0);

    // Half a sample: symmetric about 31.5, the taps add up to about 1.
    FractionalDelay::kernel (0.5, taps);
    double sum = 0.0;
    for (int t = 0; t < 64; ++t)
    {
        EXPECT_NEAR (taps[t], taps[63 - t], 1e-15);
        sum += taps[t];
    }
    EXPECT_NEAR (sum, 1.0, 1e-3);

    const auto& table = ksm::VarDelay::table();
    ASSERT_EQ (table.size(), 1025u * 64u);
    for (int row : { 0, 1, 512, 1023, 1024 })
    {
        FractionalDelay::kernel (row / 1024.0, taps);
        for (int t = 0; t < 64; ++t)
            ASSERT_EQ (table[(size_t) row * 64 + (size_t) t], (float) taps[t]) << "row " << row << " tap " << t;
    }
}

TEST (FractionalDelay, TheTiledSumEqualsThePlainLoopToTheBit)
{
    const auto x = music (1200);
    for (double f : { 0.37, 0.5, 0.999 })
    {
        double taps[64];
        FractionalDelay::kernel (f, taps);
        std::vector<float> fast (1100), plain (1100);
        for (bool portable : { false, true })
        {
            ksm::vec::usePortableKernels (portable);
            FractionalDelay::applyBlock (taps, x.getReadPointer (0), portable ? plain.data() : fast.data(), 1100, -1);
        }
        ksm::vec::usePortableKernels (false);
        for (int i = 0; i < 1100; ++i)
        {
            double sum = 0.0;
            for (int t = 0; t < 64; ++t)
                sum += taps[t] * (double) x.getSample (0, i + 63 - t);
            ASSERT_EQ (plain[(size_t) i], (float) -sum) << i;
            ASSERT_EQ (fast[(size_t) i], (float) -sum) << i;
        }
    }
}

TEST (DelayRender, FixedDelays)
{
    Bare bare;
    BufferReader reader (music (30000));
    const auto& x = reader.data;

    // A whole delay is the source moved by exactly that many samples, times the polarity.
    for (int polarity : { 1, -1 })
    {
        const auto out = bare.span (reader, 1000, 4000, 10.0, polarity);
        for (int i = 0; i < 4000; ++i)
            ASSERT_EQ (out[(size_t) i], polarity * x.getSample (0, 1000 + i - 10)) << i;
    }

    // A fractional delay is the windowed sinc, over any length and across the scratch's chunks.
    for (double delay : { 0.5, -3.25, 17.75 })
    {
        SCOPED_TRACE (delay);
        const auto out = bare.span (reader, 100, 20000, delay);
        for (int i = 0; i < 20000; i += 7)
            ASSERT_NEAR (out[(size_t) i], reference (x, 100 + i, delay), 2e-7) << i;
    }

    // Constant input: the sum of the taps.
    BufferReader ones (juce::AudioBuffer<float> (1, 5000));
    ones.data.clear();
    for (int i = 0; i < 5000; ++i)
        ones.data.setSample (0, i, 1.0f);
    double taps[64], sum = 0.0;
    FractionalDelay::kernel (0.5, taps);
    for (double t : taps)
        sum += t;
    const auto flat = bare.span (ones, 1000, 1000, 0.5);
    for (float v : flat)
        ASSERT_EQ (v, (float) sum);

    // Outside the source: zeros, before it and past its end.
    const auto early = bare.span (reader, -500, 1000, 0.0);
    for (int i = 0; i < 500; ++i)
        ASSERT_EQ (early[(size_t) i], 0.0f);
    for (int i = 500; i < 1000; ++i)
        ASSERT_EQ (early[(size_t) i], x.getSample (0, i - 500));
    const auto late = bare.span (reader, 29800, 400, 0.0);
    for (int i = 200; i < 400; ++i)
        ASSERT_EQ (late[(size_t) i], 0.0f);
    // Windows wholly outside the source, however far: a large delay at the file's start, a
    // large advance at its end, delays far beyond any search. Zeros, and every read "succeeded".
    struct Outside
    {
        juce::int64 start;
        int n;
        double delay;
    };
    for (const auto& c : { Outside { 0, 16, 700.0 }, Outside { 0, 512, 1120.5 }, Outside { 100, 64, 9000.25 },
                           Outside { 29990, 16, -700.0 }, Outside { 0, 700, 5e11 }, Outside { 0, 700, -5e11 } })
    {
        SCOPED_TRACE (c.delay);
        bool outsideOk = false;
        const auto zeros = bare.span (reader, c.start, c.n, c.delay, 1, nullptr, 0.0, &outsideOk);
        EXPECT_TRUE (outsideOk);
        for (int i = 0; i < c.n; ++i)
            ASSERT_EQ (zeros[(size_t) i], 0.0f) << i;
    }

    // Nothing to do: nothing read, and true.
    const int calls = reader.calls.load();
    bool ok = false;
    const auto none = bare.span (reader, 0, 0, 3.5, 1, nullptr, 0.0, &ok);
    EXPECT_TRUE (ok);
    EXPECT_EQ (none[0], 123.0f);
    EXPECT_EQ (reader.calls.load(), calls);
}

TEST (DelayRender, TimeVaryingDelay)
{
    Bare bare;
    BufferReader reader (music (40000));

    // A curve wider than 4000 samples is not used: the fixed path with the delay alone.
    ksm::DelayCurve wide { { 0.0, 40000.0 }, { 0.0, 4000.0 } };
    EXPECT_EQ (bare.span (reader, 2000, 3000, 4.5, 1, &wide, 0.0), bare.span (reader, 2000, 3000, 4.5));

    // A gliding curve: every sample follows D(T) = D + f - dyn(T), across the chunks without a seam.
    ksm::DelayCurve glide { { 0.0, 10000.0, 30000.0 }, { 0.0, 6.0, -2.5 } };
    const double delay = 3.0, f = 1.25;
    const auto out = bare.span (reader, 500, 30000, delay, -1, &glide, f);
    for (int i = 0; i < 30000; i += 13)
    {
        const double d = delay + f - glide.valueAt (500.0 + i);
        // The table's kernel, interpolated between rows, against the exact one.
        ASSERT_NEAR (out[(size_t) i], -reference (reader.data, 500 + i, d), 2e-4) << i;
    }
    // Next to each chunk boundary (8264 - range - 74 samples per chunk) the output stays smooth.
    double worstStep = 0.0, typical = 0.0;
    for (int i = 1; i < 30000; ++i)
    {
        const double step = std::abs (out[(size_t) i] - out[(size_t) i - 1]);
        worstStep = std::max (worstStep, step);
        typical += step;
    }
    EXPECT_LT (worstStep, 50.0 * typical / 30000.0);
}

TEST (PhaseFilter, TheTransformEqualsTheDirectSum)
{
    const auto fir = turningFilter();
    ASSERT_NE (fir, nullptr);
    ASSERT_EQ ((int) fir->taps.size(), ksm::PhaseFir::kTaps);
    const auto z = music (12000 + 2048, 1, 11);
    ksm::PhaseConvolver convolver;

    for (int n : { 1, 31, 127, 128, 512, 2047, 2048, 2049, 4500, 12000 })
    {
        SCOPED_TRACE (n);
        std::vector<float> direct ((size_t) n), fast ((size_t) n);
        ksm::PhaseConvolver::direct (fir->taps.data(), z.getReadPointer (0), direct.data(), n);
        convolver.transformed (fir->taps.data(), z.getReadPointer (0), fast.data(), n);
        for (int i = 0; i < n; ++i)
            ASSERT_NEAR (fast[(size_t) i], direct[(size_t) i], 1e-6) << i;
    }

    // The kept spectrum is checked against the taps: the same vector with other taps is another filter.
    std::vector<float> taps (fir->taps);
    std::vector<float> first (600), second (600), expected (600);
    convolver.transformed (taps.data(), z.getReadPointer (0), first.data(), 600);
    std::reverse (taps.begin(), taps.end());
    convolver.transformed (taps.data(), z.getReadPointer (0), second.data(), 600);
    ksm::PhaseConvolver::direct (taps.data(), z.getReadPointer (0), expected.data(), 600);
    for (int i = 0; i < 600; ++i)
        ASSERT_NEAR (second[(size_t) i], expected[(size_t) i], 1e-6);
    EXPECT_NE (first, second);
}

TEST (PhaseFilter, RenderChannelFiltersWithoutLatencyOrSkipsAndCounts)
{
    Bare bare;
    BufferReader reader (music (20000));
    auto identity = std::make_shared<ksm::PhaseFir>();
    identity->taps.assign ((size_t) ksm::PhaseFir::kTaps, 0.0f);
    identity->taps[(size_t) ksm::PhaseFir::kCentre] = 1.0f;
    const auto turning = turningFilter();

    const auto channel = [&] (const ksm::PhaseFir* fir, int n)
    {
        std::vector<float> out ((size_t) n);
        bare.r.renderChannel (reader, reader.lengthInSamples, 3000, n, 2.5, 1, 0, out.data(), nullptr, 0.0, 0, nullptr, -1.0, fir);
        return out;
    };
    const auto plain = bare.span (reader, 3000, 700, 2.5);

    // The centre tap lines up with the same sample: the unit filter changes nothing.
    const auto unit = channel (identity.get(), 700);
    for (int i = 0; i < 700; ++i)
        ASSERT_NEAR (unit[(size_t) i], plain[(size_t) i], 1e-6);
    EXPECT_EQ (bare.r.firBlocks, 1);

    // A real filter: the direct sum over the delay's render around the span. (From 64 outputs
    // on, the delay's kernel joins the filter in one transform; below, render then filter.)
    struct Case
    {
        double delay;
        int polarity, n;
    };
    int filteredBlocks = 1;
    for (const auto& c : { Case { 2.5, 1, 700 }, Case { -12.37, -1, 700 }, Case { 0.0, 1, 512 }, Case { 7.0, -1, 3000 },
                           Case { 1.125, 1, 40 } })
    {
        SCOPED_TRACE (c.delay);
        std::vector<float> filtered ((size_t) c.n);
        bare.r.renderChannel (reader, reader.lengthInSamples, 3000, c.n, c.delay, c.polarity, 0, filtered.data(), nullptr,
                              0.0, 0, nullptr, -1.0, turning.get());
        const auto around = bare.span (reader, 3000 - 1024, c.n + 2048, c.delay, c.polarity);
        std::vector<float> expected ((size_t) c.n);
        ksm::PhaseConvolver::direct (turning->taps.data(), around.data(), expected.data(), c.n);
        for (int i = 0; i < c.n; ++i)
            ASSERT_NEAR (filtered[(size_t) i], expected[(size_t) i], 1e-6) << i;
        EXPECT_EQ (bare.r.firBlocks, ++filteredBlocks);
    }

    // No taps, or a block the filter's scratch cannot hold: unfiltered, counted as skipped.
    const ksm::PhaseFir empty;
    EXPECT_EQ (channel (&empty, 700), plain);
    const int tooLong = bare.r.firScratch.getNumSamples() - 2047;
    const auto longPlain = bare.span (reader, 3000, tooLong, 2.5);
    EXPECT_EQ (channel (turning.get(), tooLong), longPlain);
    EXPECT_EQ (bare.r.firSkipped, 2);
    EXPECT_EQ (bare.r.firBlocks, filteredBlocks);
}

TEST (PhaseFilter, AudioMadeAheadEqualsEachBlocksOwnRenderWithin1e6)
{
    BufferReader reader (music (80000, 2, 9));
    const auto turning = turningFilter();
    const auto len = reader.lengthInSamples;
    struct Case
    {
        int block;
        double delay;
        int polarity;
    };
    for (const auto& c : { Case { 16, 2.5, 1 }, Case { 64, -12.37, -1 }, Case { 100, 700.25, 1 }, Case { 128, 0.0, -1 },
                           Case { 512, 31.5, 1 }, Case { 1985, -3.75, 1 }, Case { 2048, 7.0, -1 }, Case { 4096, 1.125, 1 } })
    {
        SCOPED_TRACE (testing::Message() << "block " << c.block << ", delay " << c.delay);
        Bare bare (c.block);
        // Two channels of one region, each with its own delay, and then more regions than lanes: none mixes
        // with another.
        std::vector<int> slots (12);
        juce::int64 at = 0;
        for (int k = 0; k < 48; ++k)
        {
            if (k == 17)
                at -= 5000; // a jump back
            if (k == 29)
                at += 12345; // and ahead
            const int owners = k < 36 ? 2 : (int) slots.size();
            for (int o = 0; o < owners; ++o)
            {
                const int channel = o % 2;
                const double delay = c.delay + 0.5 * o;
                const ksm::FilterAhead::Owner owner { &slots[(size_t) (o / 2)], 1, channel };
                std::vector<float> made ((size_t) c.block), own ((size_t) c.block);
                const bool madeOk = bare.r.renderChannel (reader, len, at, c.block, delay, c.polarity, channel, made.data(),
                                                          nullptr, 0.0, 0, nullptr, -1.0, turning.get(), &owner);
                const bool ownOk = bare.r.renderChannel (reader, len, at, c.block, delay, c.polarity, channel, own.data(),
                                                         nullptr, 0.0, 0, nullptr, -1.0, turning.get());
                ASSERT_TRUE (madeOk && ownOk);
                for (int i = 0; i < c.block; ++i)
                    ASSERT_NEAR (made[(size_t) i], own[(size_t) i], 1e-6) << "block " << k << " owner " << o << " at " << i;
            }
            at += c.block;
        }
    }
}

TEST (PhaseFilter, AudioMadeAheadFromAFailedReadIsMadeAgain)
{
    Bare bare (64);
    BufferReader reader (music (20000)), clean (music (20000));
    const auto turning = turningFilter();
    const ksm::FilterAhead::Owner owner { &reader, 1, 0 };
    const auto block = [&] (BufferReader& from, juce::int64 at, const ksm::FilterAhead::Owner* o, bool& ok)
    {
        std::vector<float> out (64);
        ok = bare.r.renderChannel (from, from.lengthInSamples, at, 64, 3.25, 1, 0, out.data(), nullptr, 0.0, 0, nullptr, -1.0,
                                   turning.get(), o);
        return out;
    };
    bool ok = false;
    // The block's own samples read, those made ahead for later blocks not (the read-ahead is behind).
    reader.failing = true;
    reader.failFrom = 6000;
    reader.failTo = 9000;
    block (reader, 4000, &owner, ok);
    EXPECT_TRUE (ok) << "what the block plays was read";
    reader.failing = false;
    for (juce::int64 at = 4064; at < 7000; at += 64)
    {
        const auto made = block (reader, at, &owner, ok);
        EXPECT_TRUE (ok);
        const auto own = block (clean, at, nullptr, ok);
        for (int i = 0; i < 64; ++i)
            ASSERT_NEAR (made[(size_t) i], own[(size_t) i], 1e-6) << at + i;
    }

    // A block whose own read fails says so, and what it made is not served later.
    reader.failing = true;
    reader.failFrom = 10000;
    reader.failTo = 10001;
    block (reader, 11000, &owner, ok);
    EXPECT_FALSE (ok);
    reader.failing = false;
    const auto again = block (reader, 11064, &owner, ok);
    const auto own = block (clean, 11064, nullptr, ok);
    for (int i = 0; i < 64; ++i)
        ASSERT_NEAR (again[(size_t) i], own[(size_t) i], 1e-6) << i;
}

TEST (DelayRender, AFailedReadIsFalseAndTheDirectReaderOnlyServesOffline)
{
    Bare bare;
    BufferReader chain (music (10000)), direct (music (10000));
    chain.failing = true;
    chain.failFrom = 4000;
    chain.failTo = 5000;
    bare.r.directReader = &direct;

    const auto read = [&] (bool realtime, bool& ok)
    {
        bare.r.blockRealtime = realtime;
        return bare.span (chain, 4200, 100, 0.0, 1, nullptr, 0.0, &ok);
    };

    bool ok = true;
    const auto offline = read (false, ok);
    EXPECT_TRUE (ok) << "the direct reader delivered";
    EXPECT_EQ (bare.r.directReads, 1);
    for (int i = 0; i < 100; ++i)
        ASSERT_EQ (offline[(size_t) i], direct.data.getSample (0, 4200 + i));

    // In real time a plain host read has no time limit: skipped, and the read fails.
    const auto realtime = read (true, ok);
    EXPECT_FALSE (ok);
    EXPECT_EQ (bare.r.directReads, 1);
    EXPECT_EQ (bare.r.directReadsSkipped, 1);
    for (float v : realtime)
        ASSERT_EQ (v, 0.0f);

    direct.failing = true;
    direct.failFrom = 0;
    direct.failTo = 10000;
    read (false, ok);
    EXPECT_FALSE (ok);
    EXPECT_EQ (bare.r.directReadFailures, 1);
}
