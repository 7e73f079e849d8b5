// One output channel of one region: the source read chunk by chunk through a
// fixed scratch, delayed by a fixed or time-varying fractional delay, times
// its polarity, then the phase filter.
#include "render/PlaybackRenderer.h"

#include "render/FractionalDelay.h"

#include <cmath>

namespace ksm
{
namespace
{
    /** Whether a curve drives the delay: given, with knots, spanning less than 4000 samples. */
    bool usable (const DelayCurve* curve, double& lowest, double& highest) noexcept
    {
        if (curve == nullptr)
            return false;
        // The shorter array sets the count, so a knot lacking its time or its delay is ignored.
        const size_t knots = std::min (curve->times.size(), curve->delays.size());
        if (knots == 0)
            return false;
        lowest = highest = curve->delays[0];
        for (size_t i = 1; i < knots; ++i)
        {
            lowest = std::min (lowest, curve->delays[i]);
            highest = std::max (highest, curve->delays[i]);
        }
        // The extremes are written even when the answer is false, so use them only on true. A NaN
        // first delay fails this comparison too.
        return highest - lowest < 4000.0;
    }
} // namespace

// Looks the fraction up by exact equality and on a miss overwrites the slots in turn. The result
// points into the cache, so it holds its taps only until later misses come round to that slot.
const double* PlaybackRenderer::kernelFor (double fraction) noexcept
{
    // A region keeps its delay for many blocks: its kernel is made once.
    for (auto& k : kernels)
        if (k.fraction == fraction)
            return k.taps;
    auto& k = kernels[(size_t) nextKernel];
    nextKernel = (nextKernel + 1) % (int) kernels.size();
    k.fraction = fraction;
    FractionalDelay::kernel (fraction, k.taps);
    return k.taps;
}

// Fills dest with need samples from position p, with zeros where the window leaves the source. For
// p = -10, need = 100 and a source of 1000, at is 10 and count 90: ten zeros, then samples 0 to
// 89. A window wholly outside is silence and counts as success.
bool PlaybackRenderer::readSource (juce::AudioFormatReader& reader, juce::int64 sourceLength, juce::int64 p, int need,
                                   int channel, float* dest, bool early) noexcept
{
    if (need < 1)
        return true;
    if (channel < 0 || channel >= 64)
    {
        juce::FloatVectorOperations::clear (dest, need);
        return false;
    }
    // Only the part of [p, p + need) inside the source is read, wherever the window lies:
    // wholly before the first sample (a large delay at a file's start) or past the end.
    const auto from = std::max<juce::int64> (p, 0), to = std::min<juce::int64> (sourceLength, p + need);
    if (to <= from)
    {
        juce::FloatVectorOperations::clear (dest, need);
        return true;
    }
    const int at = (int) (from - p), count = (int) (to - from);
    juce::FloatVectorOperations::clear (dest, at);
    juce::FloatVectorOperations::clear (dest + at + count, need - at - count);

    int* channels[64] = {};
    // Lower channels stay null, so the reader skips them. No conversion follows: the 32-bit words
    // it writes are used as floats as they stand.
    channels[channel] = reinterpret_cast<int*> (dest + at);
    // In real time, audio read before it is due never waits for the read-ahead, nor falls back.
    auto* head = early && blockRealtime ? dynamic_cast<HeadCachedReader*> (&reader) : nullptr;
    const int wait = head != nullptr ? head->timeoutMs.load() : 0;
    // The timeout is put back right after the read, since this reader also serves the audio that
    // is due.
    if (head != nullptr)
        head->setTimeouts (0);
    const bool read = reader.read (channels, channel + 1, from, count, false);
    if (head != nullptr)
        head->setTimeouts (wait);
    if (read)
        return true;
    if (early && blockRealtime)
        return false;
    if (directReader != nullptr && directReader != &reader)
    {
        if (blockRealtime)
            ++directReadsSkipped; // a plain host read has no time limit: not in real time
        else
        {
            ++directReads;
            if (directReader->read (channels, channel + 1, from, count, false))
                return true;
            ++directReadFailures;
        }
    }
    return false;
}

// Output i is the source at start + i minus the delay, times the polarity. A constant delay uses
// one kernel for the span; a usable curve makes a new one per sample. A failed chunk turns the
// result false, but later chunks are still rendered.
bool PlaybackRenderer::renderSpan (juce::AudioFormatReader& reader, juce::int64 sourceLength, juce::int64 start, int n,
                                   double delay, int polarity, int channel, float* out, const DelayCurve* dynamicCurve,
                                   double dynamicReference, juce::int64 origin, const DelayCurve* lrCurve,
                                   double lrScale) noexcept
{
    if (n < 1)
        return true;
    // The test is negated so that a NaN delay is refused as well.
    if (channel < 0 || channel >= 64 || readScratch.getNumChannels() < 1 || ! (std::abs (delay) < 1e12))
    {
        juce::FloatVectorOperations::clear (out, n);
        return false;
    }

    double dynLow = 0.0, dynHigh = 0.0, lrLow = 0.0, lrHigh = 0.0;
    const bool dynamic = usable (dynamicCurve, dynLow, dynHigh);
    const bool lr = usable (lrCurve, lrLow, lrHigh);

    const int scratchLength = readScratch.getNumSamples();
    float* scratch = readScratch.getWritePointer (0);
    bool ok = true;
    const auto readInto = [&] (juce::int64 p, int need)
    {
        if (! readSource (reader, sourceLength, p, need, channel, scratch))
            ok = false;
    };

    if (! dynamic && ! lr)
    {
        const double whole = std::floor (delay);
        const auto k = (juce::int64) whole;
        const double fraction = delay - whole;
        const double* taps = kernelFor (fraction);
        const int chunk = std::max (scratchLength - 72, 1);
        for (int w = 0; w < n; w += chunk)
        {
            const int c = std::min (chunk, n - w);
            // With start 100 and delay 10.25, k is 10 and the first read begins at 58, so
            // scratch[32] is sample 90.
            readInto (start + w - k - 32, c + 64);
            if (fraction == 0.0)
                for (int i = 0; i < c; ++i) // the unit impulse at tap 31, exactly
                    out[w + i] = (float) ((double) polarity * (double) scratch[i + 32]);
            else
                FractionalDelay::applyBlock (taps, scratch, out + w, c, polarity);
        }
        return ok;
    }

    double high = delay, low = delay;
    if (dynamic)
    {
        // The curve is subtracted, so its lowest value gives the longest delay. Delay 100,
        // reference 20 and a curve from 15 to 30 make high 105 and low 90.
        high = delay + dynamicReference - dynLow;
        low = delay + dynamicReference - dynHigh;
    }
    if (lr)
    {
        // The sign of lrScale decides which end of the curve lengthens the delay, so both products
        // are compared.
        const double a = -lrScale * lrLow, b = -lrScale * lrHigh;
        high += std::max (a, b);
        low += std::min (a, b);
    }
    const auto top = (juce::int64) std::floor (high);
    const int range = (int) (top - (juce::int64) std::floor (low));
    // One read must cover the delays from low to high, so their range comes off the chunk. A
    // scratch of 4096 with range 15 leaves 4007 outputs; with range 4030 a single output would
    // need 4101 samples, and the span is cleared.
    const int chunk = scratchLength - range - 74 >= 2 ? scratchLength - range - 74 : 1;
    if (chunk + range + 70 > scratchLength)
    {
        juce::FloatVectorOperations::clear (out, n);
        return false;
    }

    const float* table = VarDelay::table().data();
    float kernel[FractionalDelay::kTaps];
    for (int w = 0; w < n; w += chunk)
    {
        const int c = std::min (chunk, n - w);
        readInto (start + w - top - 33, c + range + 70);
        for (int i = 0; i < c; ++i)
        {
            // Curve time counts from origin, not from this call's start, so successive calls
            // continue along the curves.
            const double t = (double) (start + w + i - origin);
            double d = delay;
            if (dynamic)
                d += dynamicReference - dynamicCurve->valueAt (t);
            if (lr)
                d -= lrScale * lrCurve->valueAt (t);
            // Besides replacing non-finite values, this keeps whole between top - range and top,
            // on which the scratch indexing below depends.
            d = juce::jlimit (low, high, std::isfinite (d) ? d : delay);
            const double whole = std::floor (d);
            const double y = (d - whole) * 1024.0;
            // Picks two neighbouring rows to blend: a fraction of 0.3 gives y = 307.2, so row 307
            // and g = 0.2. The cap keeps r1 at row 1024 or below should y round up to 1024.
            const int row = std::min ((int) std::floor (y), 1023);
            const float g = (float) (y - row);
            const float* r0 = table + (size_t) row * FractionalDelay::kTaps;
            const float* r1 = r0 + FractionalDelay::kTaps;
            for (int tap = 0; tap < FractionalDelay::kTaps; ++tap)
                kernel[tap] = r0[tap] + g * (r1[tap] - r0[tap]);
            // The offset runs from 64 for the longest delay to 64 + range for the shortest. The
            // highest index used is c + range + 63, inside the c + range + 70 samples read.
            const float* s = scratch + (top + 64 - (juce::int64) whole) + i;
            double sum = 0.0;
            for (int tap = 0; tap < FractionalDelay::kTaps; ++tap)
                sum += (double) (kernel[tap] * s[-tap]);
            out[w + i] = (float) ((double) polarity * sum);
        }
    }
    return ok;
}

// Overwrites raw with the signed samples, then has the convolver apply filter and fractional
// kernel together. The caller has already put the whole part of the delay into the read position.
void PlaybackRenderer::convolveWithKernel (const PhaseFir& fir, double fraction, float* raw, int polarity, float* out,
                                           int n) noexcept
{
    // Exactly the integer path of renderSpan: the polarity times each sample.
    if (polarity != 1)
        for (int i = 0, count = PhaseConvolver::rawLength (n); i < count; ++i)
            raw[i] = (float) ((double) polarity * (double) raw[i]);
    convolver.transformedWithKernel (fir.taps.data(), kernelFor (fraction), fraction, raw, out, n);
}

// Serves what an earlier block left in the lane, then makes the rest in whole hops and keeps it
// for later blocks. The result reports the samples due now; a failed early read just shortens what
// is kept.
bool PlaybackRenderer::renderAhead (const FilterAhead::Owner& owner, juce::AudioFormatReader& reader,
                                    juce::int64 sourceLength, juce::int64 start, int n, double delay, int polarity,
                                    int channel, float* out, const PhaseFir& fir) noexcept
{
    // Lane samples already carry delay, polarity and filter, so these belong to the key.
    auto* lane = ahead.laneFor ({ owner, &reader, channel, delay, polarity, &fir });
    const int served = lane != nullptr ? lane->serve (start, out, n) : 0;
    if (served > 0)
        ++aheadServed;
    if (served >= n)
        return true;

    // One transform gives kKernelHop outputs for the price of a few: make them all.
    const auto from = start + served;
    const int need = n - served, hop = PhaseConvolver::kKernelHop;
    int make = (need + hop - 1) / hop * hop;
    float* raw = firScratch.getWritePointer (0);
    const bool keep = lane != nullptr && make <= ahead.capacity() && PhaseConvolver::rawLength (make) <= firScratch.getNumSamples();
    // With nowhere to keep a surplus, just the due samples are made, straight into out; the early
    // read below then has length zero and succeeds.
    if (! keep)
        make = need;

    const double whole = std::floor (delay);
    const auto rawStart = from - PhaseFir::kCentre - 32 - (juce::int64) whole;
    const int due = PhaseConvolver::rawLength (need);
    const bool ok = readSource (reader, sourceLength, rawStart, due, channel, raw);
    const bool early = readSource (reader, sourceLength, rawStart + due, PhaseConvolver::rawLength (make) - due, channel,
                                   raw + due, true);
    float* made = keep ? lane->samples.data() : out + served;
    convolveWithKernel (fir, delay - whole, raw, polarity, made, make);
    if (keep)
    {
        // What a failed read made is not kept: the next block reads it again.
        lane->start = from;
        // If the early read alone failed, the first need outputs still rest on good input and are
        // kept.
        lane->count = ! ok ? 0 : early ? make : need;
        juce::FloatVectorOperations::copy (out + served, made, need);
    }
    return ok;
}

// An owner with a fixed delay goes through the lane, a long fixed block through one combined
// convolution, and the rest through renderSpan and then the filter. If the filter does not fit,
// the block goes out delayed but unfiltered and is counted in firSkipped.
bool PlaybackRenderer::renderChannel (juce::AudioFormatReader& reader, juce::int64 sourceLength, juce::int64 start,
                                      int n, double delay, int polarity, int channel, float* out,
                                      const DelayCurve* dynamicCurve, double dynamicReference, juce::int64 origin,
                                      const DelayCurve* lrCurve, double lrScale, const PhaseFir* fir,
                                      const FilterAhead::Owner* owner) noexcept
{
    if (fir != nullptr)
    {
        const bool fits = (int) fir->taps.size() == PhaseFir::kTaps && firScratch.getNumSamples() >= n + 2048;
        double low, high;
        // A fixed delay: its kernel joins the filter, and the source is only moved by whole samples.
        const bool fixed = ! usable (dynamicCurve, low, high) && ! usable (lrCurve, low, high) && std::abs (delay) < 1e12
                           && firScratch.getNumSamples() >= PhaseConvolver::rawLength (n);
        if (fits && fixed && owner != nullptr && n >= 1)
        {
            ++firBlocks;
            return renderAhead (*owner, reader, sourceLength, start, n, delay, polarity, channel, out, *fir);
        }
        if (fits && fixed && n >= PhaseConvolver::kDirectBelow)
        {
            const double whole = std::floor (delay);
            float* raw = firScratch.getWritePointer (0);
            const bool ok = readSource (reader, sourceLength, start - PhaseFir::kCentre - 32 - (juce::int64) whole,
                                        PhaseConvolver::rawLength (n), channel, raw);
            convolveWithKernel (*fir, delay - whole, raw, polarity, out, n);
            ++firBlocks;
            return ok;
        }
        if (fits)
        {
            // Renders from kCentre before start, with 2048 extra samples for the filter to
            // consume. origin is passed unchanged, so the curves keep their place in time although
            // the span begins earlier.
            float* z = firScratch.getWritePointer (0);
            const bool ok = renderSpan (reader, sourceLength, start - PhaseFir::kCentre, n + 2048, delay, polarity, channel,
                                        z, dynamicCurve, dynamicReference, origin, lrCurve, lrScale);
            convolver.apply (fir->taps.data(), z, out, n);
            ++firBlocks;
            return ok;
        }
        ++firSkipped;
    }
    return renderSpan (reader, sourceLength, start, n, delay, polarity, channel, out, dynamicCurve, dynamicReference,
                       origin, lrCurve, lrScale);
}
} // namespace ksm
