// The last stage of the spectral pass: which objects get a cross and an L/R
// filter, up to which frequency and from which lower edge, the refit at the
// hand trim, the design of one filter per output channel outside the state
// lock, one filter per group of objects at one delay, and the publish.
#include "engine/SpectralPass.h"

#include "base/Language.h"
#include "base/Log.h"
#include "base/LogText.h"

#include <algorithm>
#include <cmath>
#include <map>
#include <tuple>

namespace ksm::spectralpass
{
// Turns measured phase curves into FIR filters in three phases. buildFilters holds the state lock
// while gatherLocked compares an object's wanted settings with the values stored at its last build
// and makes a job only where they differ. buildFirJob works with no lock held, and its result
// carries the inputs back, so that applyLocked stores what the next comparison reads. Sharing
// within a group must come after the last applyLocked, since it compares finished filters, and
// before the publish and the row update, which read the outcome. Functions ending in Locked expect
// the caller to hold stateLock.
double limitOfCode (int c, const PhaseCurve& curve) noexcept
{
    if (c <= 0)
        return 0.0;
    // Codes 1 to 100 run on a logarithmic scale: code 1 gives 200 · 100^0 = 200 Hz, code 50 about
    // 1954 Hz and code 100 gives 200 · 100^1 = 20000 Hz.
    if (c <= 100)
        return 200.0 * std::pow (100.0, (c - 1) / 99.0);
    // The one code that reads the curve: its own limit is raised to at least 1500 Hz, so 900 gives
    // 1500 while 4200 stays 4200.
    if (c == 101)
        return std::clamp (std::max (curve.limitHz, 1500.0), 200.0, 20000.0);
    if (c <= 999)
        return 20000.0;
    // The same scale in finer steps: code 1000 gives 200 Hz and 10998 ends just under 20 kHz, so
    // 10999 and above can take the plain 20000 below.
    if (c <= 10998)
        return 200.0 * std::pow (100.0, (c - 1000) / 9999.0);
    return 20000.0;
}

// Fingerprint of what a low-end guard was decided on: the track's limit and lower edge, and the
// measurement, delay and polarity of its objects. gatherLocked ignores a guard whose stored hash
// differs from this one.
juce::uint64 specLowKeyLocked (const AlignmentEngine& e, ARARegionSequence* track, const TrackSettings& s)
{
    constexpr juce::uint64 K = kKeySeed;
    juce::uint64 h = mix (u64 (std::llround (s.spectralLimit * 1000.0)), kKeyPrime, K);
    h = mix (h, u64 (std::llround (s.lowerEdge)), K);
    for (const auto& [region, o] : e.objects)
    {
        if (o.track != track)
            continue;
        h = mix (h, o.crossMeasureKey, K);
        // Delays count in thousandths, so a change too small to alter the rounded value keeps the
        // guard valid.
        h = mix (h, u64 (std::llround (o.appliedDelay * 1000.0)), K);
        h = mix (h, u64 (o.appliedPolarity + 2), K);
    }
    // 0 is never returned, so a hash field left at 0 cannot match a track.
    return h == 0 ? 1 : h;
}

namespace
{
    // The hand trim in force for the object; a track that is switched off counts as untrimmed.
    double clampedTrim (const AlignmentEngine& e, const Source& o, const TrackState& t)
    {
        if (t.settings.trackOff)
            return 0.0;
        return e.trimOfLocked (o.objectTrimSet, t, o.objectTrim);
    }

    bool sureLR (const Source& o) noexcept { return o.channels == 2 && (o.lrShiftMode == 2 || o.lrShiftMode == 3); }
    // Keys 0, 1 and 3 do not stand for a usable cross measurement; storeLocked writes 0 when the
    // audio could not be read.
    bool crossMeasured (juce::uint64 key) noexcept { return key == 2 || key > 3; }

    // Step G for one object: a job when its filters must be built again.
    bool gatherLocked (const AlignmentEngine& e, ARAPlaybackRegion* region, const Source& o, const TrackState& t,
                       FirJob& job)
    {
        const auto& s = t.settings;
        const double trim = clampedTrim (e, o, t);
        const bool live = ! s.trackOff && ! s.removedFromWindow;
        const bool aligned = t.alignment.grouped && ! t.alignment.isReference && t.delayApplied;

        // A hand trim can turn the cross filter on by itself: where the measured curve was not
        // applied, a kept measure and a non-zero trim still allow a refit.
        const bool crossOn = live && aligned && o.appliedValid
                             && (o.crossPhaseCurve.applied || (trim != 0.0 && o.crossCurveMeasure != nullptr))
                             && crossMeasured (o.crossMeasureKey) && s.spectralLimit >= 1;
        const bool lrOn = live && sureLR (o) && o.lrPhaseCurve.applied && o.lrMeasureKey >= 2 && ! o.lr.midSidePair
                          && s.lrSpectralLimit >= 1;
        // Off is 0 and on is the setting plus 1, hence at least 2: setting 50 gives 51. The -1
        // that storeLocked writes therefore never equals a wanted code and forces a rebuild.
        job.crossCode = crossOn ? s.spectralLimit + 1.0 : 0.0;
        job.lrCode = lrOn ? s.lrSpectralLimit + 1.0 : 0.0;

        const auto& pair = t.pair;
        const bool banded = pair.bleedBand >= 0 && pair.bleedHiHz > 0.0;
        job.crossEdge = s.lowerEdge;
        // Inside a bleed band the higher of the two edges wins: band bottom 120 with track edge 80
        // gives 120, with track edge 300 it gives 300.
        if (banded)
            job.crossEdge = s.lowerEdge > 0.0f ? std::max (pair.bleedLoHz, (double) s.lowerEdge) : pair.bleedLoHz;
        job.lrEdge = s.lrLowerEdge;
        job.bandTop = banded ? pair.bleedHiHz : 0.0;

        if (const auto g = e.specLowGuards.find (o.track);
            g != e.specLowGuards.end() && g->second.configHash == specLowKeyLocked (e, o.track, s))
        {
            // 30000 Hz lies above the 20000 Hz that limitOfCode returns at most, so no range is
            // left between edge and limit. The other guard can only raise the edge, to at least
            // 400 Hz.
            if (g->second.noFilter)
                job.crossEdge = 30000.0;
            else if (g->second.limit400)
                job.crossEdge = std::max (400.0, job.crossEdge);
        }

        // The cross filter needs an aligned track and this needs one that is not, so a trim
        // reaches the cross refit or the L/R refit, never both.
        const bool lrTrim = sureLR (o) && ! aligned;
        job.crossRefitTrim = job.crossCode > 0.0 && o.crossCurveMeasure != nullptr ? trim : 0.0;
        // The sign follows the corrected channel: a trim of 2.5 becomes -2.5 when channel 1 is
        // corrected and stays 2.5 for channel 2.
        job.lrRefitTrim = job.lrCode > 0.0 && lrTrim && o.lrCurveMeasure != nullptr
                              ? (o.lrCorrectedChannel == 1 ? -trim : trim)
                              : 0.0;
        // Also true at a trim of 0: it tells that the filter depends on the trim, not that a refit
        // took place.
        job.followsTrim = (job.crossCode > 0.0 && o.crossCurveMeasure != nullptr)
                          || (job.lrCode > 0.0 && lrTrim && o.lrCurveMeasure != nullptr);
        job.lrChannel = o.lrCorrectedChannel;

        // Exact comparison of doubles works here because applyLocked stores these very values from
        // the job instead of deriving them again. One difference is enough to build both filters
        // anew.
        if (job.crossCode == o.crossCodeUsed && job.lrCode == o.lrCodeUsed && o.lrCorrectedChannel == o.lrChannelUsed
            && job.crossEdge == o.crossEdgeUsed && job.lrEdge == o.lrEdgeUsed && job.crossRefitTrim == o.crossRefitTrim
            && job.lrRefitTrim == o.lrRefitTrim)
            return false;

        job.region = region;
        job.channels = o.channels;
        job.crossSetting = s.spectralLimit;
        job.lrSetting = s.lrSpectralLimit;
        job.sampleRate = o.sampleRate;
        job.trim = trim;
        // Without a refit trim no measure goes along, and buildFirJob then designs from the curve
        // copied below.
        job.crossMeasure = job.crossRefitTrim != 0.0 ? o.crossCurveMeasure : nullptr;
        job.lrMeasure = job.lrRefitTrim != 0.0 ? o.lrCurveMeasure : nullptr;
        job.crossCurve = o.crossPhaseCurve;
        job.lrCurve = o.lrPhaseCurve;
        job.name = o.name;
        job.trackName = t.name;
        job.sourceId = o.sourceId;
        job.time = o.sampleRate > 0.0 ? (double) o.start / o.sampleRate : 0.0;
        job.sourceStart = o.sourceStart;
        job.sourceEnd = o.sourceEnd;
        return true;
    }

    void applyLocked (Source& o, const FirDone& d)
    {
        o.crossCodeUsed = d.crossCode;
        o.lrCodeUsed = d.lrCode;
        o.crossEdgeUsed = d.crossEdge;
        o.lrEdgeUsed = d.lrEdge;
        o.lrChannelUsed = d.lrChannel;
        o.crossRefitTrim = d.crossRefitTrim;
        o.lrRefitTrim = d.lrRefitTrim;
        o.firTrim = d.trim;
        o.firTrimValid = d.followsTrim;
        o.crossRefitCurve = d.crossRefit;
        o.lrRefitCurve = d.lrRefit;
        o.crossFilterCurve = d.crossLimited;
        o.lrFilterCurve = d.lrLimited;
        // The pointers are overwritten even when the build gave none, so an object whose
        // correction was switched off loses its old filter.
        o.crossFir = d.firLeft;
        o.lrFir = d.firRight;
    }

    // The curve the mirror test compares: the L/R curve when it corrects, else the cross curve.
    const PhaseCurve& testCurve (const Source& o) { return o.lrPhaseCurve.applied ? o.lrPhaseCurve : o.crossPhaseCurve; }

    // True when the two curves run opposite to each other: their correlation over the compared
    // bins is -0.85 or lower. A curve against its own negative gives -1. Too few bins or a flat
    // curve count as not mirrored.
    bool mirrored (const Source& o, const Source& c)
    {
        const auto& a = testCurve (o).angles;
        const auto& b = testCurve (c).angles;
        const size_t n = std::min (a.size(), b.size());
        if (n < 8)
            return false;
        const double fs = testCurve (o).fs > 0.0 ? testCurve (o).fs : testCurve (c).fs;
        double sa = 0, sb = 0, saa = 0, sbb = 0, sab = 0;
        int count = 0;
        // Starts after the DC bin and stops before the last common one.
        for (size_t k = 1; k + 2 <= n; ++k)
        {
            const double f = (double) k * fs / kPhaseFftSize;
            // Bins where both curves are practically zero carry no correction and would only
            // dilute the correlation; a bin where just one is zero still counts.
            if (f < 40.0 || f > 8000.0 || (std::abs (a[k]) < 1e-6 && std::abs (b[k]) < 1e-6))
                continue;
            sa += a[k];
            sb += b[k];
            saa += a[k] * a[k];
            sbb += b[k] * b[k];
            sab += a[k] * b[k];
            ++count;
        }
        if (count < 8)
            return false;
        const double ma = sa / count, mb = sb / count;
        const double va = saa / count - ma * ma, vb = sbb / count - mb * mb;
        // A constant curve has no variance, and the division below would fail.
        if (va <= 1e-12 || vb <= 1e-12)
            return false;
        return (sab / count - ma * mb) / std::sqrt (va * vb) <= -0.85;
    }

    using GroupKey = std::tuple<ARARegionSequence*, int, juce::int64, int, juce::int64, int>;

    // Objects with equal keys can play the same filters. The total delay is rounded to
    // thousandths: trim 1.25 plus applied delay 10.5 gives 11750, and a total of 11.7503 falls
    // into the same group.
    GroupKey groupKeyLocked (const AlignmentEngine& e, const Source& o)
    {
        const auto t = e.tracks.find (o.track);
        const double trim = t != e.tracks.end() ? clampedTrim (e, o, t->second) : 0.0;
        const double delay = trim + (o.appliedValid ? o.appliedDelay : 0.0);
        const int polarity = o.appliedValid && o.appliedPolarity < 0 ? -1 : 1;
        // For mono objects the L/R fields are fixed at 0 and 1, so leftover values there cannot
        // split a group.
        const bool stereo = o.channels >= 2;
        return { o.track, o.channels, std::llround (delay * 1000.0), polarity,
                 stereo ? std::llround (o.lr.lag * 1000.0) : 0, stereo && o.lr.polarity < 0 ? -1 : 1 };
    }

    // Step D: objects of one track at one delay play the most reliable one's filters.
    void shareGroupFiltersLocked (AlignmentEngine& e)
    {
        std::map<GroupKey, std::pair<Source*, double>> chosen;
        for (auto& [region, o] : e.objects)
        {
            if ((o.crossFir == nullptr && o.lrFir == nullptr) || o.copiedByUser)
                continue;
            // Similarity is weighted by length in seconds, with floors of 0.05 and 1 s: 0.8 over
            // 10 s scores 8 and beats 0.95 over 5 s with 4.75. On a tie the object met first
            // stays.
            const double reliability = std::max (0.05, o.applied.frames > 0 ? o.applied.similarity : o.lr.similarity);
            const double score = reliability * std::max (1.0, (double) o.length / std::max (o.sampleRate, 1.0));
            auto& c = chosen[groupKeyLocked (e, o)];
            if (c.first == nullptr || score > c.second)
                c = { &o, score };
        }
        int shared = 0, mirror = 0;
        for (auto& [region, o] : e.objects)
        {
            if (o.copiedByUser)
                continue;
            // An object without filters of its own still takes them from its group. The copies
            // below leave the fields that form the key untouched, so later lookups find the same
            // groups.
            const auto c = chosen.find (groupKeyLocked (e, o));
            if (c == chosen.end() || c->second.first == &o)
                continue;
            const auto& from = *c->second.first;
            // Must run before the curves are overwritten below, or the object would be compared
            // with a copy of itself. The result only feeds the log.
            const bool isMirror = mirrored (o, from);
            if (from.crossFir != o.crossFir || from.lrFir != o.lrFir)
            {
                ++shared;
                mirror += isMirror ? 1 : 0;
            }
            o.crossFir = from.crossFir;
            o.lrFir = from.lrFir;
            o.lrChannelUsed = from.lrChannelUsed;
            o.firTrim = from.firTrim;
            o.firTrimValid = from.firTrimValid;
            o.crossCodeUsed = from.crossCodeUsed;
            o.lrCodeUsed = from.lrCodeUsed;
            o.crossPhaseCurve = from.crossPhaseCurve;
            o.lrPhaseCurve = from.lrPhaseCurve;
            o.crossFilterCurve = from.crossFilterCurve;
            o.lrFilterCurve = from.lrFilterCurve;
            o.crossCurveMeasure = from.crossCurveMeasure;
            o.lrCurveMeasure = from.lrCurveMeasure;
            o.lrKeep = false;
        }
        if (shared > 0)
        {
            juce::String line = trUi ("спектральные фильтры: один на группу с одинаковой задержкой (") + juce::String (shared)
                                + trUi (" объект(ов) взяли самый надёжный");
            if (mirror > 0)
                line << trUi (", из них ") << juce::String (mirror) << trUi (" были зеркальными");
            log (line + ")");
        }
    }
} // namespace

// Needs no lock, since it touches nothing but the job and its result. The log text is handed back
// too, and buildFilters writes it after the lock is released.
FirDone buildFirJob (FirJob job)
{
    FirDone d;
    d.region = job.region;
    d.crossCode = job.crossCode;
    d.lrCode = job.lrCode;
    d.crossEdge = job.crossEdge;
    d.lrEdge = job.lrEdge;
    d.lrChannel = job.lrChannel;
    d.crossRefitTrim = job.crossRefitTrim;
    d.lrRefitTrim = job.lrRefitTrim;
    d.trim = job.trim;
    d.followsTrim = job.followsTrim;

    if (job.crossMeasure != nullptr)
    {
        d.crossRefit = refitCurve (*job.crossMeasure, job.crossRefitTrim, job.sampleRate);
        // The refitted curve replaces the measured one from here on, so code 101 below takes its
        // limit from the refit.
        job.crossCurve = d.crossRefit;
    }
    if (job.lrMeasure != nullptr)
    {
        d.lrRefit = refitCurve (*job.lrMeasure, job.lrRefitTrim, job.sampleRate);
        job.lrCurve = d.lrRefit;
    }

    const double codeHz = limitOfCode (job.crossSetting, job.crossCurve);
    const double crossHz = job.bandTop > 0.0 ? std::min (codeHz, job.bandTop) : codeHz;
    const double lrHz = limitOfCode (job.lrSetting, job.lrCurve);
    if (job.crossCode > 0.0)
        d.crossLimited = limitCurve (job.crossCurve, crossHz, job.crossEdge);
    if (job.lrCode > 0.0)
        d.lrLimited = limitCurve (job.lrCurve, lrHz, job.lrEdge);

    // Codes become strengths: 0 stays 0, and a code that is on, 2 or more, becomes 1.
    const double a = std::min (job.crossCode, 1.0), b = std::min (job.lrCode, 1.0);
    // A limit that leaves no angle corrects nothing: no filter, so no trim or nudge is held for it.
    const auto* cross = d.crossLimited.applied && d.crossLimited.maxAbsAngle > 0.0 ? &d.crossLimited : nullptr;
    const auto* lr = d.lrLimited.applied && d.lrLimited.maxAbsAngle > 0.0 ? &d.lrLimited : nullptr;
    // The cross curve goes into both channels, the L/R curve only into the corrected one; the
    // other gets strength 0.
    d.firLeft = buildPhaseFir2 (cross, a, lr, job.lrChannel == 1 ? b : 0.0);
    if (job.channels == 2)
        d.firRight = buildPhaseFir2 (cross, a, lr, job.lrChannel == 2 ? b : 0.0);

    // An object with a setting but no active code is logged as well, so the log shows that it was
    // considered and stayed off.
    if (job.crossCode > 0.0 || job.lrCode > 0.0 || job.crossSetting > 0 || job.lrSetting > 0)
    {
        juce::String line = "   spectral filter '" + logName (job.name) + "' @" + juce::String (job.time, 3) + " s src "
                            + juce::String (job.sourceStart) + ".." + juce::String (job.sourceEnd) + " on '"
                            + logName (job.trackName) + "' id " + logName (job.sourceId) + ": cross ";
        if (job.crossCode > 0.0)
        {
            // The frequency at which a shift by the trim amounts to half a turn: 48000 / (2 · 4) =
            // 6000 Hz for a trim of 4 samples. Without a trim, 1e9 leaves the code's limit in
            // force.
            const double refitTop = job.crossRefitTrim != 0.0 ? job.sampleRate / (2.0 * std::abs (job.crossRefitTrim)) : 1e9;
            line << "up to " << plain (std::min (refitTop, codeHz)) << " Hz (max "
                 << plain (a * d.crossLimited.maxAbsAngle * 180.0 / M_PI) << " deg)";
        }
        else
            line << "off";
        if (job.channels == 2)
        {
            line << ", L/R ";
            if (job.lrCode > 0.0)
                line << "up to " << plain (lrHz) << " Hz on " << (job.lrChannel == 1 ? "L" : "R") << " (max "
                     << plain (b * d.lrLimited.maxAbsAngle * 180.0 / M_PI) << " deg)";
            else
                line << "off";
        }
        line << " -> render: L " << (d.firLeft != nullptr ? "FIR" : "none");
        if (job.channels == 2)
            line << ", R " << (d.firRight != nullptr ? "FIR" : "none");
        if (job.crossRefitTrim != 0.0 || job.lrRefitTrim != 0.0)
            line << " | refitted at trim "
                 << juce::String (job.crossRefitTrim != 0.0 ? job.crossRefitTrim : job.lrRefitTrim, 3) << " smp";
        d.logLine = line;
    }
    return d;
}

void buildFilters (AlignmentEngine& e, bool force, const std::vector<Job>& jobs)
{
    std::vector<FirJob> firJobs;
    {
        const EngineScopedLock sl (e.stateLock);
        for (const auto& [region, o] : e.objects)
        {
            const auto t = e.tracks.find (o.track);
            if (t == e.tracks.end())
                continue;
            FirJob job;
            if (gatherLocked (e, region, o, t->second, job))
                firJobs.push_back (std::move (job));
        }
    }

    std::vector<FirDone> done;
    done.reserve (firJobs.size());
    for (auto& job : firJobs)
        done.push_back (buildFirJob (std::move (job)));

    {
        const EngineScopedLock sl (e.stateLock);
        int applied = 0;
        // Objects may have gone while the lock was free, so each result is looked up again and
        // dropped if its region is no longer there.
        for (const auto& d : done)
            if (const auto it = e.objects.find (d.region); it != e.objects.end())
            {
                applyLocked (it->second, d);
                ++applied;
            }
        if (applied > 0)
        {
            shareGroupFiltersLocked (e);
            // While a pass serves the parameters published before it, they stay: what the state
            // holds now is that pass's provisional result, which it publishes when it ends.
            if (! e.publishedValid.load())
                e.publishLocked();
            e.updateSpecInfoLocked();
            e.triggerUpdate();
        }
    }

    for (const auto& d : done)
        if (d.logLine.isNotEmpty())
            log (d.logLine);
    // The jobs were moved from, but the vector keeps its size, so this still tells whether there
    // was work.
    if (! firJobs.empty())
        log ("spectral phase filters updated");
    if (force)
    {
        // With no job there is no track whose work was done; the bar still reaches the stage's end.
        if (! jobs.empty())
            e.stageTick (jobs.back().target.track, 1.0);
        // Moves the bar to 97 % of what remains after the stage's base: 0.6 becomes 0.6 + 0.4 ·
        // 0.97 = 0.988.
        const double base = e.stageBase;
        e.raiseOverallProgress (std::clamp (base + (1.0 - base) * 0.97, 0.0, 1.0));
    }
}
} // namespace ksm::spectralpass
