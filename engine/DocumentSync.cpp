// The document walk: the engine's tracks and objects brought up to date with
// the host's ARA model. It never removes what it does not meet; removals come
// through the forget operations.
#include "engine/DocumentSync.h"

#include "engine/AlignmentEngine.h"
#include "platform/ara/Model.h"
#include "platform/sys/Seams.h"
#include "base/Log.h"
#include "base/LogText.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace ksm
{
namespace docsync
{
// Rounds to the nearest sample with halves going up: 2.5 becomes 3 and -2.5 becomes -2.
juce::int64 samplesAt (double seconds, double sampleRate) noexcept
{
    const double v = std::floor (seconds * sampleRate + 0.5);
    // A host that sends no finite time gets position 0, not undefined behaviour.
    if (! std::isfinite (v))
        return 0;
    // Stays below the largest 64-bit integer, about 9.22e18, so the cast is defined even for
    // absurdly large times.
    constexpr double limit = 9.0e18;
    return (juce::int64) std::clamp (v, -limit, limit);
}

// The first matching rule wins, so the order carries meaning. An offline record that is otherwise
// unchanged is settled before the access test, which would call it missing. The move tests come
// last, so they see only analysed records whose source and range are unchanged.
AudioState audioStateOf (const AudioStateInputs& in) noexcept
{
    if (in.keptOffline && in.analysed && in.audioValid && ! in.sourceChanged && ! in.idChanged && ! in.rangeChanged
        && ! in.moved)
        return AudioState::keepOnline;
    if (! in.accessible)
        return AudioState::missing;
    if (in.sourceChanged || in.idChanged)
        return AudioState::reset;
    // Access has just come back, or the object is new, and there is no valid audio to go on with,
    // so it has to be read.
    if (! (in.known && in.wasAccessible) && ! in.audioValid)
        return AudioState::reset;
    if (in.cacheHit && ! in.audioValid)
        return AudioState::reset;
    if (! in.analysed || in.rangeChanged)
        return AudioState::reset;
    // Only a move in this walk gets past here. An object moved in an earlier walk and left alone
    // since is kept, with its movedSinceAnalysis flag as it was.
    if (! in.moved)
        return AudioState::keep;
    if (in.analysed && in.atAnalysedPlace)
        return AudioState::back;
    return AudioState::moved;
}

// The placement a cut is compared with. A piece not analysed itself answers with the placement of
// the file it was cut from, so a piece of a piece is still measured against the whole. Otherwise
// the record must have been analysed from its own valid audio; one filled from the cache gives
// none.
std::optional<CutPlacement> cutPlacementOf (const EngineSource& d) noexcept
{
    if (d.cutAliasHash != 0 && ! d.analysed)
        return CutPlacement { d.cutAliasStart, d.cutAliasSourceStart, d.cutAliasSourceEnd, d.cutAliasHash };
    if (d.analysed && d.audioValid && d.contentHash != 0 && ! d.fromCache)
        return CutPlacement { d.start, d.sourceStart, d.sourceEnd, d.contentHash };
    return std::nullopt;
}

// True for a strict part of d that was not shifted against the timeline. With d at start 48000 and
// source 0 to 480000, a piece at start 144000 with source 96000 to 480000 matches, since both
// differences are 48000. The full range itself is refused, because it is no cut.
bool isCutPiece (const EngineSource& o, const CutPlacement& d) noexcept
{
    return o.sourceStart >= d.sourceStart
        && o.start - o.sourceStart == d.start - d.sourceStart
        && o.sourceStart < o.sourceEnd && o.sourceEnd <= d.sourceEnd
        && (o.sourceStart != d.sourceStart || o.sourceEnd != d.sourceEnd);
}

// Hands the donor's measurements, filters and applied values to the piece. The content hash and
// the analysed and audioValid flags are not copied, so audioStateOf still has the piece's own
// samples read.
void copyCutAnalysis (const EngineSource& d, EngineSource& o)
{
    o.objectTrimSet = d.objectTrimSet;
    o.objectTrim = d.objectTrim;
    // The measured curves travel; the two refitted/limited cross curves are the piece's own.
    o.crossPhaseCurve = d.crossPhaseCurve;
    o.lrPhaseCurve = d.lrPhaseCurve;
    o.lrRefitCurve = d.lrRefitCurve;
    o.lrFilterCurve = d.lrFilterCurve;
    o.crossMeasureKey = d.crossMeasureKey;
    o.lrMeasureKey = d.lrMeasureKey;
    o.crossFirShown = d.crossFirShown;
    o.lrFirShown = d.lrFirShown;
    o.firLeftShown = d.firLeftShown;
    o.firRightShown = d.firRightShown;
    o.crossFir = d.crossFir;
    o.lrFir = d.lrFir;
    o.crossAmount = d.crossAmount;
    o.lrAmount = d.lrAmount;
    o.crossAmountB = d.crossAmountB;
    o.lrAmountB = d.lrAmountB;
    o.applied = d.applied;
    o.appliedValid = d.appliedValid;
    o.appliedDelay = d.appliedDelay;
    o.appliedPolarity = d.appliedPolarity;
    o.lrShiftMode = d.lrShiftMode;
    o.trackRejectedOwn = d.trackRejectedOwn;
    o.firOffset = d.firOffset;
    o.crossMeasure = d.crossMeasure;
}
} // namespace docsync

namespace
{
    using namespace docsync;
    using Source = AlignmentEngine::Source;

    // Built from UTF-8 bytes through CharPointer_UTF8, because a juce::String made from a plain
    // char literal expects ASCII.
    const juce::String& emDash()
    {
        static const juce::String d (juce::CharPointer_UTF8 (" \xe2\x80\x94 "));
        return d;
    }

    juce::String textOf (const char* utf8) { return utf8 != nullptr ? juce::String::fromUTF8 (utf8) : juce::String(); }

    juce::String trackNameOf (const ARARegionSequence& seq)
    {
        const auto name = textOf (seq.getName());
        return name.isNotEmpty() ? name : juce::String ("Track");
    }

    // Names a range of a file without its place on the timeline or its track, so a moved or copied
    // object finds the same cache and envelope entries.
    std::tuple<std::string, juce::int64, juce::int64> objectKey (const Source& o)
    {
        return { o.sourceId.toStdString(), o.sourceStart, o.sourceEnd };
    }

    /** What a known record held before the walk refreshed it from the host's model. */
    struct Before
    {
        juce::String sourceId;
        bool accessible = false;
        ARARegionSequence* track = nullptr;
        juce::int64 start = 0, sourceStart = 0, sourceEnd = 0;

        // Has to be taken before refresh overwrites these fields. For a new object it holds just
        // the defaults of a fresh record.
        explicit Before (const Source& o)
            : sourceId (o.sourceId), accessible (o.samplesAccessible), track (o.track), start (o.start),
              sourceStart (o.sourceStart), sourceEnd (o.sourceEnd)
        {
        }
    };

    /** How a refreshed record differs from what it was. */
    struct Changes
    {
        // For a new object all but sourceChanged stay false, as there is no earlier state to
        // differ from.
        bool known = false, idChanged = false, rangeChanged = false, moved = false, sourceChanged = false;
    };

    /** One walk of the document, step by step, with what its steps share. The
        clock is read once: every stamp of one walk is the same moment. The
        caller holds the state lock. */
    class DocumentWalk
    {
    public:
        DocumentWalk (AlignmentEngine& engine, juce::uint32 nowMs) : e (engine), now (nowMs) {}

        /** Every region of every track: parked when no renderer holds it, else
            refreshed, given its archived trim, its cached audio, its file's
            analysis when it is a simple cut, and its audio state. */
        void meetRegions (ARADocument& document)
        {
            for (auto* seq : document.getRegionSequences())
                for (auto* region : seq->getPlaybackRegions())
                    if (! parkIfHidden (seq, region))
                        meetRegion (seq, region);
        }

        /** Tracks without a counted object: shown empty, and every walk reports them. */
        void addTracksWithoutObjects (ARADocument& document)
        {
            for (auto* seq : document.getRegionSequences())
            {
                // Runs after meetRegions, so an entry that already exists belongs to a track with
                // a counted region and is left alone. Tracks whose regions are all hidden arrive
                // here as well.
                auto [entry, created] = newTracks.try_emplace (seq);
                if (! created)
                    continue;
                auto& t = entry->second;
                // The old record is the base, so whatever else it holds survives. Just the name,
                // order, rows, counts and flags below are renewed.
                if (const auto old = e.tracks.find (seq); old != e.tracks.end())
                    t = old->second;
                t.name = trackNameOf (*seq);
                t.index = seq->getOrderIndex();
                t.rows.clear();
                t.objectCount = t.stereoCount = 0;
                t.rereadPending = false;
                t.noResultYet = true;
                changed = true;
            }
        }

        /** A document that looks empty while tracks are live is not a removal until
            the caller confirms it: true when the walk stops here. */
        bool deferredAsEmpty (bool confirmEmpty)
        {
            // addTracksWithoutObjects has entered every sequence by now, so an empty map means the
            // host listed none at all. Stopping here skips commit, which leaves the engine's
            // objects and tracks as they were.
            if (! e.tracks.empty() && newTracks.empty() && ! confirmEmpty)
            {
                e.emptyWalkPending = true;
                log ("document: empty walk (0 sequences) while " + juce::String ((int) e.tracks.size())
                     + " track(s) are still live" + emDash() + "ignored (not a removal); analysis keeps running");
                e.wake();
                e.triggerUpdate();
                e.startThreadLocked();
                return true;
            }
            e.emptyWalkPending = false;
            return false;
        }

        /** Objects and tracks the walk did not meet stay (removals come through
            the forget operations), except parked objects; a confirmed empty
            document keeps nothing. */
        void keepWhatWasNotMet (bool confirmEmpty)
        {
            // With confirmEmpty nothing unmet is carried over, and commit then replaces the
            // engine's maps with just what this walk met.
            if (confirmEmpty)
                return;
            for (const auto& [region, o] : e.objects)
            {
                if (newObjects.count (region) != 0)
                    continue;
                // Set ahead of the hidden test, so that parking an object counts as a change too
                // and leads to a regroup.
                changed = true;
                // parkIfHidden has already put this record into objectsSeen, so leaving it out
                // here loses nothing.
                if (hiddenRegions.count (region) != 0)
                    continue;
                newObjects[region] = o;
                // The object's track has to exist in the new map as well, with its old state,
                // since countTracks looks it up by pointer.
                if (auto [entry, created] = newTracks.try_emplace (o.track); created)
                    if (const auto old = e.tracks.find (o.track); old != e.tracks.end())
                        entry->second = old->second;
            }
            for (const auto& [seq, t] : e.tracks)
                if (newTracks.try_emplace (seq, t).second)
                    changed = true;
        }

        /** Counts and flags of every track, and whether the plug-in left it. */
        void countTracks()
        {
            // Records copied from the engine still carry the previous counts and flags, so they
            // are cleared before the objects are counted again.
            for (auto& [seq, t] : newTracks)
            {
                t.objectCount = t.stereoCount = 0;
                t.rereadPending = t.needsAnalysis = t.noResultYet = false;
            }
            for (const auto& [region, o] : newObjects)
            {
                auto& t = newTracks[o.track];
                ++t.objectCount;
                if (o.channels == 2)
                    ++t.stereoCount;
                if (o.audioMissing)
                    t.rereadPending = true;
            }
            for (auto& [seq, t] : newTracks)
            {
                // A track without any object can have no result, whatever the copied record said.
                if (t.objectCount == 0)
                    t.noResultYet = true;
                // Only a track whose regions all lost their renderer: a track without regions (or one before
                // any renderer reported, when every region counts) is not one the plug-in has left.
                const bool absent = ! countedTracks.empty() && countedTracks.count (seq) == 0 && t.objectCount == 0
                                 && tracksWithHidden.count (seq) != 0;
                // t still holds the value of the previous walk here, so the line is logged only
                // when the state flips. The assignment has to stay below it.
                if (absent != t.pluginAbsent)
                    log ("track '" + logName (t.name) + "': "
                         + (absent ? "plug-in no longer on this track -> hidden from the window"
                                   : "plug-in back on this track -> shown"));
                t.pluginAbsent = absent;
            }
        }

        /** Waiting for audio the host cannot deliver yet: the timeout after 15 s. */
        void waitForAudio()
        {
            bool anyMissing = false;
            for (auto& [region, o] : newObjects)
                if (o.audioMissing)
                {
                    anyMissing = true;
                    // Normally stamped in applyAudioState. This covers records carried over
                    // without being met, and an existing stamp is left so the wait keeps its true
                    // start.
                    if (o.missingSinceMs == 0)
                        o.missingSinceMs = stamp();
                }
            if (! anyMissing)
            {
                // Clearing the start gives the next wait its full time again instead of an
                // immediate timeout.
                e.audioWaitStart = 0;
                e.audioWaitTimeout = false;
                return;
            }
            // One start serves the whole document: if a second object goes missing while the first
            // still is, the clock does not start over.
            if (e.audioWaitStart == 0)
                e.audioWaitStart = stamp();
            if (kplat::sys::msElapsed (now, (juce::uint32) e.audioWaitStart, kAudioWaitTimeoutMs))
            {
                e.audioWaitTimeout = true;
                // Comes after countTracks, which clears needsAnalysis. Tracks without objects are
                // flagged too, because they have noResultYet set.
                for (auto& [seq, t] : newTracks)
                    if (t.rereadPending || t.noResultYet)
                        t.needsAnalysis = true;
                log ("document: still waiting for audio after " + juce::String ((int) (kAudioWaitTimeoutMs / 1000)) + " s"
                     + emDash() + "showing timeout, recalc is available");
            }
        }

        /** The walk's records become the engine's; a change that needs no analysis asks for a regroup. */
        void commit()
        {
            // Cleared only after all regions were met, since several regions can share one source
            // and each has to see that it changed.
            e.changedSources.clear();
            const auto objectsBefore = e.objects.size();
            e.objects = std::move (newObjects);
            e.tracks = std::move (newTracks);
            e.pruneLocked();

            // Compared after pruneLocked, so a record it takes out counts as a change too. An
            // object parked and another added in one walk leave the size equal, but both have set
            // the flag already.
            if (e.objects.size() != objectsBefore)
                changed = true;
            // When an analysis is wanted, requestAnalysis takes over instead. walkRegroup tells
            // regroupPass that the request came from the walk, so changed groups alone do not make
            // it ask for an update of the analysis.
            if (changed && ! wantAnalysis)
                e.regroupRequested = e.walkRegroup = true;

            // Counted up in fillFromObjectCache and set back here, so each find is reported once.
            if (e.knownAudioCount > 0)
            {
                log ("document: " + juce::String (e.knownAudioCount)
                     + " new region(s) carry known audio (same source + range: moved/copied) -> no reading, pairs from cache");
                e.knownAudioCount = 0;
            }
        }

        /** After a change (or when asked to): the report lines and the analysis request. */
        void reportAndRequest (bool forceLog)
        {
            // Has to follow commit, because the report reads the engine's own maps. Wherever
            // wantAnalysis is set, changed is set too, so forceLog alone prints the report but
            // requests nothing.
            if (! (changed || forceLog))
                return;
            reportParkedAndRestored();
            reportDocument();
            if (wantAnalysis)
                requestAnalysis();
        }

    private:
        // A millisecond stamp for fields where 0 means "not set".
        juce::int32 stamp() const noexcept { return now != 0 ? (juce::int32) now : 1; }

        /** A region no renderer holds is left out; its record, if any, is parked with its analysis. */
        bool parkIfHidden (ARARegionSequence* seq, ARAPlaybackRegion* region)
        {
            // Without a predicate every region counts as held by a renderer.
            if (! e.rendererPredicate || e.rendererPredicate (region))
                return false;
            hiddenRegions.insert (region);
            tracksWithHidden.insert (seq);
            ++hiddenCount;
            if (const auto it = e.objects.find (region); it != e.objects.end())
            {
                // The record is copied as it was before this walk, analysis included, and
                // meetRegion takes it back if a renderer holds the region again. The original
                // stays in e.objects until commit.
                e.objectsSeen[region] = it->second;
                ++parkedCount;
            }
            return true;
        }

        // Takes one region through the walk's steps on a private copy of its record. Each step
        // relies on the one before: the changes need the refreshed fields, and the audio state
        // needs the changes, the cache hit and the cut match.
        void meetRegion (ARARegionSequence* seq, ARAPlaybackRegion* region)
        {
            countedTracks.insert (seq);

            Source o;
            Changes c;
            c.known = true;
            if (const auto it = e.objects.find (region); it != e.objects.end())
            {
                // A copy, so the engine's own record keeps its old placement until commit and can
                // still serve as donor for other pieces.
                o = it->second;
            }
            else if (const auto parked = e.objectsSeen.find (region); parked != e.objectsSeen.end())
            {
                o = parked->second;
                // Taken out of the parked list, so a region has one live record. Coming back is a
                // change but asks for no analysis by itself; that is left to the audio state.
                e.objectsSeen.erase (parked);
                ++restoredCount;
                changed = true;
            }
            else
            {
                c.known = false;
                wantAnalysis = changed = grew = true;
            }

            const Before before (o);
            refresh (o, seq, region, c.known);
            // The engine's threads read the object through the reader made here, on this thread.
            e.sourceReaders.prepare (o.audioSource);
            o.sourceGeneration = e.sourceReaders.generationOf (o.audioSource);
            c.idChanged = c.known && o.sourceId != before.sourceId;
            c.rangeChanged = c.known && (o.sourceStart != before.sourceStart || o.sourceEnd != before.sourceEnd);
            c.moved = c.known && (o.start != before.start || o.track != before.track);
            // Unlike the other flags this does not depend on c.known, so a new region on a changed
            // source counts as changed too.
            c.sourceChanged = o.audioSource != nullptr && e.changedSources.count (o.audioSource) != 0;

            // Limited to new objects, so a trim set by hand later is not overwritten on the next
            // walk. If matchCutPiece then finds a donor, the donor's trim replaces this one.
            if (! c.known)
                restoreArchivedTrim (o);
            CacheObj cached;
            const bool hit = fillFromObjectCache (o, cached);
            // Has to come before applyAudioState. A range change clears analysed and audioValid
            // there, and cutPlacementOf could then no longer accept the record before the edit as
            // donor.
            matchCutPiece (o, before, c);
            applyAudioState (o, before, c, hit, cached);

            // Read before the record is moved away on the next line.
            const double objectRate = o.sampleRate;
            newObjects[region] = std::move (o);
            // Only the first region met on a track gets in here, so the track takes its sample
            // rate from that region.
            if (auto [entry, created] = newTracks.try_emplace (seq); created)
            {
                if (const auto old = e.tracks.find (seq); old != e.tracks.end())
                    entry->second = old->second;
                entry->second.name = trackNameOf (*seq);
                entry->second.index = seq->getOrderIndex();
                entry->second.sampleRate = objectRate;
            }
        }

        /** The record's identity and placement from the host's model. */
        static void refresh (Source& o, ARARegionSequence* seq, ARAPlaybackRegion* region, bool known)
        {
            auto* modification = region->getAudioModification();
            auto* source = modification != nullptr ? modification->getAudioSource() : nullptr;
            double sr = source != nullptr ? source->getSampleRate() : 0.0;
            // Written as a negated test so that NaN is caught along with zero, negative and
            // infinite rates.
            if (! (sr > 0.0 && std::isfinite (sr)))
            {
                // Known objects stay silent, or the line would return with every walk.
                if (! known)
                    log ("document: '" + logName (region->getName()) + "' has no usable sample rate -> 48000 Hz assumed");
                sr = 48000.0;
            }

            o.sourceId = source != nullptr ? textOf (source->getPersistentID()) : juce::String();
            o.name = textOf (region->getName());
            if (o.name.isEmpty() && source != nullptr)
                o.name = textOf (source->getName());
            o.audioSource = source;
            o.region = region;
            o.track = seq;
            o.sampleRate = sr;
            o.channels = source != nullptr ? source->getChannelCount() : 0;
            o.samplesAccessible = source != nullptr && source->isSampleAccessEnabled();
            o.sourceStart = samplesAt (region->getStartInAudioModificationTime(), sr);
            // The end is rounded from the sum, not from a rounded length, so the error stays
            // within half a sample. At 48000 Hz a start and a duration of 0.00001 s each give 0
            // and 1 (from 0.96), where rounding them separately would give 0 and 0.
            o.sourceEnd = samplesAt (region->getStartInAudioModificationTime() + region->getDurationInAudioModificationTime(), sr);
            // The timeline position uses the source's rate too, because isCutPiece subtracts
            // source positions from it and needs the same unit.
            o.start = samplesAt (region->getStartInPlaybackTime(), sr);
            o.length = o.sourceEnd - o.sourceStart;
        }

        /** A new object's hand trim from the stored project: the entry of its file that overlaps it most. */
        void restoreArchivedTrim (Source& o) const
        {
            if (e.archivedObjectTrims.empty())
                return;
            const SavedObjTrim* best = nullptr;
            juce::int64 bestOverlap = 0;
            const auto id = o.sourceId.toStdString();
            for (const auto& t : e.archivedObjectTrims)
            {
                if (t.sourceId != id)
                    continue;
                // Negative for ranges that do not touch; as the best starts at 0, those never win.
                // For an object at 1000 to 5000, an entry at 0 to 2000 overlaps by 1000 and one at
                // 2000 to 6000 by 3000, so the second is taken. On a tie the earlier entry stays.
                const auto overlap = std::min (t.end, o.sourceEnd) - std::max (t.start, o.sourceStart);
                if (overlap > bestOverlap)
                {
                    best = &t;
                    bestOverlap = overlap;
                }
            }
            if (best == nullptr)
                return;
            o.objectTrimSet = true;
            o.objectTrim = best->trim;
            log ("document: '" + logName (o.name) + "' hand trim of the object restored: " + juce::String ((double) best->trim, 3)
                 + " smp");
        }

        /** The per-object cache: audio this range of this file already had. True on a hit. */
        bool fillFromObjectCache (Source& o, CacheObj& cached)
        {
            // Also keeps a record filled from the cache stable. It is analysed while audioValid is
            // false, so reporting a hit for it again would make audioStateOf reset it on every
            // walk.
            if (o.analysed)
                return false;
            const auto key = objectKey (o);
            const auto it = e.objectCache.find (key);
            // An entry with another channel count describes different audio, so it is treated as
            // no hit.
            if (it == e.objectCache.end() || it->second.channels != o.channels)
                return false;

            cached = it->second;
            o.cachedHash = cached.contentHash;
            if (const auto env = e.envelopes.find (key); env != e.envelopes.end())
            {
                o.peakEnvelope = env->second.first;
                o.rmsEnvelope = env->second.second;
            }
            // The case of audio that was out of reach for a while: the missing state clears
            // analysed but leaves audioValid, so the cached result is enough and nothing is read.
            if (o.samplesAccessible && o.audioValid)
            {
                o.analysed = true;
                o.contentHash = cached.contentHash;
                o.lr = cached.lr;
                o.loadLr = cached.loadLr;
                o.lrStereoByte = cached.stereo ? 1 : 0;
                o.lrMidSideByte = cached.multichannelMidSide ? 1 : 0;
                ++e.knownAudioCount;
            }
            if (! o.samplesAccessible)
            {
                o.audioMissing = true;
                if (o.missingSinceMs == 0)
                    o.missingSinceMs = stamp();
            }
            // A hit is reported even when no result was filled in above. The reset case in
            // applyAudioState uses the entry then.
            return true;
        }

        /** Simple cuts: a piece of an analysed file at the file's own placement keeps the file's analysis. */
        void matchCutPiece (Source& o, const Before& before, const Changes& c) const
        {
            // Finds the donor in one of two ways: a known object whose range changed is tested
            // against its own earlier placement, a new one against the other records of the same
            // source and track. Known objects that fit neither only have an existing alias
            // checked.
            const Source* donor = nullptr;
            bool selfDonor = false; // the record before the edit is the donor
            std::optional<CutPlacement> placement;
            bool aliasCheck = false;

            if (c.sourceChanged || c.idChanged)
            {
                // The alias vouches for audio that is no longer the one behind this object.
                o.cutAliasHash = 0;
            }
            else if (c.known && c.rangeChanged && o.track == before.track)
            {
                // o already carries the new placement, so the old one is put back into a copy.
                // Trimming source 0 to 480000 down to 0 to 240000 at the same start makes the
                // record its own donor; extending it to 600000 does not.
                auto previous = o;
                previous.track = before.track;
                previous.start = before.start;
                previous.sourceStart = before.sourceStart;
                previous.sourceEnd = before.sourceEnd;
                placement = cutPlacementOf (previous);
                if (placement && isCutPiece (o, *placement))
                    selfDonor = true;
                else
                    aliasCheck = true;
            }
            else if (c.known)
            {
                aliasCheck = true;
            }
            else
            {
                // e.objects still holds the state before this walk. When a region is split, the
                // new right part therefore finds the left part at its former full length, even if
                // the left part was met first.
                for (const auto& [r, d] : e.objects)
                {
                    if (d.audioSource != o.audioSource || d.track != o.track)
                        continue;
                    placement = cutPlacementOf (d);
                    if (placement && isCutPiece (o, *placement))
                    {
                        donor = &d;
                        break;
                    }
                }
            }

            if (donor != nullptr || selfDonor)
            {
                const auto previousAlias = o.cutAliasHash;
                // The donor's full placement is stored, not the piece's own, so a further cut of
                // this piece is again compared with the whole file.
                o.cutAliasHash = placement->hash;
                o.cutAliasStart = placement->start;
                o.cutAliasSourceStart = placement->sourceStart;
                o.cutAliasSourceEnd = placement->sourceEnd;
                // A record that is its own donor already has these values.
                if (donor != nullptr)
                    copyCutAnalysis (*donor, o);
                // An unchanged hash means the object was already known as a piece of this audio,
                // so the line is not repeated.
                if (previousAlias != placement->hash)
                    log ("document: '" + logName (o.name)
                         + "' is a piece of a simple cut (same file, same placement) -> keeps the analysis of its file; "
                           "only its samples are read, no pair / spectrum analysis");
            }
            else if (aliasCheck && o.cutAliasHash != 0 && (o.start != before.start || o.track != before.track || c.rangeChanged))
            {
                // The object was moved, put on another track or given a range outside the file's
                // placement, so the file's analysis no longer stands for it.
                o.cutAliasHash = 0;
            }
        }

        /** The record's audio state: kept, missing, read again (or filled from the cache), back or moved. */
        void applyAudioState (Source& o, const Before& before, const Changes& c, bool hit, const CacheObj& cached)
        {
            AudioStateInputs in;
            in.known = c.known;
            in.accessible = o.samplesAccessible;
            in.analysed = o.analysed;
            in.audioValid = o.audioValid;
            in.keptOffline = o.keptOffline;
            in.sourceChanged = c.sourceChanged;
            in.idChanged = c.idChanged;
            in.rangeChanged = c.rangeChanged;
            in.moved = c.moved;
            in.wasAccessible = c.known && before.accessible;
            in.cacheHit = hit;
            // Place means track, start and source range together; if any of them differs, the
            // object is not back.
            in.atAnalysedPlace = o.analysedAtValid && o.start == o.analysedStart && o.track == o.analysedTrack
                              && o.sourceStart == o.analysedSourceStart && o.sourceEnd == o.analysedSourceEnd;

            // Access came back: a phase measurement stored while the audio could not be read is made
            // again; one made from readable audio comes back from the measurement cache.
            if (in.accessible && in.wasAccessible == false && c.known)
                o.crossMeasureKey = o.lrMeasureKey = 0;

            switch (audioStateOf (in))
            {
                case AudioState::keep:
                    break;
                case AudioState::keepOnline:
                    // The state is also returned while the audio is still out of reach. The record
                    // then stays as it is, with its analysis, until access returns.
                    if (o.samplesAccessible)
                    {
                        o.audioMissing = o.keptOffline = false;
                        o.missingSinceMs = 0;
                    }
                    break;
                case AudioState::missing:
                    o.audioMissing = true;
                    // audioValid is left alone, which lets fillFromObjectCache restore the result
                    // without a new reading once access is back.
                    o.analysed = false;
                    if (o.missingSinceMs == 0)
                        o.missingSinceMs = stamp();
                    changed = true;
                    break;
                case AudioState::reset:
                    o.analysed = o.audioValid = o.movedSinceAnalysis = o.audioMissing = o.fromCache = false;
                    // The request stands even if the cache fills the record below, because the
                    // object may still need comparing with others.
                    wantAnalysis = changed = true;
                    // New audio; an object merely not analysed yet (a pass may be reading it) is none.
                    if (c.sourceChanged || c.idChanged || c.rangeChanged)
                    {
                        grew = true;
                        ++o.audioEpoch;
                    }
                    // The cache key contains the new range, so a hit is usable after a range
                    // change. It is not after a change of source or id, where the same range can
                    // hold other audio.
                    if (hit && o.samplesAccessible && ! c.sourceChanged && ! c.idChanged && cached.contentHash != 0)
                    {
                        // audioValid stays false, as no samples were read, and fromCache stops
                        // cutPlacementOf from offering this record as a donor.
                        o.analysed = o.fromCache = true;
                        o.contentHash = cached.contentHash;
                        o.lr = cached.lr;
                        o.loadLr = cached.loadLr;
                        o.lrStereoByte = cached.stereo ? 1 : 0;
                        o.lrMidSideByte = cached.multichannelMidSide ? 1 : 0;
                    }
                    break;
                case AudioState::back:
                    // An object analysed at 48000, dragged to 96000 and returned to 48000 ends up
                    // here. It counts as a change, so the groups are derived again, but
                    // wantAnalysis is not set.
                    if (o.movedSinceAnalysis)
                        log ("document: '" + logName (o.name) + "' is back where it was analysed -> no new analysis");
                    o.movedSinceAnalysis = false;
                    changed = true;
                    break;
                case AudioState::moved:
                    // The object's own result stays valid, since its audio is the same. The flag
                    // remains until the object is back at its analysed place or is reset.
                    o.movedSinceAnalysis = true;
                    wantAnalysis = changed = true;
                    break;
            }
        }

        void reportParkedAndRestored() const
        {
            if (hiddenCount > 0)
                log ("document: " + juce::String (hiddenCount)
                     + " object(s) in the ARA document have no playback renderer (deleted/undo) -> ignored"
                     + (parkedCount >= 1 ? " (" + juce::String (parkedCount) + " taken out of the window and the analysis, state kept)"
                                         : juce::String()));
            if (restoredCount > 0)
                log ("document: " + juce::String (restoredCount)
                     + " object(s) have their playback renderer back -> restored with their analysis");
        }

        /** The summary line, then one line per track listing its objects by start. */
        void reportDocument() const
        {
            juce::String summary ("document changed: " + juce::String ((int) e.tracks.size()) + " track(s) ");
            for (const auto& [seq, t] : e.tracks)
                summary << "'" << logName (t.name) << "'#" << t.index << " ";
            summary << ", " << (int) e.objects.size() << " object(s)"
                    << (wantAnalysis ? " -> incremental analysis in 1 s (only new/changed objects)"
                                     : " (removal only: pruned, no reanalysis)");
            log (summary);

            for (const auto& [seq, t] : e.tracks)
            {
                std::vector<const Source*> list;
                for (const auto& [region, o] : e.objects)
                    if (o.track == seq)
                        list.push_back (&o);
                // The map is ordered by region pointer, which says nothing about time. The
                // pointers stay valid because the state lock is held and nothing here changes the
                // map.
                std::sort (list.begin(), list.end(), [] (const Source* a, const Source* b) { return a->start < b->start; });

                juce::String line ("track '" + logName (t.name) + "' objects: " + juce::String ((int) list.size()));
                int k = 0;
                for (const auto* o : list)
                    line << "\n      object " << ++k << " '" << logName (o->name) << "' start "
                         << juce::String ((double) o->start / o->sampleRate, 3) << " s len "
                         << juce::String ((double) o->length / o->sampleRate, 3) << " s ch " << o->channels << " src "
                         << logName (o->sourceId);
                log (line);
            }
        }

        /** A change long after the first analysis is only flagged; otherwise the settle delay starts now.
            New objects or new audio count as a growth, which a running analysis finds at its end. */
        void requestAnalysis()
        {
            // A mere move wants an analysis too but brings no new audio, so it is not counted as
            // growth.
            if (grew)
                e.growthCount.fetch_add (1);
            // An update the user asked for skips this branch, and so does a document without a
            // first analysis. The time is an unsigned difference, so it survives a wrap of the
            // counter.
            if (e.analysedOnce && ! e.updateRequested && e.firstAnalysisTime != 0
                && kplat::sys::msSince (now, (juce::uint32) e.firstAnalysisTime) > kAutoAnalysisWindowMs)
            {
                e.audioChangedAfterAnalysis = true;
                e.audioGeneration.fetch_add (1);
                log ("document grown after the analysis -> NOT analysed automatically; the window asks to update the analysis");
            }
            else
            {
                // Each further change overwrites the time, so a run of edits keeps pushing the
                // start of the analysis back.
                e.lastChangeTime = (juce::int32) now;
                e.analysisRequested = true;
                e.audioGeneration.fetch_add (1);
            }
        }

        AlignmentEngine& e;
        const juce::uint32 now;

        // Both maps are built beside the engine's own and swapped in by commit, so every step can
        // still compare with the old state.
        std::map<ARAPlaybackRegion*, Source> newObjects;
        std::map<ARARegionSequence*, TrackState> newTracks;
        // Tracks with at least one region that a renderer holds. If it stays empty, countTracks
        // calls no track absent.
        std::set<ARARegionSequence*> countedTracks;
        // Lets keepWhatWasNotMet tell a parked object from one the host merely did not list.
        std::set<ARAPlaybackRegion*> hiddenRegions;
        // Tracks with at least one region that no renderer holds.
        std::set<ARARegionSequence*> tracksWithHidden;
        int hiddenCount = 0, parkedCount = 0, restoredCount = 0;
        // wantAnalysis asks for reading or measuring, while changed alone leads to a regroup and a
        // report.
        bool wantAnalysis = false, changed = false;
        /** The walk met a new object or new audio. */
        bool grew = false;
    };
} // namespace

// Runs one walk under the state lock from start to end. The order is fixed: objects are met before
// tracks are filled in, unmet records are carried over before counting, and the wait for audio
// uses the counted flags. Nothing reaches the engine's object and track maps before commit.
void AlignmentEngine::documentChanged (ARADocument& document, bool forceLog, bool confirmEmpty)
{
    const EngineScopedLock sl (stateLock);

    DocumentWalk walk (*this, kplat::sys::nowMs32());
    walk.meetRegions (document);
    walk.addTracksWithoutObjects (document);
    // Leaving here is complete in itself: deferredAsEmpty has already woken the engine and
    // triggered the window's update.
    if (walk.deferredAsEmpty (confirmEmpty))
        return;
    walk.keepWhatWasNotMet (confirmEmpty);
    walk.countTracks();
    walk.waitForAudio();
    walk.commit();
    // Placed after commit, when the engine's maps hold the new records, and before the report and
    // the analysis request.
    applySavedSettingsLocked();
    walk.reportAndRequest (forceLog);

    startThreadLocked();
    wake();
    triggerUpdate();
}
} // namespace ksm
