// The measurements of the spectral pass: an object against its reference
// object, or one channel of a stereo object against the other, from the
// measurement cache or the audio; a weak reference gives way to a nearer
// coherent microphone; every verdict is logged and stored in the object.
#include "engine/SpectralPass.h"

#include "platform/ara/Controller.h"
#include "base/Log.h"
#include "base/LogText.h"
#include "base/VectorOps.h"
#include "spectral/PhaseMeasure.h"

#include "base/FractionKernel.h"

#include <algorithm>
#include <array>
#include <cmath>

namespace ksm
{
namespace
{
    // Compares the phase of two signals after shifting one by the known delay, and stores the
    // resulting curve and verdict in the object. processJob drives it: cache first, then a result
    // brought along in the job, then the audio through measureJob, and for a weak cross result the
    // other microphones of the group. Both measuring functions cut the time into windows, shift
    // the target by a fractional delay and sum everything into one PhaseMeasure, from which the
    // curve is computed. The cache and the state have separate locks, and neither is held while
    // audio is measured.
    constexpr int kTaps = FractionKernel::kTaps;

    // y_i = p · Σ_j k_j · x[offset + i + 63 - j].
    void shifted (const std::vector<float>& x, size_t offset, const std::array<double, kTaps>& k, double p, int n,
                  std::vector<float>& y)
    {
        y.assign ((size_t) n, 0.0f);
        vec::firFloat (x.data() + offset, k.data(), kTaps, n, p, y.data());
    }

    /** What the object's pairs hear of n samples from `start`: its pair channel, else its channel average. */
    bool readHeard (juce::AudioFormatReader& reader, const EngineSource& o, juce::int64 start, int n, std::vector<float>& out)
    {
        if (o.pairChannel != 1 && o.pairChannel != 2)
            return AlignmentEngine::readObj (reader, start, n, out);
        std::vector<float> mix, right;
        // The first channel lands directly in out; the channel average is read along but not used.
        if (! AlignmentEngine::readObj (reader, start, n, mix, &out, &right))
            return false;
        // If the second channel does not come back at full length, out keeps the first one.
        if (o.pairChannel == 2 && right.size() == out.size())
            out.swap (right);
        return true;
    }
} // namespace

// Measures the target, shifted by d and multiplied by the polarity, against the reference over the
// time both cover. Returns false on cancel or on audio that cannot be read, and the curves are
// then left untouched. If every window is skipped it still returns true, with a curve from an
// empty measure.
bool AlignmentEngine::measurePhase (const Source& target, const Source& reference, double d, int polarity,
                                    PhaseCurve& curve, PhaseCurve& curve2,
                                    std::shared_ptr<const PhaseMeasure>* measureOut) const
{
    const auto targetOpened = sourceReaders.open (target.audioSource, target.sourceGeneration);
    const auto refOpened = sourceReaders.open (reference.audioSource, reference.sourceGeneration);
    if (targetOpened == nullptr || refOpened == nullptr || ! targetOpened->isValid() || ! refOpened->isValid())
        return false;
    auto& targetReader = *targetOpened;
    auto& refReader = *refOpened;

    const auto from = std::max (target.start, reference.start);
    const auto to = std::min (target.start + target.length, reference.start + reference.length);
    // The shift is split into a whole part, which moves the read position, and a fraction from 0
    // up to 1 for the kernel: d = 2.25 gives x = -2.25, n = -3 and a fraction of 0.75.
    const double x = -d;
    const double n = std::floor (x);
    const auto kernel = FractionKernel::of (x - n);

    auto windows = windowsOver (from, to, target.sampleRate, 12, 5.0);
    windows = maskedWindows (target.track, windows, from, to, target.sampleRate);

    PhaseMeasure m;
    std::vector<float> ref, raw, y;
    for (const auto& [w, len] : windows)
    {
        if (cancelFlag.load())
            return false;
        if (len <= 0)
            continue;
        // The delay was measured against the channel the reference's pairs hear: so is the phase.
        if (! readHeard (refReader, reference, w - reference.start + reference.sourceStart, (int) len, ref))
            return false;
        // Turns the window's timeline position into one in the target's source and steps back 32
        // samples, half the kernel's length, so that the kernel has signal on both sides.
        const auto q = w - (juce::int64) n + target.sourceStart - target.start - 32;
        // A read that would begin before the source is skipped and does not fail the measurement.
        if (q < 0)
            continue;
        // A window that cannot be read leaves the measure short of it: none is made.
        if (! readHeard (targetReader, target, q, (int) len + kTaps, raw) || (juce::int64) raw.size() < len + kTaps)
            return false;
        shifted (raw, 0, kernel, (double) polarity, (int) len, y);
        m.add (ref.data(), y.data(), len);
    }

    curve = phaseCurve (m, target.sampleRate);
    // Callers may pass one object for both curves; the test avoids a self-assignment.
    if (&curve2 != &curve)
        curve2 = curve;
    // The measure is moved away here, so the curve has to be computed before this.
    if (measureOut != nullptr)
        *measureOut = std::make_shared<const PhaseMeasure> (std::move (m));
    return true;
}

namespace spectralpass
{
namespace
{
    // One channel of a stereo object against the other.
    bool measureLR (const AlignmentEngine& e, const Job& job, PhaseCurve& curve, PhaseCurve& curve2,
                    std::shared_ptr<const PhaseMeasure>& measure)
    {
        const auto& o = job.target;
        const auto opened = e.sourceReaders.open (o.audioSource, o.sourceGeneration);
        if (opened == nullptr || ! opened->isValid())
            return false;
        auto& reader = *opened;
        // lrChannel names the channel that serves as reference. With 1 the right channel is the
        // one shifted, and the delay changes its sign.
        const double d = job.lrChannel == 1 ? -job.delay : job.delay;
        const double n = std::floor (d);
        const auto kernel = FractionKernel::of (d - n);

        auto windows = windowsOver (o.start, o.start + o.length, o.sampleRate, 12, 5.0);
        windows = e.maskedWindows (o.track, windows, o.start, o.start + o.length, o.sampleRate);

        PhaseMeasure m;
        std::vector<float> mono, left, right, out;
        for (const auto& [t, len] : windows)
        {
            if (e.cancelFlag.load())
                return false;
            const auto p = t - o.start + o.sourceStart;
            const auto q = p - (juce::int64) n - 32;
            // Both channels come from one read that has to cover the reference from p and the
            // shifted channel from q. With p = 1000 and d = 40.5, n is 40 and q is 928: reading
            // starts at 928, and the reference lies 72 samples into the buffer.
            const auto a = std::min (p, q);
            if (a < 0 || len <= 0)
                continue;
            const auto count = std::max (q + len + kTaps, p + len) - a;
            // A window that cannot be read leaves the measure short of it: none is made.
            if (! AlignmentEngine::readObj (reader, a, (int) count, mono, &left, &right))
                return false;
            // A read that succeeds but returns too few samples only costs this window, unlike the
            // failed read above.
            if ((juce::int64) left.size() < count || (juce::int64) right.size() < count)
                continue;
            const auto& targetChannel = job.lrChannel == 1 ? right : left;
            const auto& refChannel = job.lrChannel == 1 ? left : right;
            shifted (targetChannel, (size_t) (q - a), kernel, (double) (float) job.polarity, (int) len, out);
            m.add (refChannel.data() + (p - a), out.data(), len);
        }
        curve = phaseCurve (m, o.sampleRate);
        curve2 = curve;
        measure = std::make_shared<const PhaseMeasure> (std::move (m));
        return true;
    }

    // One reference on trial with its result. The starting score of -1 lets the first candidate
    // win even with a coherence of 0.
    struct Cand
    {
        Source source;
        double delay = 0.0;
        int polarity = 1;
        PhaseCurve curve, curve2;
        std::shared_ptr<const PhaseMeasure> measure;
        double score = -1.0;
    };

    // An unset polarity of 0 counts as +1, so products of two polarities stay at 1 or -1.
    int unitPolarity (int p) noexcept { return p < 0 ? -1 : 1; }

    bool sameObject (const Source& a, const Source& b) noexcept
    {
        return a.audioSource == b.audioSource && a.start == b.start && a.sourceStart == b.sourceStart;
    }

    // Step 5: the group's other microphones as references, when the chosen one is too weak.
    void tryNearerReference (AlignmentEngine& e, Job& job, PhaseCurve& curve, PhaseCurve& curve2,
                             std::shared_ptr<const PhaseMeasure>& measure)
    {
        struct Entry
        {
            Source source;
            double delay;
            int polarity;
        };
        std::vector<Entry> list;
        {
            const EngineScopedLock sl (e.stateLock);
            const auto& target = job.target;
            const auto tt = e.tracks.find (target.track);
            const int g = tt != e.tracks.end() ? tt->second.alignment.group : -1;
            // At least two seconds must overlap, which is 96000 samples at 48 kHz.
            const auto need = (juce::int64) (target.sampleRate * 2.0);
            for (const auto& [region, s] : e.objects)
            {
                if (! s.analysed || s.track == target.track || sameObject (s, job.reference))
                    continue;
                const auto st = e.tracks.find (s.track);
                if (st == e.tracks.end() || st->second.alignment.group != g || ! st->second.alignment.grouped)
                    continue;
                const auto overlap = std::min (s.start + s.length, target.start + target.length) - std::max (s.start, target.start);
                if (overlap < need)
                    continue;
                // Both delays refer to the same alignment, so their difference is the delay
                // between the two: target 120 and candidate 50 give 70. Polarities multiply in the
                // same way.
                if (s.appliedValid)
                    list.push_back ({ s, target.appliedDelay - s.appliedDelay,
                                      unitPolarity (target.appliedPolarity) * unitPolarity (s.appliedPolarity) });
                else if (st->second.alignment.isReference)
                    list.push_back ({ s, target.appliedDelay, unitPolarity (target.appliedPolarity) });
            }
        }
        // Near-equal scores go to the earlier candidate, so the order is fixed by source and
        // position to make the choice repeatable.
        std::sort (list.begin(), list.end(), [] (const Entry& a, const Entry& b)
        {
            const auto ia = a.source.sourceId.toStdString(), ib = b.source.sourceId.toStdString();
            if (ia != ib)
                return ia < ib;
            if (a.source.start != b.source.start)
                return a.source.start < b.source.start;
            return a.source.sourceStart < b.source.sourceStart;
        });

        Cand best;
        for (const auto& c : list)
        {
            if (e.cancelFlag.load())
                break;
            Cand cand;
            // A candidate that cannot be read is passed over; the others still get their turn.
            if (! e.measurePhase (job.target, c.source, c.delay, c.polarity, cand.curve, cand.curve2, &cand.measure))
                continue;
            // The 1000 puts applied curves ahead of those that were not: coherence 0.6 with 1.5 dB
            // gain scores 1002.1, an unapplied curve with coherence 0.9 only 0.9.
            cand.score = cand.curve.meanCoherence + (cand.curve.applied ? cand.curve.gainDb + 1000.0 : 0.0);
            if (cand.score > best.score + 1e-12)
            {
                cand.source = c.source;
                cand.delay = c.delay;
                cand.polarity = c.polarity;
                best = std::move (cand);
            }
        }
        // The winner must be clearly better than the present curve: from a coherence of 0.10 it
        // needs 0.20, from 0.25 it needs 0.30.
        if (! (best.score > 0.0 && best.curve.applied
               && best.curve.meanCoherence >= std::max (curve.meanCoherence + 0.05, 0.2)))
            return;

        // Logged before the assignments below, since the text names the old reference and its
        // coherence.
        log ("   spectral phase '" + logName (job.target.name) + "': vs '" + logName (job.reference.name)
             + "' too weak (coherence " + juce::String (curve.meanCoherence, 2) + ") -> using nearer coherent mic '"
             + logName (best.source.name) + "' (coherence " + juce::String (best.curve.meanCoherence, 2) + ", gain "
             + juce::String (best.curve.gainDb, 2) + " dB)");
        curve = best.curve;
        curve2 = best.curve2;
        measure = best.measure;
        job.reference = best.source;
        job.delay = best.delay;
        job.polarity = best.polarity;
        // The cache key has to follow the new reference, delay and polarity. job.key stays as it
        // was, and storeLocked stores that one in the object.
        job.cacheKey = crossKey (placeOf (job.target), job.reference, job.delay, job.polarity);
    }

    juce::String hex (juce::uint64 key) { return juce::String::toHexString ((juce::int64) key); }

    // processJob calls this after the search for a nearer microphone, so the reference named is
    // the one finally used.
    juce::String headOf (const Job& job)
    {
        const auto& t = job.target;
        const auto where = [] (const Source& s)
        {
            return "' @" + seconds3 (s.start, s.sampleRate) + " s src " + juce::String (s.sourceStart) + ".."
                   + juce::String (s.sourceEnd);
        };
        if (job.isLR)
            return "spectral phase L/R '" + logName (t.name) + where (t) + " (" + (job.lrChannel == 1 ? "R vs L" : "L vs R")
                   + ")";
        return "spectral phase '" + logName (t.name) + where (t) + " vs '" + logName (job.reference.name)
               + where (job.reference) + " key " + hex (job.cacheKey);
    }

    // The order of the tests matters: an applied curve is reported first, and only without one do
    // confident bins separate a phase that already matches from a signal that cannot be measured.
    juce::String verdictOf (bool measured, const PhaseCurve& c)
    {
        if (! measured)
            return "audio not readable -> no correction";
        if (c.applied)
            return "APPLY: coherence " + juce::String (c.meanCoherence, 2) + ", corrected bins " + juce::String (c.confidentBins)
                   + ", rotation typ " + plain (c.angleWeight > 0.0 ? c.angleSum / c.angleWeight * 57.29577951 : 0.0)
                   + " deg, max " + plain (c.maxAbsAngle * 180.0 / M_PI) + " deg at " + plain (c.maxAngleHz)
                   + " Hz, band-sum gain " + juce::String (c.gainDb, 2) + " dB";
        if (c.confidentBins > 0)
            return "NOT NEEDED: phase already matches (coherence " + juce::String (c.meanCoherence, 2) + ", band-sum gain "
                   + juce::String (c.gainDb, 2) + " dB < 0.05) -> no correction";
        return "not measurable (coherence " + juce::String (c.meanCoherence, 2) + " too low in 15-1500 Hz) -> no correction";
    }

    juce::String fitLine (const char* label, const PhaseCurve& c)
    {
        juce::String s = juce::String ("      ") + label + ": " + (c.applied ? "accepted" : "rejected") + ", total gain "
                         + juce::String (c.gainDb, 2) + " dB, max " + plain (c.maxAbsAngle * 180.0 / M_PI) + " deg at "
                         + plain (c.maxAngleHz) + " Hz | band-sum gain dB:";
        // Six bands need seven edges, as each band is printed from its own edge to the next.
        for (size_t b = 0; b < 6; ++b)
            s << " " << juce::String ((int) kBandEdges[b]) << "-" << juce::String ((int) kBandEdges[b + 1]) << ":"
              << juce::String (c.bandGainDb[b], 2);
        return s;
    }

    void logDetails (const Job& job, const PhaseCurve& curve, const PhaseCurve& curve2)
    {
        if (job.isLR)
        {
            static const char* names[] = { " 15-80 ", " 80-200 ", " 200-500 " };
            juce::String s ("      L/R bass: same rule as a pair of tracks (no extra L/R guard) | bands deg/coh/gain");
            for (size_t b = 0; b < 3; ++b)
                s << names[b] << juce::String (curve.bandPhaseBefore[b], 1) << "/" << juce::String (curve.bandCoherence[b], 2)
                  << "/" << juce::String (curve.bandGainDb[b], 2);
            log (s);
        }
        log (fitLine ("normal (to 1.5 kHz, coh (C-0.15)/0.3)", curve));
        log (fitLine ("wide (to 5 kHz, coh (C-0.1)/0.2)", curve2));
    }

    // Writes the verdict into the object, or does nothing if its region has gone in the meantime.
    // Without a measurement the curves become empty and the measure null, so nothing from an
    // earlier pass stays behind.
    void storeLocked (AlignmentEngine& e, const Job& job, bool measured, const PhaseCurve& curve, const PhaseCurve& curve2,
                      const std::shared_ptr<const PhaseMeasure>& measure)
    {
        const auto it = e.objects.find (job.region);
        if (it == e.objects.end())
            return;
        auto& o = it->second;
        const bool valid = measured && (curve.applied || curve2.applied);
        const auto kept = measured ? measure : nullptr;
        // Audio that could not be read is no verdict on the object: without its key the next
        // pass builds the job again, and measures it once the audio can be read.
        if (job.isLR)
        {
            o.lrPhaseCurve = measured ? curve : emptyCurve();
            o.lrFilterCurve = measured ? curve2 : emptyCurve();
            o.lrMeasureKey = measured ? job.cacheKey : 0;
            // The channel that was shifted is the one to correct: with channel 1 as reference that
            // is channel 2.
            o.lrCorrectedChannel = job.lrChannel == 1 ? 2 : 1;
            o.lrCurveValid = valid;
            o.lrDonor = nullptr;
            o.lrCurveMeasure = o.lrMeasure = kept;
            o.lrCurveKey = 0;
        }
        else
        {
            o.crossPhaseCurve = measured ? curve : emptyCurve();
            o.crossFilterCurve = measured ? curve2 : emptyCurve();
            o.crossMeasureKey = measured ? job.key : 0;
            o.crossCurveValid = valid;
            o.crossDonor = nullptr;
            o.crossCurveMeasure = o.crossMeasure = kept;
            o.crossCurveKey = 0;
        }
        // No wanted code is negative, so gatherLocked finds a difference and builds the filters
        // again. This one field serves L/R jobs too, because a single difference rebuilds both
        // halves.
        o.crossCodeUsed = -1.0;
    }
} // namespace

bool measureJob (const AlignmentEngine& e, const Job& job, PhaseCurve& curve, PhaseCurve& curve2,
                 std::shared_ptr<const PhaseMeasure>& measure)
{
    return job.isLR ? measureLR (e, job, curve, curve2, measure)
                    : e.measurePhase (job.target, job.reference, job.delay, job.polarity, curve, curve2, &measure);
}

// Returns false only on cancel; unreadable audio is a verdict that gets logged and stored. The job
// may come back with another reference, delay, polarity and cache key.
bool processJob (AlignmentEngine& e, Job& job)
{
    PhaseCurve curve, curve2;
    std::shared_ptr<const PhaseMeasure> measure;
    bool measured = false;
    const double fs = job.target.sampleRate;

    {
        const EngineScopedLock cl (e.cacheLock);
        const auto hit = e.measureCache.find (job.cacheKey);
        // A null entry counts as a miss. The lock covers only the lookup, as the shared pointer
        // keeps the measure alive afterwards.
        if (hit != e.measureCache.end() && hit->second != nullptr)
        {
            measured = true;
            measure = hit->second;
        }
    }
    if (measured)
    {
        // The cache holds the measure, not the curve, so the curve is computed again from it.
        curve = phaseCurve (*measure, fs);
        curve2 = curve;
    }
    else
    {
        // The job may already carry its result, even a failed one, and is then not measured a
        // second time.
        if (job.premeasured)
        {
            measured = job.preMeasured;
            if (measured)
            {
                curve = curve2 = job.preCurve;
                measure = job.preMeasure;
            }
        }
        else
            measured = measureJob (e, job, curve, curve2, measure);
        // Failures stay out of the cache, so a later pass tries the audio again.
        if (measured && measure != nullptr)
        {
            const EngineScopedLock cl (e.cacheLock);
            e.measureCache[job.cacheKey] = measure;
        }
    }

    // Only for pairs of objects, and only when nothing was applied at a coherence under 0.3. A
    // confident result that needs no correction keeps its reference.
    if (! job.isLR && measured && ! curve.applied && curve.meanCoherence < 0.3 && ! e.cancelFlag.load())
        tryNearerReference (e, job, curve, curve2, measure);

    // A cancelled measurement also returns false; without this test it would be logged and stored
    // as unreadable audio.
    if (e.cancelFlag.load())
        return false;

    log ("   " + headOf (job) + ": " + verdictOf (measured, curve));
    if (measured)
        logDetails (job, curve, curve2);

    // Taken only after measuring and logging, so the state is held just for the store.
    const EngineScopedLock sl (e.stateLock);
    storeLocked (e, job, measured, curve, curve2, measure);
    return true;
}
} // namespace spectralpass
} // namespace ksm
