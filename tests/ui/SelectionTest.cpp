// The host's selection and its log, the window's own track from its ARA roles
// and the host's track facts, the focus, the row selection with its group
// button, and play-cursor requests.
#include "tests/ui/RowsFixture.h"

#include "base/SettingsFiles.h"
#include "platform/ara/Model.h"

namespace
{
using namespace ksmtest::rows;
using ksmtest::window::HostWindow;
using ksmtest::window::key;
using ksmtest::window::records;
using ksmtest::window::freshTick;
using ksmtest::window::snapshotTick;
namespace roles = kplat::ara::roles;

// The same lookup as ListWindow::regionOf, for tests that use a plain HostWindow. Neither index is
// checked here, so t and o must lie within the counts the host was built with.
ksm::ARAPlaybackRegion* regionOf (HostWindow& hw, size_t t, int o) { return hw.tracks[t]->getPlaybackRegions()[(size_t) o]; }

/** The engine's list now. */
ksm::TrackList snapshotOf (HostWindow& hw) { return ksmtest::window::currentList (hw.engine()); }

/** Opens a window of a new instance on track t with only these roles and regions. */
ksm::KestraneEditor& openWith (HostWindow& hw, size_t t, kplat::ara::Roles r, const std::vector<ksm::ARAPlaybackRegion*>& regions)
{
    // The view role is added to whatever the test asks for, so roles::none gives an instance that
    // has a window but neither a role nor a region that points at a track.
    const int id = hw.host.addInstance (hw.tracks[t], r | roles::editorView, regions);
    EXPECT_GE (id, 0);
    return hw.open (id);
}

// Writes the track facts straight into the processor, under the lock that guards them, in place of
// a report from the host. An empty name together with colourKnown false stands for a host that has
// told nothing.
void hostFacts (ksm::KestraneEditor& w, const juce::String& name, juce::uint32 colour, bool colourKnown)
{
    const juce::ScopedLock sl (w.proc.hostTrackLock);
    w.proc.hostTrackName = name;
    w.proc.hostTrackColour = colour;
    w.proc.hostTrackColourValid = colourKnown;
}
} // namespace

// Time moves here only when the test advances the clock, so the one-second limit can be hit
// exactly. The first repeat comes after 500 ms and is dropped, the different selection is logged
// at once and carries the count of dropped repeats, and the last repeat comes after 1001 ms and
// gets a line again.
TEST (HostSelection, TheSameSelectionWithinASecondIsSilentAndTheNextLineCountsIt)
{
    HostWindow hw (4, 2);
    auto& w = hw.open();
    auto* a = regionOf (hw, 0, 0);
    auto* b = regionOf (hw, 0, 1);
    ksmtest::clearLog();
    hw.host.select ({ a }, { hw.tracks[0] });
    // Read before the clock moves, so that an unchanged stamp after the repeat proves the record
    // was not written a second time.
    const double stored = ksm::gHostSel.stampMs;
    hw.clock.clock.advance (500);
    // Set by hand so that the check below can tell a selection that clears the flag from a flag
    // that was never set.
    w.focusShown = true;
    hw.host.select ({ a }, { hw.tracks[0] });
    EXPECT_EQ (records ("host selection: ").size(), 1u);
    EXPECT_EQ (ksm::gHostSel.stampMs, stored) << "nothing stored";
    EXPECT_FALSE (w.focusShown) << "a selection not stored still asks for the focus scroll";
    hw.host.select ({ b }, { hw.tracks[0] });
    const auto lines = records ("host selection: ");
    // Stops the test here on a wrong count, since the next lines index into the vector.
    ASSERT_EQ (lines.size(), 2u);
    EXPECT_EQ (lines[0], "host selection: 1 object(s), 1 track(s) '' @0.000 s");
    EXPECT_EQ (lines[1], "host selection: 1 object(s), 1 track(s) '' @0.250 s (+1 identical before)");
    EXPECT_EQ (ksm::gHostSel.regions, std::vector<const void*> { b });

    hw.clock.clock.advance (1001);
    w.focusShown = true;
    hw.host.select ({ b }, { hw.tracks[0] });
    EXPECT_EQ (records ("host selection: ").size(), 3u) << "after a second the same selection is logged again";
    EXPECT_FALSE (w.focusShown) << "every selection asks for the focus scroll";
}

TEST (HostSelection, TakesThatLookAlikeAreBothStoredAndTheirLineIsHeldBack)
{
    HostWindow hw (2, 1);
    hw.open();
    auto* first = regionOf (hw, 0, 0);
    auto* second = regionOf (hw, 1, 0); // another track's take: same name, same start
    ksmtest::clearLog();
    hw.host.select ({ first }, {});
    hw.host.select ({ second }, {});
    EXPECT_EQ (ksm::gHostSel.regions, std::vector<const void*> { second }) << "a different selection with equal text is stored";
    EXPECT_EQ (records ("host selection: ").size(), 1u) << "its line is held back";
    hw.host.select ({ first, second }, {});
    EXPECT_EQ (records ("host selection: ").back(), "host selection: 2 object(s), 0 track(s) '' @0.000 s '' @0.000 s (+1 identical before)");
}

TEST (HostSelection, ClearedRangeOnlyEightRegionsAndNullEntries)
{
    HostWindow hw (4, 2);
    hw.open();
    std::vector<ksm::ARAPlaybackRegion*> all;
    for (size_t t = 0; t < 4; ++t)
        for (int o = 0; o < 2; ++o)
            all.push_back (regionOf (hw, t, o));
    hw.host.renameTrack (hw.tracks[0], "Kick");

    ksmtest::clearLog();
    hw.host.select (all, {});
    auto line = records ("host selection: ").back();
    EXPECT_EQ (line.rfind ("host selection: 8 object(s), 0 track(s)", 0), 0u);
    // Each object written out in the line ends its quoted name with ' and continues with @, so
    // counting that pair counts the objects named. Eight are selected and six are named: the line
    // is cut short, but the stored selection still holds eight regions.
    size_t named = 0;
    for (size_t at = line.find ("' @"); at != std::string::npos; at = line.find ("' @", at + 1))
        ++named;
    EXPECT_EQ (named, 6u) << line;
    EXPECT_EQ (ksm::gHostSel.regions.size(), 8u);

    hw.clock.clock.advance (2000);
    // An empty selection without a time range is logged but must not overwrite the stored one, so
    // the eight regions from above are still there.
    hw.host.select ({}, {});
    EXPECT_EQ (records ("host selection: ").back(), "host selection: 0 object(s), 0 track(s)");
    EXPECT_EQ (ksm::gHostSel.regions.size(), 8u) << "a cleared selection keeps the previous one";

    // The range starts at 0.0 on purpose: zero is a valid start, and "no range" is marked by -1.0,
    // as the last check of this test shows. A test for a start above zero would lose this
    // selection.
    hw.host.select ({}, {}, kplat::ara::TimeRange { 0.0, 2.0 });
    EXPECT_EQ (records ("host selection: ").back(), "host selection: 0 object(s), 0 track(s) time 0.000 +2.000 s");
    EXPECT_TRUE (ksm::gHostSel.regions.empty()) << "a time range from 0 alone is stored";
    EXPECT_EQ (ksm::gHostSel.timeStart, 0.0);

    // The logged count is that of the list as the host sent it, so the null entry makes it 2, but
    // the null is neither named nor stored. all[3] is the second object of the second track, which
    // starts at 0.25 s, and regions and starts must stay the same length.
    hw.host.select ({ nullptr, all[3] }, { hw.tracks[1] });
    EXPECT_EQ (records ("host selection: ").back(), "host selection: 2 object(s), 1 track(s) '' @0.250 s");
    EXPECT_EQ (ksm::gHostSel.regions, std::vector<const void*> { all[3] });
    EXPECT_EQ (ksm::gHostSel.starts, std::vector<double> { 0.25 });
    EXPECT_EQ (ksm::gHostSel.timeStart, -1.0);
}

// Each block builds its own host and takes away one more source of evidence: first a renderer role
// against a selection, then a lone track without roles, then several tracks without roles, and
// last a renderer with regions on two tracks, where the host's name has to decide.
TEST (OwnTrack, TheRolesDecideAndTheHostsNameOrColourPicksAmongSeveral)
{
    {
        HostWindow hw (3);
        auto& w = openWith (hw, 1, roles::playbackRenderer, { regionOf (hw, 1, 0) });
        hw.host.select ({ regionOf (hw, 2, 0) }, { hw.tracks[2] });
        const auto own = w.resolveOwningTrackInfo (nullptr);
        EXPECT_EQ (own.key, hw.tracks[1]) << "the renderer wins over the selection";
        EXPECT_EQ (own.source, "ARA PlaybackRenderer");
        EXPECT_EQ (own.name, "Track 2");
        // Both candidates are counted, the renderer's Track 2 and the selected Track 3, even
        // though the renderer's one is chosen.
        EXPECT_EQ (own.count, 2);
        EXPECT_EQ (own.names, juce::StringArray ({ "Track 2", "Track 3" }));
    }
    {
        HostWindow hw (1);
        auto& w = openWith (hw, 0, roles::none, {});
        // The single-track fallback reads the list, which is why the same call with nullptr finds
        // no key. The count stays 0 because no role or selection proposed a track.
        const auto list = snapshotOf (hw);
        const auto own = w.resolveOwningTrackInfo (&list);
        EXPECT_EQ (own.key, hw.tracks[0]);
        EXPECT_EQ (own.source, "document (single track)");
        EXPECT_EQ (own.count, 0);
        EXPECT_EQ (w.resolveOwningTrackInfo (nullptr).key, nullptr) << "without a list there is no candidate";
    }
    {
        // With three tracks the single-track fallback cannot apply, and no roles or host facts
        // propose one either. That leaves the key null without marking it unresolved, so
        // focusStep() has nothing to warn about.
        HostWindow hw (3);
        auto& w = openWith (hw, 0, roles::none, {});
        hostFacts (w, {}, 0, false);
        const auto list = snapshotOf (hw);
        ksmtest::clearLog();
        const auto own = w.resolveOwningTrackInfo (&list);
        EXPECT_EQ (own.key, nullptr);
        EXPECT_FALSE (own.unresolved) << "no host facts: nothing to be unsure about";
        EXPECT_EQ (w.focusStep (list), nullptr);
        EXPECT_TRUE (records ("cannot tell").empty());
    }
    {
        HostWindow hw (2);
        hw.host.renameTrack (hw.tracks[0], "kick in");
        hw.host.renameTrack (hw.tracks[1], "Kick Out");
        auto& w = openWith (hw, 0, roles::playbackRenderer, { regionOf (hw, 0, 0), regionOf (hw, 1, 0) });
        // Differs from 'kick in' by a capital and a doubled blank, so a plain string comparison
        // would fail. The source text below still quotes the host's spelling unchanged.
        hostFacts (w, "Kick  In", 0, false);
        const auto list = snapshotOf (hw);
        // The name has to decide with and without a list. The cast gives both elements the same
        // pointer type, without which the braced list could not be deduced.
        for (const auto* l : { (const ksm::TrackList*) nullptr, &list })
        {
            const auto own = w.resolveOwningTrackInfo (l);
            EXPECT_EQ (own.key, hw.tracks[0]) << "equal once blanks and case go";
            EXPECT_EQ (own.source, "VST3 IInfoListener name 'Kick  In'");
            EXPECT_EQ (own.count, 2);
        }

        // A name that fits neither candidate. Unlike the case without host facts, there are now
        // two tracks to choose from and no way to choose, so the result is unresolved and the
        // warning is due.
        hostFacts (w, "Snare", 0, false);
        ksmtest::clearLog();
        EXPECT_TRUE (w.resolveOwningTrackInfo (&list).unresolved);
        // Called twice so that the count below shows the warning is not repeated on the next step.
        w.focusStep (list);
        w.focusStep (list);
        EXPECT_EQ (records ("editor: this instance has regions from 2 tracks ('kick in' 'Kick Out' ); cannot tell which track the window "
                            "was opened from")
                       .size(),
                   1u)
            << "once per window";
    }
}

// The first track's colour has the channels 102, 51 and 153. A host red of 0x6e is 110, 8 away,
// and still matches; 0x6f is 111, 9 away, and does not. A single channel out of range is enough to
// refuse the track.
TEST (OwnTrack, AHostColourWithinEightPerChannelPicksTheTrack)
{
    const struct
    {
        juce::uint32 host;
        bool secondColoured, picks;
    } cases[] = {
        { 0xff6e3399, true, true },   // red 102 + 8
        { 0xff5e2b91, true, true },   // every channel 8 below
        { 0xff6f3399, true, false },  // red 9 away
        { 0x00663399, true, true },   // alpha ignored
        { 0xff040404, false, false }, // an uncoloured track never matches, however dark the host's colour
    };
    for (const auto& c : cases)
    {
        HostWindow hw (2);
        hw.host.setTrackColour (hw.tracks[0], kplat::ara::Color { 0.4f, 0.2f, 0.6f }); // 0xff663399
        // Left out in the last case. 0x040404 is 4 away from black on each channel, so a missing
        // colour that was read as black would wrongly match there. Where it is set, this yellow is
        // far from the host colours in the table.
        if (c.secondColoured)
            hw.host.setTrackColour (hw.tracks[1], kplat::ara::Color { 0.9f, 0.9f, 0.1f });
        auto& w = openWith (hw, 0, roles::playbackRenderer, { regionOf (hw, 0, 0), regionOf (hw, 1, 0) });
        hostFacts (w, {}, c.host, true);
        const auto list = snapshotOf (hw);
        const auto own = w.resolveOwningTrackInfo (&list);
        EXPECT_EQ (own.key, c.picks ? hw.tracks[0] : nullptr) << std::hex << c.host;
        EXPECT_EQ (own.source, c.picks ? "VST3 IInfoListener colour" : "");
        // Two tracks have regions here, so a colour that matches neither leaves a real doubt and
        // must be reported as such.
        EXPECT_EQ (own.unresolved, ! c.picks);
    }
}

TEST (Focus, TheOwnTrackBecomesTheFocusItsLineIsLoggedAndTheListScrollsToIt)
{
    HostWindow hw (12);
    // The size has to be on disk before the window opens, and its directory has to exist before
    // the file can be written. With so low a window twelve rows do not fit, so the list has
    // somewhere to scroll to.
    ksm::winSizeFile().getParentDirectory().createDirectory();
    ksm::winSizeFile().replaceWithText ("1040 300", false, false, nullptr);
    auto& w = hw.open (7);
    // Withdraws the analysis request made on opening, so that the tick below does not work on a
    // changing list.
    hw.cancelRequest();
    ksmtest::clearLog();
    ASSERT_TRUE (freshTick (w));
    EXPECT_EQ (w.ownTrack, hw.tracks[7]);
    EXPECT_EQ (w.focusTrack, hw.tracks[7]);
    EXPECT_EQ (records ("editor focus track 'Track 8' from ARA PlaybackRenderer").size(), 1u);
    EXPECT_TRUE (w.focusShown);
    const auto rows = rowsOf<ksm::TrackRow> (w);
    EXPECT_EQ (rows[7]->trackKey, hw.tracks[7]);
    // The view stops 8 px above the row, so the own track does not stick to the upper edge.
    EXPECT_EQ (w.listViewport.getViewPositionY(), rows[7]->getY() - 8);

    // A pressed row keeps the focus while the own track stays; the view stays where a user action left it.
    rows[2]->onFocus();
    // Stands in for a user action that asks for the scroll position to be kept. Without it a tick
    // that scrolled to the focus again would be no error, and the position 0 below would prove
    // nothing.
    w.keepScroll = true;
    w.listViewport.setViewPosition (0, 0);
    ASSERT_TRUE (freshTick (w));
    EXPECT_EQ (w.focusTrack, hw.tracks[2]);
    EXPECT_TRUE (w.focusShown);
    EXPECT_EQ (w.listViewport.getViewPositionY(), 0);
    // Still the one line from the first tick: moving the focus by pressing a row adds none.
    EXPECT_EQ (records ("editor focus track").size(), 1u);
}

TEST (Focus, ATrackWithoutAnyNameIsNotInTheListYet)
{
    HostWindow hw (1);
    hw.host.renameTrack (hw.tracks[0], std::nullopt);
    auto& w = hw.open();
    hw.cancelRequest();
    {
        // Both copies of the name have to be empty, or the log line would show the one that is
        // left. The inner scope gives the lock back before the tick.
        const ksm::EngineScopedLock sl (hw.engine().stateLock);
        hw.engine().tracks.at (hw.tracks[0]).name = {}; // the engine's copy has none either
    }
    ksmtest::clearLog();
    ASSERT_TRUE (freshTick (w));
    EXPECT_EQ (records ("editor focus track '(not in the list yet)' from ARA PlaybackRenderer").size(), 1u);
}

TEST (RowSelection, PlainCmdAndShiftClicksBuildTheSelection)
{
    using Mods = juce::ModifierKeys;
    const Mods plain, shift (Mods::shiftModifier), cmd (Mods::commandModifier), both (Mods::shiftModifier | Mods::commandModifier);
    // Clicks, expected selection and anchor name tracks by key 1 to 4, which sit in rows 0 to 3.
    // The anchor is the one expected after the last click.
    const struct
    {
        const char* what;
        std::vector<std::pair<int, Mods>> clicks;
        std::vector<int> selected;
        int anchor;
    } cases[] = {
        { "plain", { { 2, plain } }, { 2 }, 2 },
        { "shift without anchor is plain", { { 3, shift } }, { 3 }, 3 },
        { "shift and cmd without anchor toggles", { { 3, both } }, { 3 }, 3 },
        { "cmd adds and removes", { { 1, plain }, { 3, cmd }, { 4, cmd }, { 3, cmd } }, { 1, 4 }, 3 },
        { "shift runs from the anchor down", { { 2, plain }, { 4, shift } }, { 2, 3, 4 }, 2 },
        { "shift runs up in list order", { { 4, plain }, { 1, shift } }, { 1, 2, 3, 4 }, 4 },
        { "a second shift moves the run's end", { { 2, plain }, { 4, shift }, { 3, shift } }, { 2, 3 }, 2 },
    };
    // In "cmd adds and removes" the selection goes {1}, {1, 3}, {1, 3, 4}, {1, 4}, and the anchor
    // ends on 3, the row clicked last, although it is no longer selected. Shift clicks leave the
    // anchor alone, so 2, shift 4, shift 3 rebuilds the run from 2 and gives {2, 3} rather than
    // adding to it.
    for (const auto& c : cases)
    {
        // A new window for each case, because the cases "without anchor" need one that has never
        // been clicked.
        ListWindow lw;
        lw.show ({ decided (1, "A"), decided (2, "B"), decided (3, "C"), decided (4, "D") });
        for (const auto& [k, mods] : c.clicks)
            rowsOf<ksm::TrackRow> (lw.w)[(size_t) k - 1]->onSelect (mods);
        std::vector<ksm::ARARegionSequence*> expected;
        for (int k : c.selected)
            expected.push_back (key ((std::uintptr_t) k));
        // Compares order as well as content: a run dragged upwards from 4 to 1 must still be
        // stored as 1, 2, 3, 4.
        EXPECT_EQ (lw.w.selectedTracks, expected) << c.what;
        EXPECT_EQ (lw.w.selectionAnchor, key ((std::uintptr_t) c.anchor)) << c.what;
        for (auto* row : rowsOf<ksm::TrackRow> (lw.w))
            EXPECT_EQ (row->selectTarget, std::find (expected.begin(), expected.end(), row->trackKey) != expected.end() ? 1.0f : 0.0f);
    }
}

// The two rows of the closed folder still exist as TrackRow objects, which is why Snare is
// rows[3]. A range taken over row indices 0 to 3 would pick up the hidden tracks 2 and 3, and the
// user could not see that they were selected.
TEST (RowSelection, AShiftRangeSkipsTheRowsOfACollapsedFolder)
{
    ListWindow lw;
    auto b = decided (2, "Tom 1"), c = decided (3, "Tom 2");
    inGroup (b.second, 4, true);
    inGroup (c.second, 4, false);
    // Set before show(), so that the rebuild already finds group 4 as a closed folder with two
    // tracks.
    lw.w.folderCounts = { { 4, 2 } };
    lw.w.collapsedFolders = { 4 };
    lw.show ({ decided (1, "Kick"), b, c, decided (5, "Snare") });
    const auto rows = rowsOf<ksm::TrackRow> (lw.w);
    rows[0]->onSelect ({});
    rows[3]->onSelect (juce::ModifierKeys (juce::ModifierKeys::shiftModifier));
    EXPECT_EQ (lw.w.selectedTracks, (std::vector<ksm::ARARegionSequence*> { key (1), key (5) }));
}

TEST (RowSelection, TwoSelectedRowsFadeTheGroupButtonInAndOneFadesItOut)
{
    ListWindow lw;
    // Fixes the language while the test runs, since the button's text is compared word for word.
    const ksmtest::window::ScopedLanguage english (true);
    lw.show ({ decided (1, "A"), decided (2, "B"), decided (3, "C") });
    const auto rows = rowsOf<ksm::TrackRow> (lw.w);
    auto& button = lw.w.groupBtn;
    rows[0]->onSelect ({});
    EXPECT_EQ (button.alphaTarget, 0.0f);
    EXPECT_FALSE (button.isVisible());
    rows[2]->onSelect (juce::ModifierKeys (juce::ModifierKeys::commandModifier));
    EXPECT_EQ (button.getButtonText(), "Group (2)");
    EXPECT_TRUE ((bool) button.getProperties()["main"]);
    EXPECT_EQ (button.alphaTarget, 1.0f);
    EXPECT_TRUE (button.isVisible());
    // The fade start is kept in seconds while the clock counts milliseconds. The two can be
    // compared this closely because the test clock stands still between calls.
    EXPECT_DOUBLE_EQ (button.fadeStart, kplat::sys::nowMsHiRes() * 0.001);
    EXPECT_EQ (button.getY(), rows[2]->getY() + 5);

    // 180 ms covers the whole fade. The fader's callback is called by hand, as moving the test
    // clock does not fire a timer.
    lw.clock.clock.advance (180);
    button.fader.timerCallback();
    EXPECT_FLOAT_EQ (button.getAlpha(), 1.0f);
    // A plain click replaces the two selected rows with one, so the button has to go. It stays
    // visible and starts from its present alpha of 1.0, and is hidden only when the fade has
    // ended.
    rows[1]->onSelect ({});
    EXPECT_EQ (button.getButtonText(), "Group (1)");
    EXPECT_EQ (button.alphaTarget, 0.0f);
    EXPECT_FLOAT_EQ (button.alphaFrom, 1.0f);
    lw.clock.clock.advance (180);
    button.fader.timerCallback();
    EXPECT_FALSE (button.isVisible()) << "hidden once faded out";

    // A click on the empty list clears the selection.
    lw.w.mouseDown (ksmtest::window::pressAt (lw.w.listContent, 5, 5));
    EXPECT_TRUE (lw.w.selectedTracks.empty());
    EXPECT_EQ (rows[1]->selectTarget, 0.0f);
}

// The three blocks cover a host that takes the request, a host without a playback controller and a
// window without a document. The last two must leave a log line that says why nothing was sent.
TEST (SeekHost, TheHostIsAskedWhenItOffersAPlaybackController)
{
    {
        HostWindow hw;
        auto& w = hw.open();
        ksmtest::clearLog();
        ASSERT_TRUE (snapshotTick (w));
        rowsOf<ksm::SpecRow> (w)[0]->onSeek (2.5); // as the graph rows and strips are wired
        ASSERT_EQ (hw.host.seekRequests().size(), 1u);
        EXPECT_DOUBLE_EQ (hw.host.seekRequests().back(), 2.5);
        // The engine's position follows the request at once, without waiting for the host to move
        // its cursor.
        EXPECT_DOUBLE_EQ (hw.engine().playPositionSeconds.load(), 2.5);
        EXPECT_EQ (records ("UI seek requested 2.500 s (ARA requestSetPlaybackPosition; the host may ignore it)").size(), 1u);
    }
    {
        kplat::host::HostOptions options;
        options.playbackController = false;
        HostWindow hw (3, 1, 0.25, 1, options);
        auto& w = hw.open();
        ksmtest::clearLog();
        w.seekHost (1.25);
        EXPECT_TRUE (hw.host.seekRequests().empty());
        // A request that was not sent must not move the position either, so it keeps its -1.0.
        EXPECT_DOUBLE_EQ (hw.engine().playPositionSeconds.load(), -1.0);
        EXPECT_EQ (records ("UI seek 1.250 s not sent: host has no playback controller").size(), 1u);
    }
    {
        ksmtest::clearLog();
        // Declared before the editor, which refers to it and so has to be destroyed first.
        ksm::KestraneProcessor processor;
        ksm::KestraneEditor w (processor);
        w.seekHost (0.5);
        EXPECT_EQ (records ("UI seek 0.500 s not sent: no ARA document").size(), 1u);
    }
}
