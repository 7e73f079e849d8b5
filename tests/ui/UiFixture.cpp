/*
 * Starts the GUI framework once for the test process and gives the UI tests their tools: painting
 * into an image, comparing it with a stored picture, and faking mouse input. A painted image goes
 * from paintWith or paintAt to expectLikeReference, which loads the stored PNG and lets strayFrom
 * decide whether the differences matter. Depending on an environment variable, the same call
 * writes the stored picture instead of checking it.
 */
#include "tests/ui/UiFixture.h"

#include "ui/look/KsmLookAndFeel.h"
#include "ui/look/Pointer.h"

#include <iostream>

namespace ksmtest::ui
{
namespace
{
    /** The framework's GUI side for the whole process, with the window's look
        installed before any text is measured. */
    class UiEnvironment : public ::testing::Environment
    {
    public:
        void SetUp() override
        {
            // The framework must be running before the look is installed, since the look belongs
            // to its GUI side.
            init = std::make_unique<juce::ScopedJuceInitialiser_GUI>();
            ksm::installKsmLaf();
        }
        void TearDown() override
        {
            // The default look is detached while the framework is still alive; after the reset
            // below there would be no GUI side left to detach it from.
            juce::LookAndFeel::setDefaultLookAndFeel (nullptr);
            init.reset();
        }

    private:
        std::unique_ptr<juce::ScopedJuceInitialiser_GUI> init;
    };

    // The variable exists for its initialiser, which registers the environment before main starts
    // the tests. GoogleTest takes ownership of the object, so it must not be deleted here.
    [[maybe_unused]] auto* const environment = ::testing::AddGlobalTestEnvironment (new UiEnvironment);

    juce::File dirOf (const char* path)
    {
        juce::File d (juce::String::fromUTF8 (path));
        d.createDirectory();
        return d;
    }

    void writePng (const juce::Image& img, const juce::File& f)
    {
        // FileOutputStream appends to an existing file. Without the deletion the old picture would
        // stay in front and be the one read back.
        f.deleteFile();
        juce::FileOutputStream out (f);
        juce::PNGImageFormat().writeImageToStream (img, out);
    }
} // namespace

juce::Image paintWith (int w, int h, float scale, const std::function<void (juce::Graphics&)>& paint)
{
    // The size is at least one pixel each way, so an empty component still gives a valid image,
    // and the image starts out transparent. 100 x 20 at scale 1.5 becomes 150 x 30, while the
    // paint function keeps working in unscaled coordinates.
    juce::Image img (juce::Image::ARGB, juce::jmax (1, juce::roundToInt (w * scale)), juce::jmax (1, juce::roundToInt (h * scale)), true);
    juce::Graphics g (img);
    g.addTransform (juce::AffineTransform::scale (scale));
    paint (g);
    return img;
}

juce::Image paintAt (juce::Component& c, float scale)
{
    return paintWith (c.getWidth(), c.getHeight(), scale, [&] (juce::Graphics& g) { c.paintEntireComponent (g, false); });
}

// Coordinates are those of the image, after scaling: at scale 2 the component's point (10, 5) is
// pixel (20, 10).
juce::Colour px (const juce::Image& img, int x, int y) { return img.getPixelAt (x, y); }

void savePng (const juce::Image& img, const juce::String& name)
{
    writePng (img, dirOf (KSM_UI_PNG_DIR).getChildFile (name + ".png"));
}

void expectLikeReference (const juce::Image& img, const juce::String& name, int tolerance)
{
    const auto f = dirOf (KSM_UI_REFERENCE_DIR).getChildFile (name + ".png");
    // A reference is made by hand, from a picture checked by eye, never by the test that compares with it.
    if (juce::SystemStats::getEnvironmentVariable ("KSM_UI_WRITE_REFERENCES", {}) == "1")
    {
        writePng (img, f);
        std::cout << "[ reference ] wrote " << f.getFullPathName() << std::endl;
        return;
    }
    // This check comes after the writing mode, as otherwise a first reference could never be made.
    // The new picture is saved so that it can be looked at.
    if (! f.existsAsFile())
    {
        ADD_FAILURE() << "no reference picture " << f.getFullPathName() << "; the picture is "
                      << dirOf (KSM_UI_PNG_DIR).getChildFile (name + ".png").getFullPathName()
                      << ". Once it looks right, run the test with KSM_UI_WRITE_REFERENCES=1 to make it the reference.";
        savePng (img, name);
        return;
    }
    // A file that cannot be decoded gives a null image of size 0 x 0, which strayFrom reports as a
    // size difference.
    const auto ref = juce::ImageFileFormat::loadFrom (f);
    const auto stray = strayFrom (img, ref, tolerance);
    EXPECT_TRUE (stray.isEmpty()) << name << " strays from its reference " << f.getFullPathName() << ": " << stray;
}

juce::String strayFrom (const juce::Image& img, const juce::Image& ref, int tolerance)
{
    // Sizes are settled first, because the loops below read both images by the width and height of
    // one. An empty result means the pictures match.
    if (ref.getWidth() != img.getWidth() || ref.getHeight() != img.getHeight())
        return "size " + juce::String (img.getWidth()) + "x" + juce::String (img.getHeight()) + ", the reference's "
               + juce::String (ref.getWidth()) + "x" + juce::String (ref.getHeight());
    // Rendering noise is a lone pixel here and there; a changed glyph, line or block is
    // several neighbouring ones, however large the picture around it.
    constexpr int kTile = 8, kOffPerTile = 2, kOffInAll = 16;
    // Rounds up so that a partial tile at the edge counts: a width of 17 gives 3 tiles.
    const int tilesX = (img.getWidth() + kTile - 1) / kTile;
    std::vector<int> perTile ((size_t) (tilesX * ((img.getHeight() + kTile - 1) / kTile)), 0);
    int off = 0;
    for (int y = 0; y < img.getHeight(); ++y)
        for (int x = 0; x < img.getWidth(); ++x)
        {
            const auto a = img.getPixelAt (x, y).getARGB(), b = ref.getPixelAt (x, y).getARGB();
            // Compares the four 8-bit channels one by one. A difference equal to the tolerance
            // passes, and the break counts a pixel once however many channels are off.
            for (int sh = 0; sh < 32; sh += 8)
                if (std::abs ((int) ((a >> sh) & 0xff) - (int) ((b >> sh) & 0xff)) > tolerance)
                {
                    ++off;
                    ++perTile[(size_t) ((y / kTile) * tilesX + x / kTile)];
                    break;
                }
        }
    // Two differing pixels in a tile are accepted, a third fails. The index is turned back into a
    // position: with 3 tiles across, tile 5 starts at (16, 8).
    for (size_t t = 0; t < perTile.size(); ++t)
        if (perTile[t] > kOffPerTile)
            return juce::String (perTile[t]) + " pixels differ in the " + juce::String (kTile) + " px square at ("
                   + juce::String ((int) (t % (size_t) tilesX) * kTile) + ", " + juce::String ((int) (t / (size_t) tilesX) * kTile) + ")";
    // Catches scattered differences that no single tile shows: 17 lone pixels in 17 tiles pass the
    // loop above but fail here.
    if (off > kOffInAll)
        return juce::String (off) + " pixels differ";
    return {};
}

juce::MouseEvent mouseAt (juce::Component& c, float x, float y, juce::ModifierKeys mods, int clicks)
{
    const juce::Point<float> p (x, y);
    // A default Time is the zero instant, not the current one, so events are the same on every
    // run. Press and event share time and place, which makes this a click without a drag.
    const juce::Time now;
    return juce::MouseEvent (juce::Desktop::getInstance().getMainMouseSource(), p, mods, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f,
                             &c, &c, now, p, now, clicks, false);
}

juce::MouseWheelDetails wheel (float dy, bool smooth, bool reversed, float dx)
{
    juce::MouseWheelDetails w;
    w.deltaX = dx;
    w.deltaY = dy;
    w.isReversed = reversed;
    w.isSmooth = smooth;
    w.isInertial = false;
    return w;
}

ScopedHover::ScopedHover (juce::Component* c)
{
    // The lambda keeps the bare pointer, so the component must outlive this object.
    ksm::pointer::setHoveredSource ([c] { return c; });
}

// Installs an empty source rather than the previous one, so ending an inner ScopedHover also ends
// the hover of an outer one.
ScopedHover::~ScopedHover() { ksm::pointer::setHoveredSource ({}); }
} // namespace ksmtest::ui
