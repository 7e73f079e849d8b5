// One delay per file: every piece of a file plays the weighted median of its
// pieces (or, when the file was only cut or shortened since the last full
// analysis, the delay that analysis gave it), the track plays the median over
// its files, every stereo file one left/right shift; no delay curve is left.
#include "grouping/RegroupRun.h"

#include "base/Log.h"
#include "base/LogText.h"
#include "grouping/UnifyByFile.h"

#include <algorithm>
#include <cmath>
#include <map>
#include <string>

namespace ksm
{
namespace
{
    // One source file as used on this track: the span its pieces cover together, and the delays
    // they contribute.
    struct FileExtent
    {
        juce::String sourceId;
        juce::int64 sourceStart = 0, sourceEnd = 0;
        std::vector<unify::Obs> obs;
    };
} // namespace

// Gathers weighted delays per file, lets unify::byFile settle them, and writes the results to the
// pieces, the file memos and the track. Left/right shifts follow the same pattern separately, so
// they are settled even when no delay plan came about.
void RegroupRun::unifyFiles()
{
    auto& t = *turn.t;
    const auto& objects = turn.trackObjects;

    // Delay observations per file, in order of the files' first appearance.
    std::vector<FileExtent> files;
    // Runs parallel to objects and holds each piece's index in files. Indices stay valid while
    // files grows; pointers would not.
    std::vector<int> fileOf;
    std::map<std::string, std::vector<unify::Obs>> lrObs;
    for (const auto* o : objects)
    {
        auto it = std::find_if (files.begin(), files.end(), [o] (const FileExtent& f) { return f.sourceId == o->sourceId; });
        if (it == files.end())
        {
            files.push_back ({ o->sourceId, o->sourceStart, o->sourceEnd, {} });
            it = files.end() - 1;
        }
        fileOf.push_back ((int) (it - files.begin()));
        auto& f = *it;
        f.sourceStart = std::min (f.sourceStart, o->sourceStart);
        f.sourceEnd = std::max (f.sourceEnd, o->sourceEnd);

        // Seconds of the piece, but at least 1, so short pieces keep a say: 24000 samples at 48000
        // Hz weigh 1, 96000 weigh 2. The inner limit prevents a division by a zero rate.
        const double secW = std::max ((double) o->length / std::max (o->sampleRate, 1.0), 1.0);
        if (o->appliedValid)
        {
            // A delay the piece did not measure itself counts with half the track's confidence. At
            // confidence 0.6 a borrowed delay on 10 seconds weighs 0.3 * 10 = 3. The floor of 0.05
            // keeps weights above zero.
            const double w = o->ownApplied ? o->applied.confidence : std::max (t.trackConfidence, 0.05) * 0.5;
            f.obs.push_back ({ o->appliedDelay, signOf (o->appliedPolarity), std::max (w, 0.05) * secW });
        }
        // Only pieces in shift mode 2 or 3 vote on the file's shift; the others may still receive
        // it below.
        if (measuredStereo (*o) && (o->lrShiftMode == 2 || o->lrShiftMode == 3))
            lrObs[o->sourceId.toStdString()].push_back (
                { o->lr.lag, signOf (o->lr.polarity), std::max (o->lr.similarity, 0.05) * secW });
    }

    // A file only cut or shortened since the last full analysis keeps that analysis's delay.
    std::vector<unify::FileObs> plannedObs;
    for (size_t k = 0; k < files.size(); ++k)
    {
        const auto& f = files[k];
        if (f.obs.empty())
            continue;
        const auto kept = engine.keptFileMemos.find (fileMemoKey (f.sourceId));
        // Cut means the span lies within the remembered one and something differs. With 0 to 1000
        // and 4 observations remembered, 0 to 800 is cut, and so is 0 to 1000 with 3; 0 to 1000
        // with 4 is unchanged, and 0 to 1200 has grown. The last two are settled from their
        // pieces.
        const bool cut = kept != engine.keptFileMemos.end() && kept->second.sourceStart <= f.sourceStart
                         && f.sourceEnd <= kept->second.sourceEnd
                         && ! (kept->second.sourceStart == f.sourceStart && kept->second.sourceEnd == f.sourceEnd
                               && kept->second.observations == (int) f.obs.size());
        if (cut)
        {
            const auto& E = kept->second;
            // Used only to tell whether the kept delay differs from what the pieces would give,
            // which decides the log line.
            const auto r = unify::common (f.obs);
            if (std::abs (r.delay - E.delay) > 1e-6 || r.polarity != signOf (E.polarity))
                logLine ("   file '" + logName (f.sourceId) + "' on '" + nameOf (turn.i) + "': cut / shortened -> keeps its file's delay "
                     + juce::String (E.delay, 3) + " (pieces alone would give " + juce::String (r.delay, 3) + ")");
            // The kept delay enters as one observation with the weight of all its pieces, so the
            // file counts no less for the track.
            double weight = 0.0;
            for (const auto& o : f.obs)
                weight += o.weight;
            plannedObs.push_back ({ (int) k, E.delay, signOf (E.polarity), weight });
        }
        else
            for (const auto& o : f.obs)
                plannedObs.push_back ({ (int) k, o.delay, o.polarity, o.weight });
    }

    // Includes files without any observation, which is why the plan is told the number.
    const int F = (int) files.size();
    const auto plan = unify::byFile (plannedObs, F);
    if (plan.ok)
    {
        const double D = plan.track.delay;
        const int P = plan.track.polarity;
        const int distinct = unify::distinctValues (plan);
        if (plan.range > 1e-6 || distinct >= 2 || F >= 2)
            logTrack ("delay per file: " + juce::String (F) + " file(s), " + juce::String (distinct) + " different value(s)"
                      + (distinct <= 1 ? " -> ONE delay " + juce::String (D, 3) + " pol " + juce::String (P) : juce::String())
                      + " (files ranged " + juce::String (plan.range, 3) + " smp; each file keeps its own delay)");

        for (size_t k = 0; k < objects.size(); ++k)
        {
            auto& x = edit (objects[k]);
            // A displaced piece plays no file's delay: it did not sit where its file was measured.
            if (x.displaced)
                continue;
            const auto file = (size_t) fileOf[k];
            // A file with a negative rank has no delay of its own, and its pieces play the
            // track's.
            const bool own = plan.ranks[file] >= 0;
            const double target = own ? plan.delays[file] : D;
            const int pol = own ? plan.polarities[file] : P;
            if (x.appliedValid && (std::abs (x.appliedDelay - target) > 1e-6 || signOf (x.appliedPolarity) != pol))
                logLine ("   object '" + logName (x.name) + "' own " + juce::String (x.appliedDelay, 3) + " pol "
                     + juce::String (signOf (x.appliedPolarity)) + " -> its file's " + juce::String (target, 3));
            // Pieces that had no valid delay receive one here as well.
            x.appliedValid = true;
            x.appliedDelay = target;
            x.appliedPolarity = pol;
        }

        // Only files with their own delay are remembered, not those that borrowed the track's.
        // Span and count are the present ones; keptFileMemos, read above, is not touched.
        for (size_t k = 0; k < files.size(); ++k)
            if (plan.ranks[k] >= 0)
            {
                FileMemo m;
                m.delay = plan.delays[k];
                m.polarity = plan.polarities[k];
                m.sourceStart = files[k].sourceStart;
                m.sourceEnd = files[k].sourceEnd;
                m.observations = (int) files[k].obs.size();
                engine.fileMemos.insert_or_assign (fileMemoKey (files[k].sourceId), m);
            }

        t.delay = D;
        t.polarity = P;
        bool first = true;
        // Displaced pieces were skipped above, but one with a valid delay still counts towards the
        // range and the spread.
        for (const auto* o : objects)
            if (o->appliedValid)
            {
                t.delayMin = first ? o->appliedDelay : std::min (t.delayMin, o->appliedDelay);
                t.delayMax = first ? o->appliedDelay : std::max (t.delayMax, o->appliedDelay);
                first = false;
            }
        t.delayApplied = true;
        t.spread = t.delayMax - t.delayMin;
    }

    // One left/right shift per stereo file.
    std::vector<double> values;
    int polaritySum = 0;
    for (const auto& [id, obs] : lrObs)
    {
        const auto r = unify::common (obs);
        if (! r.ok)
            continue;
        // The map key is UTF-8 text and has to be turned back before it can be compared with the
        // objects' ids.
        const auto sourceId = juce::String::fromUTF8 (id.c_str());
        if (r.range > 1e-6)
            logLine ("   file '" + logName (sourceId) + "' on '" + nameOf (turn.i) + "': ONE L/R shift for its stereo pieces: "
                 + juce::String (r.delay, 3) + " pol " + juce::String (r.polarity) + " (pieces ranged " + juce::String (r.range, 3)
                 + " smp; weighted median)");
        for (const auto* o : objects)
        {
            if (o->sourceId != sourceId || ! measuredStereo (*o))
                continue;
            auto& x = edit (o);
            const bool usable = x.lrShiftMode == 2 || x.lrShiftMode == 3;
            // Evaluated before the fields are overwritten, so that only pieces that really change
            // are logged.
            const bool agrees = std::abs (x.lr.lag - r.delay) <= 1e-6 && signOf (x.lr.polarity) == r.polarity && usable;
            if (! agrees)
                logLine ("   object '" + logName (x.name) + "' L/R own " + juce::String (x.lr.lag, 3) + " -> its file's "
                     + juce::String (r.delay, 3) + (usable ? "" : " (marked: its own L/R was not usable)"));
            x.lr.lag = r.delay;
            x.lr.polarity = r.polarity;
            x.lrCurve = nullptr;
            // Mode 2 stands for a shift within a quarter sample at positive polarity, mode 3 for
            // the rest: 0.2 with polarity -1 gives 3.
            x.lrShiftMode = std::abs (r.delay) <= 0.25 && r.polarity > 0 ? 2 : 3;
        }
        values.push_back (r.delay);
        polaritySum += r.polarity;
    }
    if (! values.empty())
    {
        std::sort (values.begin(), values.end());
        // Each file counts once here, whatever its length. With an even count the upper middle
        // value is taken, so 1 and 5 give 5. A polarity tie counts as positive.
        t.lrDelay = values[values.size() / 2];
        t.lrPolarity = polaritySum >= 0 ? 1 : -1;
        t.lrDynamic = false;
    }

    // Every object plays the static delay of its file.
    for (const auto* o : objects)
        edit (o).delayCurve = nullptr;
}
} // namespace ksm
