// The road of a hand trim through the real rows: a click in the object strip
// picks the wheel's object, the wheel over the pressed readout trims it, and
// the trim reaches the engine's object through the window's trim path.
#include "tests/ui/RowsFixture.h"

#include "tests/support/TestSupport.h"
#include "ui/look/Pointer.h"

namespace
{
using namespace ksmtest::rows;
using ksmtest::window::freshTick;

juce::MouseEvent at (juce::Component& c, float x, float y, juce::ModifierKeys mods, int clicks = 1)
{
    const juce::Time now;
    return juce::MouseEvent (juce::Desktop::getInstance().getMainMouseSource(), { x, y }, mods, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f, &c,
                             &c, now, { x, y }, now, clicks, false);
}

juce::MouseWheelDetails notch (float dy)
{
    juce::MouseWheelDetails w {};
    w.deltaY = dy;
    return w;
}
} // namespace

TEST (RowWheel, AStripClickPicksTheObjectAndTheWheelTrimsItInTheEngine)
{
    ListWindow lw (2, 2);
    {
        const ksm::EngineScopedLock sl (lw.engine().stateLock);
        // The two pieces of the track's file play back to back; a trim of its own keeps the
        // first in a row of its own instead of one glued row.
        auto& first = lw.object (0, 0);
        first.objectTrimSet = true;
        first.objectTrim = 0.5f;
        lw.engine().applyCurrentPairsLocked (true);
    }
    ASSERT_TRUE (freshTick (lw.w));
    auto& row = *rowsOf<ksm::TrackRow> (lw.w)[0];
    auto& strip = *rowsOf<ksm::ObjectStrip> (lw.w)[0];
    ASSERT_EQ (strip.track.rows.size(), 2u);
    const auto& second = strip.track.rows[1];
    const float x = strip.xOf (second.start + second.length / 2.0);
    strip.mouseDown (at (strip, x, 20.0f, juce::ModifierKeys::leftButtonModifier));
    strip.mouseUp (at (strip, x, 20.0f, {}));
    ASSERT_EQ (row.wheelTarget, lw.regionOf (0, 1)) << "the clicked object became the wheel's";
    EXPECT_EQ (row.heldKind, 2);

    ASSERT_TRUE (row.delayTablo.isVisible()) << "a decided member shows its readout";
    ksm::pointer::setHoveredSource ([&] { return (juce::Component*) &row.delayTablo; });
    auto& t = row.delayTablo;
    t.mouseDown (at (t, 10.0f, 16.0f, juce::ModifierKeys::leftButtonModifier));
    t.mouseWheelMove (at (t, 10.0f, 16.0f, juce::ModifierKeys::leftButtonModifier), notch (0.36f));
    t.mouseUp (at (t, 10.0f, 16.0f, {}));
    ksm::pointer::setHoveredSource ({});

    EXPECT_EQ (ksm::gTrimObj, lw.regionOf (0, 1));
    EXPECT_FLOAT_EQ (ksm::gTrimLive, 1.5f) << "a notch of 0.36 is 1.5 samples";
    auto trimOf = [&] (int o) {
        const ksm::EngineScopedLock sl (lw.engine().stateLock);
        const auto& source = lw.object (0, o);
        return source.objectTrimSet ? source.objectTrim : -1.0f;
    };
    EXPECT_TRUE (ksmtest::waitUntil ([&] { return trimOf (1) == 1.5f; }, 20000));
    EXPECT_EQ (trimOf (0), 0.5f) << "the other object keeps its own trim";
    const ksm::EngineScopedLock sl (lw.engine().stateLock);
    EXPECT_EQ (lw.engine().tracks.at (lw.tracks[0]).settings.handTrim, 0.0f) << "the track's own trim stays";
}
