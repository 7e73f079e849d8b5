/*
 * Turns one track's analysis state into what its row shows: a status, a short word, a tip and a
 * colour, along with group names and colours. The work is layered: trackText adds the notes for an
 * unprocessed track to trackTextBare, which enriches the text of trackTextBase when a shift was
 * applied in a group and otherwise passes it through. trackTextBase is a ladder of early returns,
 * so the order of its tests decides which of several true facts is shown. TrackState is read and
 * not changed, but the answer also depends on globals such as gAnaDiagHold.
 */
#include "ui/rows/TrackTexts.h"

#include "base/Language.h"
#include "ui/Globals.h"
#include "ui/look/SpecLimit.h"
#include "ui/look/SpecSlider.h"
#include "ui/look/Theme.h"
#include "ui/rows/DecisionTips.h"
#include "ui/rows/GroupPlans.h"
#include "ui/rows/TrackViewHelpers.h"

#include <algorithm>
#include <cmath>

namespace ksm
{
const char* const kLetters[8] = { "А", "Б", "В", "Г", "Д", "Е", "Ж", "З" };

namespace
{
    TrackText make (juce::String status, juce::String shortWord, juce::String tip, juce::uint32 colour)
    {
        return { std::move (status), std::move (shortWord), std::move (tip), colour };
    }

    juce::String utf8 (const std::string& s) { return juce::String::fromUTF8 (s.c_str()); }
    std::string std8 (const juce::String& s) { return s.toStdString(); }

    /** A one-decimal number with a point in both languages. */
    juce::String pointOne (double v) { return juce::String (v, 1); }

    juce::String groupPhrase (const TrackState& t) { return trUi ("в группе с ") + shortTrackName (t.referenceName); }

    bool isRef (const TrackState& t) { return t.alignment.isReference; }
    bool inGroup (const TrackState& t) { return t.alignment.grouped; }

    // One sign of a Mid/Side pair is enough, be it on the track, its pairs or one object. An
    // object's own L/R result counts only with two channels or more.
    bool looksMidSide (const TrackState& t)
    {
        if (t.pair.midSidePair || t.peerPair.midSidePair || t.midSideTrack)
            return true;
        for (const auto& o : t.rows)
            if (o.pair.midSidePair || (o.channels >= 2 && o.lr.midSidePair))
                return true;
        return false;
    }

    // True for a track unlinked by hand (-2), for a sole track, and for an automatic one (below 0)
    // that is in no group and is lrOnly. A group chosen by hand, 0 or above, is not caught by the
    // last test and is handled in trackTextBase.
    bool standsAlone (const TrackState& t)
    {
        const int g = t.settings.groupSetting;
        return g == -2 || t.trackCount < 2 || (g < 0 && ! inGroup (t) && lrOnly (t));
    }

    juce::String aloneWhy (const TrackState& t)
    {
        if (t.settings.groupSetting == -2)
            return trUi ("Отвязана от группы вручную.");
        if (t.trackCount < 2)
            return trUi ("Других дорожек с kestrane нет.");
        return trUi ("С другими дорожками не совпадает.");
    }

    TrackText aloneText (const TrackState& t)
    {
        const auto e = aloneWhy (t);
        if (t.stereoCount == 0)
            return make (trUi ("Сама по себе"),
                         trUi (t.trackCount < 2 ? "добавьте kestrane на другие дорожки" : "ни с чем не связана"),
                         trUi ("Моно-дорожка, ни с чем не связана. ") + e, cGrey);

        const auto word = trUi ("сама по себе");
        switch (t.lrState)
        {
            case 1:
                return make (trUi ("L/R ещё не проверены"), word,
                             trUi ("L/R внутри файла ещё не анализировались — нажмите круговую стрелку на дорожке. ") + e,
                             cGrey);
            case 2:
                return make (trUi ("L/R уже в фазе"), word, trUi ("Внутри файла L и R уже совпадают. ") + e, cGreen);
            case 3:
            {
                const bool on = t.settings.alignLR;
                return make (trUi (on ? "L/R выровнены," : "L/R выключено") + lrRefNote (t), word,
                             trUi ("Внутри файла L и R выровнены. ") + e + lrRefTip (t), on ? cGreen : cGrey);
            }
            case 4:
                return make (trUi ("L и R не совпадают"), word, trUi ("Внутри файла L и R разные — не трогаю. ") + e, cGrey);
            default:
            {
                const auto x = trUi (t.stereoPair ? "стереопара — L/R не трогаю" : "L/R: сдвиг не найден");
                return make (x, word, trUi ("Внутри файла: ") + x + ". " + e, t.stereoPair ? cGrey : cAmber);
            }
        }
    }

    TrackText midSideText (const TrackState& t)
    {
        const auto ref = shortTrackName (t.referenceName).trim();
        const auto status = (! isRef (t) && ref.isNotEmpty() && ref != t.name)
                                ? trUi ("похоже на M/S (с «") + ref + trUi ("») — не трогаю")
                                : trUi ("похоже на M/S — не трогаю");
        return make (status, trUi ("M/S — не трогаю"),
                     trUi ("Каналы сами по себе не похожи по форме волны, но их сумма и разность (M+S и M−S = L и R) "
                           "совпадают при нулевом сдвиге. Это запись Mid/Side одним микрофоном: фазы уже совпадают, "
                           "сдвиг не нужен и не применяется. Для стерео используйте M/S-декодер (L = M+S, R = M−S)."),
                     cGreen);
    }

    TrackText shiftUnknown (const TrackState& t)
    {
        return make (trUi ("сдвиг неизвестен — нажмите «Пересчитать»"), groupPhrase (t),
                     trUi ("Сохранённого сдвига нет. Нажмите «Пересчитать», чтобы измерить заново."), cGrey);
    }

    /** A member left unshifted: unknown when its pair is sure, else its sound does not match. */
    TrackText notMatching (const TrackState& t)
    {
        if (t.pair.pairClass == 2)
            return shiftUnknown (t);
        return make (trUi ("Не совпадает с ") + shortTrackName (t.referenceName), groupPhrase (t),
                     trUi ("В группе, но звук не совпадает — не сдвигаю."), cAmber);
    }

    /** A track with nothing to align by: it is nobody's reference and plays as it is. */
    TrackText noSignalText (const TrackState& t)
    {
        if (t.noSignal == NoSignal::silence)
            return make (trUi ("Нельзя выровнять: тишина"), trUi ("нет сигнала"),
                         trUi ("В файле нет сигнала — цифровая тишина (микрофон не был включён?). Сравнивать не с чем: "
                               "дорожка не опорная и не сдвигается."),
                         cAmber);
        return make (trUi ("Нельзя выровнять: общего звука нет"), trUi ("ни с чем не совпадает"),
                     trUi ("Ни одна другая дорожка не слышит того, что записано на этой (только шум или другая запись). "
                           "Сдвиг измерить не по чему: дорожка не опорная и не сдвигается."),
                     cAmber);
    }

    TrackText referenceText()
    {
        return make (trUi ("Опорная дорожка"), {}, trUi ("Это опорная дорожка: остальные выравниваются по ней."), cBlue);
    }

    juce::String viaText (const juce::String& via) { return (gEnglish ? juce::String ("aligned via ") : plain ("выровнено через ")) + via; }

    // The first fitting explanation wins: already in phase, aligned through another track,
    // cross-checked, then plain alignment. An empty viaName skips the second, which would have
    // nobody to name.
    TrackText appliedText (const TrackState& t)
    {
        if (t.inPhase)
        {
            const auto tip = (t.stereoFallback && t.viaName.isNotEmpty())
                                 ? utf8 (groups::stereoPairFallbackTipRu (std8 (shortTrackName (t.viaName))))
                                 : trUi ("Измеренный сдвиг в пределах допуска — дорожка уже совпадает по времени, сдвиг не нужен.");
            return make (trUi ("уже в фазе"), groupPhrase (t), tip, cGreen);
        }
        if (t.viaValid && t.viaName.isNotEmpty())
        {
            const auto v = shortTrackName (t.viaName);
            auto tip = utf8 (groups::alignedViaTipRu (std8 (v)));
            if (t.confirmedByPeers)
                tip += trUi (" Подтверждено другими дорожками.");
            if (t.stereoFallback)
                tip += " " + utf8 (groups::stereoPairFallbackTipRu (std8 (v)));
            return make (viaText (v), trUi ("опора: ") + v + plain (" · ") + groupPhrase (t), tip, cGreen);
        }
        if (t.crossCheckKind >= 0)
            return make (trUi ("✓ выровнено"), groupPhrase (t),
                         utf8 (groups::crossCheckedTipRu (t.crossCheckKind, t.crossCheckLowHz, t.crossCheckHighHz,
                                                          std8 (shortTrackName (t.crossCheckName)), t.crossCheckManual)),
                         cGreen);
        // Objects count as moved differently once their delays lie more than 0.25 samples apart:
        // 10.0 and 10.2 give the plain tip, 10.0 and 10.5 give the range.
        const auto tip = t.delayMax - t.delayMin > 0.25
                             ? trUi ("объекты сдвинуты по-разному: от ") + num (t.delayMin, 1) + trUi (" до ")
                                   + num (t.delayMax, 1) + trUi (" сэмпл.")
                             : trUi ("Дорожка сдвинута и совпадает с опорной.");
        return make (trUi ("✓ выровнено"), groupPhrase (t), tip, cGreen);
    }

    // Explains why a track with a result is in no group: envelopes that match while the waves do
    // not, takes that disagree, a weak link, or else another source. Each test runs only after the
    // ones above it failed, so reordering them changes the verdict.
    TrackText notGroupedText (const TrackState& t)
    {
        const auto& b = t.peerPair;
        const auto& partner = t.hintName;
        // The lag changes sign for display and goes from samples to milliseconds: -480 at a
        // sampleRate of 48000 reads as 10.0. A pairClass of 2 is kept out of this verdict.
        if (b.env.confident && b.env.zScore >= 4.5 && b.env.share >= 0.5 && b.pairClass != 2)
            return make (trUi ("Формы волн не совпадают"), trUi ("сдвиг не применён"),
                         trUi ("Похожа на «") + partner + trUi ("» (около ")
                             + pointOne (-b.env.lag * 1000.0 / t.sampleRate)
                             + trUi (" мс), но точно не совпадает — не сдвигаю."),
                         cAmber);
        // Needs at least two takes whose delays lie more than 20 samples apart: 100 and 115 do not
        // get this verdict, 100 and 130 can if the similarity is under 0.6.
        if (t.takeCount >= 2 && b.similarity < 0.6 && t.takeDelayMax - t.takeDelayMin > 20.0)
            return make (trUi ("Нельзя выровнять"), trUi ("сдвиг по дублям не сходится"),
                         trUi ("Сходство с «") + partner + plain ("» ") + similarityPercent (b.similarity)
                             + trUi (" %, пик нечёткий (резкость ") + pointOne (b.sharpness) + trUi ("). По ")
                             + juce::String (t.takeCount) + trUi (" дублям сдвиг разный: от ") + num (t.takeDelayMin, 0)
                             + trUi (" до ") + num (t.takeDelayMax, 0) + trUi (" сэмпл. Не сдвигаю."),
                         cAmber);
        // From 0.15 up the link is weak if either measure falls short: similarity 0.7 with
        // sharpness 5 lands here, and so does 0.3 with sharpness 9.
        if (b.similarity >= 0.15 && (b.similarity < 0.5 || b.sharpness < 6.0))
            return make (trUi ("связь слабая — не сдвигаю"), trUi ("оставлен как есть"),
                         trUi ("С «") + partner + trUi ("» сходство ") + similarityPercent (b.similarity)
                             + trUi (" %, резкость пика ") + pointOne (b.sharpness)
                             + trUi (" (нужна от 6). Связь слишком слабая — дорожку не сдвигаю, оставляю как есть."),
                         cGrey);
        return make (trUi ("другой источник — не связан с группой"), trUi ("другой источник"),
                     trUi ("После сравнения со всеми дорожками группы сходства нет — это другой источник, не часть этой группы."),
                     cRed);
    }

    TrackText stageText (const TrackState& t)
    {
        switch (t.stage)
        {
            case 1: return make (trUi ("ждёт"), {}, withHostName (trUi ("Жду данные от Samplitude.")), cGrey);
            case 2: return make (trUi ("читается"), {}, trUi ("Читаю аудио этой дорожки."), cGrey);
            case 3: return make (trUi ("анализ"), {}, trUi ("Сравниваю эту дорожку с другими."), cGrey);
            case 4: return make (trUi ("готово"), {}, trUi ("Эта дорожка уже прочитана и сравнена."), cGrey);
            default: return make (trUi ("уточняется"), {}, trUi ("Уточняю результат полным устойчивым проходом."), cGrey);
        }
    }

    // Stages 1 to 3 count even with araResult set, so a new run shows its progress over an
    // existing result. Stages 4 and 5 give way once araResult is set, and stage 4 also needs a
    // progress of 0 or more.
    bool inStage (const TrackState& t)
    {
        return (t.stage >= 1 && t.stage <= 3) || (t.stage == 4 && t.progress >= 0.0 && ! t.araResult)
               || (t.stage == 5 && ! t.araResult);
    }

    // One object whose audio is not missing keeps the track out of this state. An empty list is
    // answered before the loop, which would otherwise fall through to true for a track without
    // objects.
    bool fileNotFound (const TrackState& t)
    {
        if (t.fileMissing)
            return true;
        if (t.rows.empty())
            return false;
        for (const auto& o : t.rows)
            if (! o.audioMissing)
                return false;
        return true;
    }

    bool anyRow (const TrackState& t, bool (*pred) (const ObjectInfo&))
    {
        for (const auto& o : t.rows)
            if (pred (o))
                return true;
        return false;
    }

    // One object is enough, but it must both end well and gain clearly: 55 to 82 passes, 70 to 85
    // fails with a gain of 15, and 40 to 75 fails for ending under 80.
    bool phaseImproved (const TrackState& t)
    {
        for (const auto& o : t.rows)
            if (o.specApplied && o.specState == 1)
            {
                double before = 100.0, after = 100.0;
                phaseMatch (o, before, after, 0.0, 48000.0);
                if (after >= 80.0 && after - before >= 20.0)
                    return true;
            }
        return false;
    }

    // Decides whether an applied shift is shown as uncertain. Independent support is asked about
    // first, and one such fact ends the question with false; peaks and similarity are weighed only
    // after that.
    bool weakLink (const TrackState& t, bool improved)
    {
        if (t.confirmedByPeers || t.crossCheckManual || t.crossCheckKind >= 0)
            return false;
        if (t.pair.pairClass == 2 && ! t.pair.weakPeak)
            return false;
        if (t.ownObjects > 0 || t.viaValid || t.byWholeFile || improved)
            return false;

        // Objects vote when analysed with frames compared. A pooled object, or one with its own
        // applied shift and a clear peak, is firm and outweighs the weak ones. A similarity under
        // 0.5 on the track's pair still makes the link weak, whatever the vote.
        bool some = false, someWeak = false, anyFirm = false;
        for (const auto& o : t.rows)
            if (o.analysed && o.pair.frames > 0)
            {
                some = true;
                someWeak = someWeak || (o.pair.weakPeak && ! o.pooled);
                anyFirm = anyFirm || o.pooled || (o.ownApplied && ! o.pair.weakPeak);
            }
        return (some && someWeak && ! anyFirm) || (t.ownObjects == 0 && t.pair.weakPeak) || t.pair.similarity < 0.5;
    }

    juce::String spectrumNote (const TrackState& t)
    {
        const auto& s = t.settings;
        if (s.spectralLimit == 0 || s.spectralOff)
            return trUi (" · спектр выкл.");
        if (anyRow (t, [] (const ObjectInfo& o) { return o.specApplied; }))
        {
            const auto* row = specShown (t.rows, nullptr, -1.0);
            const double e = specEffectiveHz (s.spectralLimit, row != nullptr ? row->specLimitHz : 0.0);
            return trUi (" · спектр до ") + SpecSlider::hzText (fineLimitCode (std::clamp (e, 200.0, 20000.0)));
        }
        if (! anyRow (t, [] (const ObjectInfo& o) { return o.analysed; }))
            return {};
        // Objects can differ, but one reason is printed. State 2 with a coherence of 0.3 or more
        // wins and keeps its highest score, so 0.4 and 0.6 give 0.6; without it the last analysed
        // object decides.
        int reason = 0;
        double score = 0.0;
        for (const auto& o : t.rows)
        {
            if (! o.analysed)
                continue;
            if (o.specState == 2 && o.specCoherence >= 0.3)
            {
                reason = 2;
                score = std::max (score, o.specCoherence);
            }
            else if (reason != 2)
            {
                reason = o.specState;
                score = o.specCoherence;
            }
        }
        return plain (" · ") + trUi (groups::spectralNoFilterWhyRu (reason, score, isRef (t)).c_str());
    }
} // namespace

// The value is clamped to 0 to 1 before scaling: -0.2 gives "0", 0.874 gives "87" and 1.3 gives
// "100". The percent sign is left to the caller.
juce::String similarityPercent (double s)
{
    const double v = s < 0.0 ? 0.0 : std::min (s, 1.0);
    return juce::String ((int) std::nearbyint (v * 100.0));
}

// Returns at the first condition that holds. Missing data and running stages come before the
// verdicts, and the no-signal and Mid/Side findings come before the group tests, so they are shown
// even if the track is grouped.
TrackText trackTextBase (const TrackState& t)
{
    if (fileNotFound (t))
        return make (trUi ("Файл не найден"), {},
                     trUi ("Источник недоступен. Другие дорожки анализируются отдельно. «Пересчитать» — попробовать снова."),
                     cGrey);
    if (t.needsAnalysis)
        return make (trUi ("Нет данных — нажмите «Пересчитать»"), {},
                     trUi ("Анализ не дождался данных. Нажмите «Пересчитать»."), cGrey);
    if (t.rereadPending || (t.objectCount == 0 && ! t.araResult))
        return make (trUi ("ждёт"), {}, withHostName (trUi ("Дорожка видна, жду данные от Samplitude.")), cGrey);
    if (inStage (t))
        return stageText (t);
    if (! t.araResult)
        return make (trUi ("Анализ..."), {}, trUi ("Идёт анализ"), cGrey);
    if (t.noSignal != NoSignal::none)
        return noSignalText (t);
    if (looksMidSide (t))
        return midSideText (t);
    if (standsAlone (t))
        return aloneText (t);

    // A group set by hand can hold this track alone, so being ungrouped is an expected state here
    // and must not reach notGroupedText, which could call it another source.
    if (t.settings.groupSetting >= 0)
    {
        if (! inGroup (t))
            return make (trUi ("Отдельная группа"), {},
                         trUi ("Отделена вручную: со своим цветом, ни с чем не выравнивается."), cGrey);
        if (isRef (t))
            return referenceText();
        if (t.delayApplied)
            return appliedText (t);
        return notMatching (t);
    }

    if (inGroup (t))
    {
        if (isRef (t))
            return referenceText();
        // A member that found no relation to its reference was not aligned: measuring it again
        // finds the same.
        return t.delayApplied ? appliedText (t) : notMatching (t);
    }
    // The verdict of no relation is held back while this flag is set, because the running analysis
    // may still find one.
    if (gAnaDiagHold)
        return make (plain ("…"), {}, trUi ("Идёт анализ — вывод о связи с группой появится, когда он закончится."), cGrey);
    return notGroupedText (t);
}

TrackText trackTextBare (const TrackState& t)
{
    auto base = trackTextBase (t);
    const auto& s = t.settings;
    // These states keep the base text, because the measures used below describe a shift applied
    // against a reference. Unprocessed tracks are let through unchanged too, and trackText adds
    // its note to them.
    if (t.liveState == 1 || t.liveListening || t.progress >= 0.0 || ! t.araResult || t.trackCount < 2 || ! inGroup (t)
        || isRef (t) || ! t.delayApplied || s.removedFromWindow || s.trackOff || lrOnly (t))
        return base;

    // One non-finite delay among the extremes or the analysed objects clears finite and, unless
    // the track is in time, leads to shiftUnknown. largest is a magnitude, so -12 and 5 give 12.
    bool finite = std::isfinite (t.delayMin) && std::isfinite (t.delayMax);
    double largest = finite ? std::max (std::abs (t.delayMin), std::abs (t.delayMax)) : 0.0;
    for (const auto& o : t.rows)
        if (o.analysed)
        {
            finite = finite && std::isfinite (o.appliedDelay);
            largest = std::max (largest, std::abs (o.appliedDelay));
        }

    // A shift under a quarter sample counts as none: delays from -0.1 to 0.2 give 0.2 and read as
    // in phase. inPhase sets this even when a delay is not finite, so the wording below has to
    // test it before finite.
    const bool inTime = (finite && largest < 0.25) || t.inPhase;
    // Extremes of 100.2 and 100.9 agree if spread is also at most 1 sample; 100 and 102 do not,
    // and the short word then gives the range.
    const bool agree = t.spread <= 1.0 && std::abs (std::abs (t.delayMax) - std::abs (t.delayMin)) <= 1.0;
    const bool weak = weakLink (t, phaseImproved (t));

    juce::String word, via;
    bool wholeFile = false;
    if (inTime)
        word = trUi ("уже в фазе");
    else if (! finite)
        return shiftUnknown (t);
    else if (t.byWholeFile && agree)
    {
        word = trUi ("выровнено");
        wholeFile = true;
    }
    else if (t.viaValid && t.viaName.isNotEmpty())
        word = via = viaText (shortTrackName (t.viaName));
    else
        word = trUi ("выровнено");

    const auto percent = similarityPercent (t.pair.similarity);
    const bool anyApplied = anyRow (t, [] (const ObjectInfo& o) { return o.specApplied; });
    const auto compared = "\n" + trUi ("сравнивается с: ") + shortTrackName (t.referenceName);

    // With the filter enabled but applied to no object, a track in time has no correction to
    // describe, so it gets the full-phase status and skips the details below.
    if (inTime && ! anyApplied && s.spectralLimit != 0 && ! s.spectralOff)
        return make (trUi ("✓ Полностью в фазе"), groupPhrase (t), base.tip + compared, cGreen);

    juce::String lrPrefix;
    if (t.stereoCount > 0)
        lrPrefix = t.lrState == 2   ? trUi ("L/R в фазе · ")
                   : t.lrState == 4 ? trUi ("L и R не совпадают · ")
                   : t.lrState == 3 ? trUi ("L/R выровнены · ")
                                    : juce::String();
    auto shortWord = lrPrefix + groupPhrase (t) + trUi (" · сходство ") + percent + " %";
    if (via.isNotEmpty())
        shortWord = via + plain (" · ") + shortWord;
    // The reason for doubt is not spelled out for a track already in time, though weak still turns
    // its colour amber and drops the check mark at the end.
    if (weak && ! inTime)
        shortWord += plain (" · ")
                     + trUi (groups::timeUncertainWhyRu (t.pair.similarity, t.pair.sharpness,
                                                         t.ownObjects == 0 && t.delayApplied)
                                 .c_str());
    if (! agree && ! inTime)
        shortWord += trUi (" · объекты сдвинуты по-разному: от ") + num (t.delayMin, 1) + trUi (" до ")
                     + num (t.delayMax, 1) + trUi (" сэмпл.");
    shortWord += spectrumNote (t);

    juce::String tip;
    if (wholeFile)
        tip = trUi (groups::fileShiftStatusRu (t.delay).c_str()) + ". "
              + trUi ("У отдельных кусков пики размытые, но по целому файлу сдвиг совпадает.");
    else
        tip = trUi ("Сдвиг до ") + msT (largest, t.sampleRate) + " (" + num (largest, largest < 10.0 ? 1 : 0)
              + trUi (" сэмпл.), сходство ") + percent + " %";
    if (via.isNotEmpty())
        tip += ", " + via;
    if (t.confirmedByPeers)
        tip += trUi (", подтверждено другими дорожками");
    tip += "\n" + base.tip;
    if (anyApplied && ! s.spectralOff)
        if (const auto* row = specShown (t.rows, nullptr, -1.0))
        {
            double before = 100.0, after = 100.0;
            phaseMatch (*row, before, after, 0.0, 48000.0);
            // Grades the mismatch before filtering, so a lower match gives a stronger word: 70
            // reads as strong, 80 as medium, 95 as slight.
            const char* was = before < 75.0 ? "сильное" : before < 92.0 ? "среднее" : "слабое";
            tip += trUi ("\nФаза: было ") + trUi (was) + plain (" · ") + juce::String ((int) std::lround (before)) + plain (" % → ")
                   + juce::String ((int) std::lround (after)) + " %.";
        }

    return make (weak ? word : plain ("✓ ") + word, shortWord, tip + compared, weak ? cAmber : cGreen);
}

// The note is added last, so it stands in front of whichever text came out. Status and colour
// stay, and the row still tells how the track relates to its group while it is not processed.
TrackText trackText (const TrackState& t)
{
    auto r = trackTextBare (t);
    if (t.settings.trackOff || t.settings.removedFromWindow)
    {
        r.tip = trUi ("Обработка этой дорожки выключена (лампа). Группа, опора и сдвиги остальных дорожек не меняются.\n")
                + r.tip;
        r.shortWord = r.shortWord.isNotEmpty() ? trUi ("без обработки · ") + r.shortWord : trUi ("без обработки");
    }
    return r;
}

// Turns a limit code into Hz on a logarithmic scale from 200 to 20000. Two scales share the
// number: 1 to 99 in steps of 1/99, and 1000 to 10998 in steps of 1/9999; 100 to 999 and 10999
// upward mean the top. Code 1 gives 200, code 6000 about 2000, code 500 gives 20000, and 0 or less
// gives 0.
double specEffectiveHz (int code, double measured)
{
    // Tested first, so that the automatic code is not read as a position on the scale. A measured
    // limit under 1500, 0 included, is raised to 1500.
    if (code == kAutoLimitCode)
        return std::clamp (std::max (measured, 1500.0), 200.0, 20000.0);
    if (code <= 0)
        return 0.0;
    double p;
    if (code < 100)
        p = (code - 1) / 99.0;
    else if (code < 1000 || code >= 10999)
        p = 1.0;
    else
        p = (code - 1000) / 9999.0;
    return 200.0 * std::pow (100.0, p);
}

juce::String shortTrackName (const juce::String& name)
{
    return trUi (groups::shortTrackName (name.toStdString()).c_str());
}

juce::String nameText (const TrackState& t)
{
    const auto n = shortTrackName (t.name);
    return n.isNotEmpty() ? n : trUi ("Дорожка");
}

// Lists the objects of one kind, stereo or not, and stops naming at three: five matching files
// give three names and a count of 2.
juce::String objNameList (const TrackState& t, bool stereo)
{
    juce::StringArray names;
    int more = 0;
    for (const auto& o : t.rows)
    {
        if ((o.channels >= 2) != stereo)
            continue;
        if (names.size() >= 3)
        {
            ++more;
            continue;
        }
        // Cuts at the last dot, so "take.1.wav" gives "take.1"; a dot in first place does not
        // count, so ".wav" stays whole rather than becoming empty.
        const int dot = o.name.lastIndexOfChar ('.');
        const auto stem = dot > 0 ? o.name.substring (0, dot) : o.name;
        names.add (stem.isNotEmpty() ? stem : o.name);
    }
    auto s = names.joinIntoString (", ");
    if (more > 0)
        s += trUi (" и ещё ") + juce::String (more);
    return s;
}

// 0 stands for no group colour, and trackColour relies on that to move on to its own fallback. The
// assigned colour goes before the one in the settings, and the theme comes last.
juce::uint32 groupColour (const TrackState& t)
{
    if (lrOnly (t) || ! t.araResult || t.trackCount < 2 || ! inGroup (t))
        return 0;
    if (t.assignedColour != 0)
        return t.assignedColour;
    if (t.settings.colour != 0)
        return t.settings.colour;
    return th().trackColours[(size_t) (std::max (t.alignment.group, 0) % 8)];
}

juce::uint32 trackColour (const TrackState& t)
{
    if (t.assignedColour != 0)
        return t.assignedColour;
    if (t.settings.colour != 0)
        return t.settings.colour;
    // A zero alpha byte marks the empty answer of groupColour; the track then takes a theme colour
    // by its index, and the eight entries repeat, so index 9 takes entry 1.
    const auto g = groupColour (t);
    if ((g >> 24) != 0)
        return g;
    return th().trackColours[(size_t) (std::max (t.index, 0) % 8)];
}

// Ids 1 and 2 are fixed choices and the letters begin at 3, so id 5 gives the third. Ids of 10 and
// above share the eighth and ids under 1 the first, which keeps the index inside kLetters.
juce::String groupShort (int id)
{
    if (id == 1)
        return trUi ("По анализу");
    if (id == 2)
        return trUi ("Внутри");
    const int i = id < 3 ? 0 : std::min (id - 3, 7);
    return trUi ("Группа ") + trUi (kLetters[i]);
}

juce::String groupBoxText (const TrackState& t, int id)
{
    const bool stereo = t.stereoCount > 0;
    if (id == 2)
        return trUi (stereo ? "L/R в файле" : "Внутри трека");
    if (id != 1)
        return groupShort (id);
    // A choice made by hand, -2 or a group of 0 and above, shows the plain name of this entry;
    // what the analysis decided is shown only while the setting is automatic.
    const int g = t.settings.groupSetting;
    if (g == -2 || g >= 0)
        return trUi ("По анализу");

    // The L/R answer needs the track to be outside a group, so a grouped stereo track is labelled
    // by its part in the group instead.
    juce::String decided;
    if (t.araResult && stereo && (t.lrState == 2 || t.lrState == 3) && (t.trackCount < 2 || ! inGroup (t)))
        decided = trUi ("L/R в файле");
    else if (t.araResult && t.trackCount >= 2 && inGroup (t))
        decided = trUi (isRef (t) ? "Опорная" : "По опорной");
    else if (! t.araResult)
        decided = trUi ("По анализу…");
    else
        decided = trUi (stereo ? "L/R в файле" : "Отдельно");
    return decided + trUi (" · авто");
}
} // namespace ksm
