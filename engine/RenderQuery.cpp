/*
 * Answers what the renderer has to apply to a playback region: shifts, polarities, filters, or a
 * dry copy. getRenderParams answers from the published records while they are valid and otherwise
 * has fromState build the answer from the object, its track and the track's settings.
 * publishLocked refills those records through getRenderParams itself. The maps are read under the
 * state lock, and replaced handles leave through the retire queue.
 */
#include "engine/AlignmentEngine.h"

namespace ksm
{
// An object trim replaces the track's hand trim, they are not added. At 48000 Hz a trim of 1200 is
// held to 960.
double AlignmentEngine::trimOfLocked (bool objectTrimApplies, const TrackState& track, float objectTrim) const
{
    if (track.settings.trackOff)
        return 0.0;
    const float limit = trimLimitFor (track.sampleRate);
    const float value = objectTrimApplies ? objectTrim : track.settings.handTrim;
    return (double) juce::jlimit (-limit, limit, value);
}

namespace
{
    /** The answer from the engine's current state, into a record at its
        defaults; false when the region or its track is unknown. The caller
        holds the state lock. */
    bool fromState (const AlignmentEngine& e, ARAPlaybackRegion* region, RenderParams& out)
    {
        const auto oit = e.objects.find (region);
        if (oit == e.objects.end())
            return false;
        const auto& object = oit->second;
        const auto tit = e.tracks.find (object.track);
        if (tit == e.tracks.end())
            return false;
        const auto& track = tit->second;
        const auto& settings = track.settings;

        if (e.globalApplyOff.load())
        {
            out.alignmentOff = true;
            return true;
        }
        if (settings.removedFromWindow)
        {
            out.removed = true;
            return true;
        }

        const bool stereoObject = object.channels == 2;
        // A group's reference is what the others are shifted to, so it leaves here with no delay,
        // trim or filter.
        if (track.alignment.grouped && track.alignment.isReference)
        {
            out.lrMode = stereoObject ? 2 : 0;
            return true;
        }

        double trim = e.trimOfLocked (object.objectTrimSet, track, object.objectTrim);

        bool hasFilter = false;
        if (! settings.trackOff && ! settings.spectralOff && (object.crossFir != nullptr || object.lrFir != nullptr))
        {
            hasFilter = true;
            // While a filter is in use, its own valid trim takes the place of the current one,
            // without going through the limit again.
            if (object.firTrimValid)
                trim = object.firTrim;
        }

        const bool member = track.alignment.grouped && ! track.alignment.isReference && track.delayApplied;
        // For a stereo object outside a group's shifted members the trim moves only one channel:
        // the common delay stays 0 and the trim goes into `e` further down.
        const bool shiftOnly = ! member && stereoObject && (object.lrShiftMode == 2 || object.lrShiftMode == 3);
        out.delay = shiftOnly ? 0.0 : -trim;

        int basePolarity = 1;
        if (settings.trackOff)
            out.delayR = out.delay;
        else
        {
            if (member && ! track.inPhase && object.appliedValid)
            {
                // With trim 10, applied delay 120 and filter offset 3 the result is -133. A member
                // already in phase keeps just the trim.
                out.delay = out.delay - object.appliedDelay - (hasFilter ? object.firOffset : 0.0);
                basePolarity = object.appliedPolarity;
            }
            out.delayR = out.delay;

            if (! settings.spectralOff)
            {
                out.crossFir = object.crossFir;
                out.lrFir = object.lrFir;
            }
        }

        if (! stereoObject)
            out.lrMode = 0;
        else if (! settings.alignLR)
            out.lrMode = 2;
        else
            out.lrMode = object.lrShiftMode == 3 ? 1 : 3;

        int shiftType = 0;
        if (! settings.trackOff && stereoObject && settings.alignLR
            && (object.lrShiftMode == 3 || (object.lrShiftMode == 2 && shiftOnly)))
        {
            // Hides the engine parameter `e` within this block. With delay -130 and lag 12, the
            // right channel gets -142 or the second left -118. In the shift-only case with trim
            // 10, `e` is 22 and the results are -22 or 22.
            const double e = (shiftOnly ? trim : 0.0) + object.lr.lag;
            if (track.lrReferenceChannel == 1)
            {
                out.delayR = out.delay - e;
                shiftType = 1;
            }
            else
            {
                out.delayL2 = out.delay + e;
                shiftType = 2;
            }
        }

        const int hand = settings.trackOff ? 0 : settings.handPolarity;
        const int option = settings.trackOff ? 0 : settings.lrPolarityOption;
        const auto pol = applyRenderPolarity (basePolarity, hand, object.lr.polarity, shiftType, option);
        out.polarity = pol.left;
        out.polarityR = pol.right;
        out.polarityL2 = pol.secondLeft;
        return true;
    }
} // namespace

bool AlignmentEngine::getRenderParams (ARAPlaybackRegion* region, RenderParams& out) const
{
    // Looked at before the lock, so the global switch works even while the engine holds its state.
    if (globalApplyOff.load())
    {
        RenderParams dry;
        dry.alignmentOff = true;
        return replaceRenderParams (out, std::move (dry), retiredHandles);
    }

    const EngineScopedTryLock sl (stateLock);
    // The caller is not made to wait: a busy lock is counted as a miss and `out` keeps its last
    // record.
    if (! sl.isLocked())
    {
        renderMissCounter.fetch_add (1);
        return false;
    }

    // Made under the lock and gone before it is released: while the engine's
    // maps share its handles, dropping them here is never the last reference.
    RenderParams next;
    if (publishedValid.load())
    {
        if (auto it = published.find (region); it != published.end())
        {
            next = it->second;
            next.alignmentOff = false;
        }
        else
        {
            // With published records in force an unknown region plays dry, whereas fromState
            // reports it as a failure.
            next.removed = true;
        }
    }
    else if (! fromState (*this, region, next))
    {
        return false;
    }
    return replaceRenderParams (out, std::move (next), retiredHandles);
}

void AlignmentEngine::publishLocked()
{
    jassert (stateLock.isHeldByCurrentThread());
    retiredHandles.drain();
    // Must come before the loop: with the flag still set, getRenderParams would look in the map
    // just cleared and mark the regions as removed.
    publishedValid.exchange (false);
    published.clear();
    for (const auto& [region, object] : objects)
    {
        RenderParams p;
        // This thread already holds the state lock, so the try-lock inside must be able to take it
        // a second time. `p` starts without handles, so nothing is retired here.
        if (getRenderParams (region, p))
            published.insert_or_assign (region, std::move (p));
    }
}
} // namespace ksm
