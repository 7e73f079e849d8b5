// The track row's state: update, texts and tooltip, the wheel target, the
// readout feed, the settings actions, layout, timer and free tooltip area.
#include "ui/rows/TrackRow.h"
#include "ui/SmoothProgress.h"

#include "base/Language.h"
#include "platform/sys/Seams.h"
#include "ui/Globals.h"
#include "ui/TrackFacts.h"
#include "ui/rows/DecisionTips.h"
#include "ui/rows/ObjectTexts.h"
#include "ui/rows/TrackTexts.h"
#include "ui/rows/TrackViewHelpers.h"

#include <cmath>

namespace ksm
{
namespace
{
    // Turns a copied TrackState into what one row of the window shows, and turns clicks on the row
    // into edited settings handed to callbacks. update stores the state first, because the helper
    // predicates read that copy, then builds the texts, refreshes the readout and lays out the
    // children. retarget picks the object the wheel moves from the host selection, a click in the
    // object strip or the play position. refreshTablo and editCopy both depend on that target, and
    // update does not choose a new one, so a changed target has to come from retarget. The
    // settings actions start from editCopy and leave through callbacks, leaving the stored
    // settings untouched until the next update.
    double nowSec() { return kplat::sys::nowMsHiRes() * 0.001; }

    /** Nearest integer, halves to even. */
    long long roundEven (double v) { return (long long) std::nearbyint (v); }

    /** The longest object that `fits`; of equal lengths the earlier. */
    template <typename Fits>
    const ObjectInfo* longest (const std::vector<ObjectInfo>& objects, Fits&& fits)
    {
        const ObjectInfo* best = nullptr;
        for (const auto& o : objects)
            if (fits (o) && (best == nullptr || o.length > best->length))
                best = &o;
        return best;
    }

    /** "Фаза b % → a %" of the object chosen for the phase note, or empty. */
    juce::String phaseNote (const TrackState& t, bool lrTrack)
    {
        // The choice falls through three tiers: state 1, then state 2, then any object with a
        // phase graph. A lower tier is tried only when the one above has no object, so a short
        // object in state 1 beats a longer one in state 2.
        const ObjectInfo* o = nullptr;
        if (lrTrack)
        {
            auto stereo = [] (const ObjectInfo& x) { return x.channels == 2; };
            o = longest (t.rows, [&] (const ObjectInfo& x) { return stereo (x) && x.lrSpecState == 1; });
            if (o == nullptr)
                o = longest (t.rows, [&] (const ObjectInfo& x) { return stereo (x) && x.lrSpecState == 2; });
            if (o == nullptr)
                o = longest (t.rows, [&] (const ObjectInfo& x) { return stereo (x) && ! x.lrPhaseGraphDeg.empty(); });
        }
        else
        {
            o = longest (t.rows, [] (const ObjectInfo& x) { return x.specState == 1; });
            if (o == nullptr)
                o = longest (t.rows, [] (const ObjectInfo& x) { return x.specState == 2; });
            if (o == nullptr)
                o = longest (t.rows, [] (const ObjectInfo& x) { return ! x.phaseGraphDeg.empty(); });
        }
        if (o == nullptr)
            return {};
        const ObjectInfo v = lrTrack ? lrView (*o) : *o;
        // Only state 1 goes on to numbers; any other choice leaves the note empty.
        if (v.specState != 1)
            return {};
        double wSum = 0.0, before = 0.0, after = 0.0;
        // Bands 1 to 5 are averaged and index 0 is skipped, so the band arrays need at least six
        // entries.
        for (size_t k = 1; k <= 5; ++k)
        {
            // The floor of 0.02 keeps a band without coherence in the average and holds wSum at
            // 0.1 or more, so the divisions below cannot be by zero.
            const double w = std::max (v.bandCoherence[k], 0.02);
            const double b = v.bandBeforeDeg[k];
            // specAmount scales the correction: 0 keeps the angle before, 1 gives the full angle
            // after. With 90 before, 0 after and an amount of 0.5 the result is 45 degrees.
            const double a = b + (v.bandAfterDeg[k] - b) * v.specAmount;
            wSum += w;
            // Maps an angle to a percentage of agreement: 0 degrees gives 100, 90 gives 50 and 180
            // gives 0.
            before += w * 50.0 * (1.0 + std::cos (b * juce::MathConstants<double>::pi / 180.0));
            after += w * 50.0 * (1.0 + std::cos (a * juce::MathConstants<double>::pi / 180.0));
        }
        const auto pb = roundEven (before / wSum), pa = roundEven (after / wSum);
        // A change that vanishes in rounding, such as 80.2 to 80.4, is not worth a note.
        if (pb == pa)
            return {};
        return trUi ("Фаза ") + juce::String (pb) + plain (" % → ") + juce::String (pa) + " %";
    }

    // The text holds Cyrillic, so the bytes must be decoded as UTF-8 explicitly; a juce::String
    // built straight from a char pointer expects ASCII.
    juce::String u8 (const std::string& s) { return juce::String::fromUTF8 (s.c_str(), (int) s.size()); }

    /** The record of the object whose region, or one of whose pieces, is `id`. */
    const ObjectInfo* objectOf (const TrackState& t, const void* id)
    {
        // Without this test a null id would match a record whose region is null.
        if (id == nullptr)
            return nullptr;
        for (const auto& o : t.rows)
        {
            if (o.region == id)
                return &o;
            for (const auto& p : o.pieces)
                if (p.region == id)
                    return &o;
        }
        return nullptr;
    }

    // Looks at the pieces only; a caller that also accepts the object's own region has to compare
    // it separately, as refreshTablo does.
    bool holdsPiece (const ObjectInfo& o, const void* id)
    {
        return std::any_of (o.pieces.begin(), o.pieces.end(), [id] (const auto& p) { return p.region == id; });
    }
} // namespace

//==============================================================================
std::vector<TrackRow::Piece> piecesOf (const TrackState& track)
{
    // An object without pieces stands for itself as a single piece, so every object yields at
    // least one entry. The index i links a piece back to its row. The order is that of the rows,
    // not of time.
    std::vector<TrackRow::Piece> out;
    for (size_t i = 0; i < track.rows.size(); ++i)
    {
        const auto& o = track.rows[i];
        if (o.pieces.empty())
            out.push_back ({ o.region, o.start, o.length, i });
        for (const auto& p : o.pieces)
            out.push_back ({ p.region, p.start, p.length, i });
    }
    return out;
}

namespace
{
    const void* describe (const TrackState& track, const std::vector<TrackRow::Piece>& pieces, size_t k, int& index,
                          juce::String& name)
    {
        // The number shown is one plus the count of pieces that start earlier, since the list need
        // not be sorted by time. Starts of 0, 5, 5 and 9 give 1, 2, 2 and 4: equal starts share a
        // number.
        int before = 0;
        for (const auto& p : pieces)
            before += p.start < pieces[k].start ? 1 : 0;
        index = before + 1;
        name = track.rows[pieces[k].object].name;
        // Drops the joined-object mark and all that follows it. The search uses the translated
        // mark, so it must match the wording with which the name was built.
        if (const int cut = name.indexOf (trUi (" · склеено")); cut >= 0)
            name = name.substring (0, cut);
        return pieces[k].id;
    }
} // namespace

const void* pieceById (const TrackState& track, const void* id, int& index, juce::String& name)
{
    // The outputs are cleared before any return, so a miss leaves index 0 and an empty name.
    index = 0;
    name = {};
    if (id == nullptr)
        return nullptr;
    const auto pieces = piecesOf (track);
    int found = -1;
    for (size_t k = 0; k < pieces.size(); ++k)
        if (pieces[k].id == id)
            found = (int) k;
    return found < 0 ? nullptr : describe (track, pieces, (size_t) found, index, name);
}

const void* pieceAtSec (const TrackState& track, double t, int& index, juce::String& name)
{
    index = 0;
    name = {};
    if (t < 0.0 || track.rows.empty())
        return nullptr;
    const auto pieces = piecesOf (track);
    int found = -1;
    // A piece covers its start but not its end, so at a seam the later piece is found. Where
    // pieces overlap, the one that starts last wins: with 0 to 10 and 8 to 15, second 9 gives the
    // latter. On equal starts the earlier entry stays.
    for (size_t k = 0; k < pieces.size(); ++k)
        if (pieces[k].start <= t && t < pieces[k].start + pieces[k].length
            && (found < 0 || pieces[k].start > pieces[(size_t) found].start))
            found = (int) k;
    return found < 0 ? nullptr : describe (track, pieces, (size_t) found, index, name);
}

//==============================================================================
TrackRow::TrackRow()
{
    addAndMakeVisible (recalcIcon);
    addAndMakeVisible (spectrumButton);
    // Added hidden; update shows it only when the track has a readout.
    addChildComponent (delayTablo);

    recalcIcon.setMouseCursor (juce::MouseCursor::PointingHandCursor);
    recalcIcon.setTooltip (trUi ("Пересчитать дорожку и её группу · правый клик — пересчитать всё"));
    // The tooltip promises that a right click recalculates everything.
    recalcIcon.onClick = [this] (bool popup) {
        if (onCommand)
            onCommand (popup ? 507 : 505);
    };

    // The lit state follows the settings in update, so a click must not flip it by itself.
    spectrumButton.setClickingTogglesState (false);
    spectrumButton.setTooltip (trUi ("Спектр: радуга яркая — коррекция включена, бледная — выключена"));
    spectrumButton.onClick = [this] { spectrumAction(); };

    addChildComponent (soloButton);
    soloButton.onClick = [this] {
        if (onSolo)
            onSolo();
    };

    delayTablo.hint = withHostName (trUi ("Нажмите на табло, затем крутите колесо, чтобы подстроить задержку (±20 мс); двойной "
                                          "или правый щелчок — убрать подстройку. Объект для колеса: выделенный в Samplitude "
                                          "или щёлкнутый в полоске объектов"));
    delayTablo.rebuildTip();
    delayTablo.onChange = [this] (float v) {
        if (onTrim)
            onTrim (v);
    };
    // Entry 1 is the choice that update arrives at when neither polarity setting is in force.
    polarityChoice = 1;
}

TrackRow::~TrackRow()
{
    stopTimer();
    // A row made later at this address must not inherit this one's progress glide.
    forgetSmoothP (this);
}

bool TrackRow::groupReference() const
{
    // A track is shown as the reference only inside a group of at least two tracks; a reference on
    // its own gets the ordinary texts.
    return facts::displayGrouped (track) && track.trackCount >= 2 && facts::inGroup (track) && facts::isReference (track);
}

bool TrackRow::lrOnlyTrack() const { return lrOnly (track); }

bool TrackRow::isOff() const { return track.settings.removedFromWindow || track.settings.trackOff; }

//==============================================================================
void TrackRow::update (ARARegionSequence* key, const TrackState& state, bool isExpanded)
{
    trackKey = key;
    track = state;
    expanded = isExpanded;
    const auto& s = track.settings;
    const bool analysed = facts::displayGrouped (track);
    // A stored result that is switched off counts as kind 0, whatever kind it holds.
    const int shownKind = s.storedResultOn ? s.resultKind : 0;

    // The old state is saved before it is overwritten, because the end time is stamped only on the
    // step from 1 to another state, not on each later update.
    const int previousLive = lastLiveState;
    lastLiveState = track.liveState;
    if (previousLive == 1 && track.liveState != 1 && shownKind == 1)
        liveEndTime = nowSec();

    const auto t = trackText (track);
    const bool lrTrack = lrOnlyTrack();
    const int otherChannel = track.lrReferenceChannel == 2 ? 1 : 2;

    // The first matching case wins: off, then reference, then the L/R text of an L/R-only track,
    // then the general status.
    juce::String status;
    if (isOff())
        status = trUi ("Выключена");
    else if (groupReference())
        status = trUi ("Опорная");
    else if (track.lrState == 3 && lrTrack && s.alignLR)
        status = lrShort (track, otherChannel);
    else
    {
        status = t.status;
        // Strips check marks (U+2713) and spaces in any mix from the front, so a status made of
        // nothing else ends up empty.
        while (status.isNotEmpty() && (status[0] == 0x2713 || status[0] == ' '))
            status = status.substring (1);
    }

    juce::String info;
    if (! s.removedFromWindow && ! s.trackOff && ! s.spectralOff && ! track.rows.empty())
        info = phaseNote (track, lrTrack);
    if (analysed && track.trackCount >= 2 && info.isEmpty())
    {
        // A group member is judged by its own pair, a track outside the group by its peer pair.
        // The reason for not shifting appears only if that pair has measured frames and the phase
        // note left the line free.
        const auto& p = facts::inGroup (track) ? track.pair : track.peerPair;
        const bool decidedMember = facts::inGroup (track) && ! facts::isReference (track) && track.delayApplied;
        if (! groupReference() && ! decidedMember && p.frames > 0 && ! lrTrack)
            info = trUi ("Не сдвигаю: ") + (p.pairClass != 0 ? trUi ("нечёткий пик") : trUi ("мало похожа"));
    }
    // The short word goes in front of the info unless the status already says it.
    if (const auto h = groupReference() ? juce::String() : t.shortWord; h.isNotEmpty() && h != status && ! status.contains (h))
        info = info.isNotEmpty() ? h + plain (" · ") + info : h;
    // The containment tests keep the L/R text from appearing twice, for example when it already
    // became the status above.
    if (analysed && track.stereoCount > 0 && track.lrState == 3 && s.alignLR && ! s.removedFromWindow)
        if (const auto l = lrShort (track, otherChannel); l.isNotEmpty() && ! status.contains (l) && ! info.contains (l))
            status = status.isNotEmpty() ? status + plain (" · ") + l : l;
    {
        // On a track that mixes stereo and mono, this line replaces the info gathered so far. It
        // names the smaller kind: one stereo object among three mono ones lists the stereo one,
        // while a tie lists the mono ones.
        int nStereo = 0, nMono = 0;
        for (const auto& o : track.rows)
        {
            nStereo += o.channels > 1 ? 1 : 0;
            nMono += o.channels < 2 ? 1 : 0;
        }
        if (nStereo > 0 && nMono > 0 && analysed)
            info = nStereo < nMono ? trUi ("Стерео: ") + objNameList (track, true) + trUi (", остальные моно")
                                   : trUi ("Моно: ") + objNameList (track, false) + trUi (" — L/R только у стерео");
    }

    juce::String band;
    // Similarity is a fraction shown as a whole percentage: 0.42 becomes 42.
    const auto percent = juce::String (roundEven (track.handNoPeakSimilarity * 100.0));
    const auto partner = shortTrackName (track.handPartnerName);
    // A failed manual choice is reported before one still being measured, and both come before the
    // cross-check, since they explain why the shown result is not the chosen one.
    if (track.handNoPeak && track.handPartnerName.isNotEmpty())
        band = trUi ("Связь с «") + partner + trUi ("» слишком слабая (сходство ") + percent
               + trUi (" %, нет чёткого пика) — оставлен автоматический результат");
    else if (track.handNoPeak)
        band = trUi ("В выбранной полосе нет чёткого пика (сходство ") + percent
               + trUi (" %) — оставлен автоматический результат");
    else if (track.handPairMissing)
        band = trUi ("Выбранная полоса измеряется…");
    else if (track.crossCheckKind < 0)
    {
        if (track.crossCheckManual && track.handPartnerName.isNotEmpty())
            band = trUi ("Выровнено по дорожке «") + partner + trUi ("», вручную");
    }
    else
    {
        const auto c = u8 (groups::crossCheckedTipRu (track.crossCheckKind, track.crossCheckLowHz, track.crossCheckHighHz,
                                                      shortTrackName (track.crossCheckName).toStdString(),
                                                      track.crossCheckManual));
        band = track.crossCheckManual && track.handPartnerName.isNotEmpty()
                   ? trUi ("Выровнено по дорожке «") + partner + trUi ("», вручную · ") + c
                   : c;
    }
    // The same text is kept apart for getTooltip, which shows it alone over its own area. The mark
    // appears for kinds 2 and 3 only; -1 means no mark.
    crossTip = band;
    crossMark = (track.crossCheckKind == 2 || track.crossCheckKind == 3) && ! track.handNoPeak ? track.crossCheckKind : -1;
    if (band.isNotEmpty())
        info = info.isNotEmpty() ? info + "\n" + band : band;

    auto n = shortTrackName (track.name);
    if (n.isEmpty())
        n = trUi ("Дорожка");
    juce::String tip = n;
    if (status.isNotEmpty())
        tip << plain (" · ") << status;
    if (info.isNotEmpty())
        tip << "\n" << info;
    tip << trUi ("\nЩелчок — открыть или закрыть спектр и график коррекции");
    if (tip != getTooltip())
        setTooltip (tip);

    // The trim range is 20 ms in samples: 960 at 48000 Hz, 882 at 44100 Hz. A rate of 1000 or less
    // counts as unknown and gives 960. The pass through float makes the limit a value the float
    // setting can hold exactly.
    const double r = (double) (float) (track.sampleRate > 1000.0 ? 0.02 * track.sampleRate : 960.0);
    delayTablo.lo = -r;
    delayTablo.hi = r;

    if (facts::showsReadout (track))
    {
        delayTablo.setVisible (true);
        delayTablo.setEnabled (true);
        refreshTablo (true);
    }
    else
    {
        // A drag under way ends here: its last trim stands, and the steps still coming
        // from the same press must not start again from the reset trim.
        delayTablo.endDrag();
        delayTablo.setVisible (false);
        delayTablo.setEnabled (false);
        refreshTablo (false);
        // Zeroed last, after refreshTablo has handed over its own trim, so that a hidden readout
        // holds 0.
        delayTablo.trim = 0.0;
    }

    // The reverse of the mapping in polarityAction. An L/R option outranks a hand polarity if both
    // are set.
    polarityChoice = s.lrPolarityOption == 1 ? 4 : s.lrPolarityOption == 2 ? 5 : s.handPolarity > 0 ? 2 : s.handPolarity < 0 ? 3 : 1;

    // Set without a notification, so that following the settings is not taken for a user's change.
    spectrumButton.setToggleState (! s.spectralOff, juce::dontSendNotification);
    spectrumButton.setEnabled (true);
    spectrumButton.setTooltip (trUi ("Спектр: радуга яркая — коррекция включена, бледная — выключена"));
    // The button needs a usable correction. An L/R-only track is asked for its L/R data; any other
    // track must be a shifted group member that is switched on and is not the reference.
    bool specInfo = false;
    if (lrTrack)
        specInfo = specLRInfo (track).usable;
    else if (! s.trackOff && facts::inGroup (track) && ! facts::isReference (track) && track.delayApplied && track.trackCount >= 2)
        specInfo = specSummary (track, false, s.spectralLimit).usable;
    spectrumButton.setVisible (! s.removedFromWindow && analysed && ! (facts::isReference (track) && facts::inGroup (track))
                               && specInfo);
    recalcIcon.setVisible (! s.removedFromWindow && colW[1] > 0);

    // Called by hand because the size may be unchanged while the visibility of the spectrum
    // button, which decides the place of the solo button, is not.
    resized();
    repaint();
}

//==============================================================================
bool TrackRow::retarget()
{
    // With fewer than two pieces there is nothing to choose between: the target becomes null, once
    // no hold is in force, and the wheel moves the whole track.
    const auto pieces = piecesOf (track);
    const int n = (int) pieces.size();
    const void* chosen = nullptr;
    int index = 0, kind = 0;
    juce::String name;
    if (n >= 2)
    {
        const void* host = nullptr;
        int hostIndex = 0;
        juce::String hostName;
        // Several objects may be selected in the host; the one with the lowest number, thus the
        // earliest on this track, is taken.
        for (const auto* r : gHostSel.regions)
        {
            int i = 0;
            juce::String nm;
            if (const auto* id = pieceById (track, r, i, nm); id != nullptr && (host == nullptr || i < hostIndex))
            {
                host = id;
                hostIndex = i;
                hostName = nm;
            }
        }
        // A selected time range counts only when no regions are selected. The small step forward
        // puts a start that lies on a seam, perhaps rounded slightly low, inside the following
        // object.
        if (host == nullptr && gHostSel.regions.empty() && gHostSel.timeStart >= 0.0)
            host = pieceAtSec (track, gHostSel.timeStart + 0.0001, hostIndex, hostName);
        for (size_t k = 0; host == nullptr && k < gHostSel.starts.size(); ++k)
            host = pieceAtSec (track, gHostSel.starts[k] + 0.001, hostIndex, hostName);

        const void* strip = nullptr;
        int stripIndex = 0;
        juce::String stripName;
        double stripStamp = -1.0;
        if (const auto c = gClickSel.find (trackKey); c != gClickSel.end())
        {
            // The clicked time is tried first. If no piece lies there now, the clicked object is
            // used if it still exists, with its first piece standing for a joined one.
            strip = pieceAtSec (track, c->second.timeSec, stripIndex, stripName);
            if (strip == nullptr)
                if (const auto* o = objectOf (track, c->second.object))
                    strip = pieceById (track, o->pieces.empty() ? o->region : (const void*) o->pieces.front().region, stripIndex,
                                       stripName);
            stripStamp = c->second.stampMs;
        }

        // The more recent of the two choices wins, and equal stamps favour the host. A host
        // selection at 1000 ms and a click at 1500 ms give the clicked object, kind 2.
        if (host != nullptr && ! (strip != nullptr && stripStamp > gHostSel.stampMs))
            std::tie (chosen, index, kind, name) = std::make_tuple (host, hostIndex, 1, hostName);
        else if (strip != nullptr)
            std::tie (chosen, index, kind, name) = std::make_tuple (strip, stripIndex, 2, stripName);
        else
        {
            // The play position decides only when there is neither a host selection nor a click on
            // this track.
            int i = 0;
            juce::String nm;
            if (const auto* cursor = pieceAtSec (track, gPlaySec, i, nm))
                std::tie (chosen, index, kind, name) = std::make_tuple (cursor, i, 3, nm);
        }
    }

    // While a hold runs, the target stays put even if the play position enters another object. The
    // hold ends early if the held object has left the track; a held null, meaning the whole track,
    // stays valid.
    const bool heldValid = heldTarget == nullptr || objectOf (track, heldTarget) != nullptr;
    if (! (trimHold > nowSec() && heldValid))
    {
        heldTarget = chosen;
        heldIndex = index;
        heldKind = kind;
        heldName = name;
    }
    // Compared before the assignment, as the result tells the caller whether the target moved.
    const bool changed = wheelTarget != heldTarget;
    wheelTarget = heldTarget;

    juce::String line;
    if (n >= 2)
    {
        if (wheelTarget != nullptr)
            line = trUi ("Колесо двигает объект ") + juce::String (heldIndex) + trUi (" из ") + juce::String (n) + plain (": «") + heldName
                   + plain ("»,")
                   + (heldKind == 2 ? trUi (" выбран щелчком в полоске объектов")
                                    : heldKind == 1 ? trUi (" выделен в Samplitude") : trUi (" под курсором"));
        else
            line = trUi ("Объект не выбран: колесо двигает всю дорожку. Выделите объект в Samplitude или щёлкните по нему в "
                         "полоске объектов.");
        line = withHostName (line);
    }
    if (line != delayTablo.targetLine)
    {
        delayTablo.targetLine = line;
        delayTablo.rebuildTip();
    }
    return changed;
}

void TrackRow::refreshTablo (bool animate)
{
    const ObjectInfo* o = objectOf (track, wheelTarget);
    double e = 0.0;
    // The trim comes from the drag if there is one, then from a live trim on this track, and only
    // then from the stored state, which may lag behind the user's hand.
    if (delayTablo.dragging)
        e = delayTablo.trim;
    else if (gTrimKey != nullptr && gTrimKey == trackKey)
    {
        // The readout's own value is right only if the live trim is for the very target it shows.
        // A live trim on the same object under another id, or on the whole track when the object
        // has no trim of its own, comes from gTrimLive. A live trim on a different object leaves
        // this object's stored trim in place.
        if (o == nullptr)
            e = gTrimObj == nullptr ? delayTablo.trim : gTrimLive;
        else if (gTrimObj == wheelTarget)
            e = delayTablo.trim;
        else if (gTrimObj == o->region || holdsPiece (*o, gTrimObj))
            e = gTrimLive;
        else if (gTrimObj == nullptr)
            e = facts::ownTrim (*o) ? o->trim : gTrimLive;
        else
            e = o->trim;
    }
    else
        e = o != nullptr ? o->trim : track.settings.handTrim;

    const bool analysed = facts::displayGrouped (track);
    // An L/R delay is a candidate for the readout only when the track is not being aligned to
    // others in a group.
    const bool alone = track.settings.groupSetting == -2 || track.trackCount < 2 || ! facts::inGroup (track);
    const bool S = analysed && track.stereoCount > 0 && track.lrState == 3 && alone;
    double baseDelay = 0.0;
    if (o != nullptr && S)
    {
        if (std::abs (o->lr.lag) > 1e-9)
        {
            // The size comes from the object and the sign from the track, so objects do not show
            // opposite directions: a lag of -12 with a track delay of 30 gives +12. The object's
            // own sign serves only if the track's delay is zero.
            const double sign = track.lrDelay != 0.0 ? track.lrDelay : o->lr.lag;
            baseDelay = std::copysign (std::abs (o->lr.lag), sign);
        }
        else
            baseDelay = track.lrDelay;
    }
    else if (o != nullptr)
        baseDelay = o->appliedDelay;
    else if (S)
        baseDelay = track.lrDelay;
    else if (analysed && track.trackCount >= 2 && facts::inGroup (track) && ! facts::isReference (track) && track.delayApplied
             && ! (track.stereoCount > 0 && (track.lrState == 2 || track.lrState == 3) && track.settings.groupSetting == -2))
    {
        // With no single object chosen, the readout shows the largest shift on the track. For
        // delayMin -40, delayMax 15, a track delay of 0 and no larger object shift, the sum of -25
        // gives the sign and the result is -40. If no object is analysed it stays 0.
        double largest = 0.0;
        for (const auto& x : track.rows)
            if (x.analysed)
                largest = std::max ({ largest, std::abs (track.delayMin), std::abs (track.delayMax), std::abs (x.appliedDelay) });
        const double sign = track.delay != 0.0 ? track.delay : track.delayMin + track.delayMax;
        baseDelay = std::copysign (largest, sign);
    }
    else if (analysed && track.stereoCount > 0 && (track.lrState == 2 || track.lrState == 3) && alone)
        baseDelay = track.lrDelay;
    else
        baseDelay = track.delayApplied ? track.delay : 0.0;

    delayTablo.setFromTrack (baseDelay, e, track.sampleRate, animate);
}

//==============================================================================
TrackSettings TrackRow::editCopy() const
{
    // Starting each action from this copy carries along a whole-track trim that the stored state
    // may not have yet. With an object as the target the readout shows that object's trim, which
    // must not be written as the track's.
    auto s = track.settings;
    // Only a shown readout carries a trim of its own; a hidden one holds 0.
    if (wheelTarget == nullptr && delayTablo.isVisible())
        s.handTrim = (float) juce::jlimit (delayTablo.lo, delayTablo.hi, delayTablo.trim);
    return s;
}

void TrackRow::sendSettings (const TrackSettings& s)
{
    if (onSettings)
        onSettings (s);
}

void TrackRow::lampAction()
{
    auto s = editCopy();
    // A removed track comes back switched on, whatever its off flag was; otherwise the lamp only
    // toggles that flag.
    if (s.removedFromWindow)
    {
        s.removedFromWindow = false;
        s.trackOff = false;
    }
    else
        s.trackOff = ! s.trackOff;
    sendSettings (s);
}

void TrackRow::referenceAction()
{
    auto s = editCopy();
    if (facts::isReference (track))
    {
        // A reference that was not set by hand has nothing to release, so no settings are sent.
        if (! (track.manualReferenceShown || track.settings.manualReference))
            return;
        s.manualReference = false;
    }
    else
        s.manualReference = true;
    sendSettings (s);
}

void TrackRow::polarityAction (int entry)
{
    if (entry < 1 || entry > 5 || entry == polarityChoice)
        return;
    // Stored at once, so that picking the same entry again before the next update is ignored.
    polarityChoice = entry;
    auto s = editCopy();
    // Each entry writes both fields, so a hand polarity and an L/R option never stay set together:
    // entry 3 gives -1 and 0, entry 5 gives 0 and 2.
    s.handPolarity = entry == 2 ? 1 : entry == 3 ? -1 : 0;
    s.lrPolarityOption = entry == 4 ? 1 : entry == 5 ? 2 : 0;
    sendSettings (s);
}

void TrackRow::lrReferenceAction (int item)
{
    auto s = editCopy();
    // Menu items are numbered from an offset of 10, so item 11 stores 1.
    s.lrReference = item - 10;
    sendSettings (s);
    // The settings go out first, so that the recalculation command follows the new reference.
    if (onCommand)
        onCommand (505);
}

void TrackRow::spectrumAction()
{
    // When a handler is present it takes over entirely; the flag is flipped here only without one.
    if (onSpectrum)
    {
        onSpectrum (track.settings.spectralOff ? 0 : -1, false);
        return;
    }
    auto s = editCopy();
    s.spectralOff = ! s.spectralOff;
    sendSettings (s);
}

//==============================================================================
void TrackRow::resized()
{
    // A negative column width counts as zero. The icon ends 2 pixels past the right edge of its
    // column and the readout below 3 pixels past its own.
    recalcIcon.setBounds (colX[1] + std::max (colW[1], 0) - 22, 8, 24, 24);
    delayTablo.setBounds (colX[2] + std::max (colW[2], 0) - 97, 4, 100, 32);
    const int w = getWidth();
    const int a = std::max (0, w - (colX[2] + colW[2]) - 20);
    int m = 18, room = std::max (0, a - 36);
    // On a narrow row the margins shrink to make room for the button. With a = 240 the margin is
    // 10 and the width 220; with a = 200 they are 8 and 184; with a = 600 the normal margin of 18
    // leaves a width of 300. Below 17 the width is 0.
    if (a >= 17 && a <= 255)
    {
        m = std::max (8, (a - 220) / 2);
        room = std::max (0, a - 2 * m);
    }
    const int bw = std::min (std::max (220, a / 2), room);
    spectrumButton.setBounds (w - m - bw - 8, 0, bw, std::max (getHeight(), 40));
    // Placed left of the spectrum button, or at the right edge if that is hidden, so visibility
    // has to be settled before this runs.
    soloButton.setBounds ((spectrumButton.isVisible() ? spectrumButton.getX() : w - 8) - 36, 9, 26, 22);
}

juce::String TrackRow::getTooltip()
{
    // The cross-check text applies only while its area has a size and the mouse is inside it;
    // elsewhere the ordinary tooltip holds.
    if (crossTipArea.getWidth() > 0 && crossTipArea.getHeight() > 0 && crossTip.isNotEmpty())
    {
        const auto p = getMouseXYRelative();
        if (crossTipArea.contains (p))
            return crossTip;
    }
    return juce::SettableTooltipClient::getTooltip();
}

juce::Rectangle<int> TrackRow::tipFree() const
{
    const int a = delayTablo.isVisible() ? delayTablo.getRight() : colX[2] + colW[2];
    const int b = spectrumButton.isVisible() ? spectrumButton.getRight() : 0;
    const int m = std::max (a, b);
    // Starts 16 pixels right of the rightmost visible control and ends 14 pixels before the right
    // inset.
    return { m + 16, 2, getWidth() - m - rightInset - 30, getHeight() - 4 };
}

bool TrackRow::overStat (juce::Point<int> p) const
{
    if (! facts::displayGrouped (track) || track.settings.removedFromWindow)
        return false;
    // The reference has its status in column 1, other tracks in column 2. The readout inside
    // column 2 is left out, since it handles the mouse itself.
    const int c = groupReference() ? 1 : 2;
    if (colW[(size_t) c] <= 0 || p.x < colX[(size_t) c])
        return false;
    if (c == 2 && delayTablo.isVisible() && delayTablo.getBounds().contains (p))
        return false;
    return p.y >= 4 && p.y < 36 && p.x < colX[(size_t) c] + colW[(size_t) c] + 6;
}

bool TrackRow::overEdge (juce::Point<int> p) const { return p.x < 16 || (p.x >= getWidth() - 16 && p.x < getWidth()); }

void TrackRow::timerCallback()
{
    auto ease = [] (float& v, float target) {
        const float d = target - v;
        // Each tick covers 22 percent of the remaining way, which alone would never quite arrive.
        // The snap within 0.04 makes the value equal the target exactly, so the timer can stop:
        // from 0 to 1 this takes 14 ticks.
        if (std::abs (d) < 0.04f)
            v = target;
        else
            v += 0.22f * d;
    };
    ease (edgeHover, edgeHoverTarget);
    const float before = selectLevel;
    ease (selectLevel, selectTarget);
    const bool moving = edgeHover != edgeHoverTarget || selectLevel != selectTarget;
    if (! moving)
    {
        stopTimer();
        // One last full repaint draws the final values, since the partial ones below are skipped
        // on this tick.
        repaint();
        return;
    }
    // A selection change affects the whole row, while the edge glow needs only the two strips
    // below.
    if (selectLevel != before)
        repaint();
    repaint (0, 0, std::min (24, getWidth()), getHeight());
    repaint (std::max (0, getWidth() - 12), 0, std::min (12, getWidth()), getHeight());
}
} // namespace ksm
