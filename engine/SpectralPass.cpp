// The spectral pass's frame: when it runs, its progress, and the list of
// measurements it has to make. An object whose inputs did not change since its
// last measurement gets no job, so an unchanged refit costs nothing.
#include "engine/SpectralPass.h"

#include "engine/WorkerCount.h"
#include "platform/sys/Seams.h"
#include "base/Log.h"
#include "base/LogText.h"

#include <atomic>
#include <cmath>
#include <sstream>

namespace ksm
{
namespace spectralpass
{
// Folds the inputs one after the other, XOR then multiply, so their order is part of the key. The
// reference's place enters as its distance from the target: moving both objects by the same amount
// keeps the key, and with it the stored measurement.
juce::uint64 crossKey (const KeyPlace& t, const Source& r, double delay, int polarity) noexcept
{
    juce::uint64 h = kKeySeed;
    h = mix (h, t.hash, kKeyPrime);
    h = mix (h, pairHashOf (r), kKeyPrime);
    h = mix (h, u64 (r.start - t.start), kKeyPrime);
    h = mix (h, u64 (t.sourceStart), kKeyPrime);
    h = mix (h, u64 (t.sourceEnd), kKeyPrime);
    h = mix (h, u64 (r.sourceStart), kKeyPrime);
    h = mix (h, u64 (r.sourceEnd), kKeyPrime);
    // The delay counts in thousandths: 12.3401 and 12.3404 both enter as 12340, so a change that
    // small asks for no new measurement.
    h = mix (h, u64 ((juce::int64) (polarity + 2) ^ (juce::int64) std::llround (1000.0 * delay)), kKeyPrime);
    // Results from 0 to 2 become 2, which leaves 1 free as the code that crossJobLocked stores for
    // too little overlap.
    return h < 3 ? 2 : h;
}

// Starts from the prime and multiplies by the seed, the reverse of crossKey, because both kinds of
// key are looked up in the same measureCache. No placement goes in: how two channels of one object
// relate does not depend on where the object stands.
juce::uint64 lrKey (juce::uint64 contentHash, double delay, int polarity, int channel) noexcept
{
    juce::uint64 h = kKeyPrime;
    h = mix (h, contentHash, kKeySeed);
    h = mix (h, u64 (std::llround (1000.0 * delay)), kKeySeed);
    h = mix (h, u64 (polarity + 2), kKeySeed);
    h = mix (h, u64 (channel), kKeySeed);
    return h < 3 ? 2 : h;
}

juce::String plain (double v)
{
    std::ostringstream s;
    s << v;
    return juce::String (s.str());
}

// For example, 72000 samples at 48000 Hz give 1.500.
juce::String seconds3 (juce::int64 samples, double rate)
{
    return juce::String (rate > 0.0 ? (double) samples / rate : 0.0, 3);
}

namespace
{
    bool isGroupReference (const TrackState& t, int group)
    {
        return t.alignment.grouped && t.alignment.isReference && t.alignment.group == group;
    }

    // Goes through the whole map, so if several tracks match, the last in map order wins. Without
    // a match the result is nullptr, which bestOverlap answers with no object.
    ARARegionSequence* groupReferenceOf (const AlignmentEngine& e, int group)
    {
        ARARegionSequence* found = nullptr;
        for (const auto& [track, t] : e.tracks)
            if (isGroupReference (t, group))
                found = track;
        return found;
    }

    // The reference track's object that overlaps the target longest (the first of equals).
    const Source* bestOverlap (const AlignmentEngine& e, ARARegionSequence* refTrack, const Source& o, juce::int64& overlap)
    {
        const Source* best = nullptr;
        overlap = 0;
        if (refTrack == nullptr)
            return nullptr;
        for (const auto& [region, r] : e.objects)
        {
            if (r.track != refTrack || ! r.analysed)
                continue;
            // Negative when the two objects do not touch, and the first analysed candidate is
            // taken even then, so the caller has to test the length. A target at 0 to 480000 and a
            // reference at 384000 to 960000 overlap by 96000 samples.
            const auto ov = std::min (o.start + o.length, r.start + r.length) - std::max (o.start, r.start);
            if (best == nullptr || ov > overlap)
            {
                best = &r;
                overlap = ov;
            }
        }
        return best;
    }

    // Drops the old cross result and stores the reason code in place of a key. Finding that code
    // on the next pass, crossJobLocked neither clears nor logs again; a later real key differs
    // from it, so the object is measured once it can be.
    void markUnmeasurable (Source& o, juce::uint64 code)
    {
        o.crossPhaseCurve = emptyCurve();
        o.crossFilterCurve = emptyCurve();
        o.crossCurveMeasure.reset();
        o.crossMeasure.reset();
        o.crossCurveValid = false;
        o.crossCurveKey = 0;
        o.crossDonor = nullptr;
        o.crossMeasureKey = code;
        o.crossCodeUsed = -1.0;
    }

    bool undidFlip (const AlignmentEngine& e, ARARegionSequence* track)
    {
        const auto g = e.lowGuards.find (track);
        return g != e.lowGuards.end() && g->second.undoFlip;
    }

    int sign (int polarity) noexcept { return polarity < 0 ? -1 : 1; }

    // Steps A to C of one object: a cross job, or the reason there is none.
    void crossJobLocked (AlignmentEngine& e, ARAPlaybackRegion* region, Source& o, const TrackState& t,
                         std::vector<Job>& jobs)
    {
        // Runs with stateLock held, since it reads the tracks and may change the object. The
        // Mid/Side test comes before the track settings, so such a pair loses its cross curve even
        // on a track that is switched off or ungrouped.
        const auto& s = t.settings;
        if (o.applied.midSidePair)
        {
            if (o.crossMeasureKey != 3)
            {
                log ("   spectral phase '" + logName (o.name)
                     + "': Mid/Side pair -> no spectral phase correction (M and S are not compared)");
                markUnmeasurable (o, 3);
            }
            return;
        }
        // Leaves the object's earlier curve and key as they are; nothing is cleared on this way
        // out.
        if (s.trackOff || s.removedFromWindow || s.storedResultOn || ! t.alignment.grouped || t.alignment.isReference
            || ! t.delayApplied || ! o.appliedValid)
            return;

        auto* groupRef = groupReferenceOf (e, t.alignment.group);
        enum { viaRef, partnerRef, groupRefKind } kind = groupRefKind;
        ARARegionSequence* refTrack = groupRef;
        // Order of choice: the secondary reference, then the partner track, then the group's
        // reference. A secondary reference or partner that is the group's reference itself falls
        // through, so that its delay is worked out by the plain rule below.
        if (t.viaValid && t.viaTrack != nullptr && t.viaTrack != groupRef)
        {
            kind = viaRef;
            refTrack = t.viaTrack;
        }
        else if (t.partnerHint != nullptr && t.partnerHint != groupRef)
        {
            kind = partnerRef;
            refTrack = t.partnerHint;
        }

        juce::int64 overlap = 0;
        const auto* r = bestOverlap (e, refTrack, o, overlap);
        // Exactly two seconds is enough: 96000 samples at 48 kHz pass, 95999 do not.
        if (r == nullptr || overlap < (juce::int64) (o.sampleRate * 2.0))
        {
            if (o.crossMeasureKey != 1)
            {
                log ("   spectral phase '" + logName (o.name) + "': no overlap >= 2 s with a "
                     + (kind == viaRef ? "secondary-reference" : "reference") + " object -> no correction");
                markUnmeasurable (o, 1);
            }
            return;
        }

        double delay = 0.0;
        int polarity = 1;
        if (kind == viaRef)
        {
            // Once a flip was undone on either track, the stored via values no longer describe
            // what is applied, so the relation comes from the applied values: delays 10 and 4 give
            // 6, polarities -1 and 1 give -1.
            if ((undidFlip (e, o.track) || undidFlip (e, t.viaTrack)) && r->appliedValid)
            {
                delay = o.appliedDelay - r->appliedDelay;
                polarity = sign (o.appliedPolarity) * sign (r->appliedPolarity);
            }
            else
            {
                delay = t.viaDelay;
                polarity = t.viaPolarity;
            }
        }
        else
        {
            // An in-phase track is measured as if it had no delay and normal polarity, whatever is
            // applied to the object.
            const double d0 = t.inPhase ? 0.0 : o.appliedDelay;
            const int p0 = t.inPhase ? 1 : o.appliedPolarity;
            delay = d0;
            polarity = p0;
            // The partner is itself shifted, so its own delay is taken off: with 0 for the object
            // and 2.5 for the partner the measurement uses -2.5.
            if (kind == partnerRef && r->appliedValid)
            {
                delay = d0 - r->appliedDelay;
                polarity = sign (p0) * sign (r->appliedPolarity);
            }
        }
        // Brings the polarity to -1 or 1, zero counting as 1, so that equal cases give equal keys.
        polarity = sign (polarity);

        const auto key = crossKey (placeOf (o), *r, delay, polarity);
        if (o.crossMeasureKey == key)
            return;
        // A cut piece may still carry the key made for the object it was cut from. Testing the key
        // of that origin's placement spares a new measurement just because of the cut.
        if (o.cutAliasHash != 0 && o.crossMeasureKey == crossKey (originOf (o), *r, delay, polarity))
            return;
        // Positional, so it has to follow the member order of Job. Both objects are copied into
        // the job, which lets the workers measure without stateLock.
        jobs.push_back ({ region, o, *r, delay, polarity, key, false, 0, key, false, false, {}, nullptr });
    }

    // Step D: the relation between the object's own channels.
    void lrJobLocked (ARAPlaybackRegion* region, const Source& o, const TrackState& t, std::vector<Job>& jobs)
    {
        const auto& s = t.settings;
        if (s.trackOff || s.removedFromWindow || o.channels != 2 || o.lrStereoByte == 0
            || (o.lrShiftMode != 2 && o.lrShiftMode != 3) || o.lr.midSidePair)
            return;
        // Mode 3 measures with the found lag and polarity taken into account, mode 2 compares the
        // channels as they are.
        const double delay = o.lrShiftMode == 3 ? o.lr.lag : 0.0;
        const int polarity = o.lrShiftMode == 3 ? sign (o.lr.polarity) : 1;
        const int channel = t.lrReferenceChannel == 2 ? 2 : 1;
        const auto key = lrKey (o.contentHash, delay, polarity, channel);
        if (o.lrMeasureKey == key || (o.cutAliasHash != 0 && o.lrMeasureKey == lrKey (o.cutAliasHash, delay, polarity, channel)))
            return;
        // Target and reference are the same object here; isLR and the channel number tell this job
        // from a cross job.
        jobs.push_back ({ region, o, o, delay, polarity, key, true, channel, key, false, false, {}, nullptr });
    }
} // namespace

std::vector<Job> buildJobsLocked (AlignmentEngine& e)
{
    std::vector<Job> jobs;
    for (auto& [region, o] : e.objects)
    {
        const auto t = e.tracks.find (o.track);
        if (t == e.tracks.end() || ! o.analysed)
            continue;
        crossJobLocked (e, region, o, t->second, jobs);
        lrJobLocked (region, o, t->second, jobs);
    }
    return jobs;
}
void premeasure (AlignmentEngine& e, std::vector<Job>& jobs)
{
    std::vector<Job*> todo;
    {
        const EngineScopedLock cl (e.cacheLock);
        // An entry that holds no measure counts as missing. The pointers into jobs stay good
        // because the vector is not resized while the workers run.
        for (auto& j : jobs)
            if (const auto hit = e.measureCache.find (j.cacheKey); hit == e.measureCache.end() || hit->second == nullptr)
                todo.push_back (&j);
    }
    const int n = workers::pairThreads (kplat::sys::hardwareThreads(), (int) todo.size());
    if (n == 0)
        return;

    // Each job is measured by one worker into its own fields; the job loop reads them in order,
    // so keys, caches, results and log lines are those of measuring one job after the other.
    workers::forEach (n, (int) todo.size(), [&] (int i)
    {
        if (e.cancelFlag.load())
            return;
        auto& j = *todo[(size_t) i];
        PhaseCurve curve, curve2;
        j.preMeasured = measureJob (e, j, curve, curve2, j.preMeasure);
        j.preCurve = std::move (curve);
        // A failure counts as a finished attempt unless the pass was cancelled; otherwise a
        // cancelled read would pass for audio that cannot be read.
        j.premeasured = j.preMeasured || ! e.cancelFlag.load();
    });
}
} // namespace spectralpass

void AlignmentEngine::spectralPass (bool force, bool)
{
    using namespace spectralpass;
    if (! force && cancelFlag.load())
        return;

    std::vector<Job> jobs;
    {
        const EngineScopedLock sl (stateLock);
        // An unforced call gives way to a running pass and leaves the objects for a later one.
        if (! force && passRunning.load())
            return;
        jobs = buildJobsLocked (*this);
    }

    if (force)
    {
        // One unit per job: a track with three jobs gets weight 3.0, and the loop below ticks one
        // unit when it moves past a job.
        std::map<ARARegionSequence*, double> weights;
        {
            const EngineScopedLock sl (stateLock);
            for (const auto& j : jobs)
                weights[j.target.track] += 1.0;
        }
        beginStage (0.84, 0.97, weights);
    }

    premeasure (*this, jobs);
    for (size_t i = 0; i < jobs.size(); ++i)
    {
        if (force && i > 0)
            stageTick (jobs[i - 1].target.track, 1.0);
        if (! force)
            passProgress.store ((double) i / (double) jobs.size());
        if (threadShouldExit() || cancelFlag.load())
            return;
        // Leaving here skips sharing, pooling and filters; verdicts already stored by earlier jobs
        // stay.
        if (! processJob (*this, jobs[i]))
            return;
    }

    {
        // The order matters: sharing needs the new verdicts, pooling may replace a shared curve,
        // the refinement works on the measure behind the resulting curve, and the filters need the
        // final one. These steps also run when there are no jobs.
        const EngineScopedLock sl (stateLock);
        shareFileCurvesLocked (*this);
    }
    {
        const EngineScopedLock sl (stateLock);
        poolTrackCurvesLocked (*this);
    }
    // Both calls take stateLock themselves, so the holds above must have ended.
    refineDelays (*this);
    buildFilters (*this, force, jobs);
}
} // namespace ksm
