/*
 * Exercises the spectrum row, and in the last test the dynamics row, by calling mouse, timer and
 * paint methods directly and reading the row's state, the settings it sends out and the painted
 * pixels. A shared fixture builds a row with one object and clears the global state and paint
 * caches the rows have in common. Edge drags go through press, drag and release, and the settings
 * are sent on release. Painting also fills in state, such as the axis range and the shown graph,
 * so tests paint before they read it.
 */
#include "tests/support/TestSupport.h"
#include "tests/ui/TextFixtures.h"
#include "tests/ui/UiFixture.h"

#include "platform/sys/Seams.h"
#include "spectral/PhaseCurve.h"
#include "ui/Globals.h"
#include "ui/look/SpecLimit.h"
#include "ui/look/Theme.h"
#include "ui/rows/SpecCurve.h"
#include "ui/rows/SpecRow.h"

#include <cmath>

namespace
{
using namespace ksm;
using namespace ksmtest::ui;

// A made-up identity, not the address of a track. It only has to be the same in the row's trackKey
// and in gTrimKey for a live trim to apply to the row.
const void* const kTrack = reinterpret_cast<const void*> (0x5000);

/** A guitar against its reference on a 900 x 160 row: one object with a
    phase graph that bends up to 60° around 200 Hz, a measured limit of 5 kHz
    and a coherence profile. colX[1] is 68, so the axis runs from x 134
    (15 Hz) to x 878 (16 kHz). */
struct GraphRow
{
    // Building a fixture resets globals and empties the paint caches shared by all rows. A test
    // that counts cache misses across several rows therefore has to build them all before the
    // first paint.
    explicit GraphRow (int kind = 0, int width = 900) : row (kind)
    {
        colX = {};
        colW = {};
        colX[1] = 68;
        gPlaySec = -1.0;
        gTrimKey = gTrimObj = nullptr;
        gSpecHold = false;
        resetThemeIndex();
        SpecRow::resetPaintCaches();

        row.track = alignedMember();
        row.trackKey = kTrack;
        auto& o = row.track.rows[0];
        o.specState = 1;
        o.specAmount = 1.0;
        o.specLimitHz = 5000.0;
        o.phaseGraphDeg.resize (48);
        o.specProfile.resize (48);
        for (int i = 0; i < 48; ++i)
        {
            // A bell with its peak of 60° at point 18; five points to either side it has fallen to
            // 60 / e, about 22°.
            o.phaseGraphDeg[(size_t) i] = (float) (60.0 * std::exp (-std::pow ((i - 18) / 5.0, 2.0)));
            o.specProfile[(size_t) i] = (float) i / 48.0f;
        }
        // Only the first object stays, so the automatic limit and the shown graph depend on it
        // alone.
        row.track.rows.resize (1);
        row.setBounds (0, 0, width, 160);
    }

    void press (float x) { row.mouseDown (mouseAt (row, x, 60.0f)); }
    void drag (float x) { row.mouseDrag (mouseAt (row, x, 60.0f)); }
    void release (float x) { row.mouseUp (mouseAt (row, x, 60.0f)); }

    // The row works out both edges together; these two helpers return one each, so the tests need
    // not repeat its rules.
    double lower() const
    {
        double lo, hi;
        row.edges (lo, hi);
        return lo;
    }
    double upper() const
    {
        double lo, hi;
        row.edges (lo, hi);
        return hi;
    }

    SpecRow row;
};

/** Two seconds of noise against the same noise two samples later. */
std::shared_ptr<const PhaseMeasure> delayedNoiseMeasure()
{
    // The fixed seed gives the same noise on each run. 96000 samples are two seconds at 48 kHz,
    // and b keeps two zeros at its start because nothing precedes a. Each call returns a new
    // object with equal content at its own address, which the cache tests depend on.
    juce::Random rnd (7);
    std::vector<float> a (96000), b (96000);
    for (auto& v : a)
        v = rnd.nextFloat() * 2.0f - 1.0f;
    for (size_t i = 2; i < a.size(); ++i)
        b[i] = a[i - 2];
    auto m = std::make_shared<PhaseMeasure>();
    m->add (a.data(), b.data(), (int64_t) a.size());
    return m;
}

/** The row painted at pixel scale 1 over an opaque dark window. */
juce::Image picture (juce::Component& c)
{
    return paintWith (c.getWidth(), c.getHeight(), 1.0f, [&] (juce::Graphics& g)
                      {
                          g.fillAll (juce::Colour (0xff1c2230u));
                          c.paintEntireComponent (g, false);
                      });
}

TEST (GraphRow, LowerEdgeBelow20HzStartsFromTheBottom)
{
    GraphRow f;
    f.row.track.settings.lowerEdge = 100.0f;
    int sent = 0;
    TrackSettings got;
    f.row.onSettings = [&] (TrackSettings s)
    {
        ++sent;
        got = s;
    };
    // Positions come from the row's own frequency mapping rather than fixed numbers, so the press
    // lands on the edge.
    const float x100 = f.row.freqX (100.0);
    f.press (x100);
    EXPECT_EQ (f.row.grabbedEdge, 1);
    // Several small drags stand in for a real movement and show that passing positions send
    // nothing.
    for (float x = x100; x > 130.0f; x -= 20.0f)
        f.drag (x);
    // 1 px is about 0.94 % of frequency, so x 140, 6 px from the left end, is roughly 15.9 Hz.
    // That is below 20 Hz and becomes 0, an open lower edge.
    f.drag (140.0f);
    EXPECT_EQ (sent, 0) << "nothing is sent while dragging";
    EXPECT_EQ (f.row.dragLowHz, 0.0);
    f.release (140.0f);
    EXPECT_EQ (sent, 1);
    EXPECT_EQ (got.lowerEdge, 0.0f);
    EXPECT_EQ (f.row.track.settings.lowerEdge, 0.0f);
    EXPECT_EQ (f.row.grabbedEdge, 0);
    // -1 means no drag is under way, which has to differ from 0, a valid dragged value.
    EXPECT_EQ (f.row.dragLowHz, -1.0);

    // Dragged high, the lower edge stops at half the upper one.
    f.press (f.row.freqX (15.0));
    EXPECT_EQ (f.row.grabbedEdge, 1) << "a lower edge of 0 sits at the left end";
    f.drag (880.0f);
    // With the measured limit of 5 kHz as the upper edge, the lower one stops at about 2500 Hz,
    // however far right the pointer goes.
    EXPECT_NEAR (f.row.dragLowHz, 0.5 * f.upper(), 1e-9);
    const double dragged = f.row.dragLowHz;
    f.release (880.0f);
    EXPECT_EQ (got.lowerEdge, (float) std::round (dragged)) << "whole Hz";
    EXPECT_EQ (sent, 2);
}

TEST (GraphRow, UpperEdgeKeepsAnOctaveAboveTheLowerAndEndsAt16kHz)
{
    GraphRow f;
    int sent = 0;
    f.row.onSettings = [&] (TrackSettings) { ++sent; };

    f.press (f.row.freqX (f.upper()));
    ASSERT_EQ (f.row.grabbedEdge, 2);
    // x 900 lies beyond the axis end at 878, so the edge is held at 16 kHz.
    f.drag (900.0f);
    f.release (900.0f);
    EXPECT_EQ (f.row.track.settings.spectralLimit, 10514);
    EXPECT_NEAR (f.upper(), 16000.0, 8.0);

    struct Case
    {
        float lowerHz;
        double dragHz, expectHz;
    };
    // The upper edge stays at or above both twice the lower edge and 200 Hz. 400 Hz over a lower
    // edge of 300 becomes 600, 150 and 15 over an open one become 200, and 2500 passes unchanged.
    const Case cases[] = { { 300.0f, 400.0, 600.0 }, { 0.0f, 150.0, 200.0 }, { 0.0f, 15.0, 200.0 }, { 50.0f, 2500.0, 2500.0 } };
    for (const auto& c : cases)
    {
        f.row.track.settings.lowerEdge = c.lowerHz;
        // The edge is where the previous case left it, so its position is asked for anew each
        // time.
        f.press (f.row.freqX (f.upper()));
        ASSERT_EQ (f.row.grabbedEdge, 2);
        f.drag (f.row.freqX (c.dragHz));
        // The pointer lands on a whole pixel: 1 px is about 1 % of frequency here.
        EXPECT_NEAR (f.row.dragHighHz, c.expectHz, c.expectHz * 0.01) << c.dragHz;
        const double dragged = f.row.dragHighHz;
        // Released at x 0, far from the last drag position: the limit sent must come from the
        // dragged value, not from where the button went up.
        f.release (0.0f);
        EXPECT_EQ (f.row.track.settings.spectralLimit, fineLimitCode (dragged)) << c.dragHz;
    }
    EXPECT_EQ (sent, 5) << "one per drag, on release";
}

TEST (GraphRow, DoubleClicksGoBackToAutomatic)
{
    GraphRow f;
    // Both edges start on manual values, so each double click has something to undo.
    f.row.track.settings.lowerEdge = 120.0f;
    f.row.track.settings.spectralLimit = 3000;
    int sent = 0;
    f.row.onSettings = [&] (TrackSettings) { ++sent; };

    f.row.mouseDoubleClick (mouseAt (f.row, 450.0f, 60.0f));
    EXPECT_EQ (sent, 0) << "away from the edges nothing happens";
    f.row.mouseDoubleClick (mouseAt (f.row, f.row.freqX (f.upper()), 60.0f));
    EXPECT_EQ (f.row.track.settings.spectralLimit, kAutoLimitCode);
    EXPECT_NEAR (f.upper(), 5000.0, 5000.0 * 0.001) << "the edge follows the measured limit";
    f.row.mouseDoubleClick (mouseAt (f.row, f.row.freqX (120.0), 60.0f));
    EXPECT_EQ (f.row.track.settings.lowerEdge, 0.0f);
    EXPECT_EQ (sent, 2);

    // The automatic edge never sits below 1500 Hz; a code of 0 keeps it too.
    f.row.track.rows[0].specLimitHz = 300.0;
    EXPECT_NEAR (f.upper(), 1500.0, 1.0);
    f.row.track.settings.spectralLimit = 0;
    EXPECT_NEAR (f.upper(), 1500.0, 1.0);
    f.row.track.rows[0].specLimitHz = 0.0;
    EXPECT_NEAR (f.upper(), 1500.0, 1.0) << "nothing measured";
}

TEST (GraphRow, ATieBetweenTheEdgesTakesTheLowerOne)
{
    // A row so narrow that 15 Hz lies at x 134 and 16 kHz at x 150.
    GraphRow f (0, 172);
    // This limit puts the upper edge at the right end, x 150, while the open lower edge sits at x
    // 134.
    f.row.track.settings.spectralLimit = 10999;
    // 142 is 8 px from both edges, 143 is 9 from the lower and 7 from the upper, and 125 is 9 px
    // left of the lower one and out of reach. Each press picks afresh, so no release is needed in
    // between.
    f.press (142.0f);
    EXPECT_EQ (f.row.grabbedEdge, 1);
    f.press (143.0f);
    EXPECT_EQ (f.row.grabbedEdge, 2);
    f.press (125.0f);
    EXPECT_EQ (f.row.grabbedEdge, 0);
}

TEST (GraphRow, ReadoutOnlyAfterThePointerRests)
{
    GraphRow f;
    f.row.mouseMove (mouseAt (f.row, 400.0f, 60.0f));
    // Each move gets a number and the delayed call carries the number of its move. A call whose
    // number is no longer current is ignored, so only the last move can bring up the read-out.
    const int first = f.row.moveCount;
    f.row.mouseMove (mouseAt (f.row, 402.0f, 60.0f));
    f.row.hoverDue (first);
    EXPECT_FALSE (f.row.readoutShown) << "the pointer moved since";
    f.row.hoverDue (f.row.moveCount);
    EXPECT_TRUE (f.row.readoutShown);

    f.row.mouseMove (mouseAt (f.row, 404.0f, 60.0f));
    EXPECT_FALSE (f.row.readoutShown) << "a move turns it off";
    EXPECT_TRUE (ksmtest::waitUntil ([&]
                                     {
                                         // The real delay ends on the message thread, so the loop
                                         // has to run while waiting; merely sleeping would never
                                         // deliver the call.
                                         juce::MessageManager::getInstance()->runDispatchLoopUntil (5);
                                         return f.row.readoutShown;
                                     }));

    f.row.mouseExit (mouseAt (f.row, 404.0f, 60.0f));
    EXPECT_EQ (f.row.hoverX, -1);
    EXPECT_FALSE (f.row.readoutShown);
    // Even a call with the current number shows nothing once hoverX is -1.
    f.row.hoverDue (f.row.moveCount);
    EXPECT_FALSE (f.row.readoutShown) << "the pointer has left";
}

TEST (GraphRow, LampOffFadesTheBandOverSevenTenths)
{
    kplat::sys::ScopedManualClock clock;
    GraphRow f;
    // The first target is taken without a fade, so a new row does not start by animating. Only the
    // change after it takes 700 ms.
    f.row.setActiveTarget (1.0f);
    EXPECT_EQ (f.row.activeAmount, 1.0f);
    EXPECT_FALSE (f.row.isTimerRunning()) << "the first value is taken at once";

    f.row.setActiveTarget (0.0f);
    EXPECT_TRUE (f.row.isTimerRunning());
    // Half of the time covers 1 - 0.5^3 = 0.875 of the way from 1 to 0, which leaves 0.125.
    clock.clock.advance (350);
    f.row.timerCallback();
    EXPECT_NEAR (f.row.activeAmount, 0.125f, 1e-4f) << "1 - (1 - 0.5)^3 of the way";
    clock.clock.advance (350);
    f.row.timerCallback();
    EXPECT_EQ (f.row.activeAmount, 0.0f);
    EXPECT_FALSE (f.row.isTimerRunning());

    // The wobble while it fades is at most 6 degrees.
    double worst = 0.0;
    // Samples positions and times finely enough to come close to the peak. The lower bound of 5
    // shows that the wobble is really there, and with an amount of 0 it vanishes.
    for (double u = 0.0; u < 48.0; u += 0.05)
        for (double now = 0.0; now < 1.0; now += 0.013)
            worst = std::max (worst, std::abs (curveWobble (u, now, 1.0)));
    EXPECT_LE (worst, 6.0);
    EXPECT_GT (worst, 5.0);
    EXPECT_EQ (curveWobble (3.0, 0.4, 0.0), 0.0);

    // Once the band is less than half active, "спектр выключен" fades in.
    Language ru (false);
    EXPECT_TRUE (specStatusLine (true, true, 101, 0.6f, 1, 0.8, false).text.isEmpty());
    const auto dim = specStatusLine (true, true, 101, 0.4f, 1, 0.8, false);
    EXPECT_EQ (dim.text, u8 ("спектр выключен"));
    // The alpha is 0.9 * (1 - 2 * amount) below half activity: 0.4 gives 0.18, 0 gives the full
    // 0.9, and 0.6 gives no text.
    EXPECT_NEAR (dim.alpha, 0.18f, 1e-6f);
    EXPECT_NEAR (specStatusLine (true, true, 101, 0.0f, 1, 0.8, false).alpha, 0.9f, 1e-6f);
    EXPECT_EQ (specStatusLine (false, false, 0, 1.0f, 2, 0.8, false).text, u8 ("спектр выключен"));
    EXPECT_EQ (specStatusLine (false, false, 101, 1.0f, 2, 0.8, false).text,
               u8 ("уже в фазе — спектр совпадает, коррекция не нужна"));
}

TEST (GraphRow, AxisWidensWithoutAFilterAndFoldsWithOne)
{
    GraphRow f;
    auto& o = f.row.track.rows[0];
    // 200 * 1.08 = 216, and the next step of 90 is 270. The lower end keeps its minimum of -180
    // because nothing goes below it.
    o.phaseGraphDeg[20] = 200.0f;
    paintAt (f.row, 1.0f);
    EXPECT_EQ (f.row.axisTopDeg, 270.0f) << "200° with 8 % headroom, in 90° steps";
    EXPECT_EQ (f.row.axisBottomDeg, -180.0f);

    // With an applied curve the filter's phase is shown: the axis stays at ±180.
    PhaseCurve c;
    c.applied = true;
    c.angles.assign ((size_t) kPhaseBins, 0.0);
    // The curve's angles are in radians, so 200° is converted. It lies beyond 180 on purpose, to
    // need folding.
    for (size_t k = 30; k < 60; ++k)
        c.angles[k] = 200.0 * juce::MathConstants<double>::pi / 180.0;
    o.crossCurve = std::make_shared<const PhaseCurve> (c);
    o.specApplied = true;
    // The new fixture empties the shared paint caches, and the track is copied only after the
    // curve was added. Its phase graph still holds the 200° point, so the narrower axis shows that
    // the filter is drawn instead.
    GraphRow g;
    g.row.track = f.row.track;
    paintAt (g.row, 1.0f);
    EXPECT_EQ (g.row.axisTopDeg, 180.0f);
    EXPECT_EQ (g.row.axisBottomDeg, -180.0f);
    EXPECT_FALSE (g.row.firGraph.empty());

    // Starting previous at the first value makes the first difference 0. Folding mirrors instead
    // of wrapping: a wrap would take 200 to -160 and tear the curve by 360° at the turn, while
    // here 0.25° of input moves the result by less than 1°.
    double worst = 0.0, previous = foldPhase (-1000.0);
    for (double v = -1000.0; v <= 1000.0; v += 0.25)
    {
        const double folded = foldPhase (v);
        worst = std::max (worst, std::abs (folded));
        EXPECT_LT (std::abs (folded - previous), 1.0) << v;
        previous = folded;
    }
    EXPECT_LE (worst, 165.0);
    EXPECT_EQ (foldPhase (100.0), 100.0);
    EXPECT_EQ (foldPhase (200.0), foldPhase (160.0));
}

TEST (GraphRow, FullTurnLinesLieInsideTheRange)
{
    // 0 is left out because it has its own line, and a turn lying exactly on the edge of the range
    // is left out too; 360 under a top of 361.5 is just far enough inside.
    EXPECT_EQ (fullTurnsShown (810.0, -810.0), (std::vector<double> { -720.0, -360.0, 360.0, 720.0 }));
    EXPECT_EQ (fullTurnsShown (720.0, -720.0), (std::vector<double> { -360.0, 360.0 }));
    EXPECT_TRUE (fullTurnsShown (180.0, -180.0).empty());
    EXPECT_EQ (fullTurnsShown (361.5, -180.0), (std::vector<double> { 360.0 }));
}

TEST (GraphRow, TrimAtTheFitShowsTheEnginesGraphAndAnotherTrimIsRefittedOnce)
{
    const auto measure = delayedNoiseMeasure();
    GraphRow a, b;
    for (auto* f : { &a, &b })
    {
        auto& o = f->row.track.rows[0];
        o.specMeasure = measure;
        o.specFitDelay = 2.0;
        // As a float this differs slightly from the fitted 2.0, so an exact comparison would refit
        // for nothing. Such a tiny difference has to count as being at the fit.
        o.trim = 2.0000004f;
    }
    paintAt (a.row, 1.0f);
    EXPECT_EQ (SpecRow::paintCacheMisses().refits, 0);
    EXPECT_EQ (a.row.shownGraph, a.row.track.rows[0].phaseGraphDeg) << "the engine's own graph";

    for (auto* f : { &a, &b })
        f->row.track.rows[0].trim = 3.5f;
    // The first paint computes the refit, the second row finds it because it has the same
    // measurement and trim, and the third paint finds it again.
    paintAt (a.row, 1.0f);
    paintAt (b.row, 1.0f);
    paintAt (a.row, 1.0f);
    EXPECT_EQ (SpecRow::paintCacheMisses().refits, 1) << "two rows share one refit";
    EXPECT_NE (a.row.shownGraphKey, "");

    // The trim a row has just sent counts before the engine shows it.
    gTrimKey = kTrack;
    // Key and object must both match the row for the live value to replace the object's own trim.
    // 5.0 is a trim not seen before, hence one more refit.
    gTrimObj = a.row.track.rows[0].region;
    gTrimLive = 5.0f;
    paintAt (a.row, 1.0f);
    EXPECT_EQ (SpecRow::paintCacheMisses().refits, 2);
    // These globals outlive the test, so they are cleared here.
    gTrimKey = gTrimObj = nullptr;
}

TEST (GraphRow, ARefitStaysWithItsOwnMeasurement)
{
    GraphRow f;
    auto& o = f.row.track.rows[0];
    o.specMeasure = delayedNoiseMeasure();
    o.trim = 3.5f;
    // A weak pointer observes the measurement without keeping it alive, so whether it has expired
    // tells if anybody else still holds it.
    const std::weak_ptr<const PhaseMeasure> first = o.specMeasure;
    paintAt (f.row, 1.0f);
    EXPECT_EQ (SpecRow::paintCacheMisses().refits, 1);

    // The engine replaces the measurement: the cache keeps the old one alive,
    // so the new one can never arrive at its address and meet its refit.
    o.specMeasure = delayedNoiseMeasure();
    EXPECT_FALSE (first.expired());
    paintAt (f.row, 1.0f);
    EXPECT_EQ (SpecRow::paintCacheMisses().refits, 2);
    // Emptying the caches lets go of the last owner, which shows that neither the row nor its
    // object still held the first measurement.
    SpecRow::resetPaintCaches();
    EXPECT_TRUE (first.expired());
}

TEST (GraphRow, NoReadoutOnAnAxisWithoutWidth)
{
    // 156 px leave the axis no width: 15 Hz and 16 kHz both lie at x 134.
    GraphRow f (0, 156);
    // The state is set directly, without a mouse move, so no delayed call can switch the read-out
    // on during the first picture.
    f.row.hoverX = 134;
    const auto without = picture (f.row);
    f.row.readoutShown = true;
    const auto with = picture (f.row);
    for (int y = 0; y < 160; ++y)
        for (int x = 0; x < 156; ++x)
            ASSERT_EQ (px (with, x, y), px (without, x, y)) << x << "," << y;
}

TEST (GraphRow, HeldAnalysisPaintsOnlyTheBackground)
{
    GraphRow f;
    gSpecHold = true;
    const auto img = paintAt (f.row, 1.0f);
    // Switched off before the loop, because a failing ASSERT leaves the test at once and would
    // otherwise leave the hold on for later tests.
    gSpecHold = false;
    const auto bg = px (img, 0, 0);
    for (int y = 0; y < img.getHeight(); y += 3)
        for (int x = 0; x < img.getWidth(); x += 7)
            ASSERT_EQ (px (img, x, y), bg) << x << "," << y;
}

// Counts pixels brighter than 0.6, which light text reaches and the dark window does not.
int brightPixels (const juce::Image& img, juce::Rectangle<int> r)
{
    int n = 0;
    for (int y = r.getY(); y < r.getBottom(); ++y)
        for (int x = r.getX(); x < r.getRight(); ++x)
            n += px (img, x, y).getPerceivedBrightness() > 0.6f ? 1 : 0;
    return n;
}

TEST (GraphRow, LowerEdgeAtTheBottomIsLabelledOnlyWhileDragged)
{
    Language ru (false);
    GraphRow f;
    // The label starts 10 px right of its edge: x 134 + 10 = 144, the same offset used for the
    // edge at 80 Hz below.
    const juce::Rectangle<int> label (68 + 76, 160 - 28 - 10, 100, 16);
    EXPECT_EQ (brightPixels (picture (f.row), label), 0);
    f.press (134.0f);
    ASSERT_EQ (f.row.grabbedEdge, 1);
    EXPECT_GT (brightPixels (picture (f.row), label), 20) << "\"от самого низа\"";
    f.row.track.settings.lowerEdge = 80.0f;
    f.release (134.0f);
    // Set again because a release can write the edge's dragged value into the settings.
    f.row.track.settings.lowerEdge = 80.0f;
    EXPECT_GT (brightPixels (picture (f.row), label.withX ((int) f.row.freqX (80.0) + 10)), 20);
}

TEST (GraphRow, SpectrumPictureShowsBandZeroLineAndHandles)
{
    GraphRow f;
    f.row.track.settings.lowerEdge = 60.0f;
    f.row.readoutShown = true;
    f.row.hoverX = (int) f.row.freqX (200.0);
    const auto img = picture (f.row);
    savePng (img, "spectrum-row");

    // The graph is 132 high and starts at y 8, which puts zero degrees at y 8 + 66 = 74.
    const int G = 132, yZero = 8 + G / 2;
    const float xHi = f.row.freqX (f.upper()), xLo = f.row.freqX (60.0);
    // Handles: a bright line at each edge.
    for (float x : { xLo, xHi })
        EXPECT_GT (px (img, juce::roundToInt (x), 100).getPerceivedBrightness(),
                   px (img, juce::roundToInt (x) + 12, 100).getPerceivedBrightness() + 0.3f) << x;
    // Inside the band, darker than beyond its upper edge.
    EXPECT_LT (px (img, 470, 120).getPerceivedBrightness() + 0.02f, px (img, (int) xHi + 30, 120).getPerceivedBrightness());
    // The zero line is lighter than the graph just below it.
    EXPECT_GT (px (img, 800, yZero).getPerceivedBrightness(), px (img, 800, yZero + 3).getPerceivedBrightness() + 0.05f);
    // The curve rises above the zero line around 200 Hz.
    const int x200 = (int) f.row.freqX (200.0);
    // The rectangle ends at y 68, 6 px above the zero line, so that line cannot be counted as part
    // of the curve.
    EXPECT_GT (brightPixels (img, { x200 - 4, 8, 8, yZero - 14 }), 4);
    expectLikeReference (img, "spectrum-row", 12);
}

TEST (GraphRow, DynamicsRowSeeksAndZoomsInsideTheObjects)
{
    // Kind 2 makes this a dynamics row. Its only object covers 10 .. 30 s, and seeking, zooming
    // and panning all stay within that.
    GraphRow f (2);
    auto& o = f.row.track.rows[0];
    o.start = 10.0;
    o.length = 20.0;
    o.dynTimes = { 10.0f, 20.0f, 30.0f };
    o.dynDelays = { 0.0f, 4.0f, -2.0f };
    double seekTo = -1.0;
    std::pair<double, double> view { 0.0, 0.0 };
    f.row.onSeek = [&] (double t) { seekTo = t; };
    f.row.onTimeView = [&] (double a, double b) { view = { a, b }; };

    // The time axis runs from x 94 to 874: the middle is 20 s.
    f.row.mouseDown (mouseAt (f.row, 484.0f, 90.0f));
    EXPECT_NEAR (seekTo, 20.0, 1e-9);
    EXPECT_NEAR (f.row.anchorTime, 20.0, 1e-9);
    // -1 marks that no seek has arrived, so a click that must be ignored can be told from one that
    // repeats the old time.
    seekTo = -1.0;
    f.row.mouseDown (mouseAt (f.row, 890.0f, 90.0f));
    EXPECT_EQ (seekTo, -1.0) << "right of the axis";

    // Far more steps than needed, so that the zoom runs into its smallest width of 0.5 s; the view
    // must still lie inside the object.
    for (int i = 0; i < 40; ++i)
        f.row.mouseWheelMove (mouseAt (f.row, 300.0f, 90.0f), wheel (1.0f));
    EXPECT_NEAR (view.second - view.first, 0.5, 1e-9);
    EXPECT_GE (view.first, 10.0);
    EXPECT_LE (view.second, 30.0);
    // With shift held the wheel pans instead of zooming, and a negative step moves towards later
    // times.
    for (int i = 0; i < 200; ++i)
        f.row.mouseWheelMove (mouseAt (f.row, 300.0f, 90.0f, juce::ModifierKeys::shiftModifier), wheel (-1.0f));
    EXPECT_NEAR (view.second, 30.0, 1e-9) << "panned to the end and no further";
    // Zooming out starts at the right end, so the view can only grow leftwards until it covers
    // exactly 10 .. 30 s again.
    for (int i = 0; i < 40; ++i)
        f.row.mouseWheelMove (mouseAt (f.row, 300.0f, 90.0f), wheel (-1.0f));
    EXPECT_NEAR (view.first, 10.0, 1e-9);
    EXPECT_NEAR (view.second, 30.0, 1e-9);
}
} // namespace
