// Curves shared between objects after they were measured: the pieces of one
// file take their best piece's curve, the objects of a track at one delay
// share a curve fitted on their pooled measures, and every measured object's
// delay is refined on a half-sample grid by the spectrum.
#include "engine/SpectralPass.h"

#include "engine/WorkerCount.h"
#include "platform/sys/Seams.h"

#include "base/Language.h"
#include "base/Log.h"
#include "base/LogText.h"
#include "spectral/PhaseMeasure.h"

#include <algorithm>
#include <cmath>
#include <map>
#include <set>
#include <string>
#include <tuple>

namespace ksm::spectralpass
{
namespace
{
    std::string idOf (const Source& o) { return o.sourceId.toStdString(); }

    // A Mid/Side pair (3) was never compared with its reference: it neither gives nor takes a curve.
    bool crossMeasured (juce::uint64 key) noexcept { return key == 2 || key > 3; }

    // Ranks pieces by three steps: a valid curve, then at least two seconds of length, then the
    // length itself. At 48 kHz a valid piece of 1 s scores 1e15 + 48000 and beats an invalid one
    // of 60 s with 1e12 + 2880000. The sums stay below 2^53, so a double still tells lengths one
    // sample apart.
    double fileScore (const Source& o, bool valid)
    {
        return (valid ? 1e15 : 0.0) + (o.sampleRate * 2.0 <= (double) o.length ? 1e12 : 0.0) + (double) o.length;
    }

    // Gives an empty string for a track that is no longer in the map, so the log lines need no
    // test of their own.
    juce::String trackName (const AlignmentEngine& e, ARARegionSequence* track)
    {
        const auto t = e.tracks.find (track);
        return t != e.tracks.end() ? logName (t->second.name) : juce::String();
    }
} // namespace

// Works in two rounds: the first finds the best measured piece, the second hands its curve to the
// others. The choice for L/R goes by file alone, since the channels relate alike on whatever track
// the file lies; the cross choice also goes by track, because the reference depends on it.
void shareFileCurvesLocked (AlignmentEngine& e)
{
    std::map<std::string, ARAPlaybackRegion*> lrChoice;
    std::map<std::pair<std::string, ARARegionSequence*>, ARAPlaybackRegion*> crossChoice;
    for (auto& [region, o] : e.objects)
    {
        if (o.audioSource == nullptr)
            continue;
        if (o.lrMeasureKey >= 2)
        {
            auto& c = lrChoice[idOf (o)];
            // Only a strictly higher score replaces the choice, so among equals the first in map
            // order stays the donor.
            if (c == nullptr || fileScore (o, o.lrCurveValid) > fileScore (e.objects.at (c), e.objects.at (c).lrCurveValid))
                c = region;
        }
        if (crossMeasured (o.crossMeasureKey))
        {
            auto& c = crossChoice[{ idOf (o), o.track }];
            if (c == nullptr
                || fileScore (o, o.crossCurveValid) > fileScore (e.objects.at (c), e.objects.at (c).crossCurveValid))
                c = region;
        }
    }

    int lrCount = 0, crossCount = 0;
    for (auto& [region, o] : e.objects)
    {
        if (o.audioSource == nullptr)
            continue;
        // A curve key other than 0 means that poolGroup has already settled this object's curve,
        // which then takes precedence over the file's. The chosen piece itself is skipped, so a
        // donor's curve does not change while others copy it.
        if (const auto c = lrChoice.find (idOf (o)); c != lrChoice.end() && o.lrCurveKey == 0 && c->second != region
                                                      && o.lrMeasureKey >= 2)
        {
            const auto& b = e.objects.at (c->second);
            // The donor together with its measurement key tells whether this very curve was taken
            // before. An unchanged pass therefore copies and logs nothing, while a donor measured
            // anew is copied again.
            if (b.lrCurveValid && ! (o.lrDonor == c->second && o.lrDonorKey == b.lrMeasureKey))
            {
                o.lrPhaseCurve = b.lrPhaseCurve;
                o.lrFilterCurve = b.lrFilterCurve;
                o.lrCurveMeasure = b.lrCurveMeasure;
                o.lrCorrectedChannel = b.lrCorrectedChannel;
                o.lrDonor = c->second;
                o.lrDonorKey = b.lrMeasureKey;
                // This one field is reset for a change of either kind of curve, L/R included.
                o.crossCodeUsed = -1.0;
                log ("   L/R phase '" + logName (o.name) + "' @" + seconds3 (o.start, o.sampleRate)
                     + " s: one filter per file -> from '" + logName (b.name) + "' @" + seconds3 (b.start, b.sampleRate)
                     + " s (" + juce::String (b.sampleRate > 0.0 ? (double) b.length / b.sampleRate : 0.0, 2) + " s)");
                ++lrCount;
            }
        }
        // Same rule as for L/R, but the object needs a real cross measurement of its own: codes 1
        // and 3 take no curve.
        if (const auto c = crossChoice.find ({ idOf (o), o.track });
            c != crossChoice.end() && o.crossCurveKey == 0 && c->second != region && crossMeasured (o.crossMeasureKey))
        {
            const auto& b = e.objects.at (c->second);
            if (b.crossCurveValid && ! (o.crossDonor == c->second && o.crossDonorKey == b.crossMeasureKey))
            {
                o.crossPhaseCurve = b.crossPhaseCurve;
                o.crossFilterCurve = b.crossFilterCurve;
                o.crossCurveMeasure = b.crossCurveMeasure;
                o.crossDonor = c->second;
                o.crossDonorKey = b.crossMeasureKey;
                o.crossCodeUsed = -1.0;
                log ("   phase '" + logName (o.name) + "' @" + seconds3 (o.start, o.sampleRate)
                     + " s: one filter per file -> from '" + logName (b.name) + "' @" + seconds3 (b.start, b.sampleRate)
                     + " s");
                ++crossCount;
            }
        }
    }
    if (lrCount + crossCount > 0)
        log ("   phase filters: " + juce::String (lrCount) + " L/R and " + juce::String (crossCount)
             + " cross-track piece(s) use their file's filter");
}

namespace
{
    /** The fields of one kind of curve, so that one routine serves both. */
    struct Kind
    {
        // Selects the L/R fields when true, the cross fields otherwise. The accessors return
        // references into the object, so poolGroup writes straight into its state and needs
        // stateLock held.
        bool lr;
        const char* text;
        std::shared_ptr<const PhaseMeasure>& own (Source& o) const { return lr ? o.lrMeasure : o.crossMeasure; }
        PhaseCurve& curve (Source& o) const { return lr ? o.lrPhaseCurve : o.crossPhaseCurve; }
        PhaseCurve& filter (Source& o) const { return lr ? o.lrFilterCurve : o.crossFilterCurve; }
        std::shared_ptr<const PhaseMeasure>& curveMeasure (Source& o) const { return lr ? o.lrCurveMeasure : o.crossCurveMeasure; }
        juce::uint64& curveKey (Source& o) const { return lr ? o.lrCurveKey : o.crossCurveKey; }
        bool& valid (Source& o) const { return lr ? o.lrCurveValid : o.crossCurveValid; }
        ARAPlaybackRegion*& donor (Source& o) const { return lr ? o.lrDonor : o.crossDonor; }
    };

    // Adds over the common length: bins that b lacks keep their value, and bins beyond the end of
    // a are dropped.
    void addInto (std::vector<std::complex<double>>& a, const std::vector<std::complex<double>>& b)
    {
        for (size_t k = 0; k < a.size() && k < b.size(); ++k)
            a[k] += b[k];
    }
    void addInto (std::vector<double>& a, const std::vector<double>& b)
    {
        for (size_t k = 0; k < a.size() && k < b.size(); ++k)
            a[k] += b[k];
    }

    // Spectra, powers and counts are sums, so adding them gives one measure over the frames of the
    // whole list; a long or loud object weighs more than a short or quiet one. The list must not
    // be empty or hold null, which poolGroup ensures.
    PhaseMeasure pooled (const std::vector<std::shared_ptr<const PhaseMeasure>>& list)
    {
        PhaseMeasure m = *list.front();
        for (size_t i = 1; i < list.size(); ++i)
        {
            const auto& x = *list[i];
            addInto (m.cross, x.cross);
            addInto (m.powRef, x.powRef);
            addInto (m.powTarget, x.powTarget);
            addInto (m.blockPhasors, x.blockPhasors);
            // The two halves are added separately, first to first and second to second, so the
            // pool can still be split like a single measure. Frames of 40 and 25 give 65.
            for (size_t h = 0; h < 2; ++h)
            {
                addInto (m.halfCross[h], x.halfCross[h]);
                addInto (m.halfPowRef[h], x.halfPowRef[h]);
                addInto (m.halfPowTarget[h], x.halfPowTarget[h]);
                m.halfFrames[h] += x.halfFrames[h];
            }
            m.frames += x.frames;
            m.blocks += x.blocks;
        }
        return m;
    }

    // Gives the objects of one group a common curve fitted on their summed measures. If that curve
    // is not applied although some single ones are, the objects keep their own instead. It takes
    // the group by value because it sorts it.
    void poolGroup (AlignmentEngine& e, const Kind& kind, ARARegionSequence* track, std::vector<Source*> group)
    {
        // The key below depends on the order of the measures. Sorting by file, place and source
        // start keeps it independent of the order in which the map lists the objects.
        std::sort (group.begin(), group.end(), [] (const Source* a, const Source* b)
        {
            const auto ia = idOf (*a), ib = idOf (*b);
            if (ia != ib)
                return ia < ib;
            if (a->start != b->start)
                return a->start < b->start;
            return a->sourceStart < b->sourceStart;
        });

        std::vector<std::shared_ptr<const PhaseMeasure>> listed;
        juce::uint64 h = kKeySeed;
        double fs = 48000.0;
        for (auto* o : group)
        {
            const auto& m = kind.own (*o);
            // Pieces can hold the very same measure; it is counted once, or it would weigh double
            // in the pool. Measures under 4 frames are left out too, but their objects still
            // receive the result.
            if (m == nullptr || m->frames < 4
                || std::find (listed.begin(), listed.end(), m) != listed.end())
                continue;
            listed.push_back (m);
            // Folds the serials into a key for this exact list, so a new measure in it leads to a
            // new pool.
            h = mix (h, m->serial.value, kKeyPrime);
            fs = o->sampleRate;
        }
        // Three objects of which two share a measure still list two and are pooled; a single
        // distinct measure has nothing to be pooled with. If the whole group already carries this
        // key, its curves come from the same measures and stay.
        if (listed.size() < 2 || group.size() < 2
            || std::all_of (group.begin(), group.end(), [&] (Source* o) { return kind.curveKey (*o) == h; }))
            return;

        const auto pool = std::make_shared<const PhaseMeasure> (pooled (listed));
        const auto T = phaseCurve (*pool, fs);
        // Keyed by address, which holds because the list keeps the measures alive until the end of
        // the routine.
        std::map<const PhaseMeasure*, PhaseCurve> ownCurves;
        int valid = 0;
        for (const auto& m : listed)
        {
            auto c = phaseCurve (*m, fs);
            valid += c.applied ? 1 : 0;
            ownCurves.emplace (m.get(), std::move (c));
        }

        // Objects that are coherent one by one can cancel out in the sum. An unusable common curve
        // must not take away the corrections that work singly.
        if (valid > 0 && ! T.applied)
        {
            std::map<std::string, Source*> choice;
            for (auto* o : group)
            {
                const auto& m = kind.own (*o);
                const auto c = m != nullptr ? ownCurves.find (m.get()) : ownCurves.end();
                // An object without a measure in the list just loses its valid flag here; the next
                // loop may give it the curve of a piece of the same file.
                if (c != ownCurves.end())
                {
                    kind.curve (*o) = c->second;
                    kind.filter (*o) = c->second;
                    kind.curveMeasure (*o) = m;
                    kind.valid (*o) = c->second.applied;
                }
                else
                    kind.valid (*o) = false;
                // The pool's key is stored although the pool was not used: it stops the same
                // fruitless pooling on the next pass and keeps shareFileCurvesLocked from
                // overwriting these curves.
                kind.curveKey (*o) = h;
                kind.donor (*o) = nullptr;
                o->crossCodeUsed = -1.0;
                if (kind.valid (*o))
                {
                    // Remembers the longest valid piece of each file as the source for its pieces
                    // without a valid curve.
                    auto& best = choice[idOf (*o)];
                    if (best == nullptr || o->length > best->length)
                        best = o;
                }
            }
            for (auto* o : group)
            {
                const auto c = choice.find (idOf (*o));
                if (kind.valid (*o) || c == choice.end() || c->second == o)
                    continue;
                // The valid flag stays false for a borrowed curve, as it does in
                // shareFileCurvesLocked, so the object is not taken for a source itself.
                kind.curve (*o) = kind.curve (*c->second);
                kind.filter (*o) = kind.filter (*c->second);
                kind.curveMeasure (*o) = kind.curveMeasure (*c->second);
            }
            log (trUi ("   спектр: общая кривая дорожки '") + trackName (e, track) + "' (" + kind.text + ", "
                 + juce::String ((int) listed.size()) + " measured) has nothing coherent, but " + juce::String (valid)
                 + " object(s) have a valid curve of their own -> each keeps its own (per file)");
            return;
        }

        for (auto* o : group)
        {
            // Objects whose own measure was missing or too short get the common curve as well.
            // They all point to the same pool, so refineDelays searches it once for the whole
            // group.
            kind.curve (*o) = T;
            kind.filter (*o) = T;
            kind.curveMeasure (*o) = pool;
            kind.curveKey (*o) = h;
            kind.valid (*o) = T.applied;
            kind.donor (*o) = nullptr;
            o->crossCodeUsed = -1.0;
        }
        log (trUi ("   спектр: одна кривая на дорожку '") + trackName (e, track) + "' (" + kind.text + ", "
             + juce::String ((int) listed.size()) + " measured of " + juce::String ((int) group.size()) + " objects): "
             + (T.applied ? "coherence " + juce::String (T.meanCoherence, 2) + ", limit " + plain (T.limitHz) + " Hz, max "
                                + plain (T.maxAbsAngle * 180.0 / M_PI) + " deg at " + plain (T.maxAngleHz) + " Hz"
                          : juce::String ("no correction (nothing coherent to gain)")));
    }
} // namespace

// Sorts the objects into groups whose measures may be added, cross first and then L/R. Summing
// spectra taken at different delays or polarities would blur the phase, so both are part of the
// group key.
void poolTrackCurvesLocked (AlignmentEngine& e)
{
    for (const Kind kind : { Kind { false, "cross" }, Kind { true, "L/R" } })
    {
        std::map<std::tuple<ARARegionSequence*, int, juce::int64, int>, std::vector<Source*>> groups;
        for (auto& [region, o] : e.objects)
        {
            if (o.audioSource == nullptr || o.copiedByUser)
                continue;
            double delay = 0.0;
            int polarity = 1;
            if (! kind.lr)
            {
                if (! (o.crossMeasureKey == 2 || o.crossMeasureKey > 3))
                    continue;
                // An object without a valid applied delay is grouped at delay 0 and normal
                // polarity.
                delay = o.appliedValid ? o.appliedDelay : 0.0;
                polarity = o.appliedValid && o.appliedPolarity < 0 ? -1 : 1;
            }
            else
            {
                if (o.lrMeasureKey < 2 || o.channels != 2)
                    continue;
                delay = o.lr.lag;
                polarity = o.lr.polarity < 0 ? -1 : 1;
            }
            // The delay is rounded to thousandths: 12.3404 and 12.3399 both become 12340 and share
            // a group.
            groups[{ o.track, o.channels, std::llround (delay * 1000.0), polarity }].push_back (&o);
        }
        for (auto& [key, group] : groups)
            poolGroup (e, kind, std::get<0> (key), std::move (group));
    }
}

namespace
{
    struct Stats
    {
        // typ and max are the mean and the largest rotation in degrees; the gains are in dB, for
        // the low band and for the whole range.
        double typ = 0.0, max = 0.0, gainLow = 0.0, gainAll = 0.0;
    };

    // Judges a curve on a measure: how far it has to rotate the phase, and how much level the sum
    // of target and reference gains by it. The mean is weighted by the cross spectrum, so bins
    // where the two have little in common hardly count.
    Stats statsOf (const PhaseCurve& c, const PhaseMeasure& x, double fs)
    {
        Stats s;
        double wSum = 0.0, wAngle = 0.0, num[2] = { 0, 0 }, den[2] = { 0, 0 };
        const int n = std::min<int> (kPhaseBins - 1, (int) x.cross.size() - 1);
        for (int k = 1; k <= std::min (n, 4095); ++k)
        {
            const double f = k * fs / kPhaseFftSize;
            // A curve that is not applied, or is too short for the bin, counts as no rotation; the
            // gains then describe the plain sum.
            const double a = c.applied && (size_t) k < c.angles.size() ? c.angles[(size_t) k] : 0.0;
            if (f >= 20.0 && f <= 16000.0)
            {
                const double mag = std::abs (x.cross[(size_t) k]);
                wSum += mag;
                wAngle += mag * std::abs (a);
                s.max = std::max (s.max, std::abs (a));
            }
            const double p = x.powRef[(size_t) k] + x.powTarget[(size_t) k];
            // Power of the sum after rotating by the angle: both powers plus twice the real part
            // of the rotated cross term. With powers 1 and 1 and a cross term of 1 in phase this
            // is 4 against 2, or 3.01 dB; at 90 degrees without rotation it is 2 against 2, or 0
            // dB.
            const double sum = p + 2.0 * std::real (x.cross[(size_t) k] * std::polar (1.0, -a));
            // The bands overlap: bins from 15 to 500 Hz count in both.
            for (int band = 0; band < 2; ++band)
                if (f >= 15.0 && f <= (band == 0 ? 500.0 : 16000.0))
                {
                    num[band] += sum;
                    den[band] += p;
                }
        }
        s.typ = wSum > 0.0 ? wAngle / wSum * 180.0 / M_PI : 0.0;
        s.max *= 180.0 / M_PI;
        // The floor keeps the logarithm defined when the sum cancels out completely.
        s.gainLow = den[0] > 0.0 ? 10.0 * std::log10 (std::max (num[0], 1e-30) / den[0]) : 0.0;
        s.gainAll = den[1] > 0.0 ? 10.0 * std::log10 (std::max (num[1], 1e-30) / den[1]) : 0.0;
        return s;
    }

    struct NudgeRes
    {
        // In samples, in steps of a half; 0 means the delay stays. The measure and curve belong to
        // the delay after the shift.
        double shift = 0.0;
        std::shared_ptr<const PhaseMeasure> measure;
        PhaseCurve curve;
        bool taken = false;
        juce::String line;
    };

    /** What the decision for a measure needs of the object it is first met on. */
    struct Ask
    {
        std::shared_ptr<const PhaseMeasure> measure;
        double fs = 48000.0;
        juce::String name, track;
        PhaseCurve curve;
    };

    // Copies what decide needs while stateLock is held, so that the search can run after its
    // release.
    Ask askOf (const AlignmentEngine& e, const Source& o)
    {
        return { o.crossCurveMeasure, o.sampleRate, o.name, trackName (e, o.track), o.crossPhaseCurve };
    }

    // Reads only the measure and the two caches (under cacheLock), never the engine's state.
    NudgeRes decide (AlignmentEngine& e, const Ask& ask)
    {
        const auto& M = ask.measure;
        const double fs = ask.fs;
        // Stays 0 when the measure is not in the cache, as for a freshly made pool. Its search
        // result is then not stored either.
        juce::uint64 K = 0;
        bool cached = false;
        double shift = 0.0;
        {
            const EngineScopedLock cl (e.cacheLock);
            // The cache is looked up backwards here, from measure to key, hence the walk through
            // its entries.
            for (const auto& [key, m] : e.measureCache)
                if (m == M)
                {
                    K = key;
                    break;
                }
            if (K != 0)
                if (const auto n = e.measureNudge.find (K); n != e.measureNudge.end())
                {
                    // A stored 0 is an answer too: the search was done and the delay was kept, so
                    // it is not repeated.
                    cached = true;
                    shift = n->second;
                }
        }

        bool taken = cached && shift != 0.0;
        int candidates = 0;
        Stats s0, best;
        if (! cached)
        {
            if (fs > 0.0 && M->frames >= 4)
            {
                const auto c0 = phaseCurve (*M, fs);
                s0 = statsOf (c0, *M, fs);
                best = s0;
                double bestShift = 0.0;
                // Below a typical rotation of 20 degrees no search is made, since a shift is taken
                // only if it saves at least that much.
                if (c0.applied && s0.typ >= 20.0)
                {
                    // At 48 kHz this is floor (28.8) = 28 half-sample steps to each side: 56
                    // neighbours, up to 14 samples or 0.29 ms away. Step 0 is left out because s0
                    // already describes it.
                    const int n = (int) std::floor (0.0006 * fs);
                    std::vector<int> steps;
                    for (int j = -n; j <= n; ++j)
                        if (j != 0)
                            steps.push_back (j);
                    // Each neighbour's curve on the pair threads; the choice below goes through
                    // them in order, as when they were made one after the other.
                    std::vector<Stats> stats (steps.size());
                    const int count = (int) steps.size();
                    workers::forEach (workers::pairThreads (kplat::sys::hardwareThreads(), count), count, [&] (int i)
                    {
                        const auto r = rotateMeasure (*M, 0.5 * steps[(size_t) i]);
                        stats[(size_t) i] = statsOf (phaseCurve (r, fs), r, fs);
                    });
                    for (size_t i = 0; i < steps.size(); ++i)
                    {
                        const double sj = 0.5 * steps[i];
                        const auto& st = stats[i];
                        ++candidates;
                        // A neighbour may cost at most 0.01 dB in the low band and 0.02 dB
                        // overall, and its largest rotation must not exceed the present one. Less
                        // rotation is not bought with a weaker sum.
                        const bool ok = st.gainLow >= s0.gainLow - 0.01 && st.gainAll >= s0.gainAll - 0.02
                                        && st.max <= s0.max + 1e-9;
                        // Less typical rotation wins, and on a tie the smaller shift. Between -1.5
                        // and +1.5 with equal results the negative one stays, as it comes first.
                        if (ok && (st.typ < best.typ - 1e-9 || (std::abs (st.typ - best.typ) <= 1e-9 && std::abs (sj) < std::abs (bestShift))))
                        {
                            best = st;
                            bestShift = sj;
                        }
                    }
                    // The saving must reach both 20 degrees and 30 percent. From 80 to 55 degrees
                    // it is 25 and passes, since 24 are needed; from 80 to 58 it is 22 and fails,
                    // as does 50 to 32 with 18.
                    taken = bestShift != 0.0 && s0.typ - best.typ >= 20.0 && s0.typ - best.typ >= 0.3 * s0.typ;
                    shift = taken ? bestShift : 0.0;
                    if (! taken)
                        best = s0;
                }
            }
            if (K != 0)
            {
                // The lock is taken anew for the result, so that it is not held during the long
                // search.
                const EngineScopedLock cl (e.cacheLock);
                e.measureNudge[K] = taken ? shift : 0.0;
            }
        }

        NudgeRes res;
        res.taken = taken;
        res.shift = taken ? shift : 0.0;
        if (taken)
        {
            // The cache stores just the shift, so the rotated measure and its curve are made here
            // for a fresh and a remembered decision alike.
            res.measure = std::make_shared<const PhaseMeasure> (rotateMeasure (*M, shift));
            res.curve = phaseCurve (*res.measure, fs);
        }
        else
        {
            res.measure = M;
            res.curve = ask.curve;
        }

        juce::String line = trUi ("   ж: уточнение задержки по спектру '") + logName (ask.name) + "' ("
                            + ask.track + ", " + juce::String (candidates) + " neighbours +-0.3 ms): ";
        if (taken)
            line << "TAKEN " << juce::String (shift, 1) << " smp (" << juce::String (fs > 0.0 ? shift * 1000.0 / fs : 0.0, 3)
                 << " ms), rotation typ " << plain (s0.typ) << " -> " << plain (best.typ) << " deg, max " << plain (s0.max)
                 << " -> " << plain (best.max) << " deg, sum 15-500 Hz " << juce::String (best.gainLow - s0.gainLow, 3)
                 << " dB, all " << juce::String (best.gainAll - s0.gainAll, 3) << " dB";
        else
            line << "kept (typ " << plain (s0.typ) << " deg, max " << plain (s0.max)
                 << " deg; no neighbour needs clearly less)";
        res.line = line;
        return res;
    }

    // Sets the offset rather than adding to it, and replaces measure and curves together so that
    // they keep describing the same delay.
    void applyNudge (Source& o, const NudgeRes& r)
    {
        o.firOffset = r.shift;
        if (r.shift != 0.0)
        {
            o.crossCurveMeasure = r.measure;
            o.crossPhaseCurve = r.curve;
            o.crossFilterCurve = r.curve;
            o.crossCurveValid = r.curve.applied;
            o.crossCodeUsed = -1.0;
        }
        // Has to come after the replacement: it marks the rotated measure as done. With the old
        // one marked, the next pass would search the rotated measure and shift it again.
        o.nudgedMeasure = o.crossCurveMeasure;
    }
} // namespace

// Collects the open measures under stateLock, searches them without it, then applies the results
// in a second hold. Objects may change between the two holds, so the second part checks them
// afresh instead of relying on the first.
void refineDelays (AlignmentEngine& e)
{
    const auto eligible = [] (const Source& o)
    {
        // A Mid/Side pair passes the key test with its code 3 but drops out here, because
        // markUnmeasurable has cleared its curve measure.
        return o.audioSource != nullptr && ! o.copiedByUser && o.crossMeasureKey >= 2 && o.crossCurveMeasure != nullptr
               && o.crossCurveMeasure->frames >= 4;
    };
    // By serial, not address: a measure freed earlier may leave its address to a new one.
    const auto refinedIndex = [&]
    {
        // Maps the serial of a finished measure to an object that holds it, so that others with
        // the same measure can take over its offset.
        std::map<juce::uint64, Source*> refined;
        for (auto& [region, o] : e.objects)
            if (o.nudgedMeasure != nullptr && o.nudgedMeasure == o.crossCurveMeasure)
                refined[o.nudgedMeasure->serial.value] = &o;
        return refined;
    };

    // The searches run without the state lock: first the measures that will need one.
    std::vector<Ask> asks;
    {
        const EngineScopedLock sl (e.stateLock);
        const auto refined = refinedIndex();
        std::set<juce::uint64> seen;
        // One question per serial: twelve objects that share a pool lead to a single search.
        for (auto& [region, o] : e.objects)
            if (eligible (o) && o.nudgedMeasure != o.crossCurveMeasure
                && refined.count (o.crossCurveMeasure->serial.value) == 0
                && seen.insert (o.crossCurveMeasure->serial.value).second)
                asks.push_back (askOf (e, o));
    }
    std::map<juce::uint64, NudgeRes> decided;
    for (const auto& ask : asks)
    {
        if (e.cancelFlag.load())
            break;
        decided.emplace (ask.measure->serial.value, decide (e, ask));
    }

    const EngineScopedLock sl (e.stateLock);
    // Built again because the objects may have changed while the lock was free.
    const auto refined = refinedIndex();
    std::map<juce::uint64, NudgeRes> results;
    int taken = 0;
    for (auto& [region, o] : e.objects)
    {
        if (! eligible (o))
        {
            // Without a usable measure an earlier offset no longer has a basis and goes back to 0.
            // Objects copied by the user keep theirs.
            if (o.audioSource != nullptr && ! o.copiedByUser)
            {
                o.firOffset = 0.0;
                o.nudgedMeasure.reset();
            }
            continue;
        }
        if (o.nudgedMeasure == o.crossCurveMeasure)
            continue;
        // Copied before applyNudge, which may swap the object's measure; the results have to be
        // filed under the serial the other objects still hold.
        const auto serial = o.crossCurveMeasure->serial.value;
        if (const auto r = refined.find (serial); r != refined.end())
        {
            // The shared measure already includes the shift, so the offset alone is taken over;
            // rotating again would count it twice.
            o.firOffset = r->second->firOffset;
            o.nudgedMeasure = o.crossCurveMeasure;
            continue;
        }
        if (const auto r = results.find (serial); r != results.end())
        {
            applyNudge (o, r->second);
            continue;
        }
        // Decided ahead unless the measure came in meanwhile, or the curve it keeps changed.
        auto ahead = decided.find (serial);
        // A taken shift brings its own curve and depends on the measure alone, while a kept one
        // must still match the object's present angles. The fallback takes cacheLock inside
        // stateLock, so taking the two in the opposite order elsewhere could deadlock.
        auto res = ahead != decided.end() && (ahead->second.taken || ahead->second.curve.angles == o.crossPhaseCurve.angles)
                       ? std::move (ahead->second)
                       : decide (e, askOf (e, o));
        log (res.line);
        taken += res.taken ? 1 : 0;
        applyNudge (o, res);
        // Moved into the map last, since the log, the count and applyNudge still read it.
        results.emplace (serial, std::move (res));
    }
    if (! results.empty())
        log (trUi ("   ж: проверено ") + juce::String ((int) results.size()) + " measurement(s), delay refined in "
             + juce::String (taken));
}
} // namespace ksm::spectralpass
