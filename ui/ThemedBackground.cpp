/*
 * Paints the themed window background and serves blurred pieces of it to controls.
 * paintThemedBackground rebuilds the shared cover picture when it no longer fits, and the same
 * rebuild refreshes the miniature gBgBlur with its sizes. The finished view is kept in a
 * window-sized image that is redrawn when its size or the rebuild serial changes. The blur
 * functions map window coordinates into the miniature and yield nothing until one exists, so a
 * background paint has to come first.
 */
#include "ui/ThemedBackground.h"

#include "ui/BackgroundBlur.h"
#include "ui/look/Theme.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <cmath>

namespace ksm
{
std::function<juce::Image (int)> themePictureSeam;

namespace
{
    juce::Image themePicture (int theme)
    {
        if (themePictureSeam)
            return themePictureSeam (theme);
        // The index is not checked here; paintThemedBackground limits it to 0..2 before calling.
        const auto& t = kThemes[(size_t) theme];
        return juce::ImageCache::getFromMemory (t.background, t.backgroundSize);
    }

    /** Counts every rebuild of the process, so the kept view knows its cache even after a reset. */
    int rebuildSerial = 0;

    juce::uint8 alphaByte (float alpha) { return (juce::uint8) juce::jlimit (0, 255, juce::roundToInt (alpha * 255.0f)); }

    /** The miniature: a sixth of the size, the same wash as the window, two passes of a soft blur. */
    juce::Image blurredMiniature (const juce::Image& scaled, const Theme& t)
    {
        const int mw = juce::jmax (2, scaled.getWidth() / 6), mh = juce::jmax (2, scaled.getHeight() / 6);
        auto mini = scaled.rescaled (mw, mh, juce::Graphics::highResamplingQuality).convertedToFormat (juce::Image::ARGB);
        {
            // The block ends the drawing context before the kernel works on the pixels.
            juce::Graphics g (mini);
            g.setColour (juce::Colour (t.windowColour).withAlpha (alphaByte (t.veilAlpha)));
            g.fillAll();
        }
        juce::ImageConvolutionKernel kernel (7);
        kernel.createGaussianBlur (2.6f);
        for (int pass = 0; pass < 2; ++pass)
            kernel.applyToImage (mini, mini, mini.getBounds());
        return mini;
    }

    void rebuild (BackgroundCache& c, const juce::Image& picture, int theme, int W, int H)
    {
        const auto& t = kThemes[(size_t) theme];
        c.sw = W;
        c.sth = theme;
        const int coverH = (int) std::ceil ((double) c.sw * picture.getHeight() / juce::jmax (1, picture.getWidth()));
        // The cover is at least as tall as the display's user area, so a window growing in height
        // up to that needs no rebuild.
        c.sh = juce::jmax (coverH, userAreaHeight(), H);
        const int w = juce::jmax (1, c.sw), h = juce::jmax (1, c.sh);
        // The image is created uncleared because the picture drawn below covers it completely.
        c.scaled = juce::Image (juce::Image::RGB, w, h, false, juce::SoftwareImageType());
        {
            juce::Graphics g (c.scaled);
            g.setImageResamplingQuality (juce::Graphics::highResamplingQuality);
            // Theme 2 is mirrored: x becomes sw - x. The miniature is made from this image, so it
            // is mirrored too.
            if (theme == 2)
                g.addTransform (juce::AffineTransform::scale (-1.0f, 1.0f).translated ((float) c.sw, 0.0f));
            // The larger ratio fills both directions and the overflow is cut equally on both
            // sides. A 1600 x 900 picture for 1000 x 1040 scales by about 1.156 to 1849 x 1040,
            // losing about 424 pixels left and right.
            const double s = juce::jmax ((double) c.sw / picture.getWidth(), (double) c.sh / picture.getHeight());
            const double dw = picture.getWidth() * s, dh = picture.getHeight() * s;
            g.drawImage (picture, juce::Rectangle<float> ((float) ((c.sw - dw) / 2), (float) ((c.sh - dh) / 2), (float) dw, (float) dh));
        }
        gBgBlur = blurredMiniature (c.scaled, t);
        // These are the sizes of the full cover, not of the miniature; bgBlurPoint needs them to
        // scale window coordinates down.
        gBgBlurW = c.sw;
        gBgBlurH = c.sh;
        ++c.builds;
        ++rebuildSerial;
    }
} // namespace

BackgroundCache& backgroundCache()
{
    static BackgroundCache cache;
    return cache;
}

int userAreaHeight()
{
    if (auto* display = juce::Desktop::getInstance().getDisplays().getPrimaryDisplay())
        return display->userArea.getHeight();
    return 1200;
}

bool paintThemedBackground (juce::Graphics& g, int theme, int W, int H)
{
    g.fillAll (juce::Colour (0xff161a24));
    theme = juce::jlimit (0, 2, theme);
    const auto picture = themePicture (theme);
    // This return comes before the cache is touched, so an earlier cover and miniature stay as
    // they were.
    if (! picture.isValid())
        return false;

    auto& c = backgroundCache();
    // Any change of width rebuilds, but height only when the window outgrows the cover: one 1040
    // high also serves a window 600 high.
    if (c.sw != W || c.sh < H || c.sth != theme || ! c.scaled.isValid())
        rebuild (c, picture, theme, W, H);

    // The window's view of the cover with its wash and band changes only with
    // the cache and the window's size, so a repaint is one copy.
    static juce::Image view;
    static int viewBuild = -1;
    // The theme needs no check of its own, since a new theme forces a rebuild and so a new serial.
    // The starting -1 matches no serial, so the first paint draws the view.
    if (view.getWidth() != W || view.getHeight() != H || viewBuild != rebuildSerial)
    {
        view = juce::Image (juce::Image::RGB, juce::jmax (1, W), juce::jmax (1, H), false, juce::SoftwareImageType());
        juce::Graphics vg (view);
        drawBackgroundView (vg, theme, W, H);
        viewBuild = rebuildSerial;
    }
    g.drawImageAt (view, 0, 0);
    return true;
}

void drawBackgroundView (juce::Graphics& g, int theme, int W, int H)
{
    const auto& c = backgroundCache();
    // A cover 1040 high in a window 600 high is read from row 220, at its own scale. bgBlurPoint
    // repeats this centring, so the two must stay alike.
    const int top = juce::jmax (0, (c.scaled.getHeight() - H) / 2);
    g.drawImage (c.scaled, 0, 0, W, H, 0, top, W, H);
    const auto& t = kThemes[(size_t) juce::jlimit (0, 2, theme)];
    const juce::Colour window (t.windowColour);
    g.setColour (window.withAlpha (alphaByte (t.veilAlpha)));
    g.fillRect (0, 0, W, H);
    // The band goes over the wash, so the top 92 rows carry both; the miniature has only the wash.
    g.setColour (window.withAlpha (alphaByte (t.headerAlpha)));
    g.fillRect (0, 0, W, 92);
}

juce::Point<float> bgBlurPoint (float x, float y, int editorHeight)
{
    if (! gBgBlur.isValid() || gBgBlurW <= 0 || gBgBlurH <= 0)
        return {};
    const float top = (float) juce::jmax (0, (gBgBlurH - editorHeight) / 2);
    // With a cover of 1000 x 1040, a miniature of 166 x 173 and an editor 600 high, the point
    // (500, 80) gains the 220 cut rows and lands at about (83, 49.9).
    return { x * (float) gBgBlur.getWidth() / (float) gBgBlurW, (y + top) * (float) gBgBlur.getHeight() / (float) gBgBlurH };
}

juce::Rectangle<float> bgBlurArea (juce::Rectangle<float> editorArea, int editorHeight)
{
    if (! gBgBlur.isValid() || gBgBlurW <= 0 || gBgBlurH <= 0)
        return {};
    const auto a = bgBlurPoint (editorArea.getX(), editorArea.getY(), editorHeight);
    const auto b = bgBlurPoint (editorArea.getRight(), editorArea.getBottom(), editorHeight);
    return { a, b };
}

void drawBgBlur (juce::Graphics& g, juce::Rectangle<float> editorArea, int editorHeight, juce::Rectangle<float> dest)
{
    const auto src = bgBlurArea (editorArea, editorHeight);
    // An empty source also covers the case of no miniature yet, and keeps a flat rectangle out of
    // the transform below.
    if (src.isEmpty() || dest.isEmpty())
        return;
    juce::Graphics::ScopedSaveState save (g);
    g.reduceClipRegion (dest.getSmallestIntegerContainer());
    g.setImageResamplingQuality (juce::Graphics::mediumResamplingQuality);
    // Three corner pairs define the map, which allows fractional source edges. The whole miniature
    // is drawn through it, and the clip set above keeps the rest from spilling outside `dest`.
    const auto map = juce::AffineTransform::fromTargetPoints (src.getX(), src.getY(), dest.getX(), dest.getY(),
                                                              src.getRight(), src.getY(), dest.getRight(), dest.getY(),
                                                              src.getX(), src.getBottom(), dest.getX(), dest.getBottom());
    g.drawImageTransformed (gBgBlur, map);
}
} // namespace ksm
