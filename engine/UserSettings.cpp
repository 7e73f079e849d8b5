// What the user changes in a track's settings and colour reaches the engine here.
// A change that alters the grouping is applied at once from the pairs already
// measured; the engine thread measures what is still missing on its next turn.
#include "engine/AlignmentEngine.h"
#include "engine/ThreadScopes.h"

#include "base/Language.h"
#include "base/Log.h"
#include "base/LogText.h"

namespace ksm
{
namespace
{
    juce::String hz (double value) { return juce::String (value); }

    juce::String bandWord (int band)
    {
        if (band == 1)
            return juce::String::fromUTF8 ("LOW (по басам)");
        if (band == 2)
            return juce::String::fromUTF8 ("MID+HIGH (по средним и верхам)");
        return "auto";
    }

    juce::String channelWord (int channel) { return channel == 1 ? "L" : (channel == 2 ? "R" : "auto"); }
} // namespace

// Regroups on the calling thread from what is already measured and publishes the result, so a
// user's change shows before the engine thread has its turn. The caller must hold stateLock.
void AlignmentEngine::instantRegroupLocked()
{
    jassert (stateLock.isHeldByCurrentThread());
    guarded ("instant regroup", [this]
             {
                 // Stays in force until the lambda ends, so it covers the regroup and the
                 // publishing. A regroup that throws skips publishLocked, because both run in the
                 // same guarded call.
                 const CacheOnlyScope cacheOnly;
                 regroupSeam ? regroupSeam() : regroupLocked();
                 publishLocked();
             });
}

// Takes a full set of settings for one track, cleans it, compares it field by field with the
// stored set and starts only the work the differences call for: new spectral amounts, a regroup,
// or just an update. Undo and redo replay their steps through here as well.
void AlignmentEngine::setSettings (ARARegionSequence* track, TrackSettings s)
{
    {
        // undoRedo calls in with this lock already held, so the same thread must be able to take
        // it twice.
        const EngineScopedLock sl (stateLock);
        const auto it = tracks.find (track);
        if (it == tracks.end())
            return;
        auto& state = it->second;
        // A copy, not a reference: lrReference is still compared with it after state.settings has
        // been overwritten below.
        const auto old = state.settings;
        const auto name = "'" + logName (state.name) + "'";

        // Must come before the first write. The loop below may clear manualReference on other
        // tracks, and a snapshot taken later would lose those flags, so undo could not bring them
        // back. During a replay the call records nothing.
        pushUndoLocked();

        // One manual reference per group: taking it clears it on the others of the same group.
        if (s.manualReference && ! old.manualReference)
            for (auto& [other, t] : tracks)
                if (other != track && t.alignment.group == state.alignment.group)
                    t.settings.manualReference = false;

        // Colour and group name are kept from the track, so a caller holding an older copy of the
        // settings cannot overwrite them; colour changes come in through setColour. The next two
        // fields are fixed whatever the caller passes.
        s.colour = old.colour;
        s.groupName = old.groupName;
        s.alignLR = true;
        s.dynamicShift = false;
        // Comes before the comparisons, so that only a real difference counts as a change: a limit
        // code of 500 becomes 100 and, with 100 already stored, starts nothing. A NaN edge left as
        // it is would differ from any stored value.
        normaliseSettings (s);

        if (s.spectralLimit != old.spectralLimit)
            log ("user: spectral phase limit " + hz (limitCodeHz (s.spectralLimit)) + " Hz (value "
                 + juce::String (s.spectralLimit) + ") for " + name);
        if (s.lrSpectralLimit != old.lrSpectralLimit)
            log ("user: spectral phase inside stereo file (L/R) " + hz (limitCodeHz (s.lrSpectralLimit)) + " Hz (value "
                 + juce::String (s.lrSpectralLimit) + ") for " + name);
        const bool edgesChanged = s.lowerEdge != old.lowerEdge || s.lrLowerEdge != old.lrLowerEdge;
        if (edgesChanged)
            log ("user: spectral phase lower edge " + hz (s.lowerEdge) + " Hz, L/R " + hz (s.lrLowerEdge)
                 + " Hz (0 = bottom) for " + name);
        if (s.spectralOff != old.spectralOff)
            log (trUi ("user: Спектр lamp ") + (s.spectralOff ? "OFF (spectral correction bypassed)" : "ON") + " for "
                 + name);
        if (s.lrReference != old.lrReference)
            log ("user: L/R reference channel inside the file -> " + channelWord (s.lrReference) + " for " + name);
        if (s.groupSetting != old.groupSetting)
            log ("user: group setting " + juce::String (old.groupSetting) + " -> " + juce::String (s.groupSetting)
                 + " (-1 auto, -2 alone, >= 0 hand-made) for " + name);
        if (s.midSideOverride != old.midSideOverride)
            log ("user: Mid/Side "
                 + (s.midSideOverride ? trUi ("CONFIRMED by user («Это M/S»)")
                                      : juce::String ("back to auto (only with a name hint)"))
                 + " for " + name);
        if (s.midSideDetection != old.midSideDetection)
            log ("user: Mid/Side detection "
                 + juce::String (s.midSideDetection ? "OVERRIDDEN (not M/S: normal stereo / A-B)" : "auto") + " for " + name);
        const bool linkChanged = s.linkPartner != old.linkPartner;
        if (linkChanged && s.linkPartner.isEmpty())
            log ("user: hand link to a partner track cleared for " + name);
        const bool bandOrLink = s.alignBand != old.alignBand || linkChanged;
        if (bandOrLink)
        {
            log ("user: alignment band " + bandWord (s.alignBand) + " for " + name
                 + " - this track's pair only, no full recalculation");
            // The regroup may queue the track for a new measurement of its pair once more.
            remeasureQueued.erase (track);
        }

        // Lamp and removal stay out of groupingChange, so switching a track off alone leaves the
        // groups as they are and only triggers the update below.
        const bool lampChange = s.trackOff != old.trackOff || s.removedFromWindow != old.removedFromWindow;
        const bool groupingChange = s.groupSetting != old.groupSetting || s.manualReference != old.manualReference
                                 || s.midSideOverride != old.midSideOverride
                                 || s.midSideDetection != old.midSideDetection || s.lrReference != old.lrReference
                                 || bandOrLink;

        // New limits or edges: the spectral pass chooses the amounts of the track's objects anew.
        if (s.spectralLimit != old.spectralLimit || s.lrSpectralLimit != old.lrSpectralLimit || edgesChanged)
            for (auto& [region, o] : objects)
                if (o.track == track)
                    o.crossAmount = -1.0;

        // The regroup takes no arguments and finds the new choice only in the track's own record,
        // so the settings are stored before it runs.
        state.settings = s;

        // Either flag keeps the lamp off: when trackOff goes back to false on a track still
        // removed from the window, this logs OFF.
        if (lampChange)
            log ("user: track lamp "
                 + juce::String (s.trackOff || s.removedFromWindow ? "OFF (processing off, group unchanged)" : "ON")
                 + " for " + name);

        if (groupingChange)
        {
            // Stays raised after the instant regroup, which works from known pairs only; the
            // engine thread still has to measure the missing ones.
            regroupRequested = true;
            instantRegroupLocked();
            // The deferred regroup measures the pairs of the channel now chosen, then reads them.
            if (s.lrReference != old.lrReference)
                pairMatrixStale = true;
            log (juce::String ("user: grouping change applied at once from the known pairs")
                 + (passRunning.load() ? " (analysis keeps running)" : ""));
        }

        triggerUpdate();
    }
    // Outside the inner block, so this call has given up its lock before the engine thread is
    // woken to work on the same state.
    wake();
}

// An unknown track or an unchanged colour returns before the undo push, so picking the same colour
// again adds no step and leaves redo intact. A new colour needs neither a regroup nor a wake.
void AlignmentEngine::setColour (ARARegionSequence* track, juce::uint32 colour)
{
    const EngineScopedLock sl (stateLock);
    const auto it = tracks.find (track);
    if (it == tracks.end() || it->second.settings.colour == colour)
        return;
    // Colouring several tracks with less than 400 ms between calls gives one undo step, holding
    // the colours from before the first.
    pushUndoLocked();
    it->second.settings.colour = colour;
    log ("user: track colour " + (colour == 0 ? juce::String ("auto") : juce::String::toHexString (colour)) + " for '"
         + logName (it->second.name) + "'");
}
} // namespace ksm
