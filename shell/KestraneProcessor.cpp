/*
 * Routes each audio block either to the ARA renderers or from input to output, and connects the
 * host's state, track and layout calls to the live insert and the stored fields. Two tests steer
 * the audio: hasRole() picks the ARA path in processBlock, and isBound() decides whether the
 * renderers are used. Preparing, rendering and releasing all follow that same isBound() test.
 * Saved state passes through ProcessorState in both directions, and the insert's parameters are
 * published again after each restore attempt, even a failed one.
 */
#include "shell/KestraneProcessor.h"

#include "platform/sys/HostType.h"
#include "base/BuildInfo.h"
#include "base/Language.h"
#include "base/Log.h"

#include <cstdio>

namespace ksm
{
namespace
{
    bool monoOrStereo (const juce::AudioChannelSet& set)
    {
        return set == juce::AudioChannelSet::mono() || set == juce::AudioChannelSet::stereo();
    }
} // namespace

KestraneProcessor::KestraneProcessor (EditorFactory makeEditor)
    : juce::AudioProcessor (BusesProperties()
                                .withInput ("Input", juce::AudioChannelSet::stereo(), true)
                                .withOutput ("Output", juce::AudioChannelSet::stereo(), true)
                                .withInput ("Sidechain", juce::AudioChannelSet::stereo(), false)),
      editorFactory (std::move (makeEditor))
{
    setLatencySamples (0);
    initLanguage();
    log (juce::String ("processor created build ") + kBuildTag
         + "; host: " + kplat::sys::hostDescription()
         + " path: " + juce::File::getSpecialLocation (juce::File::hostApplicationPath).getFullPathName()
         + " wrapper: " + getWrapperTypeDescription (wrapperType));
}

KestraneProcessor::~KestraneProcessor()
{
    // Waits up to 3 seconds for the insert's thread, which must end before the members it works on
    // are destroyed.
    liveInsert.stopThread (3000);
}

const juce::String KestraneProcessor::getName() const { return "Kestrane"; }

void KestraneProcessor::prepareToPlay (double sampleRate, int maximumExpectedSamplesPerBlock)
{
    // Stays 0 when the layout has no output bus, since bus 0 may then not be asked for its
    // channels.
    const int outChannels = getBusCount (false) > 0 ? getChannelCountOfBus (false, 0) : 0;

    if (isBound())
    {
        const auto precision = getProcessingPrecision();
        // Either renderer may be absent, so each is tested by itself; both get the same rate,
        // block size, channel count and precision.
        if (auto* pr = getPlaybackRenderer())
            pr->prepareToPlay (sampleRate, maximumExpectedSamplesPerBlock, outChannels, precision,
                               kplat::ara::Renderer::AlwaysNonRealtime::no);
        if (auto* er = getEditorRenderer())
            er->prepareToPlay (sampleRate, maximumExpectedSamplesPerBlock, outChannels, precision,
                               kplat::ara::Renderer::AlwaysNonRealtime::no);
    }

    log ("prepareToPlay sr " + juce::String (sampleRate) + " block " + juce::String (maximumExpectedSamplesPerBlock)
         + " ch " + juce::String (outChannels) + " boundToARA " + (hasRole() ? "1" : "0"));

    setLatencySamples (0);
}

void KestraneProcessor::releaseResources()
{
    if (! isBound())
        return;
    if (auto* pr = getPlaybackRenderer())
        pr->releaseResources();
    if (auto* er = getEditorRenderer())
        er->releaseResources();
}

void KestraneProcessor::processBlock (juce::AudioBuffer<float>& buffer, juce::MidiBuffer&)
{
    juce::ScopedNoDenormals noDenormals;

    // Both are views into the host's buffer, not copies, so writing to one can change the other
    // where they share channels. A missing bus gives an empty buffer with 0 channels.
    auto in = getBusCount (true) > 0 ? getBusBuffer (buffer, true, 0) : juce::AudioBuffer<float>();
    auto out = getBusCount (false) > 0 ? getBusBuffer (buffer, false, 0) : juce::AudioBuffer<float>();

    // The exchange returns the old value, so exactly one call finds false and logs, even if two
    // calls overlap.
    if (! firstBlockLogged.exchange (true))
    {
        // Formatted on the stack: the audio thread builds no juce::String.
        char line[96];
        std::snprintf (line, sizeof (line), "first processBlock: boundToARA %d mainCh %d inBuses %d",
                       hasRole() ? 1 : 0, in.getNumChannels(), getBusCount (true));
        logAsync (line);
    }

    if (hasRole())
    {
        // Without a play head, or when it has no position to give, the renderers get this default
        // position.
        juce::AudioPlayHead::PositionInfo position;
        if (auto* playHead = getPlayHead())
            if (auto p = playHead->getPosition())
                position = *p;

        if (isBound())
        {
            const auto realtime = isNonRealtime() ? juce::AudioProcessor::Realtime::no : juce::AudioProcessor::Realtime::yes;
            if (auto* pr = getPlaybackRenderer())
                pr->processBlock (in, realtime, position);
            if (auto* er = getEditorRenderer())
                er->processBlock (in, realtime, position);
        }
        else
        {
            // With a role but no binding, the input channels stay as they are and the output
            // channels above them are silenced. With no input bus and two outputs, channels 0 and
            // 1 are cleared. The bound by the buffer's own channel count keeps the index in range.
            for (int c = in.getNumChannels(); c < std::min (getTotalNumOutputChannels(), buffer.getNumChannels()); ++c)
                buffer.clear (c, 0, buffer.getNumSamples());
        }
        return;
    }

    // Outside ARA: the input passes through unchanged.
    const int outCh = out.getNumChannels();
    const int inCh = in.getNumChannels();
    // Must come before the pointer comparison below: once outCh is above 0 and equals inCh,
    // channel 0 exists in both views.
    if (outCh == 0)
        return;
    // The host processes in place here, so the output already holds the input.
    if (inCh == outCh && in.getReadPointer (0) == out.getReadPointer (0))
        return;

    const int n = std::min (in.getNumSamples(), out.getNumSamples());
    const int shared = std::min (inCh, outCh);
    for (int c = 0; c < shared; ++c)
    {
        // A buffer flagged as cleared needs no copy; the output is zeroed instead. Channels that
        // share memory are skipped, because the copy expects separate source and destination.
        if (in.hasBeenCleared())
            out.clear (c, 0, out.getNumSamples());
        else if (in.getReadPointer (c) != out.getReadPointer (c))
            juce::FloatVectorOperations::copy (out.getWritePointer (c), in.getReadPointer (c), n);
    }
    // Output channels without an input partner are silenced so that no old samples are heard: with
    // 1 input and 2 outputs, channel 1 is cleared.
    for (int c = shared; c < outCh; ++c)
        out.clear (c, 0, out.getNumSamples());
}

double KestraneProcessor::getTailLengthSeconds() const
{
    return isBound() && isPlaybackRenderer() ? getTailLengthSecondsForARA() : 0.0;
}

juce::AudioProcessorEditor* KestraneProcessor::createEditor()
{
    return editorFactory ? editorFactory (*this) : nullptr;
}

void KestraneProcessor::getStateInformation (juce::MemoryBlock& destData)
{
    ProcessorState::write (liveInsert, stateFloatA, stateFloatB, destData);
}

void KestraneProcessor::setStateInformation (const void* data, int sizeInBytes)
{
    juce::String damage;
    // A negative size becomes 0, which read() treats as no data rather than as a huge unsigned
    // length.
    const auto chunk = ProcessorState::read (data, sizeInBytes > 0 ? (size_t) sizeInBytes : 0, damage);
    if (chunk.has_value())
        chunk->applyTo (liveInsert, stateFloatA, stateFloatB);
    else if (damage.isNotEmpty())
        log ("processor state: " + damage + ", nothing restored");
    liveInsert.applyParams();
}

void KestraneProcessor::updateTrackProperties (const TrackProperties& properties)
{
    // JUCE 7 marks an unknown colour as transparent black.
    const bool valid = properties.colour != juce::Colour();
    const auto argb = valid ? properties.colour.getARGB() : (juce::uint32) 0;
    {
        const juce::ScopedLock sl (hostTrackLock);
        hostTrackName = properties.name;
        hostTrackColour = argb;
        hostTrackColourValid = valid;
    }
    // Counting after the values are stored means that a reader who sees the new count and then
    // takes the lock finds this update or a later one.
    ++hostTrackChanges;
    logAsync ("host track of this instance: '" + properties.name + "' (VST3 IInfoListener)");
}

bool KestraneProcessor::isBusesLayoutSupported (const BusesLayout& layouts) const
{
    const auto mainOut = layouts.getMainOutputChannelSet();
    // A disabled main output is refused here too, because it is neither mono nor stereo.
    if (! monoOrStereo (mainOut))
        return false;
    if (layouts.getMainInputChannelSet() != mainOut)
        return false;
    // The sidechain need not match the main buses: a mono main pair with a stereo sidechain is
    // accepted, and so is a disabled sidechain.
    if (layouts.inputBuses.size() >= 2)
    {
        const auto& side = layouts.inputBuses.getReference (1);
        if (! side.isDisabled() && ! monoOrStereo (side))
            return false;
    }
    return true;
}
} // namespace ksm

