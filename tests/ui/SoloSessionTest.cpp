// The whole road of grouping and solo by hand on a recorded drum kit: the
// plug-in analyses the session in the stand-in host, the user clicks two
// tracks into a group of their own, solos its folder and drags another track,
// colours the group on its folder, and the host's render plays only the soloed group.
#include "platform/host/DemoSession.h"
#include "tests/engine/SessionHarness.h"
#include "tests/ui/WindowFixture.h"

#include "ui/TrackFacts.h"

namespace
{
using kplat::host::DemoSession;
using ksmtest::window::records;
using ksmtest::window::freshTick;
using ksmtest::window::snapshotTick;

juce::MouseEvent mouse (juce::Component& c, juce::Point<int> at, juce::Point<int> down, juce::ModifierKeys mods, bool dragged)
{
    const juce::Time now;
    return juce::MouseEvent (juce::Desktop::getInstance().getMainMouseSource(), at.toFloat(),
                             mods.withFlags (juce::ModifierKeys::leftButtonModifier), 0.0f, 0.0f, 0.0f, 0.0f, 0.0f, &c, &c, now,
                             down.toFloat(), now, 1, dragged);
}

/** A click in the row's name column, away from its lamp zones. */
void click (ksm::TrackRow& row, juce::ModifierKeys mods = {})
{
    const juce::Point<int> at (60, 20);
    row.mouseDown (mouse (row, at, at, mods, false));
    row.mouseUp (mouse (row, at, at, mods, false));
}

struct Kit : ksmtest::SessionHarness
{
    explicit Kit (const DemoSession& s) { openKit (s, true); }

    ksm::TrackRow* row (ksm::KestraneEditor& w, ksm::ARARegionSequence* key)
    {
        for (auto* r : w.rows)
            if (auto* tr = dynamic_cast<ksm::TrackRow*> (r); tr != nullptr && tr->trackKey == key)
                return tr;
        return nullptr;
    }
};
} // namespace

TEST (SoloSession, TwoTracksGroupedAndSoloedByHandPlayAloneInTheHostsRender)
{
    DemoSession::Options o;
    o.mics = 4;
    o.seconds = 6.0;
    const DemoSession session (o);
    Kit kit (session);
    ASSERT_TRUE (kit.settleAndAnalyse());

    ASSERT_TRUE (kit.host.openEditor (0));
    auto* w = dynamic_cast<ksm::KestraneEditor*> (kit.host.editor (0));
    ASSERT_NE (w, nullptr);
    w->stopTimer();
    ASSERT_TRUE (ksmtest::waitUntil ([&] { return snapshotTick (*w) && ! w->rows.isEmpty(); }, 20000));
    kit.clock.clock.advance (400); // past the finished bar's hold
    ASSERT_TRUE (freshTick (*w));
    ASSERT_TRUE (freshTick (*w));
    ASSERT_FALSE (w->analysisShown);

    // Every folder opened by a click on its chevron, then two neighbouring tracks that are no group's reference.
    auto openFolders = [&] {
        for (auto& [g, folder] : w->folderRows)
            if (w->collapsedFolders.count (g) != 0)
                folder->foldChevron.triggerClick();
        kit.host.pump (30);
        w->resized();
    };
    openFolders();
    std::vector<ksm::TrackRow*> shown;
    for (auto* r : w->rows)
        if (auto* tr = dynamic_cast<ksm::TrackRow*> (r); tr != nullptr && tr->isVisible())
            shown.push_back (tr);
    ASSERT_EQ (shown.size(), kit.tracks.size());
    std::vector<ksm::TrackRow*> plain;
    for (size_t i = 0; i + 1 < shown.size() && plain.empty(); ++i)
        if (! shown[i]->groupReference() && ! shown[i + 1]->groupReference())
            plain = { shown[i], shown[i + 1] };
    ASSERT_EQ (plain.size(), 2u);
    const auto a = plain[0]->trackKey, b = plain[1]->trackKey;

    ksmtest::clearLog();
    click (*plain[0]);
    click (*plain[1], juce::ModifierKeys (juce::ModifierKeys::shiftModifier));
    ASSERT_EQ (w->selectedTracks.size(), 2u) << "a range of two";
    w->groupBtn.triggerClick();
    // The click comes as a message; its grouping waits for a tick that finds the state free.
    ASSERT_TRUE (kit.host.pumpUntil ([&] { return ! w->queuedActions.empty() || w->selectedTracks.empty(); }, 20000));
    ksmtest::window::drain (*w);
    EXPECT_EQ (records ("user: grouped 2 track(s) by hand (group 0)").size(), 1u);
    EXPECT_EQ (records ("user: group setting -1 -> 0 (-1 auto, -2 alone, >= 0 hand-made) for '").size(), 2u);

    ASSERT_TRUE (freshTick (*w));
    const int g = ksm::facts::group (kit.row (*w, a)->track);
    EXPECT_EQ (ksm::facts::group (kit.row (*w, b)->track), g);
    ASSERT_EQ (w->folderRows.count (g), 1u) << "the hand group shows as a folder";
    w->folderRows.at (g)->soloButton.triggerClick();
    kit.host.pump (50);
    EXPECT_EQ (records ("user: solo ON for group " + std::to_string (g) + " (1 soloed)").size(), 1u);
    ASSERT_TRUE (freshTick (*w));

    std::set<ksm::ARARegionSequence*> others;
    for (auto* t : kit.tracks)
        if (t != a && t != b)
            others.insert (t);
    {
        auto& e = kit.engine();
        const juce::SpinLock::ScopedLockType sl (e.soloSpin);
        EXPECT_EQ (e.soloSet, others);
        EXPECT_TRUE (e.soloOn.load());
    }

    // The later of the other two tracks dragged onto the earlier: it only moves up in the list.
    openFolders();
    std::vector<ksm::TrackRow*> rest;
    for (auto* r : w->rows)
        if (auto* tr = dynamic_cast<ksm::TrackRow*> (r); tr != nullptr && tr->isVisible() && others.count (tr->trackKey) != 0)
            rest.push_back (tr);
    ASSERT_EQ (rest.size(), 2u);
    auto* moved = rest[1];
    const auto movedKey = moved->trackKey, targetKey = rest[0]->trackKey;
    // A reference's name is its menu; it is taken by its status column instead.
    const juce::Point<int> down (moved->groupReference() ? ksm::colX[2] + 10 : 60, 20);
    const auto onto = moved->getLocalPoint (rest[0], juce::Point<int> (200, 5));
    moved->mouseDown (mouse (*moved, down, down, {}, false));
    moved->mouseDrag (mouse (*moved, onto, down, {}, true));
    moved->mouseUp (mouse (*moved, onto, down, {}, true));
    EXPECT_EQ (records ("user: dragged a track to a new place in the list").size(), 1u);
    EXPECT_TRUE (records ("user: moved").empty()) << "a drop on its own group, or a lone track on a lone one";
    ASSERT_TRUE (freshTick (*w));
    std::vector<ksm::ARARegionSequence*> order;
    for (auto* r : w->rows)
        if (auto* tr = dynamic_cast<ksm::TrackRow*> (r))
            order.push_back (tr->trackKey);
    const auto at = std::find (order.begin(), order.end(), movedKey);
    ASSERT_NE (at, order.end());
    ASSERT_NE (std::next (at), order.end());
    EXPECT_EQ (*std::next (at), targetKey) << "right before the track it was dropped on";
    {
        auto& e = kit.engine();
        const juce::SpinLock::ScopedLockType sl (e.soloSpin);
        EXPECT_EQ (e.soloSet, others) << "the drag changed no solo";
    }

    // The group's colour, picked on its folder: a right click on the folder's lamp opens the
    // popup, a release in its colour field colours both members.
    openFolders();
    ASSERT_EQ (w->folderRows.count (g), 1u);
    auto& folder = *w->folderRows.at (g);
    const auto lamp = w->getLocalArea (&folder, juce::Rectangle<int> (0, 0, 16, folder.getHeight()));
    const auto paint = [&] {
        juce::Image img (juce::Image::ARGB, w->getWidth(), w->getHeight(), true);
        juce::Graphics gr (img);
        w->paintEntireComponent (gr, false);
        return img;
    };
    const auto before = paint().getClippedImage (lamp).createCopy();
    const auto right = ksmtest::window::pressAt (folder, 8, folder.getHeight() / 2, juce::ModifierKeys::rightButtonModifier);
    folder.mouseDown (right);
    folder.mouseUp (right);
    ASSERT_NE (w->palette, nullptr) << "the folder's lamp opens the colour popup";
    auto& p = *w->palette;
    const auto& field = p.items.at (1);
    ASSERT_EQ (field.kind, ksm::ColourPalette::field);
    const auto pick = ksmtest::window::pressAt (p, field.x + field.w / 2, field.y + 2);
    p.mouseDown (pick);
    p.mouseUp (pick);
    kit.host.pump (50);
    const auto colourLine = records ("user: colour ");
    ASSERT_EQ (colourLine.size(), 1u);
    EXPECT_NE (colourLine[0].find ("and its group (2 tracks)"), std::string::npos) << colourLine[0];
    juce::uint32 chosen = 0;
    {
        auto& e = kit.engine();
        const ksm::EngineScopedLock sl (e.stateLock);
        chosen = e.tracks.at (a).settings.colour;
        EXPECT_NE (chosen, 0u);
        EXPECT_EQ (e.tracks.at (b).settings.colour, chosen);
    }
    ASSERT_TRUE (freshTick (*w));
    for (int step = 0; step < 10; ++step) // the popup fades out
    {
        kit.clock.clock.advance (100);
        kit.host.pump (20);
    }
    ASSERT_TRUE (freshTick (*w));
    const auto picture = paint();
    const auto after = picture.getClippedImage (lamp).createCopy();
    double change = 0.0;
    for (int y = 0; y < after.getHeight(); ++y)
        for (int x = 0; x < after.getWidth(); ++x)
        {
            const auto u = after.getPixelAt (x, y), v = before.getPixelAt (x, y);
            change += std::abs (u.getRed() - v.getRed()) + std::abs (u.getGreen() - v.getGreen()) + std::abs (u.getBlue() - v.getBlue());
        }
    EXPECT_GT (change, 0.0) << "the folder's lamp shows the group's new colour";
    const auto png = juce::File::getSpecialLocation (juce::File::tempDirectory).getChildFile ("kestrane-solo-session.png");
    juce::FileOutputStream out (png);
    out.setPosition (0);
    out.truncate();
    EXPECT_TRUE (out.openedOk() && juce::PNGImageFormat().writeImageToStream (picture, out));

    // The host plays: past the 20 ms ramp the others are silent, the group sounds.
    kplat::host::RenderOptions ro;
    ro.blockSize = 512;
    const auto result = kit.host.render (0.0, 2.0, ro);
    ASSERT_TRUE (result.ok) << result.error;
    for (int id : kit.host.instances())
    {
        const auto& out = result.outputs.at (id);
        const auto* track = kit.host.trackOf (id);
        const float level = out.getMagnitude (2048, out.getNumSamples() - 2048);
        if (others.count ((ksm::ARARegionSequence*) track) != 0)
            EXPECT_EQ (level, 0.0f) << track->getName();
        else
            EXPECT_GT (level, 0.01f) << track->getName();
    }
}
