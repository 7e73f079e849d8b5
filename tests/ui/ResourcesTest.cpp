/*
 * Checks the embedded pictures and fonts for format, size and look, and the pictures also against
 * the generator's output. Two small header readers take the format from the raw bytes, since a
 * decoded image no longer tells a baseline JPEG from a progressive one. The same bytes are then
 * decoded and sampled at chosen pixels for the look. The last test feeds the embedded semibold
 * font to the generator twice and compares both runs, then the embedded bytes, picture by picture
 * in a fixed order.
 */
#include "tests/ui/UiFixture.h"

#include "resources/EmbeddedResources.h"
#include "resources/generator/PictureGenerator.h"
#include "ui/look/KsmLookAndFeel.h"

namespace
{
using namespace ksm;

struct JpegInfo
{
    bool baseline = false, progressive = false;
    int width = 0, height = 0, components = 0;
};

/** Walks the markers up to the first frame header. */
JpegInfo readJpeg (const char* data, int size)
{
    JpegInfo info;
    const auto* b = reinterpret_cast<const juce::uint8*> (data);
    if (size < 4 || b[0] != 0xff || b[1] != 0xd8)
        return info;
    // The bound keeps b[i + 9], the component count, inside the data. A segment's length counts
    // its own two bytes but not the two marker bytes, hence the step of 2 + length: a segment at 2
    // with length 16 is followed by one at 20. Even a length of 0 moves on, so the loop ends.
    for (int i = 2; i + 9 < size;)
    {
        if (b[i] != 0xff)
            return info;
        const int marker = b[i + 1];
        const int length = b[i + 2] << 8 | b[i + 3];
        if (marker == 0xc0 || marker == 0xc2)
        {
            info.baseline = marker == 0xc0;
            info.progressive = marker == 0xc2;
            // Sizes are big-endian with the height first: a width of 1800 is stored as the bytes 7
            // and 8, and 7 * 256 + 8 = 1800.
            info.height = b[i + 5] << 8 | b[i + 6];
            info.width = b[i + 7] << 8 | b[i + 8];
            info.components = b[i + 9];
            return info;
        }
        i += 2 + length;
    }
    return info;
}

struct PngInfo
{
    // The colour type starts at -1 because 0 is a real PNG type, greyscale.
    int width = 0, height = 0, depth = 0, colourType = -1;
};

PngInfo readPng (const char* data, int size)
{
    PngInfo info;
    const auto* b = reinterpret_cast<const juce::uint8*> (data);
    static const juce::uint8 sig[] = { 0x89, 'P', 'N', 'G', 0x0d, 0x0a, 0x1a, 0x0a };
    // 26 bytes reach up to b[25], the last one read. IHDR stands at 12, after the 8-byte signature
    // and the chunk's 4-byte length, which puts the width at 16.
    if (size < 26 || std::memcmp (b, sig, 8) != 0 || std::memcmp (b + 12, "IHDR", 4) != 0)
        return info;
    auto be32 = [b] (int at) { return b[at] << 24 | b[at + 1] << 16 | b[at + 2] << 8 | b[at + 3]; };
    info.width = be32 (16);
    info.height = be32 (20);
    info.depth = b[24];
    info.colourType = b[25];
    return info;
}

TEST (Resources, TheBackgroundsAreBaselineThreeComponentJpegsOfTheirSizes)
{
    struct Case { const char* name; const char* data; int size; int height; };
    const Case cases[] = { { "clouds", kBgClouds, kBgCloudsSize, 1037 },
                           { "night", kBgNight, kBgNightSize, 1151 },
                           { "air", kBgAir, kBgAirSize, 1350 } };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        const auto info = readJpeg (c.data, c.size);
        EXPECT_TRUE (info.baseline);
        EXPECT_FALSE (info.progressive);
        EXPECT_EQ (info.components, 3);
        EXPECT_EQ (info.width, 1800);
        EXPECT_EQ (info.height, c.height);

        const auto img = juce::ImageFileFormat::loadFrom (c.data, (size_t) c.size);
        ASSERT_TRUE (img.isValid());
        EXPECT_EQ (img.getWidth(), 1800);
        EXPECT_EQ (img.getHeight(), c.height);
    }

    // The pictures match their names: a grey-blue sky, a dark dusk with warm
    // lights low down, blue sky above yellow-green foliage.
    const auto clouds = juce::ImageFileFormat::loadFrom (kBgClouds, (size_t) kBgCloudsSize);
    const auto top = clouds.getPixelAt (900, 20);
    EXPECT_GT (top.getBlue(), top.getRed());
    EXPECT_LT (top.getSaturation(), 0.45f);

    const auto night = juce::ImageFileFormat::loadFrom (kBgNight, (size_t) kBgNightSize);
    EXPECT_LT (night.getPixelAt (900, 30).getBrightness(), 0.25f);
    // The loop takes 180 samples along one row, and more than 40 of them have to be clearly redder
    // than blue.
    int warm = 0;
    for (int x = 0; x < 1800; x += 10)
    {
        const auto c = night.getPixelAt (x, 740);
        warm += (c.getRed() > 150 && c.getRed() > c.getBlue() + 60) ? 1 : 0;
    }
    EXPECT_GT (warm, 40);

    const auto air = juce::ImageFileFormat::loadFrom (kBgAir, (size_t) kBgAirSize);
    const auto sky = air.getPixelAt (900, 40), leaves = air.getPixelAt (900, 640);
    EXPECT_GT (sky.getBlue(), sky.getRed() + 60);
    EXPECT_GT (leaves.getGreen(), leaves.getBlue() + 30);
}

TEST (Resources, TheWordmarkAndLampsAreRgbaPngsWithTheirLook)
{
    struct Case { const char* name; const char* data; int size; int w, h; };
    const Case cases[] = { { "logo", kLogoPng, kLogoPngSize, 209, 78 },
                           { "lamp 32", lamp_on_32_data, lamp_on_32_dataSize, 32, 32 },
                           { "lamp 64", lamp_on_64_data, lamp_on_64_dataSize, 64, 64 },
                           { "lamp 128", lamp_on_128_data, lamp_on_128_dataSize, 128, 128 } };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        const auto info = readPng (c.data, c.size);
        EXPECT_EQ (info.width, c.w);
        EXPECT_EQ (info.height, c.h);
        EXPECT_EQ (info.depth, 8);
        EXPECT_EQ (info.colourType, 6); // truecolour with alpha

        const auto img = juce::ImageFileFormat::loadFrom (c.data, (size_t) c.size);
        ASSERT_TRUE (img.isValid());
        EXPECT_TRUE (img.hasAlphaChannel());
        EXPECT_EQ (img.getPixelAt (0, 0).getAlpha(), 0);
        EXPECT_EQ (img.getPixelAt (c.w - 1, c.h - 1).getAlpha(), 0);
    }

    const auto logo = juce::ImageFileFormat::loadFrom (kLogoPng, (size_t) kLogoPngSize);
    int ink = 0;
    for (int y = 0; y < 78; ++y)
        for (int x = 0; x < 209; ++x)
        {
            const auto c = logo.getPixelAt (x, y);
            // Fainter edge pixels are left out: JUCE stores ARGB premultiplied, so their colour
            // comes back with coarser rounding.
            if (c.getAlpha() > 200)
            {
                ++ink;
                EXPECT_GT (c.getRed(), 240);
                EXPECT_GT (c.getBlue(), 240);
            }
        }
    // Without a floor on the count a blank picture would pass, since the colour checks in the loop
    // would not run once.
    EXPECT_GT (ink, 1500);

    for (const auto& c : { cases[1], cases[2], cases[3] })
    {
        SCOPED_TRACE (c.name);
        const auto lamp = juce::ImageFileFormat::loadFrom (c.data, (size_t) c.size);
        const int n = c.w, mid = n / 2;
        const auto centre = lamp.getPixelAt (mid, mid);
        EXPECT_EQ (centre.getAlpha(), 255);
        EXPECT_GT (centre.getRed(), 230);
        EXPECT_GT (centre.getGreen(), 190); // warm white, not red
        // The sample points scale with the picture: at 32 pixels the lens is read at x = 25 and
        // the bezel at y = 1, at 128 pixels at 102 and 7.
        const auto lens = lamp.getPixelAt (mid + (int) (0.3 * n), mid);
        EXPECT_GT (lens.getRed(), 2 * lens.getGreen());
        const auto bezel = lamp.getPixelAt (mid, (int) (0.055 * n));
        EXPECT_LT (std::abs (bezel.getRed() - bezel.getBlue()), 30); // grey metal
        // Every pixel wholly outside the bezel (radius 0.98 of the half size) is transparent.
        const float half = (float) n / 2.0f;
        int outside = 0;
        for (int y = 0; y < n; ++y)
            for (int x = 0; x < n; ++x)
            {
                // dx and dy measure from the centre to the nearest edge of the pixel, so one the
                // circle cuts is not counted as outside. At n = 32 the limit is 15.68: the corner
                // pixel gives 15 and 15, a distance of 21.2, and is checked; the pixel at x = 0, y
                // = 16 gives 15 and 0 and is skipped.
                const float dx = std::max (std::abs ((float) x + 0.5f - half) - 0.5f, 0.0f);
                const float dy = std::max (std::abs ((float) y + 0.5f - half) - 0.5f, 0.0f);
                if (std::hypot (dx, dy) > 0.98f * half)
                {
                    ++outside;
                    EXPECT_EQ (lamp.getPixelAt (x, y).getAlpha(), 0) << x << "," << y;
                }
            }
        // About a quarter of the square lies outside that circle; with the cut pixels left out the
        // floor is a sixth, 170 pixels at 32 x 32.
        EXPECT_GT (outside, n * n / 6);
    }
}

TEST (Resources, TheFontsAreTheInterOpenTypeCuts)
{
    // OTTO opens an OpenType file with CFF outlines. The comparison takes just these four bytes,
    // as font data is not a terminated string.
    for (const auto* data : { kInterRegular, kInterSemiBold })
        EXPECT_EQ (std::memcmp (data, "OTTO", 4), 0);
    ASSERT_NE (KsmLookAndFeel::interRegular(), nullptr);
    ASSERT_NE (KsmLookAndFeel::interSemiBold(), nullptr);
    // The semibold cut is wider than the regular one.
    juce::Font regular (KsmLookAndFeel::interRegular()), semi (KsmLookAndFeel::interSemiBold());
    regular.setHeight (20.0f);
    semi.setHeight (20.0f);
    EXPECT_GT (semi.getStringWidthFloat ("KESTRANE"), regular.getStringWidthFloat ("KESTRANE"));
}

TEST (Resources, TheGeneratorGivesTheSameBytesOnEveryRunAndTheEmbeddedOnesCameFromIt)
{
    juce::MemoryBlock font (kInterSemiBold, (size_t) kInterSemiBoldSize);
    const auto first = pictures::generateAll (font);
    const auto second = pictures::generateAll (font);
    // The list of embedded pictures has seven entries and is indexed up to first.size(), so any
    // other count has to stop the test here.
    ASSERT_EQ (first.size(), 7u);
    ASSERT_EQ (second.size(), first.size());

    struct Embedded { const char* data; int size; };
    // Pairing is by position alone, so this list has to keep the generator's order: three
    // backgrounds, the wordmark, then the lamps from small to large.
    const Embedded embedded[] = { { kBgClouds, kBgCloudsSize }, { kBgNight, kBgNightSize }, { kBgAir, kBgAirSize },
                                  { kLogoPng, kLogoPngSize }, { lamp_on_32_data, lamp_on_32_dataSize },
                                  { lamp_on_64_data, lamp_on_64_dataSize }, { lamp_on_128_data, lamp_on_128_dataSize } };
    for (size_t i = 0; i < first.size(); ++i)
    {
        SCOPED_TRACE (first[i].fileName.toStdString());
        EXPECT_EQ (first[i].fileName, second[i].fileName);
        EXPECT_TRUE (first[i].bytes == second[i].bytes);
        EXPECT_TRUE (first[i].bytes == juce::MemoryBlock (embedded[i].data, (size_t) embedded[i].size))
            << "resources/pictures/ is out of date: build the target ksm_pictures";
    }
}
} // namespace
