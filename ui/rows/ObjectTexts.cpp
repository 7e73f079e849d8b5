/*
 * Turns the measured state of a track and its objects into the short Russian-keyed lines, tooltips
 * and colours the window shows. For one object, objText asks firstVerdict for a category and a
 * reason and verdictLine for the wording; the time and spectral verdicts may then replace that
 * line with a headline. The left/right texts branch on the same lrState codes at different
 * lengths, and specSummary condenses the spectral state of all rows into one line that specLRInfo
 * relabels. The functions read the TrackState they are given and keep nothing between calls.
 * Several steps compare or cut finished texts, so a changed wording can change behaviour as well
 * as display.
 */
#include "ui/rows/ObjectTexts.h"

#include "base/Language.h"
#include "spectral/PhaseGraph.h"
#include "ui/Globals.h"
#include "ui/rows/DecisionTips.h"
#include "ui/rows/TrackViewHelpers.h"

#include <cmath>

namespace ksm
{
namespace
{
    // Opaque, with alpha in the top byte. lrText gives it to lines that carry no verdict: the
    // reference channel and a running analysis.
    constexpr juce::uint32 kLightGrey = 0xffd3d3d3;

    /** A fixed-point number with a point in both languages. */
    juce::String point (double v, int decimals) { return juce::String (v, decimals); }

    bool isRef (const TrackState& t) { return t.alignment.isReference; }
    bool inGroup (const TrackState& t) { return t.alignment.grouped; }

    // Tells verdictLine how to word the line: none takes the ready text, aligned builds it from
    // the applied delay and polarity, and the other three pick a fixed phrase from the track's
    // state.
    enum class Kind { none, aligned, inPhase, notShifted, noResult };

    struct FirstVerdict
    {
        // Read only for Kind::none; with the other kinds verdictLine makes its own text.
        juce::String line;
        Kind kind = Kind::none;
        // Goes under the name in the tooltip, whatever the kind.
        juce::String why;
    };

    // The first matching test wins, so the order is part of the logic. Special cases stand before
    // general ones, and every test after the frames == 0 group can count on the object having been
    // compared with the reference.
    FirstVerdict firstVerdict (const TrackState& t, const ObjectInfo& o)
    {
        const auto& s = t.settings;
        const bool member = t.trackCount >= 2 && inGroup (t) && ! isRef (t);
        // The track's shift is really in force: applied, needed and not bypassed. verdictLine
        // repeats this condition as ok2.
        const bool ok = t.delayApplied && ! t.inPhase && ! s.trackOff;
        const int frames = o.pair.frames;

        // Stands before the membership test, so an unreadable object reports this on a reference
        // or ungrouped track too.
        if (! o.analysed)
            return { trUi ("нет доступа к аудио"), Kind::none, withHostName (trUi ("Samplitude не дал прочитать аудио.")) };
        if (! member)
        {
            if (isRef (t) && t.trackCount >= 2)
                return { trUi ("опорный"), Kind::none, {} };
            return { {}, Kind::noResult, {} };
        }
        // Kind::aligned only selects the branch in verdictLine. As delayApplied is false here, ok2
        // fails there and the line says the object was left as it is.
        if (frames == 0 && ! t.delayApplied)
            return { {}, Kind::aligned, trUi ("Сдвиг дорожки: объект не звучит вместе с опорной.") };
        if (frames == 0 && t.viaValid && t.viaName.isNotEmpty())
            return { {}, Kind::aligned,
                     trUi (groups::alignedViaTipRu (shortTrackName (t.viaName).toStdString()).c_str())
                         + trUi (" Сдвиг дорожки: ") + point (t.delay, 2) + trUi (" сэмпл.") };
        if (frames == 0 && t.inPhase)
            return { {}, Kind::aligned,
                     trUi ("Измеренный сдвиг в пределах допуска — дорожка уже совпадает по времени, сдвиг не нужен.") };
        // The object's own applied delay is quoted unless it is practically zero, then the
        // track's: with appliedDelay 0 and a track delay of 12.5 the tip says 12.50.
        if (frames == 0)
            return { {}, Kind::aligned,
                     trUi ("Сдвиг дорожки: ") + point (std::abs (o.appliedDelay) > 1e-9 ? o.appliedDelay : t.delay, 2) + trUi (" сэмпл.") };
        if (o.displaced)
            return { trUi ("⚠ объект сдвинут относительно пары"), Kind::none, trUi ("Кусок сдвинут при монтаже — не трогаю.") };
        if (o.hasDynamic && t.delayApplied && ! s.trackOff)
            return { {}, Kind::aligned,
                     trUi ("Плавающий сдвиг: от ") + point (o.dynMin, 2) + trUi (" до ") + point (o.dynMax, 2)
                         + trUi (" сэмпл. (") + juce::String (o.dynKnots) + trUi (" точек).") };
        if (o.ownApplied && o.ownInPhase)
            return { {}, Kind::inPhase, {} };
        // Without an own shift, drift is mentioned only above 2 samples; with one, the later test
        // already reports it above 1. A spread of 1.5 is therefore named only for an object with
        // its own shift.
        if (! o.ownApplied && frames > 0 && o.pair.pairClass == 2 && o.pair.spread > 2.0 && ok)
            return { {}, Kind::aligned, trUi ("Сдвиг дорожки: внутри объекта плавает на ") + point (o.pair.spread, 1) + trUi (" сэмпл.") };
        // The own lag keeps two decimals while the common one is rounded to whole samples: 12.34
        // against 40.6 reads as 12.34 and 41.
        if (o.trackRejectedOwn && ok)
            return { {}, Kind::aligned,
                     trUi ("Сдвиг дорожки: свой (") + point (o.pair.lag, 2) + trUi (" сэмпл.) не совпал с общим (")
                         + juce::String ((int) std::lround (t.consensusDelay)) + trUi (" сэмпл.).") };
        if (o.trackApplied && ok)
            return { {}, Kind::aligned,
                     trUi ("Сдвиг дорожки: свой (") + point (o.pair.lag, 2) + trUi (" сэмпл.) расходится с остальными.") };
        // Must precede the pooled and plain own-shift cases, which would otherwise match first and
        // hide the drift.
        if (ok && o.ownApplied && o.pair.spread > 1.0)
            return { {}, Kind::aligned, trUi ("Свой сдвиг, внутри плавает на ") + point (o.pair.spread, 1) + trUi (" сэмпл.") };
        if (ok && o.pooled)
            return { {}, Kind::aligned, trUi ("Сдвиг общий для файла.") };
        if (ok && o.ownApplied)
            return { {}, Kind::aligned, trUi ("Свой сдвиг объекта.") };
        if (ok)
            return { {}, Kind::aligned, trUi ("Сдвиг дорожки: объект тихий.") };
        // Reached only when ok is false: the track's shift is not applied, not needed or bypassed.
        return { {}, Kind::notShifted, {} };
    }

    // Words the category for display. Only Kind::aligned looks at the object's numbers; the rest
    // depends on the kind and the track.
    juce::String verdictLine (const TrackState& t, const ObjectInfo& o, const FirstVerdict& v)
    {
        const auto& s = t.settings;
        const bool ok2 = t.delayApplied && ! s.trackOff && ! t.inPhase;
        auto none = [] { return trUi ("сдвиг по времени: нет"); };
        switch (v.kind)
        {
            case Kind::none: return v.line;
            case Kind::inPhase: return none();
            case Kind::notShifted: return s.trackOff ? trUi ("байпас — без изменений") : none();
            case Kind::noResult:
                if (isRef (t))
                    return trUi ("опорный");
                // Any of these shows that a comparison took place, so the link is called
                // unreliable; otherwise nothing is known and the user is asked to recalculate.
                if (t.pair.pairClass == 1 || t.pair.pairClass == 2 || t.pair.frames > 0)
                    return trUi ("нет надёжной связи с опорой");
                return trUi ("сдвиг неизвестен — нажмите «Пересчитать»");
            case Kind::aligned:
                break;
        }
        if (! ok2)
            return trUi ("не уверен — оставлен как есть");
        juce::String line;
        // A shift under a quarter of a sample is not mentioned, but an inverted polarity still is:
        // 0.1 with polarity -1 gives the polarity text alone.
        if (std::abs (o.appliedDelay) >= 0.25)
            line = trUi ("сдвинут на ") + msT (std::abs (o.appliedDelay), t.sampleRate);
        if (o.appliedPolarity < 0)
            line = line.isEmpty() ? trUi ("полярность перевёрнута") : line + trUi (", полярность перевёрнута");
        return line.isEmpty() ? none() : line;
    }

    // 0 in phase, 1 correctable, 2 not reliable.
    int timeVerdict (const ObjectInfo& o)
    {
        // A shift taken from the file or applied as the object's own counts as reliable without
        // looking at the peak; otherwise the pair needs class 2 and a clear peak.
        const bool reliable = o.analysed && ! o.displaced
                              && (o.pooled || o.ownApplied || (o.pair.pairClass == 2 && ! o.pair.weakPeak));
        // The comparison with the reference takes precedence over L/R. The limit is half a sample
        // of applied delay: 0.4 gives 0, 0.6 gives 1.
        if (o.pair.frames >= 1)
            return reliable ? (std::abs (o.appliedDelay) <= 0.5 ? 0 : 1) : 2;
        // With no frames shared with the reference, a stereo object is judged by its own L/R lag;
        // a mono one has nothing to measure and ends as 2.
        if (o.channels == 2)
            return (o.analysed && ! o.lr.weakPeak && o.lr.pairClass == 2) ? (std::abs (o.lr.lag) <= 0.5 ? 0 : 1) : 2;
        return 2;
    }

    // Merges the state against the reference with the L/R state and returns the same codes as
    // timeVerdict. A correctable state (1) on either side wins, and an unmeasured one (0) gives
    // way to L/R. State 2 means matching and so becomes code 0.
    int spectralVerdict (const ObjectInfo& o, double& coherence)
    {
        int e;
        if (o.specState == 1)
            e = 1;
        else if (o.specState == 0)
            e = o.lrSpecState;
        else
            e = o.lrSpecState == 1 ? 1 : o.specState;
        // Takes the coherence from the side that decided: specState 2 with lrSpecState 1 gives e =
        // 1 and the L/R value. When both sides are 2, L/R is used as well.
        coherence = (e == o.lrSpecState && o.lrSpecState != 0 && o.specState != 1) ? o.lrSpecCoherence : o.specCoherence;
        // The caller's coherence is already set at this point, even when the result is 2.
        if (! (o.pair.frames >= 1 || o.channels == 2) || ! o.analysed || coherence < 0.3)
            return 2;
        return e == 2 ? 0 : e == 1 ? 1 : 2;
    }
} // namespace

// Builds the object's line and its tooltip, which can differ: the L/R shift and the mono/stereo
// remark go only into the tooltip. The number serves only as a fallback name.
TrackText objText (const TrackState& t, const ObjectInfo& o, int number)
{
    const auto& s = t.settings;
    const auto first = firstVerdict (t, o);
    auto line = verdictLine (t, o, first);

    double c = 0.0;
    const int tv = timeVerdict (o), sv = spectralVerdict (o, c);
    juce::String headline;
    // With dynamic shift on, only the time verdict counts. An empty headline leaves the verdict
    // line standing, for example when time is in phase but the spectrum is correctable.
    if (! s.dynamicShift)
        headline = (tv == 0 && sv == 0) ? trUi ("Уже в фазе")
                   : sv == 2            ? trUi ("Не удалось надёжно определить")
                   : sv == 0            ? trUi ("Уже в фазе — спектр")
                                        : juce::String();
    else
        headline = tv == 0 ? trUi ("Задержка не требуется") : tv == 2 ? trUi ("Не удалось надёжно определить") : juce::String();

    // An unreliable spectrum does not displace a verdict already worded; at most it gains a note
    // on the weak link.
    if (! s.dynamicShift && sv == 2 && line.isNotEmpty())
    {
        const bool active = o.specApplied && o.specState == 1 && s.spectralLimit != 0 && ! s.spectralOff;
        const bool member = t.trackCount >= 2 && inGroup (t) && ! isRef (t);
        // The coherence shown comes from the pair if the object overlaps the reference, otherwise
        // from L/R.
        if (active && (! member || ! o.analysed || s.trackOff))
            line += trUi (" (связь слабая: ") + num (o.pair.frames >= 1 ? o.specCoherence : o.lrSpecCoherence, 2) + ")";
    }
    else if (headline.isNotEmpty())
        line = headline;

    auto name2 = gluedFileName (o.name);
    // Only the last extension goes: "take.01.wav" becomes "take.01". A name such as ".wav" ends up
    // empty and gets the numbered fallback below.
    if (name2.containsChar ('.'))
        name2 = name2.upToLastOccurrenceOf (".", false, false);
    if (name2.isEmpty())
        name2 = trUi ("Объект ") + juce::String (number);

    auto detail = line;
    // The comparison is with the exact phrase verdictLine returns for no shift, so both places
    // must keep the same wording. The arrow runs from the moved channel to the reference channel.
    if (o.channels == 2 && o.lrObjectState == 3 && o.lr.lag != 0.0
        && (detail.isEmpty() || detail == trUi ("сдвиг по времени: нет")))
        detail = plain (t.lrReferenceChannel == 2 ? "L → R " : "R → L ") + msT (std::abs (o.lr.lag), t.sampleRate);

    int stereo = 0, mono = 0;
    for (const auto& r : t.rows)
        ++(r.channels > 1 ? stereo : mono);
    // Marks an object in the minority format. With 1 stereo and 3 mono rows the stereo one is
    // marked; on a tie, the mono ones are.
    if (stereo > 0 && mono > 0 && (stereo < mono) != (o.channels < 2))
        detail += (detail.isNotEmpty() ? plain (" · ") : juce::String())
                  + trUi (stereo < mono ? "стерео, остальные моно" : "моно, остальные стерео");

    auto tip = name2 + (detail.isNotEmpty() ? plain (" · ") + detail : juce::String());
    const auto why = first.why.trim();
    if (why.isNotEmpty())
        tip += "\n" + why;
    return { {}, line, tip, 0 };
}

LRText lrText (const TrackState& t, int channel)
{
    const auto& s = t.settings;
    const juce::String me = channel == 1 ? "L" : "R", other = channel == 1 ? "R" : "L";
    // lrDelay is held from the view of channel 2, so channel 1 sees it negated: 12 reads as 12 for
    // R and -12 for L.
    const double a = channel == 2 ? t.lrDelay : -t.lrDelay;

    // The reference channel is answered before lrState is looked at, so its line does not depend
    // on the L/R result.
    if (t.lrReferenceChannel == channel)
    {
        juce::String note;
        if (s.groupSetting == -2 || t.trackCount <= 1)
            note = trUi (" (внутри трека)");
        else if (inGroup (t))
        {
            if (isRef (t))
                note = trUi (" → опора группы");
            else if (t.delayApplied)
                note = trUi (" → опора: ") + shortTrackName (t.referenceName);
        }
        auto tip = trUi ("Опорный канал. ");
        // Recognises the case by its text: the translation of this fragment has to stay contained
        // in that of the longer note above, or the sentence is dropped.
        if (note.contains (trUi ("опора:")))
            tip += trUi ("Дорожка сдвигается по ") + shortTrackName (t.referenceName) + ".";
        return { trUi (channel == 1 ? "L — опорный канал, R сдвигается по нему" : "R — опорный канал, L сдвигается по нему")
                     + note,
                 tip, kLightGrey };
    }

    const auto channelWord = trUi ("канал ");
    // State 1 is a running analysis, 2 already in phase, 3 a shift that was found, 4 different
    // sources; other values count as undetermined. Only 3 continues below the switch.
    switch (t.lrState)
    {
        case 1: return { channelWord + me + trUi (" — анализ..."), {}, kLightGrey };
        case 2:
            return { channelWord + me + trUi (" — уже в фазе с ") + other,
                     trUi ("Остаток ") + num (a, std::abs (t.lrDelay) < 10.0 ? 1 : 0) + trUi (" — не сдвигаю."), cGreen };
        case 3: break;
        case 4: return { channelWord + me + trUi (" — другой источник"), trUi ("L и R - разные источники, не сдвигаю."), cRed };
        default:
            return { channelWord + me + trUi (" — сдвиг не определён"), trUi ("L и R слишком разные — не сдвигаю."), cAmber };
    }

    // The measured shift is still shown, in grey, though it is not applied.
    if (! s.alignLR)
        return { channelWord + me + trUi (" позже ") + other + trUi (" на ") + msT (a, t.sampleRate)
                     + trUi (" — стереопара, не применяю"),
                 trUi ("Стереопара: L/R не сдвигаю."), cGrey };

    // For channel 1 the range is negated and its ends swapped so that lo stays the smaller: 2 to 8
    // for R becomes -8 to -2 for L.
    const double lo = channel == 2 ? t.lrDelayMin : -t.lrDelayMax, hi = channel == 2 ? t.lrDelayMax : -t.lrDelayMin;
    // A variation of up to 3 samples still counts as a constant shift; lrColText uses the same
    // limit.
    const bool moving = t.lrDynamic && t.lrDelayMax - t.lrDelayMin > 3.0;
    const juce::String label = channel == 1 ? "1 (L)" : "2 (R)", otherLabel = channel == 1 ? "2 (R)" : "1 (L)";
    auto line = channelWord + label + trUi (": сдвиг ") + msT (a, t.sampleRate) + trUi (" · канал ") + otherLabel
                + trUi (": 0 мс (опора)");
    if (t.lrPolarity < 0)
        line += trUi (", полярность перевёрнута");
    auto tip = trUi ("Канал ") + me + trUi (" сдвигается, чтобы совпасть с каналом ") + other + ".";
    if (moving)
    {
        line += trUi (s.dynamicShift ? " · следую за исполнителем" : " · плавает");
        tip += s.dynamicShift ? trUi ("\nL/R следует за исполнителем (") + num (lo, 0) + plain ("…") + num (hi, 0)
                                    + trUi (" сэмпл.).")
                              : trUi ("\nL/R плавает (") + num (lo, 0) + plain ("–") + num (hi, 0) + trUi (" сэмпл.).");
    }
    // Amber marks a shift that moves without being followed; a constant or followed one is green.
    return { line, tip, moving && ! s.dynamicShift ? cAmber : cGreen };
}

// A negative follow uses the track's own dynamicShift setting; 0 and positive values override it
// with off and on.
juce::String lrColText (const TrackState& t, int follow)
{
    const bool flag = follow < 0 ? t.settings.dynamicShift : follow != 0;
    if (t.stereoCount == 0)
        return trUi ("моно");
    switch (t.lrState)
    {
        case 1: return trUi ("анализ");
        case 2: return trUi ("в фазе");
        case 4: return trUi ("разные");
        case 3:
            // Samples become milliseconds here: 48 at 48000 Hz is 1.00. The lower bound of 1 on
            // the rate avoids a division by zero while no rate is known.
            if (t.lrDynamic && t.lrDelayMax - t.lrDelayMin > 3.0)
                return plain ("L·R ") + (flag ? plain ("✓ ") : trUi ("плавает "))
                       + num (std::abs (t.lrDelayMin * 1000.0 / std::max (t.sampleRate, 1.0)), 2) + plain ("–")
                       + msT (t.lrDelayMax, t.sampleRate);
            if (t.settings.alignLR)
                return plain ("L·R ✓ ") + msT (t.lrDelay, t.sampleRate);
            return trUi ("выкл.");
        default: return trUi ("не опр.");
    }
}

juce::String delText (const TrackState& t)
{
    // A dash stands wherever no shift against a reference is in force, including on the reference
    // track itself.
    if (! t.araResult || t.trackCount < 2 || ! inGroup (t) || isRef (t) || ! t.delayApplied)
        return "-";
    // A range appears only if the delay varies by more than a quarter of a sample: 96 to 144 at
    // 48000 Hz spans 2 to 3 ms, while 100 to 100.2 shows the single delay.
    auto s = t.delayMax - t.delayMin > 0.25
                 ? num (std::abs (t.delayMin * 1000.0 / std::max (t.sampleRate, 1.0)), 2) + plain ("…")
                       + msT (t.delayMax, t.sampleRate)
                 : msT (t.delay, t.sampleRate);
    if (t.inPhase)
        s += trUi (" (не сдвигаю)");
    return s;
}

juce::String lrShort (const TrackState& t, int channel)
{
    const juce::String me = channel == 1 ? "L" : "R", other = channel == 1 ? "R" : "L";
    // A progress of 0 or more means analysis is running and overrides even the reference channel's
    // text.
    if (t.progressB >= 0.0)
        return me + trUi (" — анализ…");
    if (t.lrReferenceChannel == channel)
        return me + trUi (" — опорный канал");
    switch (t.lrState)
    {
        case 1: return me + trUi (" — анализ…");
        case 2: return me + trUi (" — уже в фазе");
        case 3:
            // Only the size is given; the arrow shows which channel moves toward which.
            if (t.settings.alignLR)
                return me + plain (" → ") + other + " " + msT (std::abs (t.lrDelay), t.sampleRate);
            return me + trUi (" — стереопара, не сдвигаю");
        case 4: return me + trUi (" — другой источник");
        default: return me + trUi (" — сдвиг не найден");
    }
}

// Counts the rows by spectral state, then words the result; lr switches every field read to its
// L/R counterpart. The largest correction is collected even when limit is 0 and the text says off.
SpecSummary specSummary (const TrackState& t, bool lr, int limit)
{
    SpecSummary r;
    int counted = 0, unmeasured = 0, correctable = 0, matching = 0;
    for (const auto& o : t.rows)
    {
        if (lr && o.channels != 2)
            continue;
        ++counted;
        switch (lr ? o.lrSpecState : o.specState)
        {
            case 0: ++unmeasured; break;
            case 1:
                ++correctable;
                r.maxCorrection = std::max (r.maxCorrection, lr ? o.lrSpecMaxDeg : o.specMaxDeg);
                break;
            case 2: ++matching; break;
            default: break;
        }
    }

    juce::String body;
    // The measuring text needs every counted row to be unmeasured; one finished row ends it. With
    // no rows counted, the result is that there is nothing to compare.
    if (limit == 0)
        body = trUi ("выкл.");
    else if (counted > 0 && unmeasured == counted)
    {
        body = trUi ("измеряю…");
        r.state = 2;
    }
    else if (correctable == 0)
    {
        body = trUi (matching > 0 ? "фаза уже совпадает" : "не с чем сравнить");
        r.state = 1;
    }
    else
    {
        // Averages the match before and after over the correctable rows only. The filter must stay
        // the same as in the count above, since correctable is the divisor; it is above 0 in this
        // branch.
        double before = 0.0, after = 0.0;
        for (const auto& o : t.rows)
            if ((! lr || o.channels == 2) && (lr ? o.lrSpecState : o.specState) == 1)
            {
                double b = 100.0, a = 100.0;
                if (lr)
                    phaseMatch (o.lrBandBeforeDeg, o.lrBandAfterDeg, o.lrBandCoherence, b, a, 0.0, 48000.0);
                else
                    phaseMatch (o, b, a, 0.0, 48000.0);
                before += b;
                after += a;
            }
        // Rows going from 80 and 90 to 96 and 98 give 85 % → 97 %. If both means round to the same
        // whole percent, the text says the phase already matches.
        const auto bi = std::lround (before / correctable), ai = std::lround (after / correctable);
        body = bi == ai ? trUi ("фаза уже совпадает")
                        : trUi ("фаза ") + juce::String ((int) bi) + plain (" % → ") + juce::String ((int) ai) + " %";
    }
    r.text = kSpecAbout.text() + body;
    return r;
}

SpecSummary specLRInfo (const TrackState& t)
{
    const juce::String about = kSpecAbout;
    if (t.stereoCount == 0)
        return { false, 3, 0.0, about + trUi ("моно") };
    if (t.settings.trackOff)
        return { false, 3, 0.0, about + trUi ("дорожка выключена") };
    // Only these two states come with a usable L/R time relation, so only they get a spectral
    // summary.
    if (t.lrState == 2 || t.lrState == 3)
    {
        auto s = specSummary (t, true, t.settings.lrSpectralLimit);
        // Swaps the general prefix for the L/R one. specSummary must keep starting its text with
        // kSpecAbout, because JUCE returns an empty string when the prefix is not found.
        s.text = trUi ("Спектр L/R: ") + s.text.fromFirstOccurrenceOf (about, false, false);
        return s;
    }
    return { false, 3, 0.0, about + trUi (t.lrState == 4 ? "L и R разные" : "сдвиг L/R не найден") };
}
} // namespace ksm
