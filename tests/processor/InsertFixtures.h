#pragma once

// What the live insert's and the plug-in state's tests share: chunks built
// byte by byte, a measured phase correction, the two-microphone recording and
// a wait for a real thread.

#include "shell/StereoInsert.h"
#include "spectral/PhaseCurve.h"
#include "spectral/PhaseFir.h"
#include "tests/spectral/SpectralFixtures.h"
#include "tests/processor/TwoMics.h"
#include "tests/support/LogReader.h"

#include <juce_core/juce_core.h>

#include <cmath>
#include <functional>
#include <limits>
#include <string>
#include <vector>

namespace ksmtest
{
/** Little-endian fields appended in order, as a state chunk holds them. */
struct ChunkBytes
{
    juce::MemoryBlock bytes;

    ChunkBytes& u8 (int v)
    {
        const auto b = (juce::uint8) v;
        bytes.append (&b, 1);
        return *this;
    }
    ChunkBytes& i32 (juce::int32 v)
    {
        const auto le = juce::ByteOrder::swapIfBigEndian ((juce::uint32) v);
        bytes.append (&le, 4);
        return *this;
    }
    ChunkBytes& f32 (float v)
    {
        juce::uint32 bits;
        std::memcpy (&bits, &v, 4);
        return i32 ((juce::int32) bits);
    }
    ChunkBytes& f64 (double v)
    {
        juce::uint64 bits;
        std::memcpy (&bits, &v, 8);
        const auto le = juce::ByteOrder::swapIfBigEndian (bits);
        bytes.append (&le, 8);
        return *this;
    }
};

/** The fields of a chunk up to the pairing mode (versions 3 and on). */
struct ChunkHead
{
    int version = 4;
    bool bypass = false;
    float trim = 0.0f;
    float floatA = 0.0f, floatB = 0.0f;
    bool hasResult = false;
    double lag = 0.0;
    int polarity = 1;
    double similarity = 0.0, confidence = 0.0;
    int pairClass = 0;
    bool weakPeak = true;
    int mode = 0;
};

inline ChunkBytes chunkHead (const ChunkHead& h)
{
    ChunkBytes c;
    c.i32 (h.version).u8 (h.bypass).f32 (h.trim).f32 (h.floatA).f32 (h.floatB);
    c.u8 (h.hasResult).f64 (h.lag).i32 (h.polarity).f64 (h.similarity).f64 (h.confidence).i32 (h.pairClass);
    c.u8 (h.weakPeak).i32 (h.mode);
    return c;
}

/** Appends the has-spectrum byte and the spectral block of `curve`, `taps` as the filter. */
inline void appendSpectrum (ChunkBytes& c, const ksm::PhaseCurve& curve, double lowerEdge, double upperLimit,
                            const std::vector<float>& taps)
{
    c.u8 (1).u8 (curve.applied).f64 (curve.fs).f64 (curve.meanCoherence).f64 (curve.maxAbsAngle).f64 (curve.maxAngleHz);
    c.f64 (curve.gainDb).i32 (curve.confidentBins).f64 (curve.limitHz).f64 (lowerEdge).f64 (upperLimit);
    c.i32 ((int) curve.angles.size());
    for (double v : curve.angles)
        c.f64 (v);
    c.i32 ((int) curve.profile.size());
    for (float v : curve.profile)
        c.f32 (v);
    c.i32 ((int) taps.size());
    for (float v : taps)
        c.f32 (v);
}

/** Fields of a chunk read back at their offsets. */
inline juce::int32 i32At (const juce::MemoryBlock& b, size_t at)
{
    return (juce::int32) juce::ByteOrder::littleEndianInt (static_cast<const char*> (b.getData()) + at);
}
inline float f32At (const juce::MemoryBlock& b, size_t at)
{
    const auto bits = (juce::uint32) i32At (b, at);
    float v;
    std::memcpy (&v, &bits, 4);
    return v;
}
inline double f64At (const juce::MemoryBlock& b, size_t at)
{
    const auto bits = juce::ByteOrder::littleEndianInt64 (static_cast<const char*> (b.getData()) + at);
    double v;
    std::memcpy (&v, &bits, 8);
    return v;
}
inline int u8At (const juce::MemoryBlock& b, size_t at) { return static_cast<const juce::uint8*> (b.getData())[at]; }

/** An applied correction measured on 5 s of noise against the same noise
    through three all-pass sections; the measure is kept for refits. */
struct MeasuredCorrection
{
    std::shared_ptr<const ksm::PhaseMeasure> measure;
    ksm::PhaseCurve curve;
};

inline const MeasuredCorrection& measuredCorrection()
{
    static const MeasuredCorrection m = []
    {
        const auto a = noise (240000, 7);
        const auto b = allPass (a, { { 120.0, 0.7 }, { 900.0, 1.0 }, { 4000.0, 0.8 } }, 48000.0);
        auto pm = std::make_shared<ksm::PhaseMeasure>();
        pm->add (a.data(), b.data(), (int64_t) a.size());
        MeasuredCorrection out;
        out.curve = ksm::phaseCurve (*pm, 48000.0);
        out.measure = std::move (pm);
        return out;
    }();
    return m;
}

/** Waits until `done` answers true, looking every 2 ms, for at most `capMs`. */
inline bool waitUntil (const std::function<bool()>& done, int capMs)
{
    const auto end = juce::Time::getMillisecondCounterHiRes() + capMs;
    while (! done())
    {
        if (juce::Time::getMillisecondCounterHiRes() >= end)
            return done();
        juce::Thread::sleep (2);
    }
    return true;
}
} // namespace ksmtest
