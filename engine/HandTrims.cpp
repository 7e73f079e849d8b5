// Hand trims: a small extra delay on a track or on one of its objects, heard at
// once. The window never waits for the engine: when the state lock is busy the
// trim waits in a pending map until the engine thread's next turn.
#include "engine/AlignmentEngine.h"

#include "engine/ObjectRows.h"
#include "platform/sys/Seams.h"
#include "base/Language.h"
#include "base/Log.h"
#include "base/LogText.h"

#include <cmath>

namespace ksm
{
namespace
{
    // The spectral curves are refitted to a trim this long after it, unless a refit is scheduled.
    constexpr juce::uint32 kRefitDelayMs = 120;

    float clampTrim (float trim, const TrackState& track) noexcept
    {
        const float limit = trimLimitFor (track.sampleRate);
        return juce::jlimit (-limit, limit, trim);
    }

    juce::String samples (float value) { return juce::String ((double) value, 3); }

    ARAPlaybackRegion* regionOf (const void* object)
    {
        return static_cast<ARAPlaybackRegion*> (const_cast<void*> (object));
    }
} // namespace

void AlignmentEngine::scheduleRefitLocked()
{
    jassert (stateLock.isHeldByCurrentThread());
    if (refitDeadline != 0)
        return;
    // 0 means "none"; a deadline that lands on it moves by a millisecond.
    const auto due = (juce::int32) (kplat::sys::nowMs32() + kRefitDelayMs);
    refitDeadline = due != 0 ? due : 1;
}

void AlignmentEngine::refreshRowTrimsLocked (ARARegionSequence* track)
{
    jassert (stateLock.isHeldByCurrentThread());
    const auto it = tracks.find (track);
    if (it == tracks.end() || it->second.rows.empty() || objects.empty())
        return;
    auto& state = it->second;
    for (auto& row : state.rows)
    {
        auto* const object = row.pieces.empty() ? row.region : row.pieces.front().region;
        const auto o = objects.find (object);
        if (o == objects.end())
            continue;
        const auto& source = o->second;
        const float applies = source.objectTrimSet ? source.objectTrim : state.settings.handTrim;
        row.trim = state.settings.trackOff ? 0.0f : clampTrim (applies, state);
        row.objectTrimSet = source.objectTrimSet;
    }
}

void AlignmentEngine::setTrimNow (ARARegionSequence* track, float trim)
{
    juce::String name;
    float before = 0.0f, after = 0.0f;
    {
        const EngineScopedLock sl (stateLock);
        const auto it = tracks.find (track);
        if (it == tracks.end())
            return;
        name = logName (it->second.name);
        if (! std::isfinite (trim))
        {
            log ("trim '" + name + "': not a number -> ignored, the trim stays "
                 + samples (it->second.settings.handTrim) + " smp");
            return;
        }
        after = clampTrim (trim, it->second);
        before = it->second.settings.handTrim;
        if (after == before)
            return;
        it->second.settings.handTrim = after;
        refreshRowTrimsLocked (track);
        scheduleRefitLocked();
    }
    log ("trim '" + name + "': " + samples (before) + " -> " + samples (after) + " smp");
    triggerUpdate();
    wake();
}

void AlignmentEngine::setObjectTrimNow (ARARegionSequence* track, const void* object, float trim)
{
    juce::String name;
    float before = 0.0f, after = 0.0f;
    {
        const EngineScopedLock sl (stateLock);
        const auto t = tracks.find (track);
        const auto o = objects.find (regionOf (object));
        if (t == tracks.end() || o == objects.end() || o->second.track != track)
            return;
        auto& source = o->second;
        name = logName (source.name);
        if (! std::isfinite (trim))
        {
            log ("trim object '" + name + "': not a number -> ignored");
            return;
        }
        after = clampTrim (trim, t->second);
        before = source.objectTrimSet ? source.objectTrim : t->second.settings.handTrim;
        source.objectTrimSet = true;
        source.objectTrim = after;

        // A trim of its own takes the object out of its glued row, so the row shows it apart.
        auto& rows = t->second.rows;
        if (wheel::splitPiece (rows, object) >= 0)
            for (auto& row : rows)
                if ((const void*) row.region == object)
                {
                    row.name = source.name;
                    if (const auto* shown = araLive::rowSource (objects, track, row, trUi (" · склеено")))
                        fillSpecInfo (*shown, row);
                }

        refreshRowTrimsLocked (track);
        scheduleRefitLocked();
    }
    log ("trim object '" + name + "' (1 piece(s), other objects of the track unchanged): " + samples (before) + " -> "
         + samples (after) + " smp");
    triggerUpdate();
    wake();
}

void AlignmentEngine::offerTrim (ARARegionSequence* track, const void* object, float trim)
{
    {
        // The lock won by the try stays held (it is recursive) through the call, so the
        // engine thread cannot take it in between and make the message thread wait.
        const EngineScopedTryLock tl (stateLock);
        if (tl.isLocked())
        {
            {
                // A value left waiting earlier is older than this one and must not land after it.
                const EngineScopedLock pl (pendingTrimLock);
                if (object != nullptr)
                    pendingObjectTrims.erase ({ track, regionOf (object) });
                else
                    pendingTrackTrims.erase (track);
            }
            object != nullptr ? setObjectTrimNow (track, object, trim) : setTrimNow (track, trim);
            return;
        }
    }
    {
        const EngineScopedLock pl (pendingTrimLock);
        if (object != nullptr)
            pendingObjectTrims[{ track, regionOf (object) }] = trim;
        else
            pendingTrackTrims[track] = trim;
    }
    wake();
}

void AlignmentEngine::applyPendingTrims()
{
    std::map<ARARegionSequence*, float> trackTrims;
    std::map<std::pair<ARARegionSequence*, ARAPlaybackRegion*>, float> objectTrims;
    {
        const EngineScopedLock pl (pendingTrimLock);
        trackTrims.swap (pendingTrackTrims);
        objectTrims.swap (pendingObjectTrims);
    }
    // Each call takes stateLock itself, never inside pendingTrimLock.
    for (const auto& [track, trim] : trackTrims)
        setTrimNow (track, trim);
    for (const auto& [key, trim] : objectTrims)
        setObjectTrimNow (key.first, key.second, trim);
}

bool AlignmentEngine::passStopCheck()
{
    applyPendingTrims();
    return cancelFlag.load();
}
} // namespace ksm
