// The comparison with the committed reference pictures: a changed word or number fails
// on every picture, however large; a lone stray pixel does not.
#include "tests/ui/UiFixture.h"

#include <gtest/gtest.h>

namespace
{
using ksmtest::ui::strayFrom;

std::vector<juce::File> references()
{
    std::vector<juce::File> out;
    for (const auto& f : juce::File (juce::String::fromUTF8 (KSM_UI_REFERENCE_DIR)).findChildFiles (juce::File::findFiles, false, "*.png"))
        out.push_back (f);
    std::sort (out.begin(), out.end());
    return out;
}

/** `ref` with `paint` done over a copy. */
juce::Image changed (const juce::Image& ref, const std::function<void (juce::Graphics&, juce::Colour)>& paint)
{
    auto img = ref.createCopy();
    const auto centre = ref.getPixelAt (ref.getWidth() / 2, ref.getHeight() / 2);
    juce::Graphics g (img);
    paint (g, centre.getBrightness() > 0.5f || centre.getAlpha() < 128 ? juce::Colours::black : juce::Colours::white);
    return img;
}

TEST (ReferencePictures, ASmallChangeFailsOnEveryPicture)
{
    const auto files = references();
    ASSERT_GE (files.size(), 2u);
    for (const auto& f : files)
    {
        SCOPED_TRACE (f.getFileName().toStdString());
        const auto ref = juce::ImageFileFormat::loadFrom (f);
        ASSERT_TRUE (ref.isValid());
        EXPECT_TRUE (strayFrom (ref.createCopy(), ref, 8).isEmpty());

        const int cx = ref.getWidth() / 2, cy = ref.getHeight() / 2;
        const auto digit = changed (ref, [&] (juce::Graphics& g, juce::Colour ink) {
            g.setColour (ink);
            g.setFont (juce::Font (10.0f));
            g.drawSingleLineText ("8", cx - 3, cy + 4);
        });
        EXPECT_FALSE (strayFrom (digit, ref, 8).isEmpty()) << "one digit";

        // Three lone pixels far apart are what another rasteriser may leave.
        auto noise = ref.createCopy();
        for (const auto& p : { juce::Point<int> (0, 0), juce::Point<int> (ref.getWidth() - 1, 0), juce::Point<int> (0, ref.getHeight() - 1) })
            noise.setPixelAt (p.x, p.y, ref.getPixelAt (p.x, p.y).withAlpha ((juce::uint8) (ref.getPixelAt (p.x, p.y).getAlpha() ^ 0x80)));
        EXPECT_TRUE (strayFrom (noise, ref, 8).isEmpty()) << strayFrom (noise, ref, 8);
    }
}

TEST (ReferencePictures, AChangedLabelFailsOnTheLargestPicture)
{
    // The graph rows are the largest pictures, where 1 % of the pixels is more than a word.
    const auto ref = juce::ImageFileFormat::loadFrom (juce::File (juce::String::fromUTF8 (KSM_UI_REFERENCE_DIR)).getChildFile ("spectrum-row.png"));
    ASSERT_GE (ref.getWidth() * ref.getHeight(), 100000);
    const auto block = changed (ref, [] (juce::Graphics& g, juce::Colour ink) {
        g.setColour (ink);
        g.fillRect (400, 60, 37, 37);
    });
    EXPECT_FALSE (strayFrom (block, ref, 12).isEmpty());
    const auto label = changed (ref, [] (juce::Graphics& g, juce::Colour ink) {
        g.setColour (ink);
        g.setFont (juce::Font (11.0f));
        g.drawSingleLineText ("3 kHz", 600, 150);
    });
    EXPECT_FALSE (strayFrom (label, ref, 12).isEmpty());
    EXPECT_FALSE (strayFrom (ref.rescaled (ref.getWidth() - 1, ref.getHeight()), ref, 12).isEmpty()) << "another size";
}
} // namespace
