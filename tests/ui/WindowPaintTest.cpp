// The window's own painting through the stand-in host: the background when
// the theme's picture fails, the test badge after a Shift+click on the
// wordmark, the note of an instance outside ARA, and `align --png` under each
// theme.
#include "tests/host/CliFixture.h"
#include "tests/ui/WindowFixture.h"

#include "ui/SmoothProgress.h"
#include "ui/StripPaint.h"
#include "ui/ThemedBackground.h"
#include "ui/look/Theme.h"

#include <cmath>

namespace
{
using namespace ksmtest::window;

// Paints the component and its children straight into an image, with no native window. The image
// starts fully transparent, so anything left unpainted stays transparent.
juce::Image paintWindow (juce::Component& w)
{
    juce::Image img (juce::Image::ARGB, w.getWidth(), w.getHeight(), true);
    juce::Graphics g (img);
    w.paintEntireComponent (g, false);
    return img;
}

/** Pixels of a box that hold bright ink. */
int brightIn (const juce::Image& img, juce::Rectangle<int> box)
{
    // Bright means a brightness strictly above 0.8. The right and bottom edges of the box are not
    // included.
    int n = 0;
    for (int y = box.getY(); y < box.getBottom(); ++y)
        for (int x = box.getX(); x < box.getRight(); ++x)
            n += img.getPixelAt (x, y).getBrightness() > 0.8f ? 1 : 0;
    return n;
}
} // namespace

TEST (WindowPaint, AnUndecodablePictureLeavesTheWindowOnItsBaseFill)
{
    // Makes decoding fail for every theme, so the result does not depend on the theme that is set.
    ksm::themePictureSeam = [] (int) { return juce::Image(); };
    // Without this, a background built by an earlier test could be painted from the cache and the
    // failing picture never be asked for. It also brings the build count to 0 for the last check.
    ksm::backgroundCache() = {};
    HostWindow doc;
    auto& w = doc.open();
    const auto img = paintWindow (w);
    // The seam is process-wide, so it is put back as soon as the painting is done.
    ksm::themePictureSeam = nullptr;
    // Beside the wordmark in the header, and in the empty list below the rows.
    EXPECT_EQ (img.getPixelAt (205, 84).getARGB(), 0xff161a24u);
    EXPECT_EQ (img.getPixelAt (205, 20).getARGB(), 0xff161a24u);
    EXPECT_EQ (img.getPixelAt (w.getWidth() / 2, w.getHeight() - 4).getARGB(), 0xff161a24u);
    // A picture that fails to decode must not count as a built background.
    EXPECT_EQ (ksm::backgroundCache().builds, 0);
}

TEST (WindowPaint, AShiftClickOnTheWordmarkShowsTheRedBadgeAndAPlainOneRipplesIt)
{
    HostWindow doc;
    auto& w = doc.open();
    // Taken with the test output off. It is the reference both for the badge appearing and for its
    // going away.
    const auto before = paintWindow (w);
    w.mouseDown (pressAt (w, 60, 40));
    EXPECT_EQ (w.logoFlash, 1.0f);
    EXPECT_FALSE (doc.engine().testOutput.load());

    w.mouseDown (pressAt (w, 60, 40, juce::ModifierKeys::shiftModifier));
    ASSERT_TRUE (doc.engine().testOutput.load());
    // The badge's box depends on this counter, so it is read after the switch and before the
    // painting.
    const int kind = doc.engine().testCounter.load();
    const auto box = ksm::testBadgeBox (kind, w.bypassTab.getBounds(), w.getWidth());
    EXPECT_GE (box.getX(), 204);
    const auto img = paintWindow (w);
    // A point near the badge's corner, meant to hit the fill and not the lettering, which is
    // looked for further inside.
    const auto fill = img.getPixelAt (box.getX() + 8, box.getY() + 4);
    EXPECT_GT (fill.getRed(), 0xa0);
    EXPECT_LT (fill.getGreen(), 0x60);
    EXPECT_GT (brightIn (img, box.reduced (12, 4)), 30);
    EXPECT_NE (before.getPixelAt (box.getX() + 8, box.getY() + 4).getARGB(), fill.getARGB());

    w.mouseDown (pressAt (w, 60, 40, juce::ModifierKeys::shiftModifier));
    EXPECT_FALSE (doc.engine().testOutput.load());
    const auto off = paintWindow (w);
    // Only this pixel is compared, not the whole picture: the click set logoFlash in between, so
    // the wordmark may look different from before.
    EXPECT_EQ (off.getPixelAt (box.getX() + 8, box.getY() + 4).getARGB(), before.getPixelAt (box.getX() + 8, box.getY() + 4).getARGB());
}

TEST (WindowPaint, AnInstanceOutsideAraShowsTheVeilAndItsTitle)
{
    ksm::KestraneProcessor processor;
    ksm::KestraneEditor w (processor);
    const auto img = paintWindow (w);
    // The title, centred in its box over the veil.
    const juce::Rectangle<int> title (40, 122, w.getWidth() - 80, 40);
    EXPECT_GT (brightIn (img, title), 200);
    // In a window 1040 wide the box runs from 40 to 1000. Its first and last 100 pixels must hold
    // no bright ink, which a title set to either side would break.
    EXPECT_EQ (brightIn (img, title.withX (40).withWidth (100)), 0);
    EXPECT_EQ (brightIn (img, title.withX (w.getWidth() - 140).withWidth (100)), 0);
    // The veil darkens the picture between the header buttons.
    const auto c = img.getPixelAt (w.getWidth() / 2, 100);
    EXPECT_LT (c.getBrightness(), 0.3f);
}

TEST (WindowPaint, AnInstanceWithoutTheEditorViewRoleShowsTheVeilAndItsTitle)
{
    HostWindow doc;
    // The instance is on a track of a real document but lacks the editor view role. That alone
    // must leave its window without a document controller.
    const int id = doc.host.addInstance (doc.tracks[0], kplat::ara::roles::playbackRenderer | kplat::ara::roles::editorRenderer, {});
    ASSERT_GE (id, 0);
    ASSERT_TRUE (doc.host.openEditor (id));
    auto* w = dynamic_cast<ksm::KestraneEditor*> (doc.host.editor (id));
    ASSERT_NE (w, nullptr);
    // Keeps a timer tick from changing the window before it is painted.
    w->stopTimer();
    EXPECT_EQ (w->docController, nullptr);
    const auto img = paintWindow (*w);
    const juce::Rectangle<int> title (40, 122, w->getWidth() - 80, 40);
    EXPECT_GT (brightIn (img, title), 200);
    EXPECT_LT (img.getPixelAt (w->getWidth() / 2, 100).getBrightness(), 0.3f);
    // This editor was opened through the host and not through doc.open(), so the test closes it
    // itself. w must not be used after this.
    doc.host.closeEditor (id);
}

TEST (WindowPaint, AClosedWindowForgetsItsProgressGlide)
{
    HostWindow doc;
    auto& w = doc.open();
    // The glide is kept under the address of the field. An entry that outlived the window could be
    // picked up by a later object at the same address.
    ksm::smoothP (&w.stripProgress, 0.4);
    const int keys = ksm::smoothPKeyCount();
    // Ends the life of w, so only the key count is read from here on.
    doc.close();
    EXPECT_EQ (ksm::smoothPKeyCount(), keys - 1);
}

//==============================================================================
namespace
{
/** What the themed background shows at the window's pixel (x, y), by the
    cover rule: the picture scaled to cover the width and at least the user
    area's height, its vertical middle shown, mirrored for Air; then the wash
    and the header band. */
juce::Colour expectedBackground (int theme, bool mirrored, int W, int H, int x, int y)
{
    const auto& t = ksm::kThemes[(size_t) theme];
    const auto pic = juce::ImageCache::getFromMemory (t.background, t.backgroundSize);
    const int iw = pic.getWidth(), ih = pic.getHeight();
    // Suppose W is 1000, H 400, the picture 2000x1000 and the user area 600 high. The width alone
    // needs 500, so sh is 600, s is max (0.5, 0.6) = 0.6, ox is -100, oy is 0 and top is 100.
    const int sh = juce::jmax ((int) std::ceil ((double) W * ih / iw), ksm::userAreaHeight(), H);
    const double s = juce::jmax ((double) W / iw, (double) sh / ih);
    const double ox = (W - iw * s) / 2, oy = (sh - ih * s) / 2;
    const int top = (sh - H) / 2;
    double r = 0, g = 0, b = 0;
    int n = 0;
    // A mean of 7x7 pixels evens out small differences between this nearest-pixel lookup and the
    // real scaling. patchMean takes the same patch, so the two can be compared.
    for (int dy = -3; dy <= 3; ++dy)
        for (int dx = -3; dx <= 3; ++dx)
        {
            const double cx = x + dx + 0.5, cy = y + dy + 0.5 + top;
            // Mirroring is done on the window's x before it is mapped to the picture: with W 1000,
            // a centre at 205.5 reads from 794.5.
            const double u = mirrored ? W - cx : cx;
            const auto c = pic.getPixelAt (juce::jlimit (0, iw - 1, (int) ((u - ox) / s)), juce::jlimit (0, ih - 1, (int) ((cy - oy) / s)));
            r += c.getRed();
            g += c.getGreen();
            b += c.getBlue();
            ++n;
        }
    // Blends c towards w with the alpha rounded to a step of 1/255, as 8-bit colour has it: 0.5
    // becomes 128/255, so 100 towards 20 gives about 59.8.
    auto veil = [] (double c, int w, float a) { return c + (w - c) * std::round (a * 255.0f) / 255.0; };
    const juce::Colour win (t.windowColour);
    // The wash goes on first and the header band over it. At y 92 and below the second alpha is 0
    // and changes nothing.
    auto layer = [&] (double c, int w) { return veil (veil (c / n, w, t.veilAlpha), w, y < 92 ? t.headerAlpha : 0.0f); };
    return juce::Colour ((juce::uint8) juce::roundToInt (layer (r, win.getRed())), (juce::uint8) juce::roundToInt (layer (g, win.getGreen())),
                         (juce::uint8) juce::roundToInt (layer (b, win.getBlue())));
}

juce::Colour patchMean (const juce::Image& img, int x, int y)
{
    double r = 0, g = 0, b = 0;
    for (int dy = -3; dy <= 3; ++dy)
        for (int dx = -3; dx <= 3; ++dx)
        {
            const auto c = img.getPixelAt (x + dx, y + dy);
            r += c.getRed();
            g += c.getGreen();
            b += c.getBlue();
        }
    // 49 is the 7x7 patch. The point should lie at least 3 pixels inside the image, or pixels
    // outside it pull the mean down.
    return juce::Colour ((juce::uint8) juce::roundToInt (r / 49), (juce::uint8) juce::roundToInt (g / 49), (juce::uint8) juce::roundToInt (b / 49));
}

int distance (juce::Colour a, juce::Colour b)
{
    // The sum of the three channel differences, from 0 to 765. Alpha is left out.
    return std::abs (a.getRed() - b.getRed()) + std::abs (a.getGreen() - b.getGreen()) + std::abs (a.getBlue() - b.getBlue());
}

using AlignThemes = ksmtest::CliFixture;
} // namespace

TEST_F (AlignThemes, EachStoredThemePaintsItsBandAndAirIsMirrored)
{
    const auto demo = run ({ "demo", "--out", "demo", "--settings", "cfg", "--quiet" });
    ASSERT_TRUE (dir.getChildFile ("demo/Kick.wav").existsAsFile()) << demo.output;
    juce::StringArray files;
    for (const auto& f : dir.getChildFile ("demo").findChildFiles (juce::File::findFiles, false, "*.wav"))
        files.add ("demo/" + f.getFileName());
    // The order of a folder listing is not fixed. Sorting before the cut to three gives every run
    // the same tracks.
    files.sort (true);
    while (files.size() > 3)
        files.remove (files.size() - 1);

    // In the header band beside the wordmark, where no control lies.
    const std::pair<int, int> probes[] = { { 205, 20 }, { 205, 84 }, { 210, 50 } };
    for (int theme = 0; theme < 3; ++theme)
    {
        auto folder = dir.getChildFile ("cfg/kestrane");
        folder.createDirectory();
        // Written before each run, which reads its settings from the same cfg folder.
        folder.getChildFile ("theme.txt").replaceWithText (juce::String (theme));
        juce::StringArray args { "align" };
        args.addArray (files);
        const auto png = "shots/theme" + juce::String (theme) + ".png";
        args.addArray ({ "--settings", "cfg", "--png", png });
        const auto r = run (args);
        const auto picture = juce::ImageFileFormat::loadFrom (dir.getChildFile (png));
        ASSERT_TRUE (picture.isValid()) << r.output;
        const int W = picture.getWidth(), H = picture.getHeight();
        int mirroredFit = 0, plainFit = 0;
        for (const auto& [x, y] : probes)
        {
            const auto shown = patchMean (picture, x, y);
            const auto want = expectedBackground (theme, theme == 2, W, H, x, y);
            // 24 over three channels allows about 8 each for scaling and rounding.
            EXPECT_LE (distance (shown, want), 24) << "theme " << theme << " at " << x << "," << y << ": " << shown.toDisplayString (false)
                                                   << " vs " << want.toDisplayString (false);
            mirroredFit += distance (shown, expectedBackground (theme, true, W, H, x, y));
            plainFit += distance (shown, expectedBackground (theme, false, W, H, x, y));
        }
        if (theme == 2)
        {
            // A picture that is nearly symmetric could pass the limit above either way round, so
            // the mirrored form must also be the closer one over all the probes.
            EXPECT_LT (mirroredFit, plainFit);
        }
    }
}
