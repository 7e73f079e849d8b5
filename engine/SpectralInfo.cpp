// What the window's rows show of an object's spectral correction: states,
// amounts, band figures, graphs and the curves and measures for its refits.
#include "engine/AlignmentEngine.h"

#include "base/Language.h"
#include "spectral/PhaseGraph.h"

#include <cmath>

namespace ksm
{
namespace
{
    // Condenses an object's curves, filters and codes into the figures a window row displays.
    // updateSpecInfoLocked finds the object behind each row, and fillSpecInfo runs the same
    // helpers twice, over the cross half and the L/R half. Half only refers to the curves inside
    // the Source, so it must not outlive that object. The row gets shared pointers to filters and
    // measures but its own copy of the drawn curve.
    struct Half
    {
        const PhaseCurve& measured;
        const PhaseCurve& filter;
        const PhaseCurve& refit;
        double refitTrim;
        double codeUsed;
        juce::uint64 measureKey;
    };

    // A code above 1 means a limited filter was designed, so the figures describe that one instead
    // of the full measured curve.
    const PhaseCurve& shownCurve (const Half& h) { return h.codeUsed > 1.0 ? h.filter : h.measured; }

    // A negative code marks a half whose filter is still to be rebuilt; it shows full strength as
    // long as the object has some filter. Otherwise 0 stays 0 and 51 becomes 1.
    double weightOf (const Half& h, bool anyFilter)
    {
        if (h.codeUsed < 0.0)
            return anyFilter ? 1.0 : 0.0;
        return std::min (1.0, h.codeUsed);
    }

    // 0 is not measured, 1 corrected, 2 measured but in no need of correction, 3 not measurable.
    // Having no confident bins is what separates 3 from 2.
    int stateOf (const Half& h)
    {
        if (h.measureKey == 0)
            return 0;
        if (h.measureKey == 1)
            return 3;
        const auto& f = shownCurve (h);
        if (f.applied)
            return 1;
        return f.confidentBins == 0 ? 3 : 2;
    }

    // Prefers the refit at the current trim, then the measured curve, so the graph is not cut at
    // the filter's limit. The filter's curve comes last.
    const PhaseCurve& graphCurve (const Half& h)
    {
        if (h.refitTrim != 0.0 && h.refit.applied)
            return h.refit;
        if (h.measured.applied)
            return h.measured;
        return shownCurve (h);
    }

    // Weighted mean in degrees: a sum of 3 over a weight of 6 is 0.5 rad, about 28.6 degrees. A
    // weight of zero gives 0.
    double meanDeg (const PhaseCurve& c) { return c.angleWeight > 0.0 ? c.angleSum / c.angleWeight * 57.29577951 : 0.0; }

    // Keeps the row's curve when it shows the same angles, so an unchanged row allocates nothing.
    void shareCurve (const PhaseCurve& g, std::shared_ptr<const PhaseCurve>& slot)
    {
        if (! g.applied)
        {
            slot.reset();
            return;
        }
        if (slot != nullptr && slot->fs == g.fs && slot->angles == g.angles)
            return;
        // A changed curve gets a new object instead of an edit in place, so other holders of the
        // old pointer keep what they had.
        slot = std::make_shared<const PhaseCurve> (g);
    }

    // A curve without angles has nothing to draw: its graph stays empty.
    std::vector<float> graphOf (const PhaseCurve& g, double w)
    {
        return g.angles.empty() ? std::vector<float>() : phaseGraph (g, w);
    }
} // namespace

void AlignmentEngine::fillSpecInfo (const Source& o, ObjectInfo& row) const
{
    const bool anyFilter = o.crossFir != nullptr || o.lrFir != nullptr;

    const Half cross { o.crossPhaseCurve, o.crossFilterCurve, o.crossRefitCurve, o.crossRefitTrim, o.crossCodeUsed,
                       o.crossMeasureKey };
    const auto& f = shownCurve (cross);
    const double w = weightOf (cross, anyFilter);
    row.specState = stateOf (cross);
    row.specApplied = w > 0.0 && f.applied;
    row.specCoherence = f.meanCoherence;
    row.specGainDb = f.gainDb;
    row.bandBeforeDeg = f.bandPhaseBefore;
    row.bandAfterDeg = f.bandPhaseAfter;
    row.bandCoherence = f.bandCoherence;
    row.bandGainDb = f.bandGainDb;
    row.specMaxHz = f.maxAngleHz;
    row.specMaxDeg = f.maxAbsAngle * 180.0 / M_PI * w;
    row.specMeanDeg = meanDeg (f) * w;
    row.specMeasure = o.crossCurveMeasure;
    row.lrSpecMeasure = o.lrCurveMeasure;
    // The same sign rule by which gatherLocked turns a hand trim into the L/R refit trim.
    row.lrSign = o.lrCorrectedChannel == 1 ? -1 : 1;
    row.specFitDelay = o.crossRefitTrim;
    row.lrSpecFitDelay = o.lrRefitTrim;
    const auto& g = graphCurve (cross);
    shareCurve (g, row.crossCurve);
    row.phaseGraphDeg = graphOf (g, w);
    row.specAmount = w;
    row.specProfile = f.profile;
    // The measured curve's limit comes first; the filter's serves only when that one is not set.
    row.specLimitHz = o.crossPhaseCurve.limitHz > 0.0 ? o.crossPhaseCurve.limitHz : f.limitHz;
    row.crossSecond = o.crossCodeUsed > 1.0;

    const Half lr { o.lrPhaseCurve, o.lrFilterCurve, o.lrRefitCurve, o.lrRefitTrim, o.lrCodeUsed, o.lrMeasureKey };
    const auto& lf = shownCurve (lr);
    const double lw = weightOf (lr, anyFilter);
    row.lrSpecState = stateOf (lr);
    row.lrSpecApplied = lw > 0.0 && lf.applied;
    row.lrSpecCoherence = lf.meanCoherence;
    row.lrBandBeforeDeg = lf.bandPhaseBefore;
    row.lrBandAfterDeg = lf.bandPhaseAfter;
    row.lrBandCoherence = lf.bandCoherence;
    row.lrSpecMaxDeg = lf.maxAbsAngle * 180.0 / M_PI * lw;
    row.lrSpecMeanDeg = meanDeg (lf) * lw;
    row.lrMaxHz = lf.maxAngleHz;
    const auto& lg = graphCurve (lr);
    shareCurve (lg, row.lrCurve);
    row.lrPhaseGraphDeg = graphOf (lg, lw);
    row.lrSpecAmount = lw;
    row.lrProfile = lf.profile;
    row.lrSpecLimitHz = o.lrPhaseCurve.limitHz > 0.0 ? o.lrPhaseCurve.limitHz : lf.limitHz;
    row.lrSecond = o.lrCodeUsed > 1.0;

    row.crossFir = o.crossFir;
    row.lrFir = o.lrFir;
}

void AlignmentEngine::updateSpecInfoLocked()
{
    const auto marker = trUi (" · склеено");
    for (auto& [track, t] : tracks)
        for (auto& row : t.rows)
        {
            // A region that has moved to another track does not count as this row's object.
            if (const auto it = objects.find (row.region); it != objects.end() && it->second.track == track)
            {
                fillSpecInfo (it->second, row);
                continue;
            }
            // Rows without a direct match are sought by name and place. The marker is cut off
            // first, since the objects' names are compared without it.
            const int at = row.name.indexOf (marker);
            const auto name = at >= 0 ? row.name.substring (0, at) : row.name;
            for (const auto& [region, o] : objects)
            {
                const double rate = o.sampleRate > 0.0 ? o.sampleRate : 48000.0;
                // Starts may differ by 1 ms: 480000 samples at 48 kHz is 10.0 s and matches a row
                // at 10.0004. The first match wins; without one the row keeps its previous
                // figures.
                if (o.track == track && o.name == name && std::abs ((double) o.start / rate - row.start) <= 0.001)
                {
                    fillSpecInfo (o, row);
                    break;
                }
            }
        }
}
} // namespace ksm
