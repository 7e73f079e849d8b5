// The three stored results a track can hold (ARA, live, ARA with attacks):
// capturing the shown one, putting one back, and switching what is shown.
#include "engine/StoredKinds.h"

#include "engine/AlignmentEngine.h"
#include "engine/ObjectRows.h"
#include "base/Language.h"
#include "base/Log.h"
#include "base/LogText.h"

#include <cmath>

namespace ksm
{
namespace araLive
{
int graphRowsOf (const TrackState& state)
{
    // A row adds one at most, even when both its cross and its left-right data are present. States
    // other than 1 and 2 count only through a non-empty phase graph, and the left-right fields are
    // looked at only when the row has two channels.
    int n = 0;
    for (const auto& row : state.rows)
    {
        const bool cross = row.specState == 1 || row.specState == 2 || ! row.phaseGraphDeg.empty();
        const bool lr = row.channels == 2
                        && (row.lrSpecState == 1 || row.lrSpecState == 2 || ! row.lrPhaseGraphDeg.empty());
        n += (cross || lr) ? 1 : 0;
    }
    return n;
}
} // namespace araLive

namespace
{
    const char* kindWord (int kind) { return kind == 1 ? "live" : (kind == 2 ? "ARA+attacks" : "ARA"); }

    /** The stored state, with what the document, the user and the grouping own taken from now. */
    TrackState mergedState (const TrackState& stored, const TrackState& now)
    {
        // Starting from the stored copy means any field not overwritten below, such as the delay,
        // comes from the stored result. A new field that must survive a switch has to be added to
        // this list.
        TrackState t = stored;
        t.name = now.name;
        t.index = now.index;
        t.objectCount = now.objectCount;
        t.stereoCount = now.stereoCount;
        t.alignment = now.alignment;
        t.manualReferenceShown = now.manualReferenceShown;
        t.settings = now.settings;
        t.sampleRate = now.sampleRate;
        t.referenceName = now.referenceName;
        t.liveState = now.liveState;
        t.liveLrFlag = now.liveLrFlag;
        t.liveNote = now.liveNote;
        t.liveDenseWindows = now.liveDenseWindows;
        t.liveSpans = now.liveSpans;
        t.heardSeconds = now.heardSeconds;
        t.heardTotal = now.heardTotal;
        t.liveSettle = now.liveSettle;
        t.liveRatio = now.liveRatio;
        t.liveListening = now.liveListening;
        t.heardPartial = now.heardPartial;
        t.heardSpans = now.heardSpans;
        // The present row list is kept so that it matches the objects that exist now;
        // restoreHoldLocked then lays the stored measurements over the rows it can match by
        // region.
        t.rows = now.rows;
        // What the document walk knows of the track now.
        t.rereadPending = now.rereadPending;
        t.needsAnalysis = now.needsAnalysis;
        t.noResultYet = now.noResultYet;
        t.pluginAbsent = now.pluginAbsent;
        return t;
    }

    // A filter fits only the exact stretch of audio it was made for, so source, start, length,
    // channels and rate must all be equal. With anyContent only the content hash is waived, never
    // the placement.
    bool samePlacement (const EngineSource& now, const EngineSource& held, bool anyContent)
    {
        return (anyContent || now.contentHash == held.contentHash) && now.audioSource == held.audioSource
               && now.start == held.start && now.sourceStart == held.sourceStart && now.length == held.length
               && now.channels == held.channels && now.sampleRate == held.sampleRate;
    }
} // namespace

// Copies the shown state and the track's objects by value, so later changes do not reach the hold.
// An unknown track gives a default hold. It takes no lock although it reads objects, which envPass
// touches only under stateLock, so the caller must hold that lock.
AlignmentEngine::TrackHold AlignmentEngine::captureHoldLocked (ARARegionSequence* track) const
{
    TrackHold hold;
    const auto it = tracks.find (track);
    if (it == tracks.end())
        return hold;

    hold.state = it->second;
    // A stored result never says that its pass is still pending.
    hold.state.liveListening = false;
    hold.graphRows = araLive::graphRowsOf (it->second);
    // A track without a result still gives a filled hold, but one that switchResultLocked will not
    // treat as stored.
    hold.valid = it->second.araResult;
    for (const auto& [region, o] : objects)
        if (o.track == track)
            hold.objects.emplace (region, o);
    return hold;
}

void AlignmentEngine::restoreHoldLocked (ARARegionSequence* track, const TrackHold& hold, const char* text, bool anyContent)
{
    const auto it = tracks.find (track);
    if (it == tracks.end())
        return;
    auto& t = it->second;
    // The merged state is built completely from the present one before the assignment replaces it,
    // so t can be both input and target.
    t = mergedState (hold.state, t);

    int restoredObjects = 0;
    for (const auto& [region, held] : hold.objects)
    {
        const auto oit = objects.find (region);
        // An object that is gone is not brought back, and one that was moved, trimmed or given
        // other content keeps its present data.
        if (oit == objects.end() || ! samePlacement (oit->second, held, anyContent))
            continue;
        const auto& now = oit->second;
        // The filter and its measurements come from the hold, while identity, names and envelopes
        // stay those of the present object.
        Source copy = held;
        copy.name = now.name;
        copy.sourceId = now.sourceId;
        copy.audioSource = now.audioSource;
        copy.region = now.region;
        copy.track = now.track;
        copy.samplesAccessible = now.samplesAccessible;
        copy.peakEnvelope = now.peakEnvelope;
        copy.rmsEnvelope = now.rmsEnvelope;
        // An object's hand trim is the user's, like the track's.
        copy.objectTrimSet = now.objectTrimSet;
        copy.objectTrim = now.objectTrim;
        // A hold taken before the object was analysed must not undo an analysis made since, as
        // long as the audio is the same.
        if (! held.analysed)
            copy.analysed = held.contentHash == now.contentHash && now.analysed;
        // Audio the host changed since the hold was made stays marked to be read again.
        if (now.audioEpoch != held.audioEpoch)
        {
            copy.analysed = now.analysed;
            copy.audioValid = now.audioValid;
            copy.audioMissing = now.audioMissing;
            copy.keptOffline = now.keptOffline;
            copy.fromCache = now.fromCache;
            copy.missingSinceMs = now.missingSinceMs;
            copy.contentHash = now.contentHash;
            copy.cachedHash = now.cachedHash;
            copy.audioEpoch = now.audioEpoch;
        }
        oit->second = std::move (copy);
        ++restoredObjects;
    }

    int restoredRows = 0;
    for (auto& row : t.rows)
        for (const auto& stored : hold.state.rows)
        {
            // Rows pair by region, not by position, since their order may differ. The first match
            // wins, and a row without one stays as it is.
            if (stored.region != row.region)
                continue;
            ObjectInfo r = stored;
            r.name = row.name;
            r.sourceId = row.sourceId;
            r.start = row.start;
            r.length = row.length;
            r.channels = row.channels;
            r.sourceStart = row.sourceStart;
            r.sourceEnd = row.sourceEnd;
            r.region = row.region;
            r.pieces = row.pieces;
            r.pending = row.pending;
            r.samplesAccessible = row.samplesAccessible;
            r.audioMissing = row.audioMissing;
            row = std::move (r);
            ++restoredRows;
            break;
        }

    const auto joined = trUi (" · склеено");
    // This has to follow both loops above, because it fills each row from the objects just put
    // back; done earlier it would describe the filters being replaced.
    for (auto& row : t.rows)
        if (const auto* o = araLive::rowSource (objects, track, row, joined))
            fillSpecInfo (*o, row);

    if (text != nullptr)
        log ("results: '" + logName (t.name) + "' " + juce::String::fromUTF8 (text) + ": " + juce::String (restoredObjects) + "/"
             + juce::String ((int) hold.objects.size()) + " object filter(s), " + juce::String (restoredRows)
             + " object row(s), " + juce::String (araLive::graphRowsOf (t)) + " with a graph (held "
             + juce::String (hold.graphRows) + "), shift " + juce::String (t.delay, 3) + " smp");
}

// Saves the shown result in its own slot, puts the wanted one back and then updates the settings.
// A false return leaves the track's state untouched.
bool AlignmentEngine::switchResultLocked (ARARegionSequence* track, int kind, bool force)
{
    const auto it = tracks.find (track);
    // A kind outside the three slots indexes nothing.
    if (it == tracks.end() || kind < 0 || kind >= 3)
        return false;
    auto& t = it->second;
    auto& slots = holds[track];
    const int cur = t.settings.resultKind;

    // Force matters only for kind 0: without a stored ARA result the switch still goes through,
    // changing the settings but leaving the shown data in place.
    if (! (kind == 0 && force) && ! slots[(size_t) kind].valid)
    {
        log ("results: no stored " + juce::String (kindWord (kind)) + " result for '" + logName (t.name) + "'");
        return false;
    }

    // The shown result must be saved before the restore overwrites it. Going from 0 to 1, for
    // instance, refreshes slot 0 and then reads slot 1. With kind equal to cur nothing is saved,
    // so the slot goes back over what is shown.
    if (kind != cur && t.araResult && cur >= 0 && cur < 3)
    {
        auto& slot = slots[(size_t) cur];
        auto capture = captureHoldLocked (track);
        // captureHoldLocked fills neither of these two, so they are carried over from the old
        // slot.
        capture.heard = slot.heard;
        capture.label = slot.label;
        slot = std::move (capture);
    }

    const auto& target = slots[(size_t) kind];
    if (target.valid)
    {
        static const char* const texts[] = { "switched to the stored ARA result", "switched to the stored live result",
                                             "switched to ARA with attacks" };
        restoreHoldLocked (track, target, texts[kind], false);
    }

    // mergedState keeps the present settings and note, so after the restore they still describe
    // the previous kind and are set here.
    auto& s = it->second.settings;
    s.resultKind = kind;
    s.storedResultOn = kind != 0;
    s.storedResultFlag = false;
    it->second.liveNote = kind != 0 ? target.label : juce::String();
    return true;
}
} // namespace ksm
