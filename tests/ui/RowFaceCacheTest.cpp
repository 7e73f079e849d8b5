// The track row's face drawn from the shared picture cache: the same pixels as
// the face drawn layer by layer, a new picture for every change of what it
// shows, and a bounded number of pictures.
#include "tests/ui/TextFixtures.h"
#include "tests/ui/UiFixture.h"

#include "platform/sys/Seams.h"
#include "ui/BackgroundBlur.h"
#include "ui/Globals.h"
#include "ui/SmoothProgress.h"
#include "ui/look/KsmLookAndFeel.h"
#include "ui/look/Theme.h"
#include "ui/rows/RowFaceCache.h"
#include "ui/rows/TrackRow.h"

#include <functional>

namespace
{
using namespace ksmtest::ui;
using Clock = kplat::sys::ManualClock;

ksm::ARARegionSequence* fakeTrack() { return reinterpret_cast<ksm::ARARegionSequence*> ((std::uintptr_t) 0x78000); }

/** A blurred background picture with detail in both directions, so a glass
    drawn at the wrong place or in the wrong order shows. */
juce::Image blurPicture (juce::uint32 seed)
{
    juce::Image img (juce::Image::RGB, 180, 100, false);
    for (int y = 0; y < img.getHeight(); ++y)
        for (int x = 0; x < img.getWidth(); ++x)
            img.setPixelAt (x, y, juce::Colour ((juce::uint8) ((x * 7 + seed) & 0xff), (juce::uint8) ((y * 11 + seed * 3) & 0xff),
                                                (juce::uint8) (((x + y) * 5) & 0xff)));
    return img;
}

/** The window's columns, a blurred background and an empty cache for a test's scope. */
struct FaceScope
{
    FaceScope()
    {
        ksm::installKsmLaf();
        savedX = ksm::colX;
        savedW = ksm::colW;
        ksm::colX = {};
        ksm::colW = {};
        ksm::colX[1] = 22;
        ksm::colW[1] = 180;
        ksm::colX[2] = 214;
        ksm::colW[2] = 260;
        ksm::colX[4] = 486;
        ksm::colW[4] = 60;
        savedBlur = ksm::gBgBlur;
        savedBlurW = ksm::gBgBlurW;
        savedBlurH = ksm::gBgBlurH;
        ksm::gBgBlur = {};
        ksm::rowface::reset();
    }
    ~FaceScope()
    {
        ksm::colX = savedX;
        ksm::colW = savedW;
        ksm::gBgBlur = savedBlur;
        ksm::gBgBlurW = savedBlurW;
        ksm::gBgBlurH = savedBlurH;
        ksm::rowface::reset();
    }
    static void useBlur (juce::uint32 seed)
    {
        ksm::gBgBlur = blurPicture (seed);
        ksm::gBgBlurW = 1080;
        ksm::gBgBlurH = 600;
    }

    std::array<int, 16> savedX {}, savedW {};
    juce::Image savedBlur;
    int savedBlurW = 0, savedBlurH = 0;
};

/** A track row inside a window-sized parent (so it finds the blurred
    background behind itself), 900 x 40 at (0, 60). */
struct FaceRig
{
    explicit FaceRig (const ksm::TrackState& t = alignedMember())
    {
        window.setBounds (0, 0, 1080, 600);
        window.addAndMakeVisible (row);
        row.setBounds (0, 60, 900, 40);
        row.update (fakeTrack(), t, false);
    }
    juce::Component window;
    ksm::TrackRow row;
};

/** The row painted over an opaque backdrop at `scale`, from the cache or layer by layer. */
juce::Image paintRow (ksm::TrackRow& row, float scale, bool cached)
{
    row.cacheFace = cached;
    const int W = juce::roundToInt ((float) row.getWidth() * scale), H = juce::roundToInt ((float) row.getHeight() * scale);
    juce::Image img (juce::Image::ARGB, W, H, true);
    juce::Graphics g (img);
    g.fillAll (juce::Colour (0xff3a4f6bu));
    g.addTransform (juce::AffineTransform::scale (scale));
    row.paintEntireComponent (g, false);
    row.cacheFace = true;
    return img;
}

/** How far two pictures of one size lie apart: the largest difference of one
    channel, and the share of pixels with a channel more than 2 apart. */
struct Gap
{
    int worst = 256;
    double beyondTwo = 1.0;
};

Gap gap (const juce::Image& a, const juce::Image& b)
{
    if (a.getBounds() != b.getBounds())
        return {};
    const juce::Image::BitmapData da (a, juce::Image::BitmapData::readOnly), db (b, juce::Image::BitmapData::readOnly);
    Gap out { 0, 0.0 };
    int beyond = 0;
    for (int y = 0; y < a.getHeight(); ++y)
        for (int x = 0; x < a.getWidth(); ++x)
        {
            const auto* p = da.getPixelPointer (x, y);
            const auto* q = db.getPixelPointer (x, y);
            int w = 0;
            for (int c = 0; c < 4; ++c)
                w = std::max (w, std::abs ((int) p[c] - (int) q[c]));
            out.worst = std::max (out.worst, w);
            beyond += w > 2 ? 1 : 0;
        }
    out.beyondTwo = (double) beyond / (double) (a.getWidth() * a.getHeight());
    return out;
}

/** Drawn live, every layer over a pixel rounds the pixel down once (up to
    nine layers on a selected row over the background); from the cache the
    layers round among themselves and the picture once over the pixel. */
::testing::AssertionResult sameToRounding (const juce::Image& a, const juce::Image& b)
{
    const auto g = gap (a, b);
    if (g.worst <= 4 && g.beyondTwo < 0.02)
        return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "worst channel " << g.worst << ", " << 100.0 * g.beyondTwo << " % beyond 2";
}

struct State
{
    const char* name;
    std::function<void (FaceRig&, Clock&)> set;
    /** The face comes from the cache (else every layer is drawn live). */
    bool still;
};

const std::vector<State>& states()
{
    static const std::vector<State> s {
        { "at rest", [] (FaceRig&, Clock&) {}, true },
        { "hovered", [] (FaceRig& r, Clock&) { r.row.hover = 1.0f; }, true },
        { "selected", [] (FaceRig& r, Clock&) { r.row.selectLevel = 1.0f; }, true },
        { "selected and hovered", [] (FaceRig& r, Clock&) { r.row.selectLevel = r.row.hover = 1.0f; }, true },
        { "over the blurred background", [] (FaceRig&, Clock&) { FaceScope::useBlur (1); }, true },
        { "the lamp tab lit, its glow over the name panel", [] (FaceRig& r, Clock&) { r.row.meterShown = 0.8f; }, true },
        { "a lamp zone hovered", [] (FaceRig& r, Clock&) { r.row.edgeHover = 1.0f; }, true },
        { "a group reference", [] (FaceRig& r, Clock&) { r.row.update (fakeTrack(), groupReference(), false); }, true },
        { "processing off",
          [] (FaceRig& r, Clock&) {
              auto t = alignedMember();
              t.settings.trackOff = true;
              r.row.update (fakeTrack(), t, false);
          },
          true },
        { "worked on",
          [] (FaceRig& r, Clock& clock) {
              auto t = alignedMember();
              t.stage = 3;
              t.progress = 0.5;
              r.row.update (fakeTrack(), t, false);
              // The work bar glides: let it arrive so that every paint shows the same.
              for (int i = 0; i < 150; ++i, clock.advance (20))
                  ksm::smoothP (&r.row, 0.5);
          },
          true },
        { "the spectrum switch hovered", [] (FaceRig& r, Clock&) { r.row.spectrumButton.setState (juce::Button::buttonOver); }, true },
        { "the spectrum switch gliding",
          [] (FaceRig& r, Clock&) {
              paintRow (r.row, 1.0f, false);
              r.row.spectrumButton.setToggleState (! r.row.spectrumButton.getToggleState(), juce::dontSendNotification);
          },
          true },
        { "the work bar under the spectrum switch",
          [] (FaceRig& r, Clock&) {
              auto t = alignedMember();
              t.stage = 4;
              r.row.update (fakeTrack(), t, false);
              r.row.delayTablo.setVisible (false);
          },
          true },
        { "the spectrum switch over the name and status", [] (FaceRig& r, Clock&) { r.row.spectrumButton.setBounds (120, 0, 220, 40); }, true },
        { "listening", [] (FaceRig& r, Clock&) { r.row.listenGlow = 0.5f; }, false },
        { "the done flash", [] (FaceRig& r, Clock&) { r.row.doneFlash = 0.7f; }, false },
        { "selection on its way", [] (FaceRig& r, Clock&) { r.row.selectLevel = 0.5f; }, false },
    };
    return s;
}

TEST (RowFaceCache, TheCachedFaceShowsWhatTheLayersDrawnOneByOneShow)
{
    Language ru (false);
    for (float scale : { 1.0f, 2.0f })
        for (const auto& s : states())
        {
            FaceScope scope;
            kplat::sys::ScopedManualClock clock; // the progress strip's shimmer stands still
            FaceRig rig;
            s.set (rig, clock.clock);
            const auto renders = ksm::rowface::renders();
            const auto live = paintRow (rig.row, scale, false);
            EXPECT_EQ (ksm::rowface::renders(), renders) << "drawn live, the cache is not touched";
            // Over the background the first paint at a place draws it live, the
            // second takes it into the row's picture.
            const auto first = paintRow (rig.row, scale, true);
            const auto second = paintRow (rig.row, scale, true);
            const auto rendered = ksm::rowface::renders() - renders;
            const auto third = paintRow (rig.row, scale, true);
            EXPECT_TRUE (sameToRounding (first, live)) << s.name << " at scale " << scale;
            EXPECT_TRUE (sameToRounding (second, live)) << s.name << " at scale " << scale;
            EXPECT_EQ (gap (third, second).worst, 0) << s.name << ": the kept picture paints the same";
            EXPECT_EQ (ksm::rowface::renders() - renders, rendered) << s.name << ": then only reuse";
            EXPECT_EQ (rendered, s.still ? (ksm::gBgBlur.isValid() ? 2u : 1u) : 0u) << s.name;
            if (scale == 2.0f && ksm::gBgBlur.isValid())
                savePng (third, "track-row-cached-face-x2");
        }
}

TEST (RowFaceCache, AMovingRowPaintsTheBackgroundLive)
{
    FaceScope scope;
    FaceScope::useBlur (1);
    FaceRig rig;
    const auto renders = ksm::rowface::renders();
    for (int y = 60; y < 70; ++y)
    {
        rig.row.setTopLeftPosition (0, y);
        const auto live = paintRow (rig.row, 2.0f, false);
        EXPECT_TRUE (sameToRounding (paintRow (rig.row, 2.0f, true), live)) << y;
    }
    EXPECT_EQ (ksm::rowface::renders() - renders, 1u) << "a scroll shares the face without the background";
}

TEST (RowFaceCache, TheSpectrumSwitchPaintedAloneAfterItsRowStillDrawsItself)
{
    FaceScope scope;
    FaceRig rig;
    paintRow (rig.row, 2.0f, true);
    paintRow (rig.row, 2.0f, true); // at rest: the row's picture holds the switch
    auto& sb = rig.row.spectrumButton;
    const auto alone = paintAt (sb, 2.0f);
    int lit = 0;
    for (int y = 0; y < alone.getHeight(); y += 2)
        for (int x = 0; x < alone.getWidth(); x += 2)
            lit += alone.getPixelAt (x, y).getAlpha() > 40 ? 1 : 0;
    EXPECT_GT (lit, 100);
}

TEST (RowFaceCache, AFractionalScalePaintsLive)
{
    FaceScope scope;
    FaceRig rig;
    const auto renders = ksm::rowface::renders();
    const auto live = paintRow (rig.row, 1.5f, false);
    const auto cached = paintRow (rig.row, 1.5f, true);
    EXPECT_EQ (gap (cached, live).worst, 0);
    EXPECT_EQ (ksm::rowface::renders(), renders);
}

TEST (RowFaceCache, EveryChangeOfWhatTheFaceShowsChangesTheCachedPaint)
{
    Language ru (false);
    struct Change
    {
        const char* name;
        std::function<void (FaceRig&)> apply;
    };
    const Change changes[] = {
        { "track colour",
          [] (FaceRig& r) {
              auto t = r.row.track;
              t.assignedColour = 0xff20c060u;
              r.row.update (fakeTrack(), t, false);
          } },
        { "theme (another blurred background)", [] (FaceRig&) { FaceScope::useBlur (90); } },
        { "theme index",
          [] (FaceRig&) {
              ksm::themeIndex() = 1;
              ksm::gBowStyle = 1;
          } },
        { "width", [] (FaceRig& r) { r.row.setSize (700, 40); } },
        { "place in the window", [] (FaceRig& r) { r.row.setTopLeftPosition (0, 140); } },
        { "window height", [] (FaceRig& r) { r.window.setSize (1080, 500); } },
        { "hover", [] (FaceRig& r) { r.row.hover = 1.0f; } },
        { "selection", [] (FaceRig& r) { r.row.selectLevel = 1.0f; } },
        { "spectrum switch off",
          [] (FaceRig& r) {
              r.row.spectrumButton.setToggleState (false, juce::dontSendNotification);
              r.row.spectrumButton.level = 0.0f;
          } },
        { "status column", [] (FaceRig&) { ksm::colW[2] = 200; } },
        { "L/R column gone", [] (FaceRig&) { ksm::colW[4] = 0; } },
        { "group reference", [] (FaceRig& r) { r.row.update (fakeTrack(), groupReference(), false); } },
    };
    const int savedTheme = ksm::themeIndex(), savedBow = ksm::gBowStyle;
    for (float scale : { 1.0f, 2.0f })
        for (const auto& c : changes)
        {
            FaceScope scope;
            FaceScope::useBlur (1);
            ksm::themeIndex() = 0;
            ksm::gBowStyle = 0;
            FaceRig rig;
            paintRow (rig.row, scale, true);
            const auto before = paintRow (rig.row, scale, true);
            c.apply (rig);
            paintRow (rig.row, scale, true);
            const auto after = paintRow (rig.row, scale, true);
            const auto live = paintRow (rig.row, scale, false);
            EXPECT_GT (gap (after, before).worst, 8) << c.name << " at scale " << scale << " changes the paint";
            EXPECT_TRUE (sameToRounding (after, live)) << c.name << " at scale " << scale << ": nothing stale";
        }
    ksm::themeIndex() = savedTheme;
    ksm::gBowStyle = savedBow;
}

TEST (RowFaceCache, RowsOfOneLookShareAPictureAndTheCacheStaysBounded)
{
    FaceScope scope;
    std::vector<std::unique_ptr<FaceRig>> rigs;
    for (int i = 0; i < 32; ++i)
        rigs.push_back (std::make_unique<FaceRig>());
    for (auto& r : rigs)
        paintRow (r->row, 2.0f, true); // the spectrum switches take their first brightness
    ksm::rowface::reset();
    for (auto& r : rigs)
        paintRow (r->row, 2.0f, true);
    EXPECT_EQ (ksm::rowface::entries(), 1u) << "32 rows at rest, one picture";
    EXPECT_EQ (ksm::rowface::bytes(), (size_t) (1800 * 80 * 4));
    rigs[3]->row.selectLevel = 1.0f;
    rigs[5]->row.hover = 1.0f;
    for (auto& r : rigs)
        paintRow (r->row, 2.0f, true);
    EXPECT_EQ (ksm::rowface::entries(), 3u);

    // Over the background every row still at its place keeps its own picture.
    FaceScope::useBlur (1);
    for (int pass = 0; pass < 2; ++pass)
        for (size_t i = 0; i < rigs.size(); ++i)
        {
            rigs[i]->row.setTopLeftPosition (0, (int) i * 42);
            paintRow (rigs[i]->row, 2.0f, true);
        }
    EXPECT_EQ (ksm::rowface::entries(), 3u + 32u);
    EXPECT_LE (ksm::rowface::bytes(), ksm::rowface::maxBytes);

    // Widths during a drag of the window's edge: the least recently used go,
    // by count at scale 1 and by bytes at scale 2.
    for (float scale : { 1.0f, 2.0f })
        for (int w = 600; w < 1300; w += 10)
        {
            rigs[0]->row.setSize (w, 40);
            const auto live = paintRow (rigs[0]->row, scale, false);
            paintRow (rigs[0]->row, scale, true);
            EXPECT_TRUE (sameToRounding (paintRow (rigs[0]->row, scale, true), live)) << w;
            EXPECT_LE (ksm::rowface::entries(), ksm::rowface::maxEntries);
            EXPECT_LE (ksm::rowface::bytes(), ksm::rowface::maxBytes);
        }
    const auto renders = ksm::rowface::renders();
    paintRow (rigs[0]->row, 2.0f, true);
    EXPECT_EQ (ksm::rowface::renders(), renders) << "the last width is kept";
}
} // namespace
