// What leaves the renderer: pass-through and its switches, the idle rule,
// the host-sync proof, the host level follow, the proof-driven mix between
// render and host signal, read-miss fades and the switch crossfades.
#include "render/PlaybackRenderer.h"

#include <cmath>

namespace ksm
{
namespace
{
    // Energies of the host signal (hh) and the render (rr), and their cross product (hr). From
    // these come the gain hr / rr and the correlation hr / sqrt (hh * rr) that the level follow
    // and the block's own proof use.
    struct Sums
    {
        double hh = 0.0, rr = 0.0, hr = 0.0;
    };

    // Covers the samples from..to-1. An empty range gives zeros, so callers compare rr with a
    // floor before dividing by it. Summing in double keeps small products from being lost in long
    // blocks.
    Sums sums (const float* h, const float* r, int from, int to) noexcept
    {
        Sums s;
        for (int i = from; i < to; ++i)
        {
            s.hh += (double) h[i] * (double) h[i];
            s.rr += (double) r[i] * (double) r[i];
            s.hr += (double) h[i] * (double) r[i];
        }
        return s;
    }
} // namespace

void PlaybackRenderer::setOutputState (int state) noexcept
{
    // State 2 is stored when the host signal goes out and state 1 when the render does. A renderer
    // without an engine reports nothing.
    if (engine != nullptr)
        engine->rendererOutputState.store (state);
}

//==============================================================================
bool PlaybackRenderer::takePassDecision (Block& b, juce::AudioBuffer<float>& buffer) noexcept
{
    // Settles whether this block is passed through. It returns true when the output is finished
    // here, which happens when passing through while stopped or without a copy of the host's
    // block. On false, the decision travels on in switchRequest and passActive, which idleOutput
    // and outputMode read.
    const auto& regions = getPlaybackRegions();
    // An empty region list does not count as excluded, and neither does a region that has no entry
    // in the excluded list yet.
    bool allExcluded = ! regions.empty();
    for (size_t i = 0; i < regions.size() && allExcluded; ++i)
        allExcluded = i < excluded.size() && excluded[i] != 0;
    const bool globalOff = engine != nullptr && engine->globalApplyOff.load();
    // Without hostSeen there is no host signal to hand through, so the switches have no effect
    // until it is set.
    const bool pass = hostSeen && (globalOff || allExcluded);

    // Both are decided anew for each block: switchRequest is 1 for render to host, 2 for host to
    // render and 0 for no switch.
    switchRequest = 0;
    passActive = false;
    // A crossfade needs a known earlier state and both signals at hand. The very first decision,
    // or a change while stopped, therefore takes effect without one.
    if (passKnown && b.playing && b.copied && pass != lastPassThrough)
        switchRequest = pass ? 1 : 2;
    if (pass && b.playing && b.copied && switchRequest == 0)
        passActive = true;

    if (pass != lastPassThrough || ! passKnown)
    {
        // A postponed switch to the render asks again every block: its line was written.
        const bool again = passKnown && ! pass && switchPostponed;
        if (pass)
            switchPostponed = postponeLogged = false;
        passKnown = true;
        lastPassThrough = pass;
        if (! again)
        {
            LogLine& l = text.clear();
            l << "renderer output: "
              << (pass ? "HOST SIGNAL PASSED THROUGH (bit-exact = plug-in bypass)" : "ARA aligned render from the audio files");
            if (globalOff)
                l << " [\xd0\x92\xd0\xab\xd0\x9a\xd0\x9b]";
            else if (pass && ! regions.empty())
                l << " [track excluded]";
            line (l);
        }
    }

    // With a switch pending or a steady pass-through during playback, the block still goes through
    // the later steps: the crossfade needs the render, and the reports need the measurements.
    if (! pass || switchRequest != 0 || passActive)
        return false;
    // Stopped, or no copy of the host's block: the host's buffer stays as it came.
    if (b.playing)
        testClear (b.channels, buffer);
    setOutputState (2);
    firstReportStep (b, buffer, false);
    return true;
}

void PlaybackRenderer::idleOutput (Block& b, juce::AudioBuffer<float>& buffer) noexcept
{
    // For a block with nothing rendered. When the host signal is wanted the buffer is left
    // untouched, otherwise it is cleared to silence.
    if (switchRequest == 1 || passActive || switchRequest == 2)
    {
        if (switchRequest == 2)
        {
            // Setting the old state back makes takePassDecision see a difference again on the next
            // block, so the request is repeated until a render is there to fade into.
            lastPassThrough = true; // the switch to the render waits for a later block
            switchPostponed = true;
        }
        if (b.playing)
            testClear (b.channels, buffer);
        setOutputState (2);
    }
    else
        for (int c = 0; c < b.channels; ++c)
            juce::FloatVectorOperations::clear (buffer.getWritePointer (c), b.n);
    firstReportStep (b, buffer, false);
}

//==============================================================================
void PlaybackRenderer::afterRegions (Block& b, juce::AudioBuffer<float>& buffer) noexcept
{
    const int n = b.n, channels = b.channels;

    // 1. The proof's bookkeeping.
    const int proofChannels = std::max (1, std::min (channels, 2));
    // The proof compares one or two channels. When that count changes, what it has gathered no
    // longer fits and it starts over.
    if (sync.channelCount != proofChannels)
        sync.reset (proofChannels);
    // Blocks must follow each other without a gap: after position 1000 with 512 samples, 1512 is
    // expected. Any other position breaks the run of samples the proof compares, so it restarts.
    if (b.position != expectedPos)
    {
        sync.restart();
        // The first block after preparing has nothing to jump from.
        if (expectedPos >= 0)
            ++path.jumps;
    }
    ++(b.realtime ? path.realtimeCalls : path.offlineCalls);
    expectedPos = b.position + n;

    // 2. The host's block against the renderer's plain read, 128 samples ahead.
    const bool miss = b.readMiss (readMisses);
    // A failed read leaves holes in the renderer's plain read. Comparing those with the host would
    // count against a correct render, so the proof restarts instead.
    if (miss)
        sync.restart();
    else if (b.copied)
    {
        const float* first[2] = { hostInput.getReadPointer (0), hostInput.getReadPointer (1) };
        const float* second[2] = { proofAhead.getReadPointer (0), proofAhead.getReadPointer (1) };
        sync.push (first, second, n);
    }

    // 3. The proof's verdict.
    if (sync.changed && syncLogCount < 60)
    {
        // The flag is cleared only when the line is written. The limit of 60 is shared with the
        // level follow and the mix messages, which count in syncLogCount too.
        sync.changed = false;
        ++syncLogCount;
        LogLine& l = text.clear();
        l << "host sync @";
        l.fixed ((double) b.position / sampleRate, 2) << " s: ";
        if (sync.verified && sync.swapped)
            l << "VERIFIED with L/R SWAPPED (host plays file ch 2 on the left; output follows the host)";
        else if (sync.verified)
            l << "VERIFIED (render = host audio, same time)";
        else if (sync.crossed)
            l << "CHANNELS CROSSED -> host signal";
        else
            l << "not verified -> host signal";
        l << " corr ";
        l.fixed (sync.correlation, 3);
        if (channels >= 2)
        {
            l << " cross ";
            l.fixed (sync.crossCorrelation, 3);
        }
        l << " lag " << sync.lastLag << " smp (L " << sync.fineLag[0] << ", R " << sync.fineLag[1] << ") read offset k "
          << (long long) sync.offset << " smp";
        line (l);
    }

    // In steady pass-through outputMode replaces the whole buffer with the host's block, so the
    // swap, the level follow and the mix are skipped and their gains and weights stay as they
    // were.
    if (! passActive)
    {
        // 4. The output follows a host that plays the file's channels swapped.
        if (channels > 1 && sync.swapped)
        {
            float* l = buffer.getWritePointer (0);
            float* r = buffer.getWritePointer (1);
            for (int i = 0; i < n; ++i)
                std::swap (l[i], r[i]);
        }
        // 5. and 6.
        followHostLevel (b, buffer);
        proofDrivenMix (b, buffer);
    }

    // 7. What leaves.
    outputMode (b, buffer);

    // The order matters from here on. The event window measures before testMode can clear a
    // channel, objectStartStep needs the flags that proofDrivenMix set, and summaryStep prints the
    // test flag and mute channel that testMode has just updated.
    eventWindowStep (b, buffer);
    testMode (b, buffer);
    objectStartStep (b);
    summaryStep (b, buffer);
    firstReportStep (b, buffer, true);
    metersStep (buffer);
}

void PlaybackRenderer::followHostLevel (Block& b, juce::AudioBuffer<float>& buffer) noexcept
{
    // Measures per channel how loud the host plays the file and gives the render the same gain.
    // Blocks that can't be measured still use the last target, so the level holds through read
    // misses.
    if (b.channels < 1 || ! b.copied)
        return;
    const int n = b.n;
    const bool measure = ! b.readMiss (readMisses) && b.lo < b.hi && hostSeen;
    for (int c = 0; c < std::min (b.channels, 2); ++c)
    {
        if (measure)
        {
            const int len = b.hi - b.lo;
            // proofNow keeps the file's channel order while the output has already been swapped.
            // With swapped channels, host channel 0 is therefore compared with file channel 1.
            const int rc = sync.swapped && b.channels > 1 ? 1 - c : c;
            const auto s = sums (hostInput.getReadPointer (c), proofNow.getReadPointer (rc), b.lo, b.hi);
            // Below a mean square of 1e-9, about -90 dB, the file is too quiet here to derive a
            // gain from.
            if (s.rr > len * 1e-9)
            {
                bool measured = true;
                double g = 0.0;
                // A host signal 60 dB or more under the file counts as muted, gain 0. Testing this
                // first also keeps a zero hh out of the division below.
                if (s.hh <= s.rr * 1e-6)
                    g = 0.0;
                else if (s.hr / std::sqrt (s.hh * s.rr) < 0.9)
                    measured = false;
                else
                    g = s.hr / s.rr;
                if (measured)
                {
                    g = juce::jlimit (0.0, 4.0, g);
                    // Smoothing against jitter: with a target of 1.0 and a measured 0.5 the new
                    // target is 0.6 * 1.0 + 0.4 * 0.5 = 0.8. A measured 0 skips the smoothing, so
                    // a mute is followed within the block.
                    if (followStarted[(size_t) c] && g != 0.0)
                        followTarget[(size_t) c] = (float) (0.6 * followTarget[(size_t) c] + 0.4 * g);
                    else
                    {
                        followTarget[(size_t) c] = (float) g;
                        if (! followStarted[(size_t) c])
                            followGain[(size_t) c] = (float) g; // the first measurement applies at once
                    }
                    followStarted[(size_t) c] = true;
                    const float target = followTarget[(size_t) c];
                    // A deviation of 0.06 is roughly half a dB. The line is written once per
                    // channel, for the first target that differs by more than that.
                    if (! followLogged[(size_t) c] && std::abs (target - 1.0f) > 0.06f && syncLogCount < 60)
                    {
                        followLogged[(size_t) c] = true;
                        ++syncLogCount;
                        LogLine& l = text.clear();
                        l << "host level follow: output ch " << (c + 1) << " gain ";
                        if (target <= 1e-4f)
                            l << "-inf";
                        else
                            l.fixed (20.0 * std::log10 ((double) target), 1);
                        l << " dB (host pan / object volume applied before the plug-in; the aligned render now plays at the host's own level)";
                        line (l);
                    }
                }
            }
        }

        float& gain = followGain[(size_t) c];
        const float target = followTarget[(size_t) c];
        // At exactly unity the samples are not touched. Otherwise the gain runs linearly over the
        // block and reaches the target on the last sample, so level changes make no step.
        if (gain != 1.0f || target != 1.0f)
        {
            float* x = buffer.getWritePointer (c);
            for (int j = 0; j < n; ++j)
                x[j] *= gain + (float) (j + 1) * (target - gain) / (float) n;
            gain = target;
        }
    }
}

void PlaybackRenderer::proofDrivenMix (Block& b, juce::AudioBuffer<float>& buffer) noexcept
{
    // Chooses between render and host signal. A block that can't be judged returns before any
    // state changes, so the weight and the unproven count carry over to the next one.
    if (b.readMiss (readMisses) || ! b.copied)
        return;
    const int n = b.n, channels = b.channels;

    // The block's own check: every channel the renderer read agrees with the host.
    bool proved;
    if (b.lo < b.hi)
    {
        const int len = b.hi - b.lo;
        int tested = 0;
        bool all = true;
        for (int c = 0; c < std::min (channels, 2) && all; ++c)
        {
            const int rc = sync.swapped && channels > 1 ? 1 - c : c;
            const auto s = sums (hostInput.getReadPointer (c), proofNow.getReadPointer (rc), b.lo, b.hi);
            // Channels that are nearly silent in the file prove nothing and are left out. If that
            // leaves none, the block counts as proved.
            if (s.rr <= len * 1e-10)
                continue;
            ++tested;
            // Correlation ignores level: a host playing the object at half volume still gives 1.0.
            // Only a difference in content or timing pulls it to 0.98 or below.
            all = s.hh > len * 1e-10 && s.hr / std::sqrt (s.hh * s.rr) > 0.98;
        }
        proved = tested > 0 ? all : true;
    }
    else
        proved = sync.verified;

    double energy = 0.0;
    for (int c = 0; c < std::min (channels, 2); ++c)
    {
        const float* h = hostInput.getReadPointer (c);
        for (int i = 0; i < n; ++i)
            energy += (double) h[i] * (double) h[i];
    }
    if (proved)
        ++path.blockProofs;
    const bool verifiedNow = proved || sync.verified;
    // Half a second of unbroken failure is needed. At 48 kHz that is 24000 samples, reached in the
    // 47th block of 512. One proved or silent block sets the count back to zero.
    const int limit = rounded (0.5);
    const int before = unprovenSamples;
    // Held at the limit: a count that kept growing would wrap after hours and bring the unproven render back.
    if (b.lo < b.hi && energy > n * 1e-10 && ! verifiedNow)
        unprovenSamples = (int) std::min<juce::int64> ((juce::int64) unprovenSamples + n, limit);
    else
        unprovenSamples = 0;

    const float target = unprovenSamples < limit ? 1.0f : 0.0f;
    if (before < limit && unprovenSamples >= limit && syncLogCount < 60)
    {
        ++syncLogCount;
        line (text.clear() << "host sync: render PROVEN different from the host audio for 0.5 s -> host signal (crossfade)");
    }

    // mixJump comes from the previous block: if the host was silent there, the weight goes
    // straight to its target instead of fading.
    if (mixJump)
        mixWeight = target;
    // The weight moves by a fixed step per sample and crosses from 0 to 1 in 15 ms, which is 720
    // samples at 48 kHz. In shorter blocks the fade continues from mixWeight in the next one.
    const float step = 1.0f / (float) std::max (rounded (0.015), 1);
    float w = mixWeight;
    for (int c = 0; c < std::min (channels, 8); ++c)
    {
        float* x = buffer.getWritePointer (c);
        const float* h = hostInput.getReadPointer (c);
        // Each channel starts from the same stored weight, so all of them get the same ramp;
        // mixWeight is written back after the loop.
        w = mixWeight;
        if (w == 1.0f && target == 1.0f)
            continue; // all render: nothing to mix
        for (int j = 0; j < n; ++j)
        {
            w = w < target ? std::min (w + step, target) : std::max (w - step, target);
            x[j] = x[j] * w + h[j] * (1.0f - w);
        }
    }
    if (channels < 1)
        for (int j = 0; j < n; ++j)
            w = w < target ? std::min (w + step, target) : std::max (w - step, target);
    mixWeight = w;
    mixJump = energy <= n * 1e-10;

    // A block counts as processed once its weight has reached 1 at its end. The flags in b carry
    // this verdict to objectStartStep and summaryStep.
    if (target == 1.0f && w == 1.0f)
    {
        ++path.processed;
        b.countedProcessed = true;
    }
    else if (target == 1.0f)
    {
        ++path.fading;
        b.countedFading = true;
    }
    else
    {
        ++path.hostUnverified;
        b.countedUnverified = true;
    }

    if (unprovenSamples >= limit)
    {
        ++hostBlocks;
        if (hostBlocks % 1000 == 1 && syncLogCount < 60)
        {
            ++syncLogCount;
            line (text.clear() << "host sync: playing the HOST signal (render not verified yet / after a read miss)");
        }
    }
}

void PlaybackRenderer::outputMode (Block& b, juce::AudioBuffer<float>& buffer) noexcept
{
    const int n = b.n, channels = b.channels;
    const bool miss = b.readMiss (readMisses);
    const auto hostOut = [&]
    {
        for (int c = 0; c < channels; ++c)
            juce::FloatVectorOperations::copy (buffer.getWritePointer (c), hostInput.getReadPointer (c), n);
    };
    float* out[8] = {};
    const int faded = std::min (channels, 8);
    for (int c = 0; c < faded; ++c)
        out[c] = buffer.getWritePointer (c);

    // The order of these branches is a priority: objects that could not be rendered, then
    // pass-through, then a read miss, and last a switch crossfade, which needs a complete render.
    if (! b.rendered && b.notRendered > 0 && b.copied && hostSeen)
        hostOut();
    else if (passActive)
        hostOut();
    else if (miss)
    {
        if (switchRequest == 2)
        {
            // The switch can't fade into a render with holes. The host signal stays on and, with
            // the old state restored, takePassDecision asks again.
            lastPassThrough = true; // asked again next block
            switchPostponed = true;
            hostOut();
            if (! postponeLogged)
            {
                postponeLogged = true;
                line (text.clear() << "renderer: host signal -> aligned postponed (render not ready)");
            }
        }
        else
        {
            fade.process (out, faded, n, true, rounded (0.005), rounded (0.01));
            ++missFades;
        }
    }
    else if (switchRequest != 0)
    {
        const int length = std::min (rounded (0.015), n);
        // Dividing by length + 1 keeps both ends off 0 and 1: with 720 samples the weights run
        // from 1/721 to 720/721, and the rest of the block is at 1. A block shorter than 15 ms
        // shortens the fade to fit.
        const float d = (float) (length < 1 ? 1 : length + 1);
        const bool toHost = switchRequest == 1;
        for (int c = 0; c < channels; ++c)
        {
            float* x = buffer.getWritePointer (c);
            const float* h = hostInput.getReadPointer (c);
            for (int j = 0; j < n; ++j)
            {
                const float into = j < length ? (float) (j + 1) / d : 1.0f;
                x[j] = toHost ? into * h[j] + (1.0f - into) * x[j] : into * x[j] + (1.0f - into) * h[j];
            }
        }
        if (! toHost)
            switchPostponed = postponeLogged = false;
        LogLine& l = text.clear();
        l << "renderer: " << (toHost ? "aligned -> host signal" : "host signal -> aligned") << " crossfade ";
        l.fixed (length * 1000.0 / sampleRate, 1) << " ms";
        line (l);
    }

    // After a miss the gain is still below 1, and the following good blocks bring it back up.
    // Pass-through is left out so that the host signal stays bit-exact.
    if (! passActive && ! miss && fade.gain < 1.0f)
        fade.process (out, faded, n, false, rounded (0.005), rounded (0.01));
}
} // namespace ksm
