// The track list on screen: the rows' signature, rebuilds only on a change of
// structure with the open graphs and readouts carried over, the update in
// place with its wiring, and the rows that never show.
#include "tests/ui/RowsFixture.h"

#include "ui/look/KsmLookAndFeel.h"
#include "ui/rows/TrackTexts.h"

#include <functional>
#include <map>

namespace
{
using namespace ksmtest::rows;
using ksmtest::window::key;

/** Marks every row now built, so that a rebuild shows (new rows may reuse the old addresses). */
void markRows (ksm::KestraneEditor& w)
{
    for (auto* r : w.rows)
        r->setComponentID ("before");
}

/** Every row is one built before the marking. */
bool sameRows (ksm::KestraneEditor& w)
{
    // With no rows at all this is true as well, so it proves something only where the list is
    // known to have rows.
    return std::all_of (w.rows.begin(), w.rows.end(), [] (juce::Component* r) { return r->getComponentID() == "before"; });
}

// The kind is a two-bit number: 1 for lrMode plus 2 for dynamicsMode. So 0 is the plain graph, 1
// the L/R graph, 2 the dynamics graph and 3 the L/R dynamics graph. The result is null when the
// track has no such row, so callers check it before use.
ksm::SpecRow* specOf (ksm::KestraneEditor& w, const void* track, int kind)
{
    for (auto* row : rowsOf<ksm::SpecRow> (w))
        if (row->trackKey == track && (row->lrMode ? 1 : 0) + (row->dynamicsMode ? 2 : 0) == kind)
            return row;
    return nullptr;
}
} // namespace

TEST (RowSignature, TheTextNamesFlatMarkFoldersKeysObjectsStereoAndReferences)
{
    ListWindow lw;
    auto stereo3 = decided (1, "Overheads", 3, true);
    auto mono1 = decided (2, "Kick", 1);
    auto bare = decided (3, "Empty", 0);
    auto reference = decided (2, "Kick", 1);
    inGroup (reference.second, 0, true);

    const struct
    {
        const char* what;
        ksm::TrackList list;
        bool flat;
        std::map<int, int> folders;
        std::set<int> collapsed;
        // Folders come first, or "A;" for a flat list, then one entry per track. In "103s;" track
        // 1 has 03 objects and is stereo; "201mR;" is track 2 with one object, mono, a reference.
        // In "F2:3c;" folder 2 counts 3 tracks and is collapsed, while "o" marks an open one.
        const char* signature;
        // One character per row in list order: T for the track row, L for each of the two channel
        // rows of a stereo track, 0 to 3 for the graph kinds as specOf numbers them, and O for the
        // object strip.
        const char* rows;
    } cases[] = {
        { "empty, flat", {}, true, {}, {}, "A;", "" },
        { "empty, folders only", {}, false, { { -1, 1 }, { 2, 3 } }, { 2 }, "F-1:1o;F2:3c;", "" },
        { "stereo of 3 then mono of 1", { stereo3, mono1 }, true, {}, {}, "A;103s;201m;", "TLL0123OT0123O" },
        { "no objects: no strip", { bare }, false, {}, {}, "300m;", "T0123" },
        { "a group's reference", { reference, stereo3 }, false, {}, {}, "201mR;103s;", "T0123OTLL0123O" },
    };
    for (const auto& c : cases)
    {
        // Folder counts and collapsed folders are part of the signature, so they must be in place
        // before show() computes it.
        lw.w.folderCounts = c.folders;
        lw.w.collapsedFolders = c.collapsed;
        // One window serves the whole table, so the row check also shows that the rows of the case
        // before were replaced and not added to.
        lw.show (c.list, c.flat);
        EXPECT_EQ (lw.w.layoutSignature, c.signature) << c.what;
        EXPECT_EQ (kinds (lw.w), c.rows) << c.what;
    }
}

TEST (RowRebuild, OnlyAChangeOfStructureBuildsNewRows)
{
    const struct
    {
        const char* what;
        // Edits the list between the two show() calls, so the second call sees the same tracks
        // with just this difference.
        std::function<void (ksm::TrackList&)> change;
        bool rebuilds;
        // Several structural changes end in the same row kinds as before. An extra object turns
        // 201m into 202m but still reads "T0123OT0123O", so this string alone can't prove a
        // rebuild; the marks do that.
        const char* rows;
    } cases[] = {
        { "a delay and a status", [] (ksm::TrackList& l) { l[0].second.delay = 12.5; l[0].second.inPhase = true; }, false, "T0123OT0123O" },
        { "a name", [] (ksm::TrackList& l) { l[1].second.name = "Snare top"; }, false, "T0123OT0123O" },
        { "mono to stereo", [] (ksm::TrackList& l) { l[0].second.stereoCount = 1; }, true, "TLL0123OT0123O" },
        { "the last object goes", [] (ksm::TrackList& l) { l[1].second.rows.clear(); }, true, "T0123OT0123" },
        { "an object more", [] (ksm::TrackList& l) { l[1].second.rows.push_back (l[1].second.rows[0]); }, true, "T0123OT0123O" },
        { "the order", [] (ksm::TrackList& l) { std::swap (l[0], l[1]); }, true, "T0123OT0123O" },
        { "becomes a reference", [] (ksm::TrackList& l) { inGroup (l[0].second, 0, true); }, true, "T0123OT0123O" },
    };
    for (const auto& c : cases)
    {
        ListWindow lw;
        ksm::TrackList list { decided (1, "Kick", 2), decided (2, "Snare", 1) };
        lw.show (list);
        // The marks must go on after the first show() and before the second. Rows updated in place
        // keep the mark, while newly built ones come without it.
        markRows (lw.w);
        c.change (list);
        lw.show (list);
        EXPECT_EQ (! sameRows (lw.w), c.rebuilds) << c.what;
        EXPECT_EQ (kinds (lw.w), c.rows) << c.what << ": the rows of the changed list";
    }
}

TEST (RowRebuild, OpeningAFolderRebuildsWithOpenGraphsAndReadoutsWhereTheyWere)
{
    ListWindow lw;
    auto open = decided (1, "Kick", 1);
    // Without a graph to show, the row would have no reason to open, and there would be no open
    // state to carry over.
    open.second.rows[0].specState = 1; // a graph to show
    auto a = decided (2, "Tom 1", 1), b = decided (3, "Tom 2", 1);
    inGroup (a.second, 4, true);
    inGroup (b.second, 4, false);
    const ksm::TrackList list { open, a, b };
    lw.w.folderCounts = { { 4, 2 } };
    // Folder 4 holds both toms and starts collapsed. Opening it later changes only "c" to "o" in
    // the signature, which is enough to force a rebuild although the tracks stay the same.
    lw.w.collapsedFolders = { 4 };
    lw.show (list);
    EXPECT_EQ (lw.w.layoutSignature, "F4:2c;101m;201mR;301m;");

    auto* graph = specOf (lw.w, key (1), 0);
    ASSERT_NE (graph, nullptr);
    EXPECT_EQ (graph->openTarget, 1.0f);
    // Sets the animation to its end by hand. A row built afresh would start from its own default,
    // so finding 1 after the rebuild means that the value was carried over.
    graph->openAmount = 1.0f; // the opening has run
    const double openedAt = graph->openStart;
    auto* readout = rowsOf<ksm::TrackRow> (lw.w)[0];
    // This value differs from the track's real delay on purpose: if the new row took its readout
    // from the track data, the check at the end would see another number.
    readout->delayTablo.shown = 3.25; // gliding toward the engine's trim
    // Tracks in a collapsed folder still get their rows, only hidden, so the index of a row
    // matches the index of its track in the list.
    EXPECT_FALSE (rowsOf<ksm::TrackRow> (lw.w)[1]->isVisible()) << "the collapsed folder hides its members";

    lw.w.collapsedFolders.clear();
    markRows (lw.w);
    lw.show (list);
    EXPECT_EQ (lw.w.layoutSignature, "F4:2o;101m;201mR;301m;");
    EXPECT_FALSE (sameRows (lw.w));
    // The rebuild replaced the rows, so the earlier pointer no longer refers to a row of the
    // window and has to be looked up again.
    graph = specOf (lw.w, key (1), 0);
    ASSERT_NE (graph, nullptr);
    EXPECT_EQ (graph->openAmount, 1.0f) << "open at once, no new opening";
    EXPECT_EQ (graph->openStart, openedAt);
    EXPECT_TRUE (graph->isVisible());
    // The height shows that the layout used the carried amount in the same pass; a graph starting
    // to open again would still be low.
    EXPECT_GT (graph->getHeight(), 150);
    EXPECT_EQ (rowsOf<ksm::TrackRow> (lw.w)[0]->delayTablo.shown, 3.25) << "the readout does not jump";
    EXPECT_TRUE (rowsOf<ksm::TrackRow> (lw.w)[1]->isVisible());
}

TEST (RowRebuild, ARowDragUnderWayEndsWithoutADrop)
{
    ListWindow lw;
    lw.show ({ decided (1, "Kick"), decided (2, "Snare") });
    // The drag is set up directly in the window's fields, without mouse events. Swapping the two
    // tracks below is a structural change, so the rebuild comes while the drag is still under way.
    lw.w.dragTrack = key (1);
    lw.w.dropLineY = 120;
    lw.w.dropGroup = 3;
    lw.w.dropRect = { 0, 100, 400, 40 };
    lw.show ({ decided (2, "Snare"), decided (1, "Kick") });
    EXPECT_EQ (lw.w.dragTrack, nullptr);
    EXPECT_EQ (lw.w.dropLineY, -1);
    // The four fields go back to their idle values together: no track, line at -1, group at -1000
    // and an empty rectangle. A leftover target would outlive the row being dragged.
    EXPECT_EQ (lw.w.dropGroup, -1000);
    EXPECT_TRUE (lw.w.dropRect.isEmpty());
}

TEST (RowUpdate, StereoRowsNeverShowAndDynamicsGraphsNeverOpen)
{
    ListWindow lw;
    auto s = decided (1, "Room", 2, true);
    s.second.lrState = 3;
    for (auto& o : s.second.rows)
        o.lrSpecState = 1;
    // The first pass builds the rows and the next two update them in place, because the list
    // doesn't change. The rules must hold on both paths.
    for (int pass = 0; pass < 3; ++pass)
    {
        lw.show ({ s });
        for (auto* lr : rowsOf<ksm::LRRow> (lw.w))
        {
            EXPECT_FALSE (lr->isVisible());
            EXPECT_EQ (lr->getHeight(), 0);
        }
        // Kinds 2 and 3 are the two dynamics graphs. Both rows exist, which is why null is a
        // failure here, but their target stays at 0.
        for (int kind : { 2, 3 })
        {
            auto* dyn = specOf (lw.w, key (1), kind);
            ASSERT_NE (dyn, nullptr);
            EXPECT_EQ (dyn->openTarget, 0.0f);
            EXPECT_FALSE (dyn->isVisible());
        }
    }
    EXPECT_EQ (specOf (lw.w, key (1), 1)->openTarget, 1.0f) << "its L/R phase graph opens";
    const auto lrs = rowsOf<ksm::LRRow> (lw.w);
    ASSERT_EQ (lrs.size(), 2u);
    EXPECT_EQ (lrs[0]->channel, 1);
    EXPECT_EQ (lrs[1]->channel, 2);
    EXPECT_EQ (lrs[0]->specSlider.accent, juce::Colour (0xff8fb0dc));
    EXPECT_EQ (lrs[1]->specSlider.accent, juce::Colour (0xffb08ae0));
}

TEST (RowUpdate, TheLeftRightRowTakesItsLimitCodeRangeAndGlow)
{
    ListWindow lw;
    const struct
    {
        // Negative codes become 0, and 50 and 101 pass unchanged. Codes 102 and 999 both fall back
        // to 100, 5000 passes again, and 20000 is cut to 10999. So the accepted values form
        // separate ranges with a gap between them, and a single clamp would not do.
        int stored, shown;
    } codes[] = { { -3, 0 }, { 0, 0 }, { 50, 50 }, { 101, 101 }, { 102, 100 }, { 999, 100 }, { 5000, 5000 }, { 20000, 10999 } };
    for (const auto& c : codes)
    {
        auto s = decided (1, "Room", 1, true, 1);
        s.second.lrState = 3;
        s.second.settings.lrSpectralLimit = c.stored;
        lw.show ({ s });
        EXPECT_EQ (rowsOf<ksm::LRRow> (lw.w)[0]->specSlider.code, c.shown) << c.stored;
    }

    const struct
    {
        // The range is 20 ms in samples: 48000 × 0.02 = 960 and 44100 × 0.02 = 882. A rate of 1000
        // would give 20, but the row falls back to the 960 of 48 kHz.
        double rate, range;
    } rates[] = { { 48000.0, 960.0 }, { 44100.0, 882.0 }, { 1000.0, 960.0 }, { 96000.0, 1920.0 } };
    for (const auto& r : rates)
    {
        // Each rate needs a new window, since the glow check below is about the first update of a
        // row.
        ListWindow fresh;
        auto s = decided (1, "Room", 1, true, 1);
        s.second.lrState = 2;
        s.second.sampleRate = r.rate;
        s.second.settings.handTrim = 4.5f;
        s.second.lrReferenceChannel = 1;
        fresh.show ({ s });
        const auto lrs = rowsOf<ksm::LRRow> (fresh.w);
        EXPECT_FALSE (lrs[0]->trimSlider.isVisible()) << "the reference channel has no trim";
        EXPECT_TRUE (lrs[1]->trimSlider.isVisible());
        EXPECT_NEAR (lrs[1]->trimSlider.getMaximum(), r.range, 1e-3) << r.rate;
        EXPECT_NEAR (lrs[1]->trimSlider.getMinimum(), -r.range, 1e-3);
        EXPECT_DOUBLE_EQ (lrs[1]->trimSlider.getValue(), 4.5);
        EXPECT_EQ (lrs[0]->sunkAmount, 1.0f) << "the first update takes its glow at once";
        EXPECT_EQ (lrs[1]->sunkAmount, 0.0f);
    }
}

TEST (RowUpdate, ATrimOnItsWayIsForgottenOnceTheEngineShowsIt)
{
    ListWindow lw;
    const struct
    {
        const char* what;
        bool object;
        // Compared with the pending trim of 2.5 set below: 2.5009 is 0.0009 away and counts as
        // arrived, 1.0 does not.
        float engine;
        bool cleared;
    } cases[] = {
        { "track trim shown", false, 2.5f, true },
        { "track trim within 0.001", false, 2.5009f, true },
        { "track trim not yet", false, 1.0f, false },
        { "object trim shown", true, 2.5f, true },
        { "object trim not yet", true, 0.0f, false },
    };
    for (const auto& c : cases)
    {
        auto t = decided (1, "Kick", 2);
        if (c.object)
            t.second.rows[1].trim = c.engine;
        else
            t.second.settings.handTrim = c.engine;
        ksm::gTrimKey = key (1);
        // A null object means that the pending trim belongs to the track as a whole. Region (1, 1)
        // stands for the second object, the one whose trim was set above.
        ksm::gTrimObj = c.object ? region (1, 1) : nullptr;
        ksm::gTrimLive = 2.5f;
        lw.show ({ t });
        EXPECT_EQ (ksm::gTrimKey == nullptr, c.cleared) << c.what;
        // In the track cases this pointer was null from the start, so it is expected to be null
        // whether or not the trim was cleared.
        EXPECT_EQ (ksm::gTrimObj == nullptr, c.cleared || ! c.object) << c.what;
    }
    // These are globals that outlive the window. A trim left pending by the last case would leak
    // into later tests.
    ksm::gTrimKey = ksm::gTrimObj = nullptr;
}

TEST (RowUpdate, EveryRowIsWired)
{
    ListWindow lw;
    auto ref = decided (1, "Kick in", 1), member = decided (2, "Kick out", 1), other = decided (3, "Snare", 1);
    inGroup (ref.second, 0, true);
    inGroup (member.second, 0, false);
    inGroup (other.second, 1, false);
    auto stereo = decided (4, "Room", 1, true);
    // The list mixes a reference, a member, a track of another group and a stereo track, so that
    // the channel rows, which a mono track lacks, are checked too.
    lw.show ({ ref, member, other, stereo });

    for (auto* row : rowsOf<ksm::TrackRow> (lw.w))
    {
        EXPECT_TRUE (row->onSettings && row->onTrim && row->onPalette && row->onSelect && row->onRowDrag
                     && row->onFillMenu && row->onCommand && row->onExpand && row->onFocus && row->onSpectrum);
    }
    for (auto* lr : rowsOf<ksm::LRRow> (lw.w))
        EXPECT_TRUE (lr->onSettings && lr->onChannelTrim && lr->onSpectrumClick);
    for (auto* row : rowsOf<ksm::SpecRow> (lw.w))
        EXPECT_TRUE (row->onSettings && row->onSeek && row->onTimeView);
    for (auto* strip : rowsOf<ksm::ObjectStrip> (lw.w))
        EXPECT_TRUE (strip->onView && strip->onSeek && strip->onObjectClick && strip->onApplyToAll);

    const auto rows = rowsOf<ksm::TrackRow> (lw.w);

    // A captured key belongs to the rows now shown: the focus goes to the pressed track.
    rows[2]->onFocus();
    EXPECT_EQ (lw.w.focusTrack, key (3));
    // A press moves the focus but doesn't make it visible.
    EXPECT_FALSE (lw.w.focusShown);
}

/** Which pixel columns hold ink of a text, from its first inked column on. */
using InkColumns = std::vector<bool>;

/** The columns from `fromX` to `width` where `inked (x, y)` holds for some row, from the first
    inked column to the last. */
InkColumns inkColumns (int fromX, int width, int height, const std::function<bool (int, int)>& inked)
{
    // Gaps between letters stay in as false, and empty columns at both ends drop out. Columns 0 0
    // 1 0 1 0 give 1 0 1, so texts drawn at different x positions can be compared directly.
    InkColumns out;
    int first = -1;
    for (int x = fromX; x < width; ++x)
    {
        bool ink = false;
        for (int y = 0; y < height && ! ink; ++y)
            ink = inked (x, y);
        if (ink && first < 0)
            first = x;
        if (first >= 0)
            out.push_back (ink);
    }
    while (! out.empty() && ! out.back())
        out.pop_back();
    return out;
}

/** The light ink a reference row's member names add to the row, right of its status column's start. */
InkColumns namesInk (ksm::TrackRow& row)
{
    const auto paint = [&row] {
        juce::Image img (juce::Image::ARGB, row.getWidth(), row.getHeight(), true);
        juce::Graphics g (img);
        row.paint (g);
        return img;
    };
    // The names are put back after the second painting, so the caller's row is unchanged when this
    // returns.
    const auto names = row.memberNames;
    const auto with = paint();
    row.memberNames = {};
    const auto without = paint();
    row.memberNames = names;
    // A pixel counts only if it is bright and differs between the two paintings. That removes the
    // status line and the background, which look the same in both.
    return inkColumns (ksm::colX[2], with.getWidth(), with.getHeight(), [&] (int x, int y) {
        return with.getPixelAt (x, y).getBrightness() > 0.6f && with.getPixelAt (x, y) != without.getPixelAt (x, y);
    });
}

/** The same for `text` drawn on its own in the names' font. */
InkColumns textInk (const juce::String& text)
{
    const auto font = ksm::fCaption();
    // The start at x = 4 has no effect on the result, since leading empty columns are dropped.
    juce::Image img (juce::Image::ARGB, 1600, 40, true);
    {
        // The inner block ends the Graphics object before the pixels are read, so that drawing is
        // finished by then.
        juce::Graphics g (img);
        g.setFont (font);
        g.setColour (juce::Colours::white);
        g.drawSingleLineText (text, 4, 28);
    }
    // White on a transparent image leaves the coverage in alpha; the threshold drops the faint
    // edges of the smoothed glyphs.
    return inkColumns (0, img.getWidth(), img.getHeight(), [&] (int x, int y) { return img.getPixelAt (x, y).getAlpha() > 110; });
}

/** Columns where two texts' ink differs, the longer one's extra columns counted. */
int profileMismatch (const InkColumns& a, const InkColumns& b)
{
    int n = 0;
    // A column past the end of one text counts as empty there. 1 0 1 against 1 1 gives 2: the
    // second column differs, and the third has ink on one side only.
    for (size_t x = 0; x < std::max (a.size(), b.size()); ++x)
        n += (x < a.size() && a[x]) != (x < b.size() && b[x]) ? 1 : 0;
    return n;
}

TEST (RowUpdate, AGroupReferenceNamesTheOtherMembersOfItsGroup)
{
    ListWindow lw;
    auto member = decided (1, "Kick out", 1), ref = decided (2, "Kick in", 1), second = decided (3, "Sub", 1);
    auto otherGroup = decided (4, "Snare", 1), otherRef = decided (5, "Snare top", 1);
    inGroup (member.second, 0, false);
    inGroup (ref.second, 0, true);
    inGroup (second.second, 0, false);
    inGroup (otherGroup.second, 1, false);
    inGroup (otherRef.second, 1, true);
    lw.show ({ member, ref, second, otherGroup, otherRef });

    std::map<const void*, juce::String> names;
    for (auto* row : rowsOf<ksm::TrackRow> (lw.w))
        names[row->trackKey] = row->memberNames;
    EXPECT_EQ (names[key (2)], "Kick out, Sub") << "list order, the reference itself left out";
    EXPECT_EQ (names[key (5)], "Snare");
    EXPECT_EQ (names[key (1)], "") << "a member names nobody";

    // The reference row draws them after its status line, in the row's free width: the
    // ink it adds is that of the text, a real middle dot and every name whole.
    ksm::TrackRow* row = nullptr;
    for (auto* r : rowsOf<ksm::TrackRow> (lw.w))
        if (r->trackKey == key (2))
            row = r;
    ASSERT_NE (row, nullptr);
    // Wide enough for the four names to fit whole; in a narrower row a shortened text would be no
    // error.
    row->setSize (1300, 40);
    row->memberNames = "Floor Tom, Rack Tom, Overheads, Room Mic";
    const auto drawn = namesInk (*row);
    ASSERT_FALSE (drawn.empty());
    const auto expected = textInk (juce::String::fromUTF8 ("\xc2\xb7 ") + row->memberNames);
    EXPECT_LE (profileMismatch (drawn, expected), 10) << "the names as they should read";
    // These controls show that the limit of 10 above means something. A stray character in front
    // shifts the columns after it, and a shortened text lacks the ink of its end, so both must
    // miss by more than 40.
    for (const auto& wrong : { juce::String ("\xc2\xb7 ") + row->memberNames,               // the dot read as Latin-1
                               juce::String::fromUTF8 ("\xc2\xb7 Floor Tom, Rack T\xe2\x80\xa6") }) // clipped
        EXPECT_GT (profileMismatch (drawn, textInk (wrong)), 40) << "the comparison tells a wrong text apart";

    row->memberNames = {};
    EXPECT_TRUE (namesInk (*row).empty());
}

TEST (RowUpdate, TheRecalculationIconSaysWhatRunsAndIgnoresClicksMeanwhile)
{
    ListWindow lw;
    ksmtest::window::ScopedLanguage english (true);
    const auto first = juce::String::fromUTF8 ("Recalculate the track and its group · right-click — recalculate all\n");
    const struct
    {
        bool analysing;
        // The percentage appears only below 1.0: 0.42 reads "42 %", while 1.0 leaves just the
        // word.
        double progress;
        const char* completion;
        juce::String second;
    } cases[] = {
        { true, 0.42, "", juce::String::fromUTF8 ("Recalculating… 42 %") },
        { true, 1.0, "", juce::String::fromUTF8 ("Recalculating…") },
        { false, 0.0, "Done: 3 tracks", "Done: 3 tracks" },
        { false, 0.0, "", "idle text" },
    };
    for (const auto& c : cases)
    {
        lw.w.analysisShown = c.analysing;
        lw.w.shownProgress = c.progress;
        lw.w.completionLine = c.completion;
        // Set in each case, so the table also proves the precedence: a running analysis hides the
        // idle text, and so does a completion line.
        lw.w.statusText = "idle text";
        lw.show ({ decided (1, "Kick") });
        auto& icon = rowsOf<ksm::TrackRow> (lw.w)[0]->recalcIcon;
        EXPECT_EQ (icon.getTooltip(), first + c.second);
        EXPECT_EQ (icon.disabled, c.analysing);
    }
}
