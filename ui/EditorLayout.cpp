// The window's geometry: the list columns measured from the track texts, the
// size the list needs, and where resized puts the header, the bottom bar, the
// rows, the folder headers, the group button and the pair-link strip.
#include "ui/KestraneEditor.h"

#include "base/Language.h"
#include "base/Log.h"
#include "platform/sys/Seams.h"
#include "ui/TrackFacts.h"
#include "ui/look/KsmLookAndFeel.h"
#include "ui/rows/ObjectTexts.h"
#include "ui/rows/TrackViewHelpers.h"

#include <cmath>
#include <set>

namespace ksm
{
namespace
{
    // Rounds up, so a width taken from here is never a fraction of a pixel too narrow for the
    // text.
    int textWidth (const juce::Font& f, const juce::String& s) { return (int) std::ceil (f.getStringWidthFloat (s)); }

    /** The eased opening of a graph row at level a (0..1). */
    float openCurve (float a) { return (3.0f - 2.0f * a) * a * a; }

    // Both tests are needed: placeRows leaves a nearly closed graph row visible with height 0.
    bool visibleWithHeight (const juce::Component* c) { return c->isVisible() && c->getHeight() > 0; }
} // namespace

// Only measures: the results go to colX, colW, neededW, neededH and contentHeight, and
// fitToContent later turns the needed size into a window size. With an empty list the minimums
// below still give a usable layout.
void KestraneEditor::layoutColumns (const TrackList& list)
{
    if (docController == nullptr)
        return;

    const auto analysing = trUi ("Идёт анализ…");
    int maxName = 0, maxStatus = 0;
    for (const auto& [key, t] : list)
    {
        const auto shortName = shortTrackName (t.name);
        int n = textWidth (fName(), shortName.isNotEmpty() ? shortName : trUi ("Дорожка")) + 6;
        if (facts::displayGrouped (t) && facts::inGroup (t) && facts::isReference (t) && facts::shownTrackCount (t) >= 2)
            n += textWidth (fCaption(), trUi (" · опорная")) + 10;
        n += facts::liveTag (t) ? textWidth (fSmall(), trUi ("живой")) + 38 : 28;
        maxName = juce::jmax (maxName, n);

        // The status is also measured with spectralOff flipped, and with the analysing text above,
        // so the column already has room when a track changes to one of those states.
        auto inverted = t;
        inverted.settings.spectralOff = ! inverted.settings.spectralOff;
        const int statusW = textWidth (fStatus(), trackText (t).status);
        int s = juce::jmax (maxStatus, statusW + 6, textWidth (fStatus(), analysing) + 6,
                            textWidth (fStatus(), trackText (inverted).status) + 6);
        if (facts::showsReadout (t))
            s = juce::jmax (s, statusW + 114);
        if (t.stereoCount > 0)
            s = juce::jmax (s, textWidth (fBody(), lrShort (t, 1)) + 6, textWidth (fBody(), lrShort (t, 2)) + 6);
        maxStatus = s;
    }

    // The name column is at least as wide as the "(вручную)" text plus 22 and at most 325 px; the
    // status column stops at 400. Longer texts don't widen the window further.
    const int m = textWidth (fName(), trUi ("(вручную)")) + 22;
    const int X = maxName < m ? m : juce::jmin (maxName, 325);
    const int S = juce::jmin (maxStatus, 400);
    const int gX = X > 0 ? 12 : 0, gS = maxStatus > 0 ? 12 : 0;
    colX[0] = 14;
    colW[0] = 8;
    colX[1] = 22;
    colW[1] = X;
    colX[2] = 22 + X + gX;
    colW[2] = S;
    const int A = colX[2] + S, Z = A + gS;
    // Columns 3 to 14 are parked at Z with no width; column 11 gets its real place right after, so
    // its line must follow this loop. With X = 200 and S = 150, column 2 starts at 234, A is 384,
    // Z and column 11 are 396, column 15 is 652 and neededW is 664.
    for (int id = 3; id <= 14; ++id)
    {
        colX[(size_t) id] = Z;
        colW[(size_t) id] = 0;
    }
    colX[11] = maxStatus > 0 ? A + 12 : A;
    colX[15] = colX[11] + 256;
    neededW = juce::jmax (colX[15], Z + 10, 562) + 12;

    // Two heights are summed. `all` counts one 42 px line per folder or loose track whatever is
    // folded, so folding doesn't change the window height; `open` follows what is unfolded. A
    // folder of three tracks plus one loose track gives all = 84, so neededH = 456.
    int all = 0, open = 0;
    std::set<int> allSeen, openSeen;
    for (const auto& [key, t] : list)
    {
        const int g = facts::group (t);
        const bool member = folderMember (t);
        if (! member)
            all += 42;
        else if (allSeen.insert (g).second)
            all += 42;

        // Counted before the collapsed test, because a collapsed folder still shows its header.
        if (member && openSeen.insert (g).second)
            open += 42;
        if (member && folderCollapsed (t))
            continue;
        // A folded track keeps its own line but adds nothing for detail rows or graphs.
        if (foldedTracks.count (key) != 0)
        {
            open += 42;
            continue;
        }
        open += t.rows.empty() ? 42 : 84;
        if (graphsClosed.count (key) == 0)
            open += (specRowVisible (t) ? 162 : 0) + (specRowVisibleLR (t) ? 162 : 0);
    }
    // A height chosen by the user or read from window.txt replaces the computed one; contentHeight
    // is not affected.
    neededH = juce::jmax (all, 42) + 372;
    contentHeight = juce::jmax (open, 42) + 126;
    if (userHeight > 0)
        neededH = userHeight;

    for (auto* label : columnLabels)
    {
        // The column id is clamped before it indexes the arrays, so a label with an odd or missing
        // "col" property can't read outside them.
        const auto id = (size_t) juce::jlimit (0, 15, (int) label->getProperties()["col"]);
        label->setBounds (colX[id], 96, id < colW.size() && colW[id] > 0 ? colW[id] + 8 : 0, 30);
        label->setVisible (false);
    }
}

// The order matters: placeRows sets the row bounds that keepAnchor, placeGroupBtn and
// fillPairLinks read afterwards.
void KestraneEditor::resized()
{
    const int W = getWidth(), H = getHeight();
    // Sizes set by ownSetBounds or resizeNow skip the judgement, as do those before the first fit;
    // otherwise the window's own fit would be taken for a host's resize.
    if (! ownResize && fittedOnce && docController != nullptr && judgeHostResize (W, H))
        return;

    placeHeader (W, H);

    // Leaves 92 px for the header and 32 for the bottom bar. The inner maximum keeps the height
    // from going negative: H = 320 gives 196, and H = 50 gives 0.
    listViewport.setBounds (0, 92, W, juce::jmax (H - 92, 32) - 32);
    // Uses the content height of the previous layout, since the new one is known only after
    // placeRows, which needs the width first.
    const bool scrolls = listContent.getHeight() > listViewport.getHeight();
    const int w = juce::jmax (neededW - 12, listViewport.getWidth() - (scrolls ? listViewport.getScrollBarThickness() : 0));
    const int y = placeRows (w);
    // When the rows overflow, blank space is added below them so that the last rows can be
    // scrolled well up. A 600 px viewport adds 300, a 400 px one adds 246.
    const int extra = y > listViewport.getHeight() ? juce::jmax (246, listViewport.getHeight() / 2) : 0;
    listContent.setSize (w, y + extra);

    // Must come after setSize, because the scroll position is limited by the content height.
    keepAnchor();

    if (docController == nullptr || (! waitingForData && ! waitLabel.isVisible()))
        waitLabel.setBounds (0, 0, 0, 0);
    else
    {
        if (W <= 0 || H <= 0)
            waitLabel.setBounds (0, 0, 0, 0);
        else
            waitLabel.setBounds (16, 100, W >= 112 ? W - 32 : 80, H >= 132 ? H - 108 : 24);
        waitLabel.setVisible (true);
        waitLabel.toFront (false);
        waitLabel.setFont (juce::Font (18.0f));
    }

    placeGroupBtn();
    fillPairLinks (w, y);
}

int KestraneEditor::recalcButtonX (int bx, int d)
{
    // The button is d + 38 wide, so this place leaves 8 px before the bypass tab. With d = 100, bx
    // = 220 gives 74. At bx = 150 only 4 would remain on the left, so the button moves to 8 and
    // the gap shrinks to 4.
    const int preferred = bx - (d + 46);
    return preferred >= 8 ? preferred : bx >= d + 50 ? 8 : preferred > 0 ? preferred : 8;
}

// Returns true when resized should leave the layout as it is, false when it should lay out for W x
// H.
bool KestraneEditor::judgeHostResize (int W, int H)
{
    // A host that makes the window 1 to 30 px taller within 600 ms of a fit is not taken as a
    // user's choice: nothing is recorded or saved. Fitted to 456 and set to 478 after 300 ms, the
    // window is only repainted.
    const int taller = H - fittedH;
    if (W == fittedW && taller >= 1 && taller <= 30 && kplat::sys::nowMsHiRes() - lastFitMs < 600.0)
    {
        repaint();
        return true;
    }
    if (W == hostW && H == hostH)
        return false;
    hostW = W;
    hostH = H;
    log ("editor: host set " + juce::String (W) + "x" + juce::String (H) + " (fitted " + juce::String (fittedW) + "x"
         + juce::String (fittedH) + ") - accepted");
    // Here the size counts as the user's: it is saved, and userHeight makes layoutColumns ask for
    // this height from now on.
    if (isResizable())
    {
        fittedW = W;
        fittedH = H;
        userHeight = H;
        writeWindowSize (W, H);
    }
    return false;
}

void KestraneEditor::placeHeader (int W, int H)
{
    const juce::Font bold (16.0f, juce::Font::bold), small (12.0f);

    // Measured with both captions, so the tab keeps its width when the bypass is switched.
    const int b = juce::jmax (104, juce::jmax (textWidth (bold, trUi ("Байпас ВКЛ")), textWidth (bold, trUi ("Байпас"))) + 6);
    bypassTab.setBounds (juce::jmax (220, W / 2 - (b + 52) / 2), 24, b + 52, 40);

    const int d = juce::jmax (82, textWidth (bold, trUi ("Пересчитать")));
    const int bx = bypassTab.getX(), by = bypassTab.getY();
    if (! waitingForData)
    {
        recalcBtn.setBounds (bx, by, 0, 40);
        recalcBtn.setVisible (false);
    }
    else if (W <= 0 || H <= 0)
        recalcBtn.setBounds (0, 0, 0, 0);
    else
    {
        recalcBtn.setBounds (recalcButtonX (bx, d), by, d + 38, 40);
        recalcBtn.setVisible (docController != nullptr);
        recalcBtn.toFront (false);
    }

    // The language button and the three theme buttons share the width of the longest caption, plus
    // 26 px.
    int t = textWidth (small, "EN");
    for (const auto* name : { "Облака", "Ночь", "Воздух" })
        t = juce::jmax (t, textWidth (small, trUi (name)));
    t += 26;
    languageBtn.setBounds (W - 8 - t, 8, t, 21);
    // Placed leftwards from the language button with 4 px gaps. For W = 720 and t = 60 the
    // language button is at 652 and the themes, from last to first, at 588, 524 and 460.
    for (int i = 2; i >= 0; --i)
        themeBtns[(size_t) i].setBounds (W - 8 - (4 - i) * t - (3 - i) * 4, 8, t, 21);

    smallerBtn.setBounds (8, H - 28, 26, 22);
    largerBtn.setBounds (W - 34, H - 28, 26, 22);
    undoBtn.setBounds (40, H - 28, 30, 22);
    redoBtn.setBounds (74, H - 28, 30, 22);
    undoBtn.toFront (false);
    redoBtn.toFront (false);
    smallerBtn.toFront (false);
    largerBtn.toFront (false);
}

// Stacks the rows at width w and returns the height they take. A row that takes no place still
// gets height 0 at the current y. The rows between one TrackRow and the next belong to the first
// of them.
int KestraneEditor::placeRows (int w)
{
    int y = 0;
    bool hideFollowers = false;
    std::set<int> placed;
    for (auto* row : rows)
    {
        auto* track = dynamic_cast<TrackRow*> (row);
        if (track != nullptr)
        {
            const auto& t = track->track;
            const int g = facts::group (t);
            // The header goes above the first member met. The membership test must come first, so
            // that a track outside the folder doesn't mark the group as placed.
            if (folderMember (t) && placed.insert (g).second)
                if (const auto it = folderRows.find (g); it != folderRows.end() && it->second != nullptr)
                {
                    auto& folder = *it->second;
                    folder.open = collapsedFolders.count (g) == 0;
                    folder.foldChevron.open = folder.open;
                    folder.setBounds (0, y, w, 40);
                    folder.setVisible (true);
                    y += 42;
                }
            if (folderCollapsed (t))
            {
                track->setVisible (false);
                track->setBounds (0, y, w, 0);
                // Carries the hiding over to the detail rows that follow, until a track that is
                // not in a collapsed folder is reached.
                hideFollowers = true;
                continue;
            }
        }
        else if (hideFollowers)
        {
            row->setVisible (false);
            row->setBounds (0, y, w, 0);
            continue;
        }

        hideFollowers = false;
        // Only track rows are shown again here; a detail row keeps the visibility it already has.
        if (track != nullptr)
            track->setVisible (true);
        if (! row->isVisible())
        {
            row->setBounds (0, y, w, 0);
            continue;
        }
        int pitch = 42;
        if (auto* graph = dynamic_cast<SpecRow*> (row))
        {
            // The height and opacity follow the eased opening. At openAmount 0.5 the curve gives
            // 0.5, so the pitch is 81 px and alpha 0.525.
            const float a = juce::jlimit (0.0f, 1.0f, graph->openAmount);
            pitch = juce::roundToInt (162.0f * openCurve (a));
            const float alpha = graph->openAmount >= 1.0f ? 1.0f : juce::jlimit (0.0f, 1.0f, openCurve (a) * 1.25f - 0.1f);
            if (graph->getAlpha() != alpha)
                graph->setAlpha (alpha);
            // The pitch includes the 2 px gap below a row, so at 2 or less nothing is left to draw
            // and y stays put.
            if (pitch <= 2)
            {
                row->setBounds (0, y, w, 0);
                continue;
            }
        }
        row->setBounds (0, y, w, pitch - 2);
        y += pitch;
    }

    // A header whose group had no member in this pass would otherwise stay on screen at its old
    // place.
    for (auto& [g, folder] : folderRows)
        if (folder != nullptr && placed.count (g) == 0)
            folder->setVisible (false);
    return y;
}

// While rows open or close, holds the anchored track anchorOffset px below the top of the viewport
// until anchorUntil passes.
void KestraneEditor::keepAnchor()
{
    if (anchorTrack == nullptr)
        return;
    if (kplat::sys::nowMsHiRes() > anchorUntil)
    {
        anchorTrack = nullptr;
        return;
    }
    int first = -1;
    for (int i = 0; i < rows.size() && first < 0; ++i)
        if (auto* row = dynamic_cast<TrackRow*> (rows[i]); row != nullptr && row->trackKey == anchorTrack)
            first = i;
    if (first < 0 || rows[first]->getHeight() <= 0)
        return;

    // The end of the track's whole block, with the detail rows that have height.
    int bottom = rows[first]->getBottom();
    for (int i = first + 1; i < rows.size() && dynamic_cast<TrackRow*> (rows[i]) == nullptr; ++i)
        if (rows[i]->getHeight() > 0)
            bottom = rows[i]->getBottom();

    const int ry = rows[first]->getY();
    const int v = listViewport.getViewHeight();
    int d = juce::jmax (ry - anchorOffset, 0);
    // If the block would end below the viewport, scrolls further, but never past 8 px above the
    // track. With ry = 500, anchorOffset = 100 and v = 300, a bottom of 760 gives 460 and a bottom
    // of 900 gives 492.
    if (v > 0 && bottom - d > v)
        d = juce::jmin (bottom - v, juce::jmax (ry, 8) - 8);
    const int newY = d < 0 ? 0 : juce::jmin (juce::jmax (listContent.getHeight() - v, 0), d);
    if (newY != listViewport.getViewPositionY())
        listViewport.setViewPosition (listViewport.getViewPositionX(), newY);
    focusShown = true;
}

void KestraneEditor::placeGroupBtn()
{
    // Ends as the lowest visible selected row, since rows are walked in list order.
    TrackRow* last = nullptr;
    for (auto* c : rows)
        if (auto* row = dynamic_cast<TrackRow*> (c); row != nullptr && row->isVisible()
                                                      && std::find (selectedTracks.begin(), selectedTracks.end(), row->trackKey)
                                                             != selectedTracks.end())
            last = row;
    if (last != nullptr)
    {
        // Measured with a fixed sample caption, so the width doesn't follow the number of selected
        // tracks.
        const int t = textWidth (juce::Font (16.0f, juce::Font::bold), trUi ("Сгруппировать (8)"));
        groupBtn.setBounds (last->getRight() - t - 46, last->getY() + (last->getHeight() - 30) / 2, t + 30, 30);
        groupBtn.toFront (false);
    }
    // Every track row is set, so the inset is taken back from a row that held the button before.
    // The 24 px cover the 16 px right margin and 8 px of air before the button.
    for (auto* c : rows)
        if (auto* row = dynamic_cast<TrackRow*> (c))
            row->rightInset = row == last && selectedTracks.size() >= 2 ? groupBtn.getWidth() + 24 : 0;
}

// Collects tints, hooks and bands in one pass over the placed rows and hands them to pairLinks.
// Tints and hooks are gathered per group wherever its rows lie; a band needs neighbouring tracks
// with the same key.
void KestraneEditor::fillPairLinks (int w, int height)
{
    struct Extent
    {
        int top = 0, bottom = 0;
        juce::uint32 colour = 0;
    };
    std::map<int, Extent> spans;
    std::map<int, PairLinks::Hook> hooks;
    std::map<int, bool> hookHasRef;
    std::vector<PairLinks::Band> bands;
    // Band keys: a group (g + 1), a Mid/Side pair (g + 100000) or a lone stereo row; -1 none.
    juce::int64 openKey = -1;
    PairLinks::Band open;
    auto closeBand = [&] {
        if (openKey >= 0 && open.bottom > open.top)
            bands.push_back (open);
        openKey = -1;
    };

    for (int i = 0; i < rows.size(); ++i)
    {
        auto* c = rows[i];
        if (! visibleWithHeight (c))
            continue;
        auto* row = dynamic_cast<TrackRow*> (c);
        if (row == nullptr)
        {
            // Detail rows lengthen the band of the track above them, so it isn't broken by an open
            // graph.
            if (openKey >= 0)
                open.bottom = c->getBottom();
            continue;
        }
        const auto& t = row->track;
        const int g = facts::group (t);
        const auto gc = groupColour (t);
        const bool groupColoured = (gc >> 24) != 0;

        if (groupColoured || facts::msPair (t))
        {
            // The top stays that of the group's first row; bottom and colour are taken from the
            // latest one.
            auto [it, fresh] = spans.try_emplace (g, Extent { row->getY(), row->getBottom(), 0 });
            it->second.bottom = row->getBottom();
            it->second.colour = groupColoured ? gc : trackColour (t);
        }

        // Group hooks only: the L/R rows end every update hidden and take no
        // place in the list, so no channel hook ever has rows to join.
        if (facts::displayGrouped (t) && facts::inGroup (t) && facts::shownTrackCount (t) >= 2)
        {
            auto& hook = hooks[g];
            hook.anchorX = (float) (colX[1] - 2);
            hook.colour = groupColoured ? gc : 0xffd6ecffu;
            hook.id = g;
            if (facts::isReference (t))
            {
                // Rows are 40 px high, so 20 is the middle, where the hook meets the row.
                hook.anchorY = row->getY() + 20;
                hook.anchorTop = row->getY();
                hook.anchorBottom = row->getY() + 40;
                hookHasRef[g] = true;
            }
            else
                hook.memberYs.push_back (row->getY() + 20);
        }

        juce::int64 key = -1;
        juce::uint32 colour = trackColour (t);
        const auto& s = t.settings;
        // The first matching case wins. Group 3 with a colour gets key 4, a Mid/Side pair in group
        // 3 gets 100003. A lone stereo row adds its index to 2^40, above any group's key, so it
        // never joins a neighbour.
        if (groupColoured)
        {
            key = (juce::int64) g + 1;
            colour = gc;
        }
        else if (facts::msPair (t))
            key = (juce::int64) g + 100000;
        else if (facts::displayGrouped (t) && t.stereoCount > 0 && (t.lrState == 2 || t.lrState == 3)
                 && (s.groupSetting == -2 || facts::shownTrackCount (t) < 2 || ! facts::inGroup (t)) && ! s.removedFromWindow)
            key = ((juce::int64) 1 << 40) + i;

        // The test for key >= 0 keeps two rows without a band from matching on -1.
        if (key >= 0 && openKey == key)
        {
            open.bottom = row->getBottom();
            continue;
        }
        closeBand();
        if (key >= 0)
        {
            openKey = key;
            open = { row->getY(), row->getBottom(), colour, groupColoured, {} };
        }
    }
    closeBand();

    pairLinks.tints.clear();
    // A single 40 px track row gets no tint; two adjacent ones span 82 px and do.
    for (const auto& [g, e] : spans)
        if (e.bottom - e.top >= 47)
            pairLinks.tints.push_back ({ e.top, e.bottom, e.colour });
    pairLinks.hooks.clear();
    // A hook needs both ends: a reference row and at least one other member on screen.
    for (auto& [g, hook] : hooks)
        if (hookHasRef[g] && ! hook.memberYs.empty())
            pairLinks.hooks.push_back (std::move (hook));
    pairLinks.bands = std::move (bands);

    if (pairLinks.getParentComponent() != &listContent)
        listContent.addAndMakeVisible (pairLinks);
    // Covers the full height of the rows and lies in front of them, so it scrolls with the list.
    pairLinks.setBounds (0, 0, w, height);
    pairLinks.toFront (false);
    pairLinks.repaint();
}
} // namespace ksm
