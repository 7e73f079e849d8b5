// What the renderer tells the log about what it plays, and the test mode.
// Every line here is written on the audio thread and goes through logAsync.
#include "render/PlaybackRenderer.h"

#include <cmath>
#include <cstring>

namespace ksm
{
namespace
{
    const char* yesNo (bool b) noexcept { return b ? "yes" : "no"; }

    constexpr const char* kDash = " \xe2\x80\x94 ";        // an em dash between spaces
    constexpr const char* kOn = "\xd0\x92\xd0\x9a\xd0\x9b";  // "on"
    constexpr const char* kOff = "\xd0\x92\xd0\xab\xd0\x9a\xd0\x9b"; // "off"
    constexpr const char* kAlignment = "\xd0\x92\xd1\x8b\xd1\x80\xd0\xb0\xd0\xb2\xd0\xbd\xd0\xb8\xd0\xb2\xd0\xb0\xd0\xbd\xd0\xb8\xd0\xb5";

    // A delayL2 above 1e8 marks it as not set, and the general delay applies. leftPolarity tests
    // the same field, so that delay and polarity come from the same pair.
    double leftDelay (const RenderParams& p) noexcept { return p.delayL2 <= 1e8 ? p.delayL2 : p.delay; }
    int leftPolarity (const RenderParams& p) noexcept { return p.delayL2 <= 1e8 ? p.polarityL2 : p.polarity; }

    double squares (const float* x, int n) noexcept
    {
        double s = 0.0;
        for (int i = 0; i < n; ++i)
            s += (double) x[i] * (double) x[i];
        return s;
    }

    /** 20·log10 of an RMS with one decimal, "-inf" at or below 1e-8. */
    void rmsText (LogLine& l, double rms)
    {
        if (rms <= 1e-8)
            l << "-inf";
        else
            l.fixed (20.0 * std::log10 (rms), 1);
    }
} // namespace

//==============================================================================
void PlaybackRenderer::regionLines (ARAPlaybackRegion* region, const RenderParams& p, int hostChannels) noexcept
{
    // Writes two lines about how a region is rendered. Both are built in the shared text buffer,
    // so the first must go through line() before the second clears it. A region without a source
    // is reported with 0 channels.
    auto* source = region->getAudioSource();
    const int sourceChannels = source != nullptr ? source->getChannelCount() : 0;
    const double s = region->getStartInPlaybackTime();
    const double ld = leftDelay (p);
    const int lp = leftPolarity (p);
    const bool leftFir = p.crossFir != nullptr, rightFir = p.lrFir != nullptr;

    LogLine& l = text.clear();
    l << "render: region @";
    l.fixed (s, 3) << " s ch " << sourceChannels << "->" << hostChannels << " shift L ";
    l.fixed (ld, 3) << " pol " << lp << ", R ";
    l.fixed (p.delayR, 3) << " pol " << p.polarityR;
    if (p.delayCurve != nullptr)
        l << " (dynamic curve)";
    if (leftFir || rightFir)
        l << " (spectral phase FIR: L " << yesNo (leftFir) << ", R " << yesNo (rightFir) << ")";
    if (const auto* curve = p.lrDelayCurve.get())
    {
        // The shorter of the two lists sets the number of usable knots, so a curve with uneven
        // lists is not read past its end. An empty one gets its own wording, as the range below
        // needs at least one knot.
        const size_t knots = std::min (curve->times.size(), curve->delays.size());
        if (knots == 0)
            l << " (dynamic L/R curve empty)";
        else
        {
            double lo = curve->delays[0], hi = curve->delays[0];
            for (size_t i = 1; i < knots; ++i)
            {
                lo = std::min (lo, curve->delays[i]);
                hi = std::max (hi, curve->delays[i]);
            }
            const double v = curve->valueAt ((double) regionStart (region));
            // What the curve gives at the region's start. With flag 2 the value is added to the
            // left delay: 3 on top of 10 gives 13. Otherwise it is taken off the right delay: 10
            // less 3 gives 7.
            const double applied = p.curveFlag == 2 ? v + ld : p.delayR - v;
            l << " (dynamic L/R curve " << (long long) knots << " knots ";
            l.fixed (lo, 2) << "..";
            l.fixed (hi, 2) << " smp, at region ";
            l.fixed (v, 2) << " smp -> applied ";
            l.fixed (applied, 2) << " smp)";
        }
    }
    l << " | L/R mode: ";
    // Exclusion is tested before the alignment switch, here and below, so a region that is both
    // excluded and switched off is reported as excluded.
    if (p.removed)
        l << "not applied (track excluded)";
    else
        l << (p.lrMode == 1 ? "2 mics - aligned"
                            : p.lrMode == 2 ? "stereo pair - untouched" : p.lrMode == 3 ? "not determined - untouched" : "mono");
    if (p.removed)
        l << " [track excluded: host pass-through, this render is discarded]";
    else if (p.alignmentOff)
        l << " [" << kAlignment << ": " << kOff << " - exact dry copy]";
    else
        l << " [" << kOn << "]";
    l << " latency 0 smp (ARA renderer: same for ON and OFF)";
    line (l);

    l.clear() << "OUTPUT APPLY @";
    l.fixed (s, 3) << " s buffer ch " << hostChannels << " source ch " << sourceChannels << ": delay ";
    l.fixed (ld, 3) << " smp, polarity " << lp;
    if (hostChannels < 2)
        l << ", one channel" << kDash << "same delay, polarity, dynamic curve and FIR as stereo channel 1";
    else
    {
        l << ", ch2 delay ";
        l.fixed (p.delayR, 3) << " pol " << p.polarityR;
    }
    l << ", dynamic " << yesNo (p.delayCurve != nullptr) << ", spectral FIR L " << yesNo (leftFir) << " R " << yesNo (rightFir)
      << kDash << (p.alignmentOff || p.removed ? "correction not sent (pass-through)" : "sent to the output");
    line (l);
}

void PlaybackRenderer::changeLine (ARAPlaybackRegion* region, const RenderParams& p, juce::int32 change) noexcept
{
    // Reports the parameters in force when a change reaches a playing region. With the alignment
    // off, shifts and polarities are left out, since the output is then a dry copy.
    auto* sequence = region->getRegionSequence();
    LogLine& l = text.clear();
    l << "renderer sees change #" << change << " track '";
    l.name (sequence != nullptr ? sequence->getName() : nullptr) << "' @";
    l.fixed (region->getStartInPlaybackTime(), 3) << " s (playing): ";
    if (p.alignmentOff)
        l << kOff << " - exact dry copy";
    else
    {
        l << kOn << " shift L ";
        l.fixed (leftDelay (p), 3) << " R ";
        l.fixed (p.delayR, 3) << " pol " << leftPolarity (p) << "/" << p.polarityR << ", spectral FIR L "
                               << yesNo (p.crossFir != nullptr) << " R " << yesNo (p.lrFir != nullptr);
    }
    line (l);
}

void PlaybackRenderer::notRenderedLine (ARAPlaybackRegion* region, bool noReader) noexcept
{
    // At most eight of these lines are written, so a project full of unreadable objects can't
    // flood the log from the audio thread.
    if (notRenderedReports >= 8)
        return;
    ++notRenderedReports;
    LogLine& l = text.clear();
    l << "renderer: object @";
    l.fixed (region->getStartInPlaybackTime(), 3) << " s NOT RENDERED: ";
    if (noReader)
        l << "no reader (object given to the renderer after prepareToPlay)";
    else
    {
        l << "file ";
        // Reached with noReader false, where the caller must pass a region that has an audio
        // source: it is used here without a test.
        l.fixed (region->getAudioSource()->getSampleRate(), 0) << " Hz vs project ";
        l.fixed (sampleRate, 0) << " Hz";
    }
    l << " -> host signal for it";
    line (l);
}

//==============================================================================
void PlaybackRenderer::setEventText (const char* t) noexcept
{
    // Longer text is cut to fit the fixed array, with one byte kept for the terminator. Copying in
    // place avoids an allocation on the audio thread.
    const size_t n = std::min (std::strlen (t), sizeof (eventText) - 1);
    std::memcpy (eventText, t, n);
    eventText[n] = 0;
}

void PlaybackRenderer::openEventWindow (juce::int64 position) noexcept
{
    // Starts a new 300 ms measurement and drops whatever an open one had gathered. At 48 kHz a
    // window opened at 96000 ends at 110400.
    eventEnd = position + rounded (0.3);
    eventSamples = 0;
    wetEnergy = dryEnergy = windowWet = windowDry = 0.0;
    windowCount = 0;
    eventReadMisses = eventHostBlocks = 0;
    // The extremes start beyond each other, so the first 50 ms window that counts sets both. A
    // maximum still near -200 tells the report that none did.
    windowDbMax = -200.0;
    windowDbMin = 200.0;
}

void PlaybackRenderer::openObjectStart (ARAPlaybackRegion* region, juce::int64 s, const SourceChain& chain) noexcept
{
    // Opens two windows on the same 300 ms: the object start counters, which objectStartStep
    // closes, and the wet/dry measurement, which eventWindowStep closes.
    startWindowEnd = s + rounded (0.3);
    startTime = region->getStartInPlaybackTime();
    startBlocks = startHostBlocks = startReadMisses = 0;
    auto* source = region->getAudioSource();
    if (auto* head = chain.head())
    {
        // The head's counter keeps running, so its present value is stored and subtracted later.
        // The source and the chain's serial are kept with it, to tell whether that later value
        // belongs to the same chain.
        startServedBase = head->servedReads.load();
        // The region's start inside the file, in the file's own samples and rounded to the
        // nearest: 1.5 s at 48000 Hz is sample 72000. This must use the source's rate, which can
        // differ from the project's.
        startHeadInMemory = head->inMemory (
            (juce::int64) std::floor (region->getStartInAudioModificationTime() * source->getSampleRate() + 0.5));
        startSource = source;
        startChain = chain.serial;
    }
    else
    {
        startServedBase = 0;
        startHeadInMemory = false;
        startSource = nullptr;
        startChain = 0;
    }

    // What lies before it on its track: the latest end at or before it, or a
    // region it starts inside of.
    juce::int64 prev = -1;
    bool inside = false;
    if (auto* sequence = region->getRegionSequence())
        for (auto* other : sequence->getPlaybackRegions())
        {
            if (other == region)
                continue;
            // An end before its own start is raised to the start, so a region never has a negative
            // length here.
            const auto t = regionStart (other), u = std::max (regionEnd (other), t);
            // One sample of tolerance absorbs rounding between neighbouring regions. Among the
            // regions that end by then, the latest end wins.
            if (u <= s + 1 && u > prev)
            {
                prev = u;
                inside = false;
            }
            else if (t < s && s < u)
            {
                // Setting prev to s + 1 also keeps later regions from replacing this result: they
                // would have to end after s + 1 and not after it at once.
                prev = s + 1;
                inside = true;
            }
        }
    // Milliseconds between the previous end and this start. At 48 kHz, a previous end 480 samples
    // earlier gives 10 ms and is called a hole, while up to 24 samples, 0.5 ms, still counts as a
    // butt join.
    const double gap = (double) (s - prev) * 1000.0 / sampleRate;

    LogLine& l = text.clear();
    l << "object start @";
    l.fixed (startTime, 3) << " s";
    if (prev < 0)
        l << " (first object)";
    else if (gap > 0.5)
    {
        l << " (HOLE ";
        l.fixed (gap, 1) << " ms before it: silence there)";
    }
    else if (gap < -0.5 || inside)
        l << " (overlaps the previous object)";
    else
        l << " (butt join, no hole)";
    // This text is not logged by itself. It is copied into eventText, because the shared buffer is
    // reused by the next line, and appears as the title of the wet/dry report.
    setEventText (l.c_str());
    openEventWindow (s);
}

void PlaybackRenderer::eventWindowStep (const Block& b, const juce::AudioBuffer<float>& buffer) noexcept
{
    // Compares what leaves (wet) with what the host sent (dry) over the window that
    // openEventWindow set. A negative eventEnd means that no window is open.
    if (eventEnd < 0)
        return;
    const int n = b.n, channels = b.channels;
    if (b.copied && channels > 0)
    {
        // The 50 ms windows run on across block borders, with their sums and count kept in
        // members. At 48 kHz each has 2400 samples, or a little under five blocks of 512.
        const int window = rounded (0.05);
        const float* o0 = buffer.getReadPointer (0);
        const float* o1 = channels >= 2 ? buffer.getReadPointer (1) : nullptr;
        const float* i0 = hostInput.getReadPointer (0);
        const float* i1 = channels >= 2 ? hostInput.getReadPointer (1) : nullptr;
        for (int j = 0; j < n; ++j)
        {
            double wet = (double) o0[j] * o0[j], dry = (double) i0[j] * i0[j];
            if (o1 != nullptr)
            {
                wet += (double) o1[j] * o1[j];
                dry += (double) i1[j] * i1[j];
            }
            wetEnergy += wet;
            dryEnergy += dry;
            windowWet += wet;
            windowDry += dry;
            if (++windowCount >= window)
            {
                // A window where the host is below about -90 dB, or the output is silent, is left
                // out: its ratio would say nothing about a level change and would spoil the
                // extremes.
                if (windowDry > windowCount * 1e-9 && windowWet > 1e-12)
                {
                    // These are energies, hence the factor 10: an output at half the host's
                    // amplitude has a quarter of the energy and reads -6.02 dB.
                    const double r = 10.0 * std::log10 (windowWet / windowDry);
                    windowDbMax = std::max (windowDbMax, r);
                    windowDbMin = std::min (windowDbMin, r);
                }
                windowWet = windowDry = 0.0;
                windowCount = 0;
            }
        }
        eventSamples += n;
        if (b.readMiss (readMisses))
            ++eventReadMisses;
        // Counts blocks in which some host signal was still in the mix at the block's end, or in
        // which it was passed through entirely.
        if (mixWeight < 1.0f || passActive)
            ++eventHostBlocks;
    }

    // Waits for the block that reaches the window's end. If no block with a host copy has been
    // measured by then, the window stays open, as an average over zero samples has no meaning.
    if (b.position + n < eventEnd || eventSamples <= 0)
        return;
    // Beyond 400 reports the line is dropped, but the window is still closed below, so measuring
    // stops as usual.
    if (wetDryReports < 400)
    {
        ++wetDryReports;
        const double count = (double) eventSamples;
        LogLine& l = text.clear();
        l << "wet/dry 300 ms after " << eventText << ": wet ";
        l.decibels (wetEnergy, count, 1e-12) << " dBFS, dry ";
        l.decibels (dryEnergy, count, 1e-12) << " dBFS";
        if (wetEnergy > 1e-12 && dryEnergy > 1e-12)
        {
            l << ", wet-dry ";
            l.fixed (10.0 * std::log10 (wetEnergy / dryEnergy), 2) << " dB";
        }
        if (windowDbMax > -199.0)
        {
            l << " (50 ms windows ";
            l.fixed (windowDbMin, 2) << "..";
            l.fixed (windowDbMax, 2) << " dB)";
        }
        l << ", raw host blocks " << eventHostBlocks << ", read misses " << eventReadMisses << " (direct reads "
          << directReads << ", failed " << directReadFailures << ")";
        line (l);
    }
    eventEnd = -1;
    eventText[0] = 0;
    windowDbMax = -200.0;
    windowDbMin = 200.0;
}

void PlaybackRenderer::objectStartStep (const Block& b) noexcept
{
    // Counts how the first 300 ms of an object came out. The window is opened by openObjectStart
    // and closed at the end of this method.
    if (startWindowEnd < 0)
        return;
    ++startBlocks;
    if (b.readMiss (readMisses))
        ++startReadMisses;
    // These flags are set by proofDrivenMix for the same block, so this step must run after it. A
    // block that is still fading counts as host signal.
    if (b.countedFading || b.countedUnverified)
        ++startHostBlocks;
    if (b.position + b.n < startWindowEnd)
        return;
    ++startReports;
    // The head of the chain the window opened on; a chain made since has served nothing of it.
    int served = 0;
    {
        // The hold keeps the chain in place while its counter is read. Only a chain with the
        // remembered serial is asked: a counter that stood at 40 at the start and is at 52 now
        // gives 12 served reads, and any other chain gives 0.
        const ChainHold hold (*this, startSource);
        if (const auto* chain = hold.get(); chain != nullptr && chain->serial == startChain)
            if (auto* head = chain->head())
                served = head->servedReads.load() - startServedBase;
    }
    LogLine& l = text.clear();
    l << "object start @";
    l.fixed (startTime, 3) << " s, first 300 ms: blocks " << startBlocks << ", host signal (unaligned) " << startHostBlocks
                           << ", read misses " << startReadMisses << ", head in memory " << (startHeadInMemory ? "yes" : "NO")
                           << " (served reads " << served
                           << ")"
                           << (startHostBlocks != 0 || startReadMisses != 0 ? " -> UNALIGNED part at the start"
                                                                            : " -> aligned from the first sample");
    line (l);
    startWindowEnd = -1;
}

//==============================================================================
void PlaybackRenderer::testClear (int channels, juce::AudioBuffer<float>& buffer) noexcept
{
    // Silences one channel for the test mode. The pass-through exits call it directly and rendered
    // blocks reach it through testMode, so the mute works in both.
    const bool on = engine != nullptr && engine->testOutput.load();
    if (! on)
    {
        if (engine != nullptr)
            engine->testCounter.store (0);
        return;
    }
    // With two or more channels the second is cleared and the first stays audible. A mono buffer
    // loses its only channel, and -1 stands for a buffer without channels.
    const int channel = channels >= 2 ? 1 : channels == 1 ? 0 : -1;
    if (channel < 0)
        return;
    // A buffer already marked as cleared is not written again, but the block still counts as
    // muted.
    if (! buffer.hasBeenCleared())
        juce::FloatVectorOperations::clear (buffer.getWritePointer (channel), buffer.getNumSamples());
    ++path.muted;
    muteChannel = channel;
    // Bit 1 stands for a clear with two or more channels and bit 2 for a mono one. The OR keeps
    // bits that were set earlier; they go back to zero when a call finds the test off. The engine
    // can't be null here, as the flag was read from it.
    engine->testCounter.fetch_or (channels >= 2 ? 1 : 2);
}

void PlaybackRenderer::testMode (const Block& b, juce::AudioBuffer<float>& buffer) noexcept
{
    const int n = b.n, channels = b.channels;
    // Reset for every block, so that summaryStep shows -1 when nothing was cleared. The RMS values
    // are taken before testClear, while the channel still holds its signal.
    muteChannel = -1;
    preMuteRms[0] = channels >= 1 && n > 0 ? std::sqrt (squares (buffer.getReadPointer (0), n) / n) : 0.0;
    preMuteRms[1] = channels >= 2 && n > 0 ? std::sqrt (squares (buffer.getReadPointer (1), n) / n) : 0.0;

    const bool flag = engine != nullptr && engine->testOutput.load();
    // The line is written when the flag changes, not per block. lastTestFlag is also what
    // summaryStep prints, so it has to be updated before that step.
    if (flag != lastTestFlag)
    {
        lastTestFlag = flag;
        const bool globalOff = engine != nullptr && engine->globalApplyOff.load();
        LogLine& l = text.clear();
        l << "TEST MODE playback renderer sees flag " << (flag ? "ON" : "OFF") << kDash
          << (passActive ? "returning the host signal, mute still applied" : "returning the aligned render, mute applied")
          << (globalOff ? " (global off)" : passActive ? " (track excluded)" : "") << " | pre-mute RMS L ";
        rmsText (l, preMuteRms[0]);
        l << " R ";
        if (channels >= 2)
            rmsText (l, preMuteRms[1]);
        else
            l << "-inf";
        l << " ch " << channels << (channels > 1 ? " | will clear output channel 1 (right)" : " | mono buffer: will clear the only output");
        line (l);
    }
    testClear (channels, buffer);
    setOutputState (passActive ? 2 : 1);
}

void PlaybackRenderer::summaryStep (const Block& b, const juce::AudioBuffer<float>& buffer) noexcept
{
    const int n = b.n, channels = b.channels;
    // Output and host input are compared for blocks that ended fully on the render. Fades and host
    // blocks would pull the difference towards zero and hide what the correction does. The flag is
    // set only with a host copy present, so hostInput is valid here.
    if (b.countedProcessed)
        for (int c = 0; c < channels; ++c)
        {
            const float* o = buffer.getReadPointer (c);
            const float* in = hostInput.getReadPointer (c);
            for (int i = 0; i < n; ++i)
            {
                const double d = (double) o[i] - (double) in[i];
                path.diffSquares += d * d;
                path.inSquares += (double) in[i] * in[i];
            }
            // The same comparison for the sum of the first two channels, done once while c is 0.
            // Changes of +0.1 on the left and -0.1 on the right show up per channel but cancel in
            // the sum.
            if (c == 0 && channels >= 2)
            {
                const float* o1 = buffer.getReadPointer (1);
                const float* in1 = hostInput.getReadPointer (1);
                for (int i = 0; i < n; ++i)
                {
                    const double sumIn = (double) in[i] + (double) in1[i];
                    const double d = ((double) o[i] + (double) o1[i]) - sumIn;
                    path.sumDiffSquares += d * d;
                    path.sumInSquares += sumIn * sumIn;
                }
            }
        }
    if (b.readMiss (readMisses))
        ++path.hostReadMiss;
    if (passActive)
        ++path.bypass;
    // The interval is counted in samples and not blocks, so it stays at 2 s for any block size. At
    // 48 kHz that is 96000 samples, passed in the 188th block of 512.
    path.samples += n;
    if ((double) path.samples < 2.0 * sampleRate)
        return;

    ++path.reports;
    path.samples = 0;
    const bool flag = lastTestFlag;
    const bool globalOff = engine != nullptr && engine->globalApplyOff.load();
    LogLine& l = text.clear();
    l << "output path @";
    l.fixed ((double) b.position / sampleRate, 1) << " s (last 2 s, blocks): PROCESSED " << path.processed << " | fading "
                                                  << path.fading << " | HOST signal (render not verified) " << path.hostUnverified
                                                  << " | HOST signal (read miss) " << path.hostReadMiss << " | bypass/" << kOff
                                                  << " " << path.bypass << " | sync ";
    if (sync.verified && sync.swapped)
        l << "verified L/R SWAPPED (file R -> left speaker; correction stays on that file channel)";
    else
        l << (sync.verified ? "verified" : "NOT verified");
    l << " corr ";
    l.fixed (sync.correlation, 3) << " k " << (long long) sync.offset << " | PROCESSED output vs host input: ";
    // Zero input energy means that no processed block, or only digital silence, was seen. A zero
    // difference gets its own words, since its logarithm is minus infinity. For scale, a
    // difference with 1 % of the input's energy reads -20 dB.
    if (path.inSquares == 0.0)
        l << "n/a";
    else if (path.diffSquares == 0.0)
        l << "IDENTICAL (-inf dB)";
    else
    {
        l.fixed (10.0 * std::log10 (path.diffSquares / path.inSquares), 1) << " dB per channel";
        if (path.sumInSquares > 0.0)
        {
            l << ", mono sum L+R ";
            // The floor of 1e-30 keeps the logarithm finite when both sums match exactly.
            l.fixed (10.0 * std::log10 (std::max (path.sumDiffSquares, 1e-30) / path.sumInSquares), 1) << " dB";
        }
    }
    l << " | TEST " << (flag ? "ON" : "off") << " returned-mute blocks " << path.muted << " ch " << channels << " mute-ch "
      << muteChannel;
    if (flag && channels <= 1)
        l << " (mono: the only output of this instance was cleared)";
    if (flag && channels > 1)
        l << " (stereo: output channel 1 cleared)";
    if (passActive)
        l << (globalOff ? " (host signal copied through: global off, mute still applied)"
                        : " (host signal copied through: track excluded, mute still applied)");
    else
        l << (flag ? " (aligned render returned, mute is on that buffer)" : " (aligned render returned)");
    // The values from path cover the last interval. The FIR counts are members outside it and are
    // not reset here, so they run on from one report to the next.
    l << " | block proofs " << path.blockProofs << " | read-ahead primes " << path.primes << " | calls: realtime "
      << path.realtimeCalls << ", OFFLINE " << path.offlineCalls << ", block " << n << ", jumps " << path.jumps
      << " | FIR blocks " << firBlocks;
    if (firSkipped != 0)
        l << " SKIPPED " << firSkipped;
    line (l);

    const auto samples = path.samples;
    const auto reports = path.reports;
    // Assigning a fresh object clears every counter at once, including ones added later. The
    // number of reports is carried over, because it must survive the intervals.
    path = PathCounters();
    path.samples = samples;
    path.reports = reports;
}

void PlaybackRenderer::firstReportStep (const Block& b, const juce::AudioBuffer<float>& buffer, bool counted) noexcept
{
    // Adds up the output energy for a single RMS report. It does nothing unless the block is
    // marked as measuring, and nothing more once the report is written.
    if (! b.measuring || firstReportDone)
        return;
    const int n = b.n, channels = b.channels;
    if (channels >= 1)
        outEnergy[0] += squares (buffer.getReadPointer (0), n);
    if (channels >= 2)
        outEnergy[1] += squares (buffer.getReadPointer (1), n);
    // afterRegions is the caller that passes true, so the sample count advances and the report is
    // written from there.
    if (! counted)
        return;
    measuredSamples += n;
    // Three seconds are 144000 samples at 48 kHz. Blocks are added whole, so the measured stretch
    // can run over by a part of one.
    if ((double) measuredSamples < 3.0 * sampleRate)
        return;

    // Input and output energies are divided by the same count, so their levels can be compared
    // directly.
    const double count = (double) measuredSamples;
    const bool globalOff = engine != nullptr && engine->globalApplyOff.load();
    LogLine& l = text.clear();
    l << "render RMS first 3 s (dBFS): host input L ";
    l.decibels (inEnergy[0], count, 0.0) << " R ";
    l.decibels (inEnergy[1], count, 0.0) << " | plug-in output L ";
    l.decibels (outEnergy[0], count, 0.0) << " R ";
    l.decibels (outEnergy[1], count, 0.0) << " | regions " << (long long) getPlaybackRegions().size();
    if (globalOff)
        l << " [" << kAlignment << ": " << kOff << "]";
    else
        l << " [" << kOn << "]";
    l << " | read misses " << readMisses;
    if (readMisses >= 1)
        l << " (blocks faded out to silence " << missFades << ")";
    l << " | engine busy (old params reused) " << (engine != nullptr ? engine->renderMissCounter.load() : 0)
      << " | spectral FIR blocks " << firBlocks;
    if (firSkipped >= 1)
        l << " SKIPPED " << firSkipped << " (buffer too small!)";
    line (l);
    // Ends the measurement: from here on the check at the top returns at once.
    firstReportDone = true;
    ++firstReports;
}
} // namespace ksm
