// The renderer's life: creation, preparing its buffers and reader chains,
// regions coming and going, the outer block with the solo ramp, and teardown.
#include "render/PlaybackRenderer.h"

#include "render/FractionalDelay.h"
#include "render/MeterBank.h"
#include "base/Log.h"
#include "base/LogText.h"

#include <algorithm>
#include <cmath>

namespace ksm
{
namespace
{
    // Reallocates only when the shape differs, but clears either way, so a repeated prepare with
    // the same sizes still starts from silence.
    void sizeBuffer (juce::AudioBuffer<float>& b, int channels, int samples)
    {
        if (b.getNumChannels() != channels || b.getNumSamples() != samples)
            b.setSize (channels, samples, false, true, false);
        b.clear();
    }

    // Runs fn and turns an exception into a log line naming the place. Whatever fn had left to do
    // after the throw is skipped, and the caller carries on.
    template <typename Fn>
    void guardedCall (const char* place, Fn&& fn)
    {
        try
        {
            fn();
        }
        catch (const std::exception& e)
        {
            log ("EXCEPTION in " + juce::String (place) + ": " + juce::String (e.what()) + " (caught, host kept alive)");
        }
        catch (...)
        {
            log ("EXCEPTION in " + juce::String (place) + " (unknown, caught, host kept alive)");
        }
    }
} // namespace

PlaybackRenderer::PlaybackRenderer (ARADocumentController* controller) : ARAPlaybackRenderer (controller)
{
    // A controller that is no RendererLink leaves both link and engine null, which is why the
    // other methods test them before use.
    link = dynamic_cast<RendererLink*> (controller);
    engine = link != nullptr ? &link->rendererEngine() : nullptr;
    followTarget.fill (1.0f);
    followGain.fill (1.0f);
    // Built here so that the first time-varying render does not build it on the audio thread.
    VarDelay::table();
}

// Order matters: the timer and the head fill are stopped first, so neither can touch the chains
// while they are taken apart. Jobs and chains are swapped out under the lock but destroyed after
// it, and the thread is stopped only once their readers are gone.
PlaybackRenderer::~PlaybackRenderer()
{
    chainCollector.stopTimer();
    // Waits for a head fill that is under way. The lock must not be held here, because that fill
    // takes it too.
    readAheadThread.removeTimeSliceClient (&headFill);
    std::map<ARAAudioSource*, ChainCell> taken;
    std::vector<HeadJob> jobs;
    {
        const juce::ScopedLock sl (lock);
        jobs.swap (headJobs);
        taken.swap (chains);
    }
    directReader = nullptr;
    jobs.clear();
    taken.clear();

    guardedCall ("playback renderer teardown", [this] {
        readAheadThread.stopThread (5000);
        holdMeters (nullptr, true);
        // Loops over a copy, so a call that changes the renderer's own region list cannot upset
        // the iteration.
        if (link != nullptr)
            for (auto* region : std::vector<ARAPlaybackRegion*> (getPlaybackRegions()))
                link->rendererRegion (region, false);
        log ("ARA: playback renderer destroyed");
    });
}

//==============================================================================
void PlaybackRenderer::prepareToPlay (double rate, int maximumSamplesPerBlock, int channels,
                                      juce::AudioProcessor::ProcessingPrecision, AlwaysNonRealtime alwaysNonRealtime)
{
    // These members come first because the steps below read them: makeChain picks the kind of
    // chain by useReadAhead and sizes its buffer from the rate and block size.
    sampleRate = rate;
    maxBlockSize = maximumSamplesPerBlock;
    numChannels = channels;
    useReadAhead = alwaysNonRealtime == AlwaysNonRealtime::no;

    const int c = std::max (channels, 2);
    // Twice the block, with a floor of 8192 samples: a block of 512 gives 16384, one of 10000
    // gives 20000.
    const int u = 2 * std::max (maximumSamplesPerBlock, 8192);
    sizeBuffer (readScratch, c, 8264);
    sizeBuffer (renderBuffer, c, u);
    sizeBuffer (hostInput, c, u);
    sizeBuffer (oldParamsBuffer, 1, u);
    sizeBuffer (proofAhead, 2, u);
    sizeBuffer (proofSpan, 1, u + 264);
    sizeBuffer (proofNow, 2, u);
    sizeBuffer (firScratch, 1, u + 2056);
    // Lanes for the filtered audio made ahead: a few per output channel (regions meet in a block).
    const int hop = PhaseConvolver::kKernelHop;
    // The block is rounded up to whole hops, and a block of 0 counts as 1. With a hop of 256, for
    // instance, 1000 samples would become 1024.
    ahead.prepare (4 * c, (std::max (maximumSamplesPerBlock, 1) + hop - 1) / hop * hop);

    sync.reset (2);
    mixWeight = 1.0f;
    mixJump = true;
    followTarget.fill (1.0f);
    followGain.fill (1.0f);
    followStarted.fill (false);
    fade.gain = 1.0f;
    unprovenSamples = 0;

    prepareSlots();
    sizeBlockLists();
    holdMeters (nullptr);

    if (useReadAhead && ! readAheadThread.isThreadRunning())
        readAheadThread.startThread (juce::Thread::Priority::normal);

    for (auto* region : getPlaybackRegions())
    {
        writeChannelLines (region, channels);
        buildReaders (region);
    }
    // A second loop, after all chains are built: queueHead does nothing for a source without a
    // chain.
    if (useReadAhead)
        for (auto* region : getPlaybackRegions())
            queueHead (region);
}

// Brings the held meters in line with the tracks that still have regions. With meterKeys {3, 5}
// and now {5, 8} it holds 8, lets go of 3 and leaves 5 alone. A region about to be removed is
// still in the list, so it is passed as leaving and skipped.
void PlaybackRenderer::holdMeters (const ARAPlaybackRegion* leaving, bool allLeave)
{
    std::vector<juce::int64> now;
    if (! allLeave)
        for (auto* region : getPlaybackRegions())
            if (region != leaving)
                if (auto* sequence = region->getRegionSequence())
                    now.push_back (meters::keyOf (sequence));
    // Sorting serves both unique and the binary searches below. Several regions on one track thus
    // make a single hold.
    std::sort (now.begin(), now.end());
    now.erase (std::unique (now.begin(), now.end()), now.end());
    const auto in = [] (const std::vector<juce::int64>& v, juce::int64 k) { return std::binary_search (v.begin(), v.end(), k); };

    for (auto k : now)
        if (! in (meterKeys, k))
            meters::hold (k);
    for (auto k : meterKeys)
        if (! in (now, k))
            meters::letGo (k);
    // A region that moved to another track since it was counted played that track's meter unheld.
    for (auto* region : getPlaybackRegions())
        if (allLeave || region == leaving)
            if (auto* sequence = region->getRegionSequence())
                if (const auto k = meters::keyOf (sequence); ! in (now, k) && ! in (meterKeys, k))
                    meters::freeIfUnheld (k);
    meterKeys.swap (now);
}

void PlaybackRenderer::prepareSlots()
{
    for (auto* region : getPlaybackRegions())
    {
        auto& slot = slots[region];
        if (slot.hasParams || engine == nullptr)
            continue;
        for (int attempt = 0; attempt < 3; ++attempt)
        {
            // Filled apart from the slot, so a failed attempt leaves slot.params as it was. After
            // three failures the slot simply keeps its old values.
            RenderParams fresh;
            if (engine->getRenderParams (region, fresh))
            {
                slot.params = fresh;
                break;
            }
        }
    }
}

// The lists only grow, with eight entries to spare: 10 regions on a list of 5 make it 18, and the
// next resize comes with the 19th region.
void PlaybackRenderer::sizeBlockLists()
{
    const auto count = getPlaybackRegions().size();
    if (excluded.size() < count)
        excluded.resize (count + 8, 0);
    if (activeSources.size() < count)
        activeSources.resize (count + 8, nullptr);
}

void PlaybackRenderer::writeChannelLines (ARAPlaybackRegion* region, int channels) const
{
    if (region == nullptr)
        return;
    auto* source = region->getAudioSource();
    const int sourceChannels = source != nullptr ? source->getChannelCount() : 0;
    auto* sequence = region->getRegionSequence();

    LogLine l;
    l << "region channels: @";
    l.fixed (region->getStartInPlaybackTime(), 3) << " s seq '";
    l.name (sequence != nullptr ? sequence->getName() : nullptr) << "' source ch " << sourceChannels << " arrangement type ";
    const int type = source != nullptr ? source->getChannelArrangementDataType() : 0;
    l << type;
    if (type == 1 && source != nullptr && source->getChannelArrangement().has_value())
    {
        // Sixteen hex digits and the terminator are the most a 64-bit value needs.
        char hex[24];
        std::snprintf (hex, sizeof (hex), "%llx", (unsigned long long) *source->getChannelArrangement());
        l << " (VST3 speakers 0x" << hex << ")";
    }
    l << ", renderer/track output ch " << channels
      << ", object volume/pan: not exposed by ARA (compare host input vs output RMS below)";
    l.write();

    l.clear() << "renderer channel map: region @";
    l.fixed (region->getStartInPlaybackTime(), 3) << " s source " << sourceChannels << "ch -> output " << channels << "ch:";
    for (int j = 1; j <= channels; ++j)
    {
        // A mono source feeds each output; otherwise output j takes source channel j, or nothing
        // if the source has too few. Stereo into four outputs logs src1, src2, silent, silent.
        const int k = sourceChannels == 1 ? 1 : (sourceChannels >= j ? j : 0);
        l << " out" << j << "=";
        if (k > 0)
            l << "src" << k;
        else
            l << "silent";
    }
    if (channels >= 2 && sourceChannels == 1)
        l << " (dual mono, unity; host pan applies after)";
    else if (sourceChannels > channels)
        l << " (extra source channels not played, raw - no M/S decode)";
    l.write();
}

// Opens the readers for one source and returns null if the first cannot be opened. Without
// read-ahead the plain reader is played directly; with it, the plain reader is wrapped in a
// buffering reader and then a head cache, and a second, separate reader is opened as direct.
std::unique_ptr<const PlaybackRenderer::SourceChain> PlaybackRenderer::makeChain (ARAAudioSource* source)
{
    // Through the engine, which refuses a source the host has removed.
    const auto* readers = engine != nullptr ? &engine->sourceReaders : nullptr;
    auto plain = SourceReaders::openThrough (readers, source);
    if (plain == nullptr)
        return nullptr;
    auto chain = std::make_unique<SourceChain>();
    chain->serial = ++lastChainSerial;
    // Taken before ownership moves on. The object lives inside play in both cases, so base stays
    // good as long as play does, and buildReaders can ask it whether it is still valid.
    chain->base = plain.get();
    if (! useReadAhead)
        chain->play = std::move (plain);
    else
    {
        chain->direct = SourceReaders::openThrough (readers, source);
        // Four seconds, or four blocks if that is more: 192000 samples at 48000 Hz with a block of
        // 512.
        const int toBuffer = std::max (juce::roundToInt (4.0 * sampleRate), 4 * maxBlockSize);
        auto ahead = std::make_unique<ReadAheadReader> (plain.release(), readAheadThread, toBuffer);
        ahead->setReadTimeout (0);
        chain->play = std::make_unique<HeadCachedReader> (std::move (ahead));
    }
    return chain;
}

// Regions that share a source share its chain: the first call builds it, later ones find it valid
// and return.
void PlaybackRenderer::buildReaders (ARAPlaybackRegion* region)
{
    auto* source = region != nullptr ? region->getAudioSource() : nullptr;
    if (source == nullptr)
        return;
    // A chain whose readers died with a change of the samples is made anew.
    if (const auto it = chains.find (source); it != chains.end())
        if (const auto* chain = it->second.latest(); chain != nullptr && chain->base != nullptr && chain->base->isValid())
            return;
    auto chain = makeChain (source);
    if (chain == nullptr)
        return;
    {
        // The new chain is made before the lock is taken, so the lock covers only the exchange.
        // The one it replaces is left for collectChains.
        const juce::ScopedLock sl (lock);
        chains[source].replace (std::move (chain));
    }
    collectChains();
}

// Swaps in a chain on the new samples for a source that already has one, and queues its heads
// again. If no new reader can be opened, the present chain and its jobs stay.
void PlaybackRenderer::sourceSamplesChanged (ARAAudioSource* source)
{
    if (source == nullptr || chains.find (source) == chains.end())
        return;
    auto chain = makeChain (source);
    if (chain == nullptr)
        return;
    // Declared outside the locked block so that the old readers are destroyed after the lock is
    // released.
    std::vector<HeadJob> dropped;
    {
        const juce::ScopedLock sl (lock);
        // Queued heads of the old samples: their readers died with them.
        dropped = takeHeadJobsOf (source);
        chains.at (source).replace (std::move (chain));
    }
    dropped.clear();
    // Must follow the replacement, since queueHead stamps each job with the serial of the latest
    // chain.
    if (useReadAhead)
        for (auto* region : getPlaybackRegions())
            if (region->getAudioSource() == source)
                queueHead (region);
    collectChains();
}

// Frees replaced chains that are no longer held. While a cell still keeps a retired one, the timer
// calls back about every 50 ms to try again, and it stops once none is left.
void PlaybackRenderer::collectChains()
{
    std::vector<std::unique_ptr<const SourceChain>> garbage;
    bool waiting = false;
    {
        const juce::ScopedLock sl (lock);
        for (auto& [source, cell] : chains)
        {
            for (auto& chain : cell.takeRetired())
                garbage.push_back (std::move (chain));
            waiting = waiting || cell.holdsRetired();
        }
    }
    // Outside the lock: a read-ahead reader leaves its thread, whose head fill takes the lock.
    garbage.clear();
    if (waiting)
    {
        // Starting a running timer would begin its interval afresh, so it is left alone.
        if (! chainCollector.isTimerRunning())
            chainCollector.startTimer (50);
    }
    else
        chainCollector.stopTimer();
}

void PlaybackRenderer::ChainCollector::timerCallback() { renderer.collectChains(); }

// The lock ends with the return, so the pointer is good only until the source's chain is replaced
// or released.
juce::AudioFormatReader* PlaybackRenderer::playReaderOf (ARAAudioSource* source) const
{
    const juce::ScopedLock sl (lock);
    const auto it = chains.find (source);
    const auto* chain = it != chains.end() ? it->second.latest() : nullptr;
    return chain != nullptr ? chain->play.get() : nullptr;
}

size_t PlaybackRenderer::chainCount() const
{
    const juce::ScopedLock sl (lock);
    size_t n = 0;
    for (const auto& [source, cell] : chains)
        n += cell.latest() != nullptr ? 1 : 0;
    return n;
}

// Looks the source up without taking the lock, so the map must not change meanwhile. The chain is
// reached through the hold in reader and is to be used only while this object lives. A null or
// unknown source takes no hold.
PlaybackRenderer::ChainHold::ChainHold (const PlaybackRenderer& r, ARAAudioSource* source) noexcept
{
    if (source == nullptr)
        return;
    const auto it = r.chains.find (source);
    if (it == r.chains.end())
        return;
    reader.emplace (it->second);
    chain = reader->get();
}

// Drops jobs and chains as the destructor does, but keeps the slots, the meter holds and the
// thread. A head read still under way finds no chain afterwards and discards its samples; the next
// prepareToPlay builds the chains again.
void PlaybackRenderer::releaseResources()
{
    chainCollector.stopTimer();
    std::map<ARAAudioSource*, ChainCell> taken;
    std::vector<HeadJob> jobs;
    {
        const juce::ScopedLock sl (lock);
        jobs.swap (headJobs);
        taken.swap (chains);
    }
    directReader = nullptr;
    jobs.clear();
    taken.clear();
    ahead.forget();
}

//==============================================================================
void PlaybackRenderer::didAddPlaybackRegion (ARAPlaybackRegion* region)
{
    if (link != nullptr)
        link->rendererRegion (region, true);
    // The block only looks its slot up: it is made here, off the audio thread.
    slots[region];
    sizeBlockLists();
    guardedCall ("didAddPlaybackRegion", [&] {
        holdMeters (nullptr);
        // Takes effect only if the source already has a chain, for instance through another
        // region; otherwise the head is queued by prepareToPlay.
        queueHead (region);
    });
}

void PlaybackRenderer::willRemovePlaybackRegion (ARAPlaybackRegion* region)
{
    if (link != nullptr)
        link->rendererRegion (region, false);
    guardedCall ("willRemovePlaybackRegion", [&] { holdMeters (region); });
    auto* source = region != nullptr ? region->getAudioSource() : nullptr;
    // Declared before the lock guard, so it is destroyed after it: the lock is free again by the
    // time the readers go.
    std::vector<HeadJob> dropped;
    const juce::ScopedLock sl (lock);
    dropped = takeHeadJobsOf (source);
}

// The caller must hold the lock. Jobs are moved out rather than erased in place, so that the
// caller can destroy their readers after unlocking.
std::vector<PlaybackRenderer::HeadJob> PlaybackRenderer::takeHeadJobsOf (ARAAudioSource* source)
{
    std::vector<HeadJob> taken;
    for (auto it = headJobs.begin(); it != headJobs.end();)
        if (it->audioSource == source)
        {
            taken.push_back (std::move (*it));
            it = headJobs.erase (it);
        }
        else
            ++it;
    return taken;
}

//==============================================================================
bool PlaybackRenderer::processBlock (juce::AudioBuffer<float>& buffer, juce::AudioProcessor::Realtime realtime,
                                     const juce::AudioPlayHead::PositionInfo& positionInfo) noexcept
{
    processBlockInner (buffer, realtime, positionInfo);
    soloRamp (buffer);
    return true;
}

// Fades the finished block towards silence or full level. The sequence of the first region stands
// for the whole renderer; with no regions or solo off, the target is full level.
void PlaybackRenderer::soloRamp (juce::AudioBuffer<float>& buffer) noexcept
{
    if (engine != nullptr)
    {
        const auto& regions = getPlaybackRegions();
        auto* sequence = regions.empty() ? nullptr : regions.front()->getRegionSequence();
        if (sequence == nullptr || ! engine->soloOn.load())
            gainTarget = 1.0f;
        else if (engine->soloSpin.tryEnter())
        {
            gainTarget = engine->soloSet.find (sequence) != engine->soloSet.end() ? 0.0f : 1.0f;
            engine->soloSpin.exit();
        }
    }
    // Skips only the settled full level. At a settled gain of 0 the loop must still run, to
    // silence each block.
    if (outputGain == 1.0f && gainTarget == 1.0f)
        return;

    // A full fade takes 20 ms, which is 960 samples at 48000 Hz. A block of 512 brings the gain
    // from 1 to about 0.47, and the next one reaches 0.
    const float step = sampleRate > 0.0 ? (float) (1.0 / (0.02 * sampleRate)) : 0.01f;
    const int n = buffer.getNumSamples(), channels = buffer.getNumChannels();
    for (int j = 0; j < n; ++j)
    {
        // Clamping lands the gain exactly on the target, so the comparison with 1.0f above can
        // hold again once a fade-in is done.
        outputGain = outputGain < gainTarget ? std::min (outputGain + step, gainTarget)
                                             : std::max (outputGain - step, gainTarget);
        for (int c = 0; c < channels; ++c)
            buffer.getWritePointer (c)[j] *= outputGain;
    }
}
} // namespace ksm
