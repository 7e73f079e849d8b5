// The frame of every host block: locks tried, play position, start of
// playback, excluded regions, the host's copy, primes while stopped, and the
// per-region work (parameters, their crossfade and the renders).
#include "render/PlaybackRenderer.h"

#include "render/MeterBank.h"

#include <cmath>

namespace ksm
{
namespace
{
    double squares (const float* x, int n) noexcept
    {
        double s = 0.0;
        for (int i = 0; i < n; ++i)
            s += (double) x[i] * (double) x[i];
        return s;
    }
} // namespace

//==============================================================================
int PlaybackRenderer::rounded (double seconds) const noexcept
{
    // Halves go to the even neighbour (the default rounding mode).
    return (int) std::nearbyint (seconds * sampleRate);
}

// Halves go up here, unlike in rounded(): 2.5 samples become 3, not 2.
juce::int64 PlaybackRenderer::regionStart (const ARAPlaybackRegion* region) const noexcept
{
    return (juce::int64) std::floor (region->getStartInPlaybackTime() * sampleRate + 0.5);
}

// The sum of start and duration is rounded, not each part: 10.4 + 10.4 samples end at 21, not 20,
// so a region that begins at that same time starts on the same sample. A negative duration counts
// as zero and gives an empty region.
juce::int64 PlaybackRenderer::regionEnd (const ARAPlaybackRegion* region) const noexcept
{
    const double start = region->getStartInPlaybackTime();
    const auto e = (juce::int64) std::floor (std::max (start + region->getDurationInPlaybackTime(), start) * sampleRate + 0.5);
    return std::max (e, regionStart (region));
}

// Callers start a fade or mark a change as pending only when this returns true, so a replacement
// that did not happen must be reported as false.
bool PlaybackRenderer::assignParams (RenderParams& out, const RenderParams& in) noexcept
{
    if (&out == &in)
        return true;
    if (engine == nullptr)
    {
        out = in;
        return true;
    }
    // The copy shares every handle with `in`, so dropping it never frees one here.
    RenderParams copy = in;
    return replaceRenderParams (out, std::move (copy), engine->retiredHandles);
}

// Source channel 1 takes the R values; the others take the L2 values, or delay and polarity when
// delayL2 is above 1e8. The lrDelayCurve bends one side at most: channel 1 at curveFlag 1, the
// others at 2 with the opposite sign. The pointers are borrowed, so p has to outlive the result.
PlaybackRenderer::ChannelParams PlaybackRenderer::channelParams (const RenderParams& p, int sourceChannel) noexcept
{
    ChannelParams c;
    if (sourceChannel == 1)
    {
        c.delay = p.delayR;
        c.polarity = p.polarityR;
        c.fir = p.lrFir.get();
        c.lrCurve = p.curveFlag == 1 ? p.lrDelayCurve.get() : nullptr;
        c.lrScale = 1.0;
    }
    else
    {
        const bool left = p.delayL2 <= 1e8;
        c.delay = left ? p.delayL2 : p.delay;
        c.polarity = left ? p.polarityL2 : p.polarity;
        c.fir = p.crossFir.get();
        c.lrCurve = p.curveFlag == 2 ? p.lrDelayCurve.get() : nullptr;
        c.lrScale = -1.0;
    }
    c.dynamicCurve = p.delayCurve.get();
    c.dynamicReference = p.curveOffset;
    return c;
}

// Handles are compared by identity, so an equal curve in a new object counts as a change. The
// removed flag is not compared: a change of it alone starts no fade, though stageParams still
// copies it.
bool PlaybackRenderer::sameParams (const RenderParams& a, const RenderParams& b) noexcept
{
    return a.delayCurve == b.delayCurve && a.crossFir == b.crossFir && a.lrFir == b.lrFir && a.lrDelayCurve == b.lrDelayCurve
           && a.curveFlag == b.curveFlag && a.alignmentOff == b.alignmentOff && a.curveOffset == b.curveOffset
           && a.delay == b.delay && a.polarity == b.polarity && a.delayR == b.delayR && a.polarityR == b.polarityR
           && a.delayL2 == b.delayL2 && a.polarityL2 == b.polarityL2;
}

//==============================================================================
void PlaybackRenderer::processBlockInner (juce::AudioBuffer<float>& buffer, juce::AudioProcessor::Realtime realtime,
                                          const juce::AudioPlayHead::PositionInfo& positionInfo) noexcept
{
    // Without a rate every duration and position is meaningless: the host's signal passes, nothing is reported.
    if (! (sampleRate > 0.0))
        return;

    Block b;
    b.n = buffer.getNumSamples();
    b.channels = buffer.getNumChannels();
    const auto time = positionInfo.getTimeInSamples();
    b.position = time.hasValue() ? *time : 0;
    b.playing = positionInfo.getIsPlaying();
    b.realtime = realtime == juce::AudioProcessor::Realtime::yes;
    blockRealtime = b.realtime;
    b.missesAtStart = readMisses;

    // 1. The document's lock, tried once; a renderer of another controller has none to take.
    DocumentLock* documentLock = link != nullptr ? &link->rendererDocumentLock() : nullptr;
    b.readLock = documentLock == nullptr || documentLock->tryEnterRead();
    struct Release
    {
        DocumentLock* lock;
        bool held;
        // Runs on each return below. The lock pointer is tested as well because readLock is also
        // true when there is no lock to take.
        ~Release()
        {
            if (lock != nullptr && held)
                lock->exitRead();
        }
    } release { documentLock, b.readLock };

    // 2. Play position and the played-span ring.
    if (engine != nullptr && time.hasValue())
    {
        engine->playPositionSeconds.store ((double) *time / sampleRate);
        // The exchange lets the first caller with a new position write the span; another one on
        // the same engine gets its own position back and writes nothing.
        if (b.playing && b.n > 0 && engine->liveCount.load() >= 1 && engine->lastPlayedPos.exchange (b.position) != b.position)
            link->writePlayedSpan (b.position, b.n, sampleRate);
    }

    // 3. Start of playback and the first-3-s input sums.
    if (! b.playing)
        wasPlaying = false;
    else
    {
        if (! wasPlaying)
        {
            inEnergy.fill (0.0);
            outEnergy.fill (0.0);
            measuredSamples = 0;
            firstReportDone = false;
            mixWeight = 1.0f;
            mixJump = true;
            unprovenSamples = 0;
            setEventText ("playback start");
            // With -2 the test in step 9 opens the event window even when playback resumes exactly
            // at expectedPos.
            eventEnd = -2;
        }
        wasPlaying = true;
        b.measuring = ! firstReportDone && firstReports < 8;
        if (b.measuring && b.channels > 0)
        {
            // Summed here because step 8 clears the buffer.
            inEnergy[0] += squares (buffer.getReadPointer (0), b.n);
            if (b.channels >= 2)
                inEnergy[1] += squares (buffer.getReadPointer (1), b.n);
        }
    }

    // 4. Which regions the window took out.
    readExcludedFlags();

    // 5. The host's block, kept as the host signal.
    b.copied = hostInput.getNumSamples() >= b.n && hostInput.getNumChannels() >= b.channels;
    if (b.copied)
        copyHostInput (buffer, b.n, b.channels);

    // 6. Pass-through; 7. stopped or locked out.
    if (takePassDecision (b, buffer))
        return;
    if (! b.playing && b.readLock)
        stoppedPrime (b.position);
    // Forgotten during playback, so that stopping at the position primed last primes it again.
    if (b.playing)
        primedPos = -1;
    if (! (b.playing && b.readLock))
    {
        idleOutput (b, buffer);
        return;
    }

    // 8. A clean slate for the render and the proof.
    for (int c = 0; c < b.channels; ++c)
        juce::FloatVectorOperations::clear (buffer.getWritePointer (c), b.n);
    if (renderBuffer.getNumSamples() < b.n || renderBuffer.getNumChannels() < b.channels)
        return;
    for (int c = 0; c < 2; ++c)
    {
        juce::FloatVectorOperations::clear (proofAhead.getWritePointer (c), b.n);
        juce::FloatVectorOperations::clear (proofNow.getWritePointer (c), b.n);
    }

    // 9. Jumps and the event window.
    if (b.position != expectedPos)
    {
        // primedStart allows one prime per region start; after a jump the same start may lie ahead
        // again and needs a new one.
        for (auto& [region, slot] : slots)
            slot.primedStart = -1;
        if (expectedPos >= 0 && eventText[0] == 0)
        {
            LogLine& t = text.clear();
            t << "seek / jump to ";
            t.fixed ((double) b.position / sampleRate, 3) << " s";
            setEventText (t.c_str());
        }
    }
    if (! (b.position == expectedPos && eventEnd != -2) && eventText[0] != 0)
        openEventWindow (b.position);

    // 10. The sources that play in this block.
    const auto& regions = getPlaybackRegions();
    // The list is complete before the first region renders, because nextObjectPrime must also know
    // of sources used by regions later in the order.
    activeCount = 0;
    for (auto* region : regions)
    {
        auto* source = region->getAudioSource();
        if (source != nullptr && activeCount < activeSources.size()
            && std::max (regionStart (region), b.position) < std::min (regionEnd (region), b.position + b.n))
            activeSources[activeCount++] = source;
    }

    // 11. Every region; 12. what leaves the renderer.
    b.lo = b.n;
    b.hi = 0;
    for (size_t i = 0; i < regions.size(); ++i)
        renderRegion (i, b, buffer);
    afterRegions (b, buffer);
}

// The flag in the slot's parameters is the fallback for a state lock that is busy, since the audio
// thread only tries it. With the lock, a region absent from a valid published set is excluded; for
// a known object the track's setting decides, even against the slot's flag.
void PlaybackRenderer::readExcludedFlags() noexcept
{
    const auto& regions = getPlaybackRegions();
    for (size_t i = 0; i < regions.size() && i < excluded.size(); ++i)
    {
        auto* region = regions[i];
        const auto slot = slots.find (region);
        bool flag = slot != slots.end() && slot->second.params.removed;
        if (engine != nullptr && engine->stateLock.tryEnter())
        {
            if (engine->publishedValid.load() && engine->published.find (region) == engine->published.end())
                flag = true;
            else if (const auto o = engine->objects.find (region); o != engine->objects.end())
            {
                const auto t = engine->tracks.find (o->second.track);
                flag = t != engine->tracks.end() && t->second.settings.removedFromWindow;
            }
            engine->stateLock.exit();
        }
        excluded[i] = flag ? 1 : 0;
    }
}

void PlaybackRenderer::copyHostInput (juce::AudioBuffer<float>& buffer, int n, int channels) noexcept
{
    const bool clear = buffer.hasBeenCleared();
    for (int c = 0; c < channels; ++c)
    {
        float* dest = hostInput.getWritePointer (c);
        if (clear)
            juce::FloatVectorOperations::clear (dest, n);
        else
            juce::FloatVectorOperations::copy (dest, buffer.getReadPointer (c), n);
        // Set at the first sample above 1e-6 in magnitude and not searched for again; stageParams
        // reads it when deciding on a crossfade.
        if (! hostSeen)
            for (int i = 0; i < n; ++i)
                if (std::abs (dest[i]) > 1e-6f)
                {
                    hostSeen = true;
                    break;
                }
    }
}

//==============================================================================
void PlaybackRenderer::primeRead (juce::AudioFormatReader& reader, juce::int64 position) noexcept
{
    // A prime must not hold up the block, so the reader is told not to wait.
    if (auto* head = dynamic_cast<HeadCachedReader*> (&reader))
        head->setTimeouts (0);
    // The samples are not used: the read is made for its position, so that a reader that loads
    // ahead begins there. The cast follows the reader interface, which takes int pointers for
    // float data too.
    int* channels[1] = { reinterpret_cast<int*> (readScratch.getWritePointer (0)) };
    reader.read (channels, 1, position, 16, false);
}

// Asks each region's source for the place where playback would begin if it started now. The
// position is noted first, so the work is done once per position even while the host keeps sending
// stopped blocks.
void PlaybackRenderer::stoppedPrime (juce::int64 position) noexcept
{
    if (position == primedPos)
        return;
    primedPos = position;
    if (readScratch.getNumSamples() < 16)
        return;
    for (auto* region : getPlaybackRegions())
    {
        auto* source = region->getAudioSource();
        const ChainHold chain (*this, source);
        if (chain.get() == nullptr || source->getSampleRate() != sampleRate)
            continue;
        const auto s = regionStart (region), e = regionEnd (region);
        // The play position within the region, held between its first and last sample, less a lead
        // of 1280. For a region from 48000 to 96000, position 72000 gives 22720, and a position
        // before the region gives -1280.
        const juce::int64 d = position < s ? -1280 : std::min (std::max (e - 1, s), position) - s - 1280;
        // Another quarter second is taken off: at 48 kHz, with a modification start and sync
        // offset of 0, the 22720 above becomes 10720. What falls below zero is read from 0.
        auto p = (juce::int64) std::floor (region->getStartInAudioModificationTime() * source->getSampleRate() + 0.5)
                 + sync.offset - rounded (0.25) + d;
        p = std::max<juce::int64> (p, 0);
        if (p < source->getSampleCount())
            primeRead (*chain.get()->play, p);
    }
}

// Primes a region that starts after this block but within 1.5 s, 72000 samples at 48 kHz. A source
// playing in this block is left alone, as the prime would pull its reader away from the place in
// use. renderRegion has already found a chain for the source.
void PlaybackRenderer::nextObjectPrime (ARAPlaybackRegion* region, Slot& slot, juce::int64 s, const Block& b) noexcept
{
    if (s == slot.primedStart || s < b.position + b.n || s - (b.position + b.n) > rounded (1.5))
        return;
    auto* source = region->getAudioSource();
    for (size_t i = 0; i < activeCount; ++i)
        if (activeSources[i] == source)
            return;
    if (readScratch.getNumSamples() < 16)
        return;
    // Noted before the chain is looked up, so there is one attempt per start, successful or not.
    slot.primedStart = s;
    const auto p = std::max<juce::int64> (
        (juce::int64) std::floor (region->getStartInAudioModificationTime() * source->getSampleRate() + 0.5) + sync.offset
            - rounded (0.25) - 1280,
        0);
    const ChainHold chain (*this, source);
    if (chain.get() != nullptr && p < source->getSampleCount())
    {
        primeRead (*chain.get()->play, p);
        ++path.primes;
    }
}

//==============================================================================
void PlaybackRenderer::stageParams (ARAPlaybackRegion* region, Slot& slot, Block& b) noexcept
{
    // cur points at the parameters to use from this block on: the engine's fresh ones, or the
    // slot's own when reused stays true.
    const RenderParams* cur = &slot.params;
    bool reused = true;
    if (switchRequest != 1 && engine != nullptr && engine->getRenderParams (region, slot.fresh))
    {
        cur = &slot.fresh;
        reused = false;
    }

    // While a fade runs, its target must stay put or the mix would jump. Later changes overwrite
    // pendingParams, so the last one wins.
    bool crossfade = false;
    if (slot.hasParams && slot.fadeLeft > 0)
    {
        // A change during a crossfade waits for its end.
        if (! sameParams (*cur, slot.params) && assignParams (slot.pendingParams, *cur))
            slot.pendingChange = true;
        cur = &slot.params;
    }
    else
    {
        // Fresh parameters are newer than the pending ones and replace them; the pending ones
        // serve only when the engine gave none.
        if (slot.pendingChange && reused)
            cur = &slot.pendingParams;
        slot.pendingChange = false;
        // No fade on the first parameters, nor when alignmentOff is set on either side and the
        // host has sent signal: those switch at once. The current set is saved in oldParams before
        // it is overwritten below.
        if (slot.hasParams && ! sameParams (*cur, slot.params)
            && ! ((cur->alignmentOff || slot.params.alignmentOff) && hostSeen) && assignParams (slot.oldParams, slot.params))
        {
            // At 48 kHz this is 1920 samples; the minimum of 64 holds at very low rates.
            slot.fadeLength = slot.fadeLeft = std::max (rounded (0.04), 64);
            crossfade = true;
        }
    }

    if (! slot.hasParams || crossfade)
        regionLines (region, *cur, b.channels);
    if (! reused)
    {
        const auto change = engine->changeCounter.load();
        if (change != slot.seenChange)
        {
            slot.seenChange = change;
            changeLine (region, slot.fresh, change);
        }
    }
    if (cur != &slot.params)
    {
        // Compared before the copy, which would make both equal. The epoch is part of the owner
        // key in renderRegion, so it has to move with each real change.
        if (! sameParams (*cur, slot.params))
            ++slot.epoch;
        assignParams (slot.params, *cur);
    }
    slot.hasParams = true;
}

// Parameters are staged before the overlap test, so a region outside the block keeps up with
// changes and enters with the current set.
void PlaybackRenderer::renderRegion (size_t index, Block& b, juce::AudioBuffer<float>& buffer) noexcept
{
    auto* region = getPlaybackRegions()[index];
    auto* source = region->getAudioSource();
    const auto s = regionStart (region), e = regionEnd (region);
    const auto a = std::max (s, b.position), end = std::min (e, b.position + b.n);
    const bool overlaps = a < end;

    // The source's chain is held through the region: one replaced meanwhile is freed only after.
    const ChainHold hold (*this, source);
    const auto* chain = hold.get();
    if (chain == nullptr || source->getSampleRate() != sampleRate)
    {
        if (overlaps)
        {
            ++b.notRendered;
            notRenderedLine (region, chain == nullptr);
        }
        return;
    }
    // Valid only while the chain is held. Clear is declared after the hold and so runs before it
    // is released, on each way out.
    directReader = chain->direct.get();
    struct Clear
    {
        juce::AudioFormatReader*& reader;
        ~Clear() { reader = nullptr; }
    } const clear { directReader };
    // Offline renders may wait longest. In real time only a region starting in this block or up to
    // one block earlier may wait: with 512 samples at position 10000, starts from 9488 to 10511.
    if (auto* head = chain->head())
        head->setTimeouts (! b.realtime ? 100 : (s >= b.position - b.n && s < b.position + b.n ? 20 : 0));

    const auto slotIt = slots.find (region);
    if (slotIt == slots.end())
        return; // every region gets its slot when it is added
    auto& slot = slotIt->second;
    stageParams (region, slot, b);

    if (! overlaps)
    {
        // Nothing of this region is heard now, so a running fade is dropped instead of resuming
        // later.
        slot.fadeLeft = 0;
        nextObjectPrime (region, slot, s, b);
        return;
    }

    if (s >= b.position && startReports < 400)
        openObjectStart (region, s, *chain);
    // The span grows from empty (lo = n, hi = 0) to cover all overlapping regions; gaps between
    // them are included.
    b.lo = std::min (b.lo, (int) (a - b.position));
    b.hi = std::max (b.hi, (int) (end - b.position));
    b.rendered = true;

    const int m = (int) (end - a);
    const int offset = (int) (a - b.position);
    const int sourceChannels = source->getChannelCount();
    const auto length = source->getSampleCount();
    const auto k = sync.offset;
    // The source sample that belongs to a. With a modification start of 1000, s = 48000, a = 48100
    // and k = 0, q is 1100 and origin is -47000. The origin stays the same from block to block:
    // added to a playback position, it gives the source position without the sync offset.
    const auto q = (juce::int64) std::floor (region->getStartInAudioModificationTime() * source->getSampleRate() + 0.5) - s + a + k;
    const auto origin = q - k - a;
    auto& play = *chain->play;

    for (int c = 0; c < b.channels && sourceChannels >= 1; ++c)
    {
        // A mono source feeds each output channel; otherwise channels map one to one and surplus
        // outputs get nothing from this region.
        const int sourceChannel = sourceChannels == 1 ? 0 : c;
        if (sourceChannels > 1 && c >= sourceChannels)
            continue;
        const auto p = channelParams (slot.params, sourceChannel);
        float* out = renderBuffer.getWritePointer (c);
        // Only the render with current parameters carries this key; the one with the old
        // parameters below passes no owner.
        const FilterAhead::Owner owner { &slot, slot.epoch, c, chain->serial };
        if (! renderChannel (play, length, q, m, p.delay, p.polarity, sourceChannel, out, p.dynamicCurve,
                             p.dynamicReference, origin, p.lrCurve, p.lrScale, p.fir, &owner))
            ++readMisses;

        if (slot.fadeLeft > 0)
        {
            const auto o = channelParams (slot.oldParams, sourceChannel);
            float* old = oldParamsBuffer.getWritePointer (0);
            if (! renderChannel (play, length, q, m, o.delay, o.polarity, sourceChannel, old, o.dynamicCurve,
                                 o.dynamicReference, origin, o.lrCurve, o.lrScale, o.fir))
                ++readMisses;
            const float span = (float) std::max (slot.fadeLength, 1);
            for (int j = 0; j < m; ++j)
            {
                // The weight continues across blocks: with a length of 1920 and blocks of 512, the
                // first block runs from 1/1920 to 512/1920 and the next begins at 513/1920. The
                // limit holds it at 1 once the fade ends inside a block.
                const float w = juce::jlimit (0.0f, 1.0f, (float) (j + slot.fadeLength - slot.fadeLeft + 1) / span);
                out[j] = out[j] * w + old[j] * (1.0f - w);
            }
        }
        // Added, not copied, so that overlapping regions sum.
        juce::FloatVectorOperations::add (buffer.getWritePointer (c) + offset, out, m);

        // The proof is the plain source: no delay, curve or filter, polarity 1. One render of m +
        // 128 samples serves both buffers, proofAhead holding the same signal 128 samples further
        // on.
        if (c < 2 && proofSpan.getNumSamples() >= m + 128)
        {
            float* proof = proofSpan.getWritePointer (0);
            if (renderSpan (play, length, q, m + 128, 0.0, 1, sourceChannel, proof, nullptr, 0.0, origin, nullptr, -1.0))
            {
                juce::FloatVectorOperations::add (proofNow.getWritePointer (c) + offset, proof, m);
                juce::FloatVectorOperations::add (proofAhead.getWritePointer (c) + offset, proof + 128, m);
            }
            else
                ++readMisses;
        }
    }
    // Counted down after the channel loop, so that all channels of the block fade with the same
    // weights.
    if (slot.fadeLeft > 0)
        slot.fadeLeft = std::max (slot.fadeLeft - m, 0);
}

//==============================================================================
void PlaybackRenderer::metersStep (const juce::AudioBuffer<float>& buffer) noexcept
{
    float peak = 0.0f;
    for (int c = 0; c < buffer.getNumChannels(); ++c)
        if (const float* x = buffer.getReadPointer (c))
            for (int i = 0; i < buffer.getNumSamples(); ++i)
                peak = std::max (peak, std::abs (x[i]));
    // Each region's sequence is raised to the peak of the whole buffer, whether or not that region
    // sounded in it.
    for (auto* region : getPlaybackRegions())
        if (auto* sequence = region->getRegionSequence())
            meters::raise (meters::claim (meters::keyOf (sequence)), peak);
}
} // namespace ksm
