// The window's painting in its least form until the themed painting lands:
// the theme's picture under its veils, the wordmark, the status strip's texts,
// the theme cross-fade, and the note outside ARA.
#include "ui/KestraneEditor.h"

#include "base/Language.h"
#include "resources/EmbeddedResources.h"
#include "ui/look/KsmLookAndFeel.h"
#include "ui/look/Theme.h"

namespace ksm
{
namespace
{
    /** The theme's picture scaled to cover w x h under its veils, kept for the last size. */
    const juce::Image& coverPicture (int theme, int w, int h)
    {
        static juce::Image cover;
        static int coverTheme = -1;
        if (coverTheme != theme || cover.getWidth() != w || cover.getHeight() != h)
        {
            coverTheme = theme;
            const auto& t = kThemes[(size_t) theme];
            const auto picture = juce::ImageCache::getFromMemory (t.background, t.backgroundSize);
            cover = juce::Image (juce::Image::RGB, juce::jmax (1, w), juce::jmax (1, h), false);
            juce::Graphics g (cover);
            g.fillAll (juce::Colour (t.windowColour));
            if (picture.isValid())
            {
                const float scale = juce::jmax ((float) w / (float) picture.getWidth(), (float) h / (float) picture.getHeight());
                const float dw = (float) picture.getWidth() * scale, dh = (float) picture.getHeight() * scale;
                g.setImageResamplingQuality (juce::Graphics::mediumResamplingQuality);
                g.drawImage (picture, juce::Rectangle<float> (((float) w - dw) * 0.5f, ((float) h - dh) * 0.5f, dw, dh));
            }
            // The veils never change with the content, so they are part of the picture.
            g.setColour (juce::Colour (t.windowColour).withAlpha (t.veilAlpha));
            g.fillRect (0, 0, w, h);
            g.setColour (juce::Colour (t.windowColour).withAlpha (t.headerAlpha));
            g.fillRect (0, 0, w, juce::jmin (h, 92));
        }
        return cover;
    }
} // namespace

void KestraneEditor::paint (juce::Graphics& g)
{
    const int W = getWidth(), H = getHeight();
    const int theme = juce::jlimit (0, 2, themeIndex());
    g.drawImageAt (coverPicture (theme, W, H), 0, 0);

    const auto logo = juce::ImageCache::getFromMemory (kLogoPng, kLogoPngSize);
    if (logo.isValid())
        g.drawImageAt (logo, 12, 6);

    if (docController == nullptr || stripMode == 0)
        return;
    const auto area = statusStripArea().reduced (12, 6);
    g.setColour (juce::Colours::white);
    g.setFont (fStatus());
    g.drawText (stripTitle, area.withHeight (22), juce::Justification::centredLeft, true);
    g.drawText (stripRight, area.withHeight (22), juce::Justification::centredRight, false);
    g.setColour (juce::Colours::white.withAlpha (0.7f));
    g.setFont (fSmall());
    g.drawText (stripDetail, area.withTrimmedTop (24).withHeight (18), juce::Justification::centredLeft, true);
}

void KestraneEditor::paintOverChildren (juce::Graphics& g)
{
    const int W = getWidth(), H = getHeight();
    if (themeFadeAlpha > 0.0f && themeFadeShot.isValid())
    {
        const float f = themeFadeAlpha;
        g.setOpacity (f * f * (3.0f - 2.0f * f));
        g.drawImage (themeFadeShot, juce::Rectangle<float> (0.0f, 0.0f, (float) W, (float) H));
        g.setOpacity (1.0f);
    }
    if (docController != nullptr)
        return;

    g.fillAll (juce::Colour (0xcc05070c));
    const int m = juce::jmax (60, H - 92) - 60, A = juce::jmax (0, W - 80), T = juce::jmin (40, m), G = juce::jmin (12, m - T);
    const auto title = trUi ("Эта версия работает только как ARA-плагин");
    g.setFont (juce::Font (22.0f, juce::Font::bold));
    g.setColour (juce::Colour (0xb8000000));
    g.drawText (title, 40, 123, A, T, juce::Justification::centred, false);
    g.setColour (juce::Colours::white);
    g.drawText (title, 40, 122, A, T, juce::Justification::centred, false);

    const auto body = trUi ("Здесь плагин подключён как обычный эффект, поэтому звук проходит без изменений.\n")
                      + trUi ("Подключите Kestrane как ARA-плагин. Для Pro Tools нужна версия AAX.");
    const int BW = juce::jmin (640, A);
    g.setFont (juce::Font (15.0f));
    g.setColour (juce::Colour (0xe6ffffff));
    g.drawFittedText (body, 40 + (A - BW) / 2, 122 + T + G, BW, m - T - G, juce::Justification::centredTop, 8, 1.0f);
}
} // namespace ksm
