// The graph row's picture: the phase correction of one object over a
// logarithmic frequency axis with the band the user drags, or the dynamics
// graph. What the graph shows follows the hand trim live: the row refits the
// curve at the trim in force and caches the result for every row.

#include "ui/rows/SpecRow.h"

#include "base/Language.h"
#include "platform/sys/Seams.h"
#include "spectral/PhaseGraph.h"
#include "ui/Globals.h"
#include "ui/look/KsmLookAndFeel.h"
#include "ui/look/Theme.h"
#include "ui/rows/DecisionTips.h"
#include "ui/rows/DynGraph.h"
#include "ui/rows/SpecCurve.h"
#include "ui/rows/TrackViewHelpers.h"

#include <array>
#include <cmath>

namespace ksm
{
namespace
{
    const double kLnAxis = std::log (16000.0 / 15.0);

    // One refit result with the measure, trim, amount and sample rate it was computed from. An
    // unused entry has a null measure and so cannot match a lookup, because applyTrim asks for a
    // refit just when there is a measure.
    struct MemoEntry
    {
        std::shared_ptr<const PhaseMeasure> measure;
        double trim = 0.0, amount = 0.0, sampleRate = 0.0;
        double limitHz = 0.0;
        std::vector<float> graph;
        std::shared_ptr<const PhaseCurve> curve;
    };

    // One realised filter phase with its inputs. The null curve of an unused entry keeps it from
    // matching, as filterPhase needs a curve that is not null.
    struct FirEntry
    {
        std::shared_ptr<const PhaseCurve> curve;
        double hash = 0.0, lower = -1.0, upper = -1.0, amount = -1.0;
        std::vector<float> phase;
    };

    // Shared by every row; the entries hold their inputs alive, so a new
    // measurement at a reused address can never meet an old result.
    struct PaintCaches
    {
        std::array<MemoEntry, 4> memo;
        std::array<FirEntry, 6> hm;
        // Running counters; taken modulo the array size they name the next slot to overwrite, so
        // the oldest entry goes first, however recently it was used.
        unsigned memoNext = 0, hmNext = 0;
        SpecRow::CacheMisses misses;
    };

    // Built on the first call and kept until the program ends, so the measures and curves in its
    // entries stay alive until their slot is reused or resetPaintCaches() runs.
    PaintCaches& caches()
    {
        static PaintCaches c;
        return c;
    }

    // A position-weighted sum, so that reordered angles count as a change: {1, 2} gives 1 + 4 = 5,
    // {2, 1} gives 2 + 2 = 4. Different curves can share a sum; filterPhase therefore compares the
    // pointer as well.
    double curveHash (const PhaseCurve& c)
    {
        double h = 0.0;
        for (size_t i = 0; i < c.angles.size(); ++i)
            h += (double) ((i % 97) + 1) * c.angles[i];
        return h;
    }

    // Looks the inputs up by exact equality, so the slightest move of the trim is a new refit. The
    // reference points into the cache and its contents change once the slot is reused; applyTrim
    // copies what it needs straight away.
    const MemoEntry& refitAt (const std::shared_ptr<const PhaseMeasure>& m, double trim, double amount, double fs)
    {
        auto& c = caches();
        for (const auto& e : c.memo)
            if (e.measure == m && e.trim == trim && e.amount == amount && e.sampleRate == fs)
                return e;
        auto& e = c.memo[c.memoNext++ % c.memo.size()];
        ++c.misses.refits;
        e = MemoEntry { m, trim, amount, fs, 0.0, {}, {} };
        const auto refit = refitCurve (*m, trim, fs);
        // A refit that does not apply is cached as well, as a flat graph with a null curve and
        // limit 0, so the next paint at this trim does not repeat the work.
        if (refit.applied)
        {
            e.curve = std::make_shared<const PhaseCurve> (refit);
            e.limitHz = refit.limitHz;
            e.graph = phaseGraph (refit, amount);
        }
        else
            e.graph.assign ((size_t) kProfileBands, 0.0f);
        return e;
    }

    // Returns the phase of the filter made from `curve` limited to the band, from the cache if
    // curve, contents, edges and amount all match. An upper edge of 0 or less stands for 16 kHz.
    // The reference follows the same rule as in refitAt.
    const std::vector<float>& filterPhase (const std::shared_ptr<const PhaseCurve>& curve, double lower, double upper,
                                           double amount)
    {
        auto& c = caches();
        const double hash = curveHash (*curve);
        for (const auto& e : c.hm)
            if (e.curve == curve && e.hash == hash && e.lower == lower && e.upper == upper && e.amount == amount)
                return e.phase;
        auto& e = c.hm[c.hmNext++ % c.hm.size()];
        ++c.misses.filterPhases;
        e = FirEntry { curve, hash, lower, upper, amount, {} };
        e.phase = phaseGraphFir (limitCurve (*curve, upper > 0.0 ? upper : 16000.0, lower), amount);
        return e.phase;
    }

    /** Eases `current` toward `target` point by point; false once all arrived. */
    template <typename T>
    bool easeGraph (std::vector<T>& current, const std::vector<T>& target, double& time, double now, bool wrap)
    {
        // A negative time means that no easing is running, so the first step counts as one frame
        // at 60 Hz. The cap of 0.1 s keeps a late paint from finishing the move in one leap.
        const double dt = time < 0.0 ? 1.0 / 60.0 : juce::jlimit (0.0, 0.1, now - time);
        // Makes the speed independent of the frame rate: a step of 1/60 s covers about 23 % of the
        // remaining distance.
        const double k = 1.0 - std::exp (-dt / 0.065);
        bool moved = false;
        for (size_t i = 0; i < current.size(); ++i)
        {
            // The shorter way round the circle: from 170 to -170 the difference is +20, not -340.
            // Without `wrap` the value may pass 180 and then land a full turn lower; for the
            // filter phase this does not show, since unwrapNearZero works modulo 360.
            const double d = std::remainder ((double) target[i] - (double) current[i], 360.0);
            if (std::abs (d) < 0.15)
                current[i] = target[i];
            else
            {
                double v = current[i] + d * k;
                if (wrap)
                    v = std::remainder (v, 360.0);
                current[i] = (T) v;
                moved = true;
            }
        }
        // -2 means at rest. Keeping the old time instead would make the next move start with the
        // whole idle period as its step.
        time = moved ? now : -2.0;
        return moved;
    }

    /** Follows `target` under `key`: eased while the key holds, else copied. */
    template <typename T>
    bool follow (std::vector<T>& current, juce::String& currentKey, double& time, const std::vector<T>& target,
                 const juce::String& key, double now, bool wrap)
    {
        // Easing needs the same key, equal lengths (easeGraph indexes both vectors together) and a
        // time other than -1, the mark for a graph that has not been followed yet or was dropped.
        // Otherwise the target is shown at once. True asks the caller for another repaint.
        if (key == currentKey && current.size() == target.size() && time != -1.0)
            return easeGraph (current, target, time, now, wrap);
        current = target;
        currentKey = key;
        time = -2.0;
        return false;
    }

    /** Neighbours never more than 180° apart, then moved by the whole turns
        that bring the curve nearest to zero. */
    std::vector<double> unwrapNearZero (const std::vector<double>& v)
    {
        std::vector<double> u (v.size());
        if (v.empty())
            return u;
        u[0] = std::remainder (v[0], 360.0);
        for (size_t i = 1; i < v.size(); ++i)
            u[i] = u[i - 1] + std::remainder (v[i] - u[i - 1], 360.0);
        const auto [mn, mx] = std::minmax_element (u.begin(), u.end());
        const double n = (double) u.size();
        double bestScore = 0.0;
        int best = 0;
        bool first = true;
        // Tries each whole turn from one below the curve's range to one above it.
        for (int k = (int) std::floor (*mn / 360.0) - 1; k <= (int) std::ceil (*mx / 360.0) + 1; ++k)
        {
            double score = 0.0;
            for (double x : u)
                score += std::abs (x - 360.0 * k);
            // A small extra cost for an end far from zero, which mostly settles near ties. For
            // {170, -170}, unwrapped to {170, 190}, turns 0 and 1 both sum to 360; the end adds
            // 0.26 against 0.24, so turn 1 wins and the result is {-190, -170}.
            score += (n / 4.0) * std::abs (u.back() - 360.0 * k) / 360.0;
            // The margin keeps rounding noise from deciding; on equal scores the lower turn stays.
            if (first || score < bestScore - 1e-9)
            {
                bestScore = score;
                best = k;
                first = false;
            }
        }
        for (auto& x : u)
            x -= 360.0 * best;
        return u;
    }

    // Unlike std::clamp this is defined for hi below lo, which a narrow row can produce: a v under
    // lo gives lo, any other gives hi.
    int fit (int v, int lo, int hi) { return v < lo ? lo : std::min (v, hi); }

    // The unit is chosen before rounding, so 999.7 reads as 1000 Гц and 1000 as 1.0 кГц.
    juce::String freqText (double f)
    {
        if (f >= 1000.0)
            return num (f / 1000.0, 1) + trUi (" кГц");
        return juce::String ((int) std::lround (f)) + trUi (" Гц");
    }

    // The dark copy goes first and 1 px lower, so the text stays legible over the curve and its
    // glow.
    void shadowText (juce::Graphics& g, const juce::String& text, juce::Rectangle<float> r, juce::Colour c,
                     juce::Justification j, float shadowAlpha = 0xb8 / 255.0f)
    {
        g.setColour (juce::Colours::black.withAlpha (shadowAlpha));
        g.drawText (text, r.translated (0.0f, 1.0f), j, true);
        g.setColour (c);
        g.drawText (text, r, j, true);
    }

    // Takes alpha as a byte, 0..255, while black() takes 0..1. The cast selects the byte overload
    // of withAlpha.
    juce::Colour white (int alpha) { return juce::Colours::white.withAlpha ((juce::uint8) alpha); }
    juce::Colour black (float alpha) { return juce::Colours::black.withAlpha (juce::jlimit (0.0f, 1.0f, alpha)); }
} // namespace

SpecRow::CacheMisses SpecRow::paintCacheMisses() { return caches().misses; }

void SpecRow::resetPaintCaches() { caches() = PaintCaches(); }

/** One paint of a spectrum row: the shown object and everything derived from it. */
struct SpecPaint
{
    SpecRow& row;
    juce::Graphics& g;
    int w, H, G;
    float x0, W, xEnd;
    double now;
    ObjectInfo obj;
    bool placeholder = false;
    int limitCode = 0;
    // Set by applyTrim: the shift in samples between the trim in force and the one the stored fit
    // used, the part of it to be drawn as a plain phase slope, and the limit of a fresh refit,
    // with -1 for none.
    double displayShift = 0.0, rotation = 0.0, refitLimit = -1.0;
    bool hasFir = false;
    std::vector<double> curve;
    double lower = 0.0, upper = 0.0;
    float top = 180.0f, bottom = -180.0f, a = 1.0f;

    // The height loses 8 px above the graph and 20 px below it for the frequency labels. xEnd is
    // computed from x0 and W, so those must stay declared before it.
    SpecPaint (SpecRow& r, juce::Graphics& gr, int width, int height)
        : row (r), g (gr), w (width), H (height), G (height - 28), x0 ((float) (colX[1] + 66)),
          W ((float) (width - colX[1] - 88)), xEnd (x0 + W), now (kplat::sys::nowMsHiRes() * 0.001)
    {
    }

    float xOf (double f) const { return x0 + (float) (std::log (f / 15.0) * W / kLnAxis); }
    // Maps the top of the range to y = 8 and the bottom to 8 + G: with ±180 and G = 132, 0° lies
    // at 74. Valid once axis() has set the range.
    float yOf (double deg) const { return 8.0f + (float) G * (float) ((top - deg) / (top - bottom)); }
    double rotationAt (double f) const
    {
        // A delay turns the phase in proportion to frequency: one sample at 48 kHz is -90° at 12
        // kHz. Without a sample rate there is no turn.
        const double fs = row.track.sampleRate;
        return fs > 0.0 ? -360.0 * f * rotation / fs : 0.0;
    }
    juce::Rectangle<float> panel() const
    {
        return { (float) (colX[1] + 10), 8.0f, (float) (w - colX[1] - 24), (float) G };
    }

    void chooseObject();
    void applyTrim();
    void realisedPhase();
    void axis();
    void drawBand();
    void drawGuides();
    void drawStatus();
    void drawHandles();
    void drawTexts();
    void drawReadout();
};

void SpecPaint::chooseObject()
{
    const auto& t = row.track;
    const auto* shown = row.lrMode ? specShownLR (t.rows, row.shownObjectId, gPlaySec)
                                   : specShown (t.rows, row.shownObjectId, gPlaySec);
    if (shown == nullptr)
    {
        // With nothing to show, a flat zero graph stands in, so the later steps can still draw
        // axis, band and handles without testing for null.
        placeholder = true;
        obj.specState = 2;
        obj.length = 1.0;
        obj.phaseGraphDeg.assign ((size_t) kProfileBands, 0.0f);
    }
    else
        obj = row.lrMode ? lrView (*shown) : *shown;
    limitCode = row.lrMode ? t.settings.lrSpectralLimit : t.settings.spectralLimit;
}

void SpecPaint::applyTrim()
{
    const auto& t = row.track;
    // The live trim is a global shared by the rows, so its key has to name this row's track.
    const bool ours = gTrimKey != nullptr && gTrimKey == row.trackKey;
    double trim;
    if (! placeholder)
    {
        // The live trim counts for this object if it names its region or one of its pieces, or if
        // it names no object and this one has no trim of its own. Otherwise the object's stored
        // trim applies.
        bool sentForIt = gTrimObj == obj.region || (gTrimObj == nullptr && ! obj.objectTrimSet);
        for (const auto& p : obj.pieces)
            sentForIt = sentForIt || (gTrimObj != nullptr && gTrimObj == p.region);
        trim = ours && sentForIt ? gTrimLive : obj.trim;
    }
    else
        trim = ours ? gTrimLive : t.settings.handTrim;
    if (row.lrMode)
    {
        trim *= obj.lrSign;
        if (t.alignment.grouped && ! t.alignment.isReference && t.delayApplied)
            trim = 0.0;
    }

    const double fitTrim = row.lrMode ? obj.lrSpecFitDelay : obj.specFitDelay;
    const auto& measure = row.lrMode ? obj.lrSpecMeasure : obj.specMeasure;
    const double delta = trim - fitTrim;
    displayShift = row.lrMode ? delta * obj.lrSign : delta;

    // Three cases follow: a trim equal to the fitted one leaves the stored graph alone, a changed
    // one is refitted from the measure, and without a measure the stored graph is merely turned.
    if (std::abs (delta) > 1e-6 && measure != nullptr)
    {
        // An object that has no correction yet is previewed at full amount as soon as the trim is
        // not 0; at trim 0 nothing is refitted.
        const double amount = obj.specAmount > 0.0 ? obj.specAmount : (trim != 0.0 ? 1.0 : 0.0);
        if (amount > 0.0)
        {
            const auto& e = refitAt (measure, trim, amount, t.sampleRate);
            obj.phaseGraphDeg = e.graph;
            obj.crossCurve = e.curve;
            // The previewed object is marked as corrected, or realisedPhase and the status line
            // would treat it as not in force.
            if (obj.specAmount <= 0.0)
            {
                obj.specState = 1;
                obj.specApplied = true;
                obj.specAmount = amount;
            }
            refitLimit = e.limitHz;
        }
        // Leaves `rotation` at 0: the refit was made at the new trim, and turning its curve as
        // well would count the shift twice.
        return;
    }
    if (std::abs (delta) > 1e-6 && measure == nullptr && obj.specAmount > 0.0)
        rotation = displayShift;
}

void SpecPaint::realisedPhase()
{
    row.edges (lower, upper);
    // Name and start identify the object: a new trim on the same object eases the curve, while
    // another object appears at once.
    const auto key = (row.lrMode ? "lr|" : "x|") + obj.name + "|" + juce::String (obj.start);
    const bool source = obj.specApplied && obj.specState == 1 && limitCode != 0 && ! obj.phaseGraphDeg.empty();
    if (source && obj.crossCurve != nullptr && obj.crossCurve->applied && obj.specAmount > 0.0)
    {
        const auto& phase = filterPhase (obj.crossCurve, lower, upper, obj.specAmount);
        hasFir = true;
        // Copied out of the cache and widened to double, the type of the row's own eased graph.
        const std::vector<double> target (phase.begin(), phase.end());
        // Asks for the next frame from inside the paint; the chain ends when follow() returns
        // false.
        if (follow (row.firGraph, row.firGraphKey, row.firGraphTime, target, key, now, false))
            row.repaint();
    }
    else
        row.firGraphTime = -1.0;

    // Also followed while the filter phase is the one drawn, so a switch back to the band graph
    // starts from a current curve.
    if (follow (row.shownGraph, row.shownGraphKey, row.shownGraphTime, obj.phaseGraphDeg, key, now, true))
        row.repaint();

    // The filter phase is unwrapped to run without jumps. The band graph is prepared with the
    // limit of the refit if there was one, else with the object's stored limit.
    curve = hasFir ? unwrapNearZero (row.firGraph)
                   : displayPhaseDeg (row.shownGraph, refitLimit >= 0.0 ? refitLimit : obj.specLimitHz);
}

void SpecPaint::axis()
{
    double targetTop = 180.0, targetBottom = -180.0;
    // The filter phase keeps ±180, since drawFilterCurve folds it into that range; the band graph
    // may need more room.
    if (! curve.empty() && ! hasFir)
    {
        const double n = (double) curve.size();
        double mx = -1e300, mn = 1e300;
        for (size_t i = 0; i < curve.size(); ++i)
        {
            const double v = curve[i] + rotationAt (15.0 * std::pow (16000.0 / 15.0, (i + 0.5) / n));
            mx = std::max (mx, v);
            mn = std::min (mn, v);
        }
        // Adds 8 % of headroom and rounds outward to 90° steps. A maximum of 166 becomes 179.3 and
        // keeps 180, while 170 becomes 183.6 and raises the top to 270.
        const double up = std::ceil (mx * 1.08 / 90.0) * 90.0, down = std::floor (mn * 1.08 / 90.0) * 90.0;
        if (up > 180.0)
            targetTop = up;
        if (down < -180.0)
            targetBottom = down;
    }

    if (row.axisTime < 0.0)
    {
        row.axisTopDeg = (float) targetTop;
        row.axisBottomDeg = (float) targetBottom;
    }
    else
    {
        const double dt = now - row.axisTime;
        // A clock that went backwards gives no movement, and a long pause counts as 0.1 s at most.
        const double k = dt < 0.0 ? 0.0 : 1.0 - std::exp (-std::min (dt, 0.1) / 0.07);
        auto ease = [k] (float& v, double target)
        {
            v += (float) ((target - v) * k);
            // An exponential approach does not arrive by itself; the snap within half a degree
            // ends the repaints requested below.
            if (std::abs (v - target) < 0.5)
                v = (float) target;
        };
        ease (row.axisTopDeg, targetTop);
        ease (row.axisBottomDeg, targetBottom);
    }
    row.axisTime = now;
    if (std::abs (row.axisTopDeg - targetTop) > 0.01 || std::abs (row.axisBottomDeg - targetBottom) > 0.01)
        row.repaint();
    top = row.axisTopDeg;
    bottom = row.axisBottomDeg;
    a = juce::jlimit (0.0f, 1.0f, row.activeAmount);
}

void SpecPaint::drawBand()
{
    g.setColour (juce::Colour (0x38000000u));
    g.fillRoundedRectangle (panel(), 6.0f);

    g.setFont (fSmall());
    const char* labels[] = { "30", "100", "300", "1", "3", "10" };
    const double freqs[] = { 30.0, 100.0, 300.0, 1000.0, 3000.0, 10000.0 };
    for (int i = 0; i < 6; ++i)
    {
        const int x = (int) xOf (freqs[i]);
        g.setColour (white (0x0f));
        g.fillRect (x, 8, 1, G);
        g.setColour (juce::Colour (0xffc8c4c0u));
        g.drawText (juce::String (labels[i]) + (i >= 3 ? trUi (" кГц") : juce::String()), x - 30, G + 8, 60, 16,
                    juce::Justification::centred, true);
    }

    // An edge of 0 has no logarithm and starts at the axis; an upper edge beyond 16 kHz stops at
    // its end.
    const float xLo = lower == 0.0 ? x0 : xOf (lower), xHi = std::min (xOf (upper), xEnd);
    g.setColour (black (0.18f + 0.1f * a));
    g.fillRect (xLo, 8.0f, std::max (xHi - xLo, 0.0f), (float) G);
    if (a > 0.01f)
    {
        g.setColour (juce::Colours::white.withAlpha (0.1f * a));
        g.fillRect (xLo, 8.0f, std::max (xHi - xLo, 0.0f), 1.5f);
        g.fillRect (xLo, (float) G + 6.5f, std::max (xHi - xLo, 0.0f), 1.5f);
    }

    // The shade over the top third of the band. It is linear in frequency but not in x, so eight
    // stops follow the log axis: with an upper edge of 9000 Hz it begins at 6000, and at 7500 the
    // weight is 0.5 and the alpha 0.12.
    const float x23 = std::min (xOf (upper * 2.0 / 3.0), xEnd);
    // Under 2 px of width the fade is left out, which also keeps the division by xHi - x23 away
    // from zero.
    if (x23 + 2.0f < xHi)
    {
        juce::ColourGradient grad (black (0.0f), x23, 0.0f, black (0x3d / 255.0f), xHi, 0.0f, false);
        const double f23 = upper * 2.0 / 3.0, fEnd = std::min (upper, 16000.0);
        for (int k = 1; k <= 8; ++k)
        {
            const double fk = f23 + k / 8.0 * (fEnd - f23);
            const double wk = juce::jlimit (0.0, 1.0, (upper - fk) / (upper / 3.0));
            const double pos = juce::jlimit (0.0, 1.0, (double) ((xOf (fk) - x23) / (xHi - x23)));
            grad.addColour (pos, black ((float) ((1.0 - wk) * 0.24)));
        }
        g.setGradientFill (grad);
        g.fillRect (x23, 8.0f, xHi - x23, (float) G);
    }

    if (lower > 0.0)
    {
        const float x15 = std::min (xOf (1.5 * lower), xEnd);
        juce::ColourGradient grad (black (0x3d / 255.0f), x0, 0.0f, black (0.0f), x15, 0.0f, false);
        // Holds the full shade up to the lower edge; from there it thins out to nothing at 1.5
        // times that frequency.
        grad.addColour (juce::jlimit (0.0, 1.0, (double) ((xLo - x0) / std::max (x15 - x0, 1.0f))), black (0x3d / 255.0f));
        g.setGradientFill (grad);
        g.fillRect (x0, 8.0f, x15 - x0, (float) G);
    }

    if (a < 0.99f)
    {
        g.setColour (black ((1.0f - a) * 0.26f));
        g.fillRoundedRectangle (panel(), 6.0f);
    }

    const auto& profile = obj.specProfile;
    const double n = (double) profile.size();
    for (size_t i = 0; i < profile.size(); ++i)
    {
        const float xa = xOf (15.0 * std::pow (16000.0 / 15.0, i / n));
        // The extra half pixel overlaps the next cell, so no hairline gaps show between them.
        const float xb = xOf (15.0 * std::pow (16000.0 / 15.0, (i + 1) / n)) + 0.5f;
        g.setColour (juce::Colours::white.withAlpha (juce::jlimit (0.0f, 1.0f, profile[i]) * 0.5f + 0.08f));
        g.fillRect (xa, (float) G + 3.0f, xb - xa, 2.0f);
    }
}

void SpecPaint::drawGuides()
{
    const int yZero = (int) yOf (0.0);
    g.setColour (white (0x40));
    g.fillRect (x0, (float) yZero, xEnd - x0, 1.0f);
    const float yTopHalf = yOf (top / 2.0), yBottomHalf = yOf (bottom / 2.0);
    g.setColour (white (0x1a));
    // Half-range lines are dropped when they come within 14 px of the zero line or the graph's
    // border.
    if (std::abs (yTopHalf - yZero) > 14.0f && yTopHalf - 8.0f > 14.0f)
        g.fillRect (x0, (float) (int) yTopHalf, xEnd - x0, 1.0f);
    if (std::abs (yBottomHalf - yZero) > 14.0f && 8.0f + G - yBottomHalf > 14.0f)
        g.fillRect (x0, (float) (int) yBottomHalf, xEnd - x0, 1.0f);

    for (double v : fullTurnsShown (top, bottom))
    {
        const float y = yOf (v);
        g.setColour (white (0x29));
        for (float x = x0; x < xEnd; x += 9.0f)
            g.fillRect (x, y, std::min (4.5f, xEnd - x), 1.0f);
        g.setFont (fXS());
        g.setColour (white (0x73));
        g.drawText (trUi ("полный оборот = 0°"), juce::Rectangle<float> (xEnd - 150.0f, y - 15.0f, 146.0f, 14.0f),
                    juce::Justification::centredRight, true);
    }

    g.setFont (fSmall());
    g.setColour (white (0xb2));
    const long t = std::lround (top), b = std::lround (bottom);
    std::vector<int> drawnTops;
    // The order is a priority: zero first, then the ends of the range, then the halves. A label
    // whose box lies within 12 px of one already drawn is left out.
    for (long v : { 0L, t, b, std::lround (t / 2.0), std::lround (b / 2.0) })
    {
        const int y = (int) ((float) G * (top - (float) v) / (top - bottom)) + 8;
        const int boxTop = y < 16 ? 8 : std::min (y - 8, G - 8);
        bool near = false;
        for (int other : drawnTops)
            near = near || std::abs (boxTop - other) <= 12;
        if (near)
            continue;
        drawnTops.push_back (boxTop);
        g.drawText ((v > 0 ? "+" : "") + juce::String ((int) v) + plain ("°"), colX[1] + 12, boxTop, 50, 16,
                    juce::Justification::centredRight, true);
    }
}

void SpecPaint::drawStatus()
{
    const auto line = specStatusLine (obj.specApplied && obj.specState == 1 && limitCode != 0,
                                      row.track.settings.spectralOff, limitCode, a, obj.specState, obj.specCoherence,
                                      row.track.alignment.isReference);
    if (line.text.isEmpty() || line.alpha <= 0.0f)
        return;
    g.setFont (fSmall());
    // The graph's middle is at G / 2 + 8, so the text begins 6 px under it and clears the zero
    // line of a symmetric range.
    const juce::Rectangle<int> box ((int) x0, G / 2 + 14, (int) W, line.twoLines ? 36 : 18);
    g.setColour (juce::Colours::black.withAlpha (line.alpha * 0xb8 / 255.0f));
    g.drawFittedText (line.text, box.translated (0, 1), juce::Justification::centred, 2);
    g.setColour (juce::Colour (0xffd3d3d3u).withAlpha (line.alpha));
    g.drawFittedText (line.text, box, juce::Justification::centred, 2);
}

void SpecPaint::drawHandles()
{
    // At 0 the lower handle moves 3 px inward so its glow starts at the axis. edgeAt measures from
    // the axis start, and its reach of 8 px still covers the drawn line.
    const float xs[] = { lower == 0.0 ? x0 + 3.0f : xOf (lower), std::min (xOf (upper), xEnd) };
    for (int e = 1; e <= 2; ++e)
    {
        const float x = xs[e - 1];
        const bool active = row.hoverEdge == e || row.grabbedEdge == e;
        const juce::Colour glow (active ? 0x4ce4eaf2u : 0x24e4eaf2u), line (active ? 0xffe4eaf2u : 0xb2e4eaf2u);
        g.setColour (glow);
        g.fillRect (x - 3.0f, 8.0f, 6.0f, (float) G);
        g.setColour (line);
        g.fillRect (x - 0.75f, 8.0f, 1.5f, (float) G);
        g.setColour (juce::Colour (0xd91b2230u));
        g.fillRoundedRectangle (x - 5.0f, 11.0f, 10.0f, 16.0f, 3.0f);
        g.setColour (line);
        g.drawRoundedRectangle (x - 5.0f, 11.0f, 10.0f, 16.0f, 3.0f, 1.2f);
        for (float y : { 15.5f, 18.5f, 21.5f })
            g.fillRect (x - 2.5f, y, 5.0f, 1.0f);
    }
}

void SpecPaint::drawTexts()
{
    const auto small = fSmall();
    g.setFont (small);
    const juce::Colour edgeText (0xffd6d3ccu), caption (0xffc8c4c0u);
    const float xLo = lower == 0.0 ? x0 : xOf (lower), xHi = std::min (xOf (upper), xEnd);
    const int end = (int) xEnd;
    // A lower edge at 0 has no label unless it is being dragged; then it reads "от самого низа".
    if (lower > 0.0 || row.grabbedEdge == 1)
        shadowText (g, trUi ("от ") + (lower > 0.0 ? freqText (lower) : trUi ("самого низа")),
                    { (float) fit ((int) xLo + 8, colX[1] + 70, end - 120), (float) (G - 10), 116.0f, 16.0f }, edgeText,
                    juce::Justification::centredLeft);
    shadowText (g, trUi ("до ") + freqText (upper),
                { (float) fit ((int) xHi - 112, colX[1] + 70, end - 110), (float) (G - 10), 106.0f, 16.0f }, edgeText,
                juce::Justification::centredRight);

    const auto rotationWord = trUi ("поворот фазы");
    shadowText (g, rotationWord, { (float) (colX[1] + 78), 10.0f, 130.0f, 16.0f }, caption, juce::Justification::centredLeft);

    const auto& t = row.track;
    const double fs = t.sampleRate;
    if (! placeholder && t.rows.size() >= 2)
    {
        const double delay = row.lrMode ? obj.lr.lag : obj.appliedDelay;
        auto name = obj.name;
        // Drops the file extension; a name whose sole dot is its first character stays whole.
        if (name.lastIndexOfChar ('.') > 0)
            name = name.upToLastOccurrenceOf (".", false, false);
        // The first word tells whether this is the object the user chose or one picked in its
        // place.
        const auto text = trUi (row.shownObjectId != nullptr && row.shownObjectId == obj.region ? "объект " : "показан ")
                          + name + trUi (" · сдвиг ") + msT (delay, fs) + " (" + num (delay, 2) + trUi (" сэмпл.)");
        shadowText (g, text, { (float) (colX[1] + 216), 10.0f, (float) (w - colX[1] - 250), 16.0f }, caption,
                    juce::Justification::centredRight);
    }

    double before = 100.0, after = 100.0;
    // Gets the shift of the live trim, so the percentages move with the curve.
    phaseMatch (obj, before, after, displayShift, fs);
    juce::String info = row.lrMode ? "L/R" : "";
    if ((row.lrMode ? obj.lr.polarity : obj.appliedPolarity) < 0)
        info += (row.lrMode ? plain (" · ") : juce::String()) + trUi ("полярность перевёрнута");
    // Rounded before the comparison: 87.6 and 88.2 would both read 88 %, so no change is
    // announced.
    const int b = (int) std::nearbyint (before), af = (int) std::nearbyint (after);
    if (obj.specState == 1 && b != af)
        info += (info.isNotEmpty() ? plain (" · ") : juce::String()) + trUi ("Фаза ") + juce::String (b) + plain (" % → ")
                + juce::String (af) + " %";
    // Starts after the rotation caption or at column 2, whichever is further right, so the two
    // texts do not overlap.
    const int x = std::max (colX[1] + 102 + (int) std::ceil (small.getStringWidthFloat (rotationWord)),
                            colW[2] > 0 ? colX[2] + 6 : colX[1] + 14);
    shadowText (g, info, { (float) x, 10.0f, (float) std::max (end - x - 8, 60), 16.0f },
                juce::Colour (obj.specState == 1 ? 0xffa9d6c4u : 0xffd6d2e6u), juce::Justification::centredLeft);
}

void SpecPaint::drawReadout()
{
    const int hx = row.hoverX;
    if (! row.readoutShown || W <= 0.0f || hx < x0 || hx > xEnd || curve.empty())
        return;
    const double f = 15.0 * std::pow (16000.0 / 15.0, (hx - x0) / W);
    const int n = (int) curve.size();
    // Points sit at (i + 0.5) / n of the axis, and the cut to int takes the one at or left of the
    // pointer: with 48 points the middle gives 23.5 and so point 23. The clamp covers the half
    // steps at both ends.
    const int index = std::max (0, std::min (n - 1, (int) (std::log (f / 15.0) * n / kLnAxis - 0.5)));
    const double v = std::remainder (curve[(size_t) index] + rotationAt (f), 360.0);

    g.setColour (white (0x59));
    g.fillRect ((float) hx, 8.0f, 1.0f, (float) G);
    // Past ±150° the dot goes to ±165°, the limit of foldPhase, where a curve turns back instead
    // of reaching the edge.
    const float y = yOf (std::abs (v) > 150.0 ? (v > 0 ? 165.0 : -165.0) : v);
    const float dotTop = y < 11.0f ? 8.0f : std::min (y, (float) G + 5.0f) - 3.0f;
    g.setColour (juce::Colour (th().accentColour));
    g.fillEllipse ((float) hx - 3.0f, dotTop, 6.0f, 6.0f);

    const auto small = fSmall();
    g.setFont (small);
    const auto text = freqText (f) + trUi (" · поворот ") + juce::String ((int) std::lround (v)) + plain ("°");
    const float tw = small.getStringWidthFloat (text);
    const int bw = (int) (tw + 14.0f);
    // Right of the pointer where possible, pushed back inside the axis near its end.
    const int bx = fit (hx + 8, (int) x0, (int) xEnd - bw);
    g.setColour (juce::Colour (0x42d9f3ffu));
    g.fillRoundedRectangle ((float) bx, 12.0f, (float) bw, 18.0f, 5.0f);
    g.setColour (juce::Colour (0x331a2a3au));
    g.fillRoundedRectangle ((float) bx, 12.0f, (float) bw, 18.0f, 5.0f);
    g.setColour (white (0x8c));
    g.drawRoundedRectangle ((float) bx + 0.5f, 12.5f, (float) bw - 1.0f, 17.0f, 4.5f, 0.8f);
    g.setColour (juce::Colour (0xfff4eef3u));
    g.drawText (text, juce::Rectangle<float> ((float) bx + 7.0f, 12.0f, tw + 4.0f, 18.0f), juce::Justification::centredLeft,
                true);
}

void SpecRow::paint (juce::Graphics& g)
{
    // The picture is laid out for at least 160 px, so a row that is still opening reveals it from
    // the top instead of squeezing it. The background below uses the real height.
    const int w = getWidth(), H = std::max (getHeight(), 160);
    if (dynamicsMode)
    {
        paintDynRow (g, track, lrMode, hoverX, w, H, viewStart, viewEnd);
        return;
    }
    const auto& theme = th();
    g.setColour (juce::Colour (theme.panelColour).withAlpha (juce::jlimit (0.0f, 1.0f, theme.panelAlpha * 0.8f)));
    g.fillRect (0, 0, w, getHeight());
    if (gSpecHold)
        return;
    paintSpectrum (g, w, H);
}

void SpecRow::paintSpectrum (juce::Graphics& g, int w, int H)
{
    // The order matters: the object is chosen, its trim applied, the curve eased, and the axis
    // fitted to that curve; the drawing steps rely on the range and activity that axis() leaves
    // behind.
    SpecPaint p (*this, g, w, H);
    p.chooseObject();
    p.applyTrim();
    p.realisedPhase();
    p.axis();
    p.drawBand();
    p.drawGuides();
    p.drawStatus();

    // Half a sine over the 0.7 s animation: 0 at the start, 1 at 0.35 s and 0 again at the end, so
    // the wobble fades in and out. With the timer stopped it is 0.
    const double pulse = isTimerRunning() ? std::sin (juce::MathConstants<double>::pi
                                                      * juce::jlimit (0.0, 1.0, (p.now - activeStart) / 0.7))
                                          : 0.0;
    SpecCurveStyle style { p.x0, p.W, 8.0f, (float) p.G, p.top, p.bottom, p.a, pulse, p.now };
    {
        // Keeps the curve and its glow inside the panel. The clip ends with this block, because
        // the handles and texts below are placed without regard to it.
        juce::Graphics::ScopedSaveState save (g);
        g.reduceClipRegion (p.panel().toNearestInt());
        if (p.hasFir)
            drawFilterCurve (g, style, p.curve);
        else
            drawBandCurve (g, style, p.curve, p.lower, p.upper,
                           [&p] (double f) { return p.rotationAt (f); });
    }
    p.drawHandles();
    p.drawTexts();
    p.drawReadout();
}
} // namespace ksm
