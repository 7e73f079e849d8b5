// The rows under and between the track rows: the object strip, the L/R
// rows, the group folder row and the pair links.
#include "tests/ui/TextFixtures.h"
#include "tests/ui/UiFixture.h"

#include "platform/sys/Seams.h"
#include "ui/Globals.h"
#include "ui/look/KsmLookAndFeel.h"
#include "ui/rows/GroupFolderRow.h"
#include "ui/rows/LRRow.h"
#include "ui/rows/ObjectStrip.h"
#include "ui/rows/PairLinks.h"
#include "ui/rows/RowMenu.h"

namespace
{
using namespace ksmtest::ui;

// Made-up addresses that serve as identities and must never be dereferenced. Adding one keeps
// region 0 from becoming null, which the strip reports for a click on no object: region 0 is
// 0x2000, region 1 is 0x4000.
ksm::ARAPlaybackRegion* fakeRegion (int i) { return reinterpret_cast<ksm::ARAPlaybackRegion*> ((std::uintptr_t) (0x2000 * (i + 1))); }

// The press has the same height as the current point, so travel is purely horizontal: x 405 with
// downX 400 is a drag of five pixels. Whether the mouse counts as dragged is passed separately and
// does not follow from the distance.
juce::MouseEvent ev (juce::Component& c, int x, int y, int downX, bool dragged, juce::ModifierKeys mods = {}, int clicks = 1)
{
    const juce::Time now;
    return juce::MouseEvent (juce::Desktop::getInstance().getMainMouseSource(), { (float) x, (float) y }, mods, 0.0f, 0.0f, 0.0f,
                             0.0f, 0.0f, &c, &c, now, { (float) downX, (float) y }, now, clicks, dragged);
}

/** Menus caught for a scope. */
struct MenuCatch
{
    // The seam hands over the menu instead of showing it, and a test makes its choice by calling
    // done with an item's id. A later menu replaces the stored one. The callback holds this
    // object's address, so the catcher must stay where it was built.
    MenuCatch()
    {
        ksm::setRowMenuSeam ([this] (const juce::PopupMenu& m, std::function<void (int)> d) {
            menu = m;
            done = std::move (d);
            ++count;
        });
    }
    // Takes the callback out again, as it would otherwise point at a destroyed object when the
    // next menu opens.
    ~MenuCatch() { ksm::setRowMenuSeam ({}); }
    juce::PopupMenu menu;
    std::function<void (int)> done;
    int count = 0;
};

/** A strip 930 wide (plot 900) over objects of the given lengths laid end to end in 60 s. */
ksm::ObjectStrip& stripOf (ksm::ObjectStrip& s, std::vector<std::pair<double, double>> objects, std::vector<int> channels = {})
{
    // Starts from an empty track, so the helper can be called again on the same strip with other
    // objects. Each pair is a start and a length in seconds; a channel list, if given, needs an
    // entry for every object.
    s.track = {};
    for (size_t i = 0; i < objects.size(); ++i)
    {
        auto o = object ("o", objects[i].first, objects[i].second, channels.empty() ? 1 : channels[i]);
        o.region = fakeRegion ((int) i);
        s.track.rows.push_back (o);
    }
    s.setBounds (0, 0, 930, 42);
    return s;
}

/** Runs the strip's timer until its animation ends. */
void settle (ksm::ObjectStrip& s)
{
    // The timer is driven by hand, without a message loop. The cap makes an animation that never
    // ends fail the checks after it instead of hanging the test.
    for (int i = 0; i < 400 && s.zooming; ++i)
        s.timerCallback();
}

//==============================================================================
TEST (ObjectStrip, TheZoomStopsAtTheSpanTheShortestObjectAllows)
{
    const struct
    {
        // The smallest span follows the shortest object, but not in a fixed ratio: 0.01 s allows
        // 0.1 s, ten times as much, while 0.5 s allows 2 s and 0.001 s allows 0.05 s.
        double shortest, span;
    } cases[] = { { 0.5, 2.0 }, { 0.01, 0.1 }, { 0.001, 0.05 } };
    for (const auto& c : cases)
    {
        ksm::ObjectStrip s;
        // The 59 second neighbour makes sure that the shortest object decides, not the longest or
        // the last.
        stripOf (s, { { 0.0, c.shortest }, { 1.0, 59.0 } });
        EXPECT_NEAR (s.minSpan(), c.span, 1e-9) << c.shortest;
        // Far more steps than needed, so the view is pressed against its limit rather than
        // stopping just short of it.
        for (int i = 0; i < 40; ++i)
            s.zoomAt (100, 0.2);
        settle (s);
        EXPECT_NEAR (s.viewHi - s.viewLo, c.span, 1e-6) << c.shortest;
    }
}

TEST (ObjectStrip, ZoomingOutEndsWholeWithTheContentRange)
{
    ksm::ObjectStrip s;
    stripOf (s, { { 2.0, 10.0 }, { 12.0, 10.0 } });
    std::vector<std::pair<double, double>> views;
    s.onView = [&] (double lo, double hi) { views.push_back ({ lo, hi }); };
    s.mouseWheelMove (ev (s, 400, 20, 400, false), wheel (0.5f));
    settle (s);
    // Proves that the strip was really zoomed in. Otherwise the whole view at the end could simply
    // be the one it started with.
    ASSERT_GT (s.viewHi, s.viewLo);
    s.mouseWheelMove (ev (s, 400, 20, 400, false), wheel (-3.0f));
    settle (s);
    EXPECT_EQ (s.viewLo, 0.0);
    // The strip marks the whole view by 0 and -1, but listeners receive real times: from the first
    // start, 2, to the last end, 12 + 10 = 22.
    EXPECT_EQ (s.viewHi, -1.0) << "whole again";
    ASSERT_FALSE (views.empty());
    EXPECT_EQ (views.back(), std::make_pair (2.0, 22.0));
}

TEST (ObjectStrip, FourPixelsStillClickFivePan)
{
    ksm::ObjectStrip s;
    stripOf (s, { { 0.0, 30.0 }, { 30.0, 30.0 } });
    // Setting the view directly avoids an animation. Thirty seconds over 900 pixels are 30 pixels
    // a second, so x 404 falls near 23 s, inside the first object, which ends at 30.
    s.viewLo = 10.0;
    s.viewHi = 40.0;
    std::vector<double> seeks;
    std::vector<const void*> clicks;
    s.onSeek = [&] (double t) { seeks.push_back (t); };
    s.onObjectClick = [&] (const void* o, double) { clicks.push_back (o); };
    s.mouseDown (ev (s, 400, 20, 400, false));
    s.mouseDrag (ev (s, 404, 20, 400, true));
    s.mouseUp (ev (s, 404, 20, 400, true));
    // The release does both things at once: it seeks and reports the object under the pointer,
    // although the mouse was flagged as dragged.
    EXPECT_EQ (seeks.size(), 1u);
    EXPECT_EQ (clicks, std::vector<const void*> { fakeRegion (0) });
    s.mouseDown (ev (s, 400, 20, 400, false));
    s.mouseDrag (ev (s, 405, 20, 400, true));
    // Moving the pointer to the right pulls earlier time into view, so the lower edge drops below
    // 10.
    EXPECT_LT (s.viewLo, 10.0) << "panned";
    s.mouseUp (ev (s, 405, 20, 400, true));
    EXPECT_EQ (seeks.size(), 1u) << "a pan neither seeks nor clicks";
    s.viewLo = 0.0;
    s.viewHi = -1.0;
    // The last pixel of the strip. Its time is held at 60, exactly where the second object ends,
    // and so no object is reported there.
    s.mouseDown (ev (s, 929, 20, 929, false));
    s.mouseUp (ev (s, 929, 20, 929, false));
    EXPECT_EQ (clicks.back(), nullptr);
    EXPECT_DOUBLE_EQ (seeks.back(), 60.0) << "limited to the view's end";
}

TEST (ObjectStrip, TheOddFormatIsTheMinority)
{
    const struct
    {
        // With equal counts mono is the odd one: 3 and 3 flags the mono objects and leaves the
        // stereo ones alone.
        int mono, stereo;
        bool monoOdd, stereoOdd;
    } cases[] = { { 3, 3, true, false }, { 2, 5, true, false }, { 5, 2, false, true } };
    for (const auto& c : cases)
    {
        ksm::ObjectStrip s;
        std::vector<std::pair<double, double>> objects;
        std::vector<int> channels;
        for (int i = 0; i < c.mono + c.stereo; ++i)
        {
            objects.push_back ({ (double) i, 1.0 });
            // Mono objects are placed first, so the front row is mono and the back row stereo in
            // every case.
            channels.push_back (i < c.mono ? 1 : 2);
        }
        stripOf (s, objects, channels);
        EXPECT_EQ (s.oddFormat (s.track.rows.front()), c.monoOdd) << c.mono << "/" << c.stereo;
        EXPECT_EQ (s.oddFormat (s.track.rows.back()), c.stereoOdd) << c.mono << "/" << c.stereo;
    }
}

TEST (ObjectStrip, AThumbnailFadesInOverSixTenthsAndUnheardPartsStayFaint)
{
    // The fade is measured against this clock, which makes the paints fall at exactly 0, 300 and
    // 700 ms.
    kplat::sys::ScopedManualClock clock;
    ksm::installKsmLaf();
    // The start times of the fades are shared by all strips. An entry left by an earlier test
    // would put this fade partway through or past its end.
    ksm::ObjectStrip::envSince.clear();
    ksm::ObjectStrip s;
    stripOf (s, { { 0.0, 10.0 } });
    // Has to follow stripOf, which rebuilds the rows and would drop the thumbnail.
    s.track.rows[0].thumbnail.assign (64, 0.9f);
    auto column = [] (const juce::Image& img, int x) {
        int sum = 0;
        // Adds up the opacity down one pixel column, so a fainter waveform gives a smaller sum
        // even when its shape is the same.
        for (int y = 0; y < img.getHeight(); ++y)
            sum += px (img, x, y).getAlpha();
        return sum;
    };
    auto bright = [&] { return column (paintAt (s, 1.0f), 200); };
    // The first paint starts the fade, so it must happen before the clock moves; the images after
    // it would otherwise all be at the beginning.
    const int first = bright();
    clock.clock.advance (300);
    const int half = bright();
    clock.clock.advance (400);
    const auto full = paintAt (s, 1.0f);
    savePng (full, "object-strip-x1");
    savePng (paintAt (s, 2.0f), "object-strip-x2");
    EXPECT_LT (first, half);
    EXPECT_LT (half, column (full, 200));
    s.track.heardPartial = true;
    // Half of the ten second object is heard. At about 90 pixels a second, x 200 lies near 2 s in
    // the heard part and x 700 beyond 7 s in the other.
    s.track.heardSpans = { { 0.0, 5.0 } };
    const auto lit = paintAt (s, 1.0f);
    EXPECT_GT (column (lit, 200), column (lit, 700)) << "the unheard half at 22 %";
    ksm::ObjectStrip none;
    none.setBounds (0, 0, 300, 42);
    const auto empty = paintAt (none, 1.0f);
    EXPECT_EQ (px (empty, 150, 20).getAlpha(), 0) << "no objects, nothing drawn";
}

TEST (ObjectStrip, TheMenuNeedsTwoObjectsAndForgetsAGoneStrip)
{
    MenuCatch menus;
    // Held by pointer so that the strip can be destroyed while the caught menu still waits for an
    // answer.
    auto s = std::make_unique<ksm::ObjectStrip>();
    stripOf (*s, { { 0.0, 30.0 } });
    int applied = 0;
    s->onApplyToAll = [&] (const void*) { ++applied; };
    // The right-button release alone is enough to ask for the menu; no press is sent.
    s->mouseUp (ev (*s, 300, 20, 300, false, juce::ModifierKeys::rightButtonModifier));
    EXPECT_EQ (menus.count, 0) << "a single object shows no menu";
    stripOf (*s, { { 0.0, 30.0 }, { 30.0, 30.0 } });
    s->onApplyToAll = [&] (const void*) { ++applied; };
    s->mouseUp (ev (*s, 300, 20, 300, false, juce::ModifierKeys::rightButtonModifier));
    ASSERT_EQ (menus.count, 1);
    menus.done (1);
    EXPECT_EQ (applied, 1);
    s.reset();
    // The menu's answer arrives after its strip is gone. It has to notice that and do nothing, so
    // the count stays at 1.
    menus.done (1);
    EXPECT_EQ (applied, 1);
}

//==============================================================================
TEST (LRRow, TypedTrimsReadBothMinusSigns)
{
    // The comma is read as a decimal sign and the unit after the number is ignored.
    EXPECT_DOUBLE_EQ (ksm::LRRow::readTrimText (u8 ("-1,5 смп")), -1.5);
    // The literal is split because a hex escape takes in every hex digit that follows: written in
    // one piece, the digit 1 would become part of the last escape.
    EXPECT_DOUBLE_EQ (ksm::LRRow::readTrimText (u8 ("\xe2\x88\x92" "1,5 смп")), -1.5) << "U+2212 is a minus too";
    EXPECT_DOUBLE_EQ (ksm::LRRow::readTrimText ("12.25"), 12.25);
    Language ru (false);
    // Writing uses the ordinary hyphen as minus, a comma and two decimals, which the reader above
    // takes back.
    EXPECT_EQ (ksm::LRRow::trimText (-1.5), u8 ("-1,50 смп"));
}

TEST (LRRow, OnlyAPopupClickOpensTheMenuAndAChoiceAfterTheRowIsGoneIsIgnored)
{
    MenuCatch menus;
    // A pointer again, as the row must be able to disappear between opening the menu and choosing
    // from it.
    auto row = std::make_unique<ksm::LRRow>();
    row->track = loneStereo();
    std::vector<ksm::TrackSettings> sent;
    row->onSettings = [&] (const ksm::TrackSettings& s) { sent.push_back (s); };
    row->mouseDown (ev (*row, 100, 20, 100, false, juce::ModifierKeys::leftButtonModifier));
    EXPECT_EQ (menus.count, 0);
    row->mouseDown (ev (*row, 100, 20, 100, false, juce::ModifierKeys::rightButtonModifier));
    ASSERT_EQ (menus.count, 1);
    menus.done (12);
    ASSERT_EQ (sent.size(), 1u);
    // Item 12 sets the reference to 2 in a copy of the settings, which is sent through onSettings.
    EXPECT_EQ (sent[0].lrReference, 2);
    // Opens a second menu whose answer replaces the first one's, so the call after the reset
    // belongs to a row that no longer exists.
    row->mouseDown (ev (*row, 100, 20, 100, false, juce::ModifierKeys::rightButtonModifier));
    row.reset();
    menus.done (11);
    EXPECT_EQ (sent.size(), 1u);
}

TEST (LRRow, TheSpectrumClickGoesToItsOwnerAndNeverTouchesTheFlag)
{
    ksm::LRRow row;
    row.track = loneStereo();
    int clicks = 0, settings = 0;
    row.onSpectrumClick = [&] { ++clicks; };
    row.onSettings = [&] (const ksm::TrackSettings&) { ++settings; };
    // With an owner listening, the row passes the click on and sends no settings. Doing both would
    // switch the correction twice.
    row.spectrumAction();
    EXPECT_EQ (clicks, 1);
    EXPECT_EQ (settings, 0);
    // Without an owner the row falls back to switching the flag itself, in settings it sends
    // through onSettings.
    row.onSpectrumClick = nullptr;
    ksm::TrackSettings seen;
    row.onSettings = [&] (const ksm::TrackSettings& s) { seen = s; };
    row.spectrumAction();
    EXPECT_TRUE (seen.spectralOff);
}

TEST (LRRow, BothRowsSayAnalysingAndTheReferenceTitleIsFaint)
{
    ksm::installKsmLaf();
    Language ru (false);
    // The column positions are globals shared by all rows. They are kept here and put back at the
    // end, so that other tests do not inherit this layout.
    const auto savedX = ksm::colX, savedW = ksm::colW;
    ksm::colX[1] = 20;
    ksm::colW[1] = 180;
    ksm::colX[2] = 210;
    ksm::colW[2] = 260;
    for (int channel : { 1, 2 })
        for (float scale : { 1.0f, 2.0f })
        {
            ksm::LRRow row;
            row.track = loneStereo();
            row.track.lrReferenceChannel = 1;
            row.channel = channel;
            row.setBounds (0, 0, 900, 40);
            const auto img = paintAt (row, scale);
            savePng (img, "lr-row-" + juce::String (channel) + "-x" + juce::String ((int) scale));
            // The bar sits at the right edge, at x 897 of 900. The check wants the exact colour,
            // so the point must lie well inside the bar at both scales: at 2 it is pixel 1794, 40.
            EXPECT_EQ (px (img, (int) (897 * scale), (int) (20 * scale)).getARGB(),
                       juce::Colour (channel == 1 ? 0xff8fb0dcu : 0xffb08ae0u).getARGB())
                << "the channel bar";
        }
    ksm::LRRow analysing;
    analysing.track = loneStereo();
    // One progress value is enough for both channels to report the analysis; the loop changes
    // nothing but the channel.
    analysing.track.progressB = 0.3;
    for (int channel : { 1, 2 })
    {
        analysing.channel = channel;
        juce::Colour c;
        EXPECT_EQ (analysing.statusLine (c), u8 ("Идёт анализ…")) << channel;
    }
    analysing.setBounds (0, 0, 900, 40);
    analysing.setSunkTarget (1.0f);
    // A later change may glide, but a row that has just appeared must not sink into place before
    // the user's eyes.
    EXPECT_EQ (analysing.sunkAmount, 1.0f) << "the first target at once";
    ksm::colX = savedX;
    ksm::colW = savedW;
}

//==============================================================================
struct FolderRig
{
    // Every action has its own counter, so a test can tell which callback ran as well as that one
    // did. The callbacks hold the rig's address, so it must not be copied or moved.
    FolderRig()
    {
        folder.setBounds (0, 0, 600, 40);
        folder.groupName = "Drums";
        folder.onFold = [this] { ++folds; };
        folder.onBypass = [this] { ++bypasses; };
        folder.onPalette = [this] { ++palettes; };
        folder.onDoubleClick = [this] { ++doubles; };
        folder.onRename = [this] (const juce::String& s) { names.push_back (s); };
    }
    ksm::GroupFolderRow folder;
    int folds = 0, bypasses = 0, palettes = 0, doubles = 0;
    std::vector<juce::String> names;
};

TEST (GroupFolderRow, RenamingKeepsFortyCharactersEscapeKeepsAndUnchangedCallsNothing)
{
    // The rename editor is a real text editor and needs JUCE's message manager, which this object
    // keeps alive for the test.
    juce::ScopedJuceInitialiser_GUI gui;
    FolderRig r;
    r.folder.startRename();
    ASSERT_NE (r.folder.renameEditor, nullptr);
    // Two spaces, 45 letters and a space. The spaces go first and the cut to 40 comes after; the
    // other order would leave 38 letters.
    r.folder.renameEditor->setText ("  " + juce::String::repeatedString ("a", 45) + " ");
    r.folder.finishRename (true);
    EXPECT_EQ (r.folder.renameEditor, nullptr);
    ASSERT_EQ (r.names.size(), 1u);
    EXPECT_EQ (r.names[0].length(), 40);
    r.folder.startRename();
    r.folder.renameEditor->setText ("Other");
    // False stands for leaving with Escape: the typed text is dropped and no name is reported.
    r.folder.finishRename (false);
    EXPECT_EQ (r.names.size(), 1u) << "Escape keeps";
    r.folder.startRename();
    r.folder.finishRename (true);
    EXPECT_EQ (r.names.size(), 1u) << "unchanged calls nothing";
    r.folder.startRename();
    r.folder.renameEditor->setText ("   ");
    r.folder.finishRename (true);
    // Blank text is trimmed to nothing and still reported, unlike an unchanged name, so a listener
    // must be ready for an empty string.
    ASSERT_EQ (r.names.size(), 2u);
    EXPECT_EQ (r.names[1], "") << "an empty name is reported";
    juce::MessageManager::getInstance()->runDispatchLoopUntil (20); // the detached editors go
}

TEST (GroupFolderRow, ADoubleClickRunsItsOwnActionAndNoSingleClick)
{
    FolderRig r;
    // Sets how far the name reaches, which makes x 60 a point on the name and x 300 one beyond it.
    r.folder.nameWidth = 120;
    // JUCE sends both releases before the double click.
    for (int x : { 30, 60, 10 })
    {
        // A release merely stores a click to run later. The double click has to discard what both
        // releases stored, or runPendingClick would still fold the group or switch its bypass.
        r.folder.mouseUp (ev (r.folder, x, 20, x, false, {}, 1));
        r.folder.mouseUp (ev (r.folder, x, 20, x, false, {}, 2));
        r.folder.mouseDoubleClick (ev (r.folder, x, 20, x, false, {}, 2));
        r.folder.runPendingClick();
    }
    EXPECT_EQ (r.folds, 0) << "no fold and unfold";
    EXPECT_EQ (r.bypasses, 0) << "no double bypass";
    EXPECT_EQ (r.doubles, 1) << "x 26..41 opens all spectra";
    EXPECT_NE (r.folder.renameEditor, nullptr) << "on the name: rename";
    EXPECT_FALSE (r.folder.open);

    r.folder.mouseUp (ev (r.folder, 300, 20, 300, false));
    r.folder.runPendingClick();
    EXPECT_EQ (r.folds, 1) << "a single click folds once its double-click time has passed";
    // The right button opens the palette straight away, with no pending click to run.
    r.folder.mouseUp (ev (r.folder, 10, 20, 10, false, juce::ModifierKeys::rightButtonModifier));
    EXPECT_EQ (r.palettes, 1);
    r.folder.mouseUp (ev (r.folder, 300, 20, 290, true));
    r.folder.mouseUp (ev (r.folder, 10, 20, 0, true));
    r.folder.runPendingClick();
    // The sum is the one fold from before: neither dragged release has stored a click.
    EXPECT_EQ (r.folds + r.bypasses, 1) << "dragged clicks do nothing";
    // Closes the editor that the double click on the name opened, before the rig is destroyed.
    r.folder.finishRename (false);
}

TEST (GroupFolderRow, ABypassedGroupIsDimAndTheGlowStillShowsUnderThePointer)
{
    ksm::installKsmLaf();
    for (float scale : { 1.0f, 2.0f })
    {
        ksm::GroupFolderRow f;
        f.setBounds (0, 0, 600, 40);
        f.colour = 0xffe04040;
        f.meterLevel = 1.0f;
        // Taken with the meter at full level and before the bypass is set, as the bright reference
        // for the same pixel.
        const auto lit = px (paintAt (f, scale), (int) (5 * scale), (int) (20 * scale));
        f.groupBypassed = true;
        const auto dim = paintAt (f, scale);
        savePng (dim, "folder-bypassed-x" + juce::String ((int) scale));
        EXPECT_LT (px (dim, (int) (5 * scale), (int) (20 * scale)).getBrightness(), lit.getBrightness());
        // The dim image was painted without a hover, so a more opaque pixel at x 18 comes from the
        // glow alone.
        f.hoverLeft = 1.0f;
        EXPECT_GT (px (paintAt (f, scale), (int) (18 * scale), (int) (20 * scale)).getAlpha(),
                   px (dim, (int) (18 * scale), (int) (20 * scale)).getAlpha());
    }
}

//==============================================================================
ksm::PairLinks::Hook hook (int id, int anchorY, std::vector<int> members)
{
    ksm::PairLinks::Hook h;
    h.id = id;
    h.anchorY = anchorY;
    h.memberYs = std::move (members);
    h.colour = 0xffd6ecff;
    return h;
}

TEST (PairLinks, ClaspsHitFromThreeToEighteenAndOnlyRealLinks)
{
    ksm::PairLinks links;
    links.setBounds (0, 0, 900, 400);
    // The result of claspAt is an index into this list, not an id: the hook with id 7 is reported
    // as 2. The first hook has no members and the second has the id -1, and neither can be hit.
    links.hooks = { hook (4, 20, {}), hook (-1, 20, { 62 }), hook (7, 104, { 146, 188 }), hook (9, 140, { 230 }) };
    EXPECT_EQ (links.claspAt ({ 10, 20 }), -1) << "empty and fixed hooks are never hit";
    // Both ends count: 3 and 18 hit, 2 and 19 miss.
    for (auto [x, hit] : { std::pair { 3, true }, { 18, true }, { 2, false }, { 19, false } })
        EXPECT_EQ (links.claspAt ({ x, 146 }) == 2, hit) << x;
    EXPECT_EQ (links.claspAt ({ 10, 101 }), 2) << "3 px above the top";
    EXPECT_EQ (links.claspAt ({ 10, 100 }), -1);
    // Height 150 lies within the third hook, which spans 104 to 188, and within the fourth, from
    // 140 to 230.
    EXPECT_EQ (links.claspAt ({ 10, 150 }), 2) << "overlap: the earlier hook";
    EXPECT_TRUE (links.hitTest (17, 148));
    // The component claims less than claspAt would accept: x 15 is on the clasp, but the press is
    // left to the row beneath.
    EXPECT_FALSE (links.hitTest (15, 146)) << "the rows' lamp zone stays theirs";
    // Height 160 is on the hook's span but away from its arms at 146 and 188.
    EXPECT_FALSE (links.hitTest (17, 160)) << "between arms the rows get the press";
}

TEST (PairLinks, AFadeBreaksTheGroupItWasStartedOnEvenAfterARelayout)
{
    kplat::sys::ScopedManualClock clock;
    ksm::PairLinks links;
    links.setBounds (0, 0, 900, 400);
    links.hooks = { hook (3, 20, { 62 }), hook (8, 104, { 146 }) };
    std::vector<int> broken;
    links.onClaspBroken = [&] (int id) { broken.push_back (id); };
    // Height 146 is on the second hook, so the fade starts for the group with id 8.
    links.mouseUp (ev (links, 17, 146, 17, false));
    // The two ids change places while the fade runs. Remembering the position would now break
    // group 3; the id has to be remembered instead.
    links.hooks = { hook (8, 20, { 62 }), hook (3, 104, { 146 }) }; // the list laid out anew
    clock.clock.advance (300);
    links.timerCallback();
    EXPECT_EQ (broken, std::vector<int> { 8 });
    // After the swap, height 62 belongs to group 8. The list is then emptied before the fade is
    // over.
    links.mouseUp (ev (links, 17, 62, 17, false));
    links.hooks = {};
    clock.clock.advance (300);
    links.timerCallback();
    EXPECT_EQ (broken, std::vector<int> { 8 }) << "a hook no longer listed breaks nothing";
    links.mouseUp (ev (links, 17, 62, 10, true));
    EXPECT_EQ (links.flashHook, -1) << "a dragged release starts nothing";
}

TEST (PairLinks, HooksAndBandsArePainted)
{
    for (float scale : { 1.0f, 2.0f })
    {
        ksm::PairLinks links;
        links.setBounds (0, 0, 300, 200);
        links.hooks = { hook (3, 20, { 62, 104 }) };
        links.bands = { { 0, 120, 0xffe04040, true, {} } };
        // The tint covers the same heights as the band, which is what must keep it from being
        // drawn.
        links.tints = { { 0, 120, 0xff40e040 } };
        const auto img = paintAt (links, scale);
        savePng (img, "pair-links-x" + juce::String ((int) scale));
        // Height 60 is between the anchor at 20 and the last member at 104, where the spine runs.
        EXPECT_GT (px (img, (int) (11 * scale), (int) (60 * scale)).getAlpha(), 150) << "the spine";
        EXPECT_GT (px (img, (int) (297 * scale), (int) (60 * scale)).getRed(), 200) << "the band";
        EXPECT_EQ (px (img, (int) (150 * scale), (int) (60 * scale)).getAlpha(), 0) << "no tint beside a band";
    }
}
} // namespace
