#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <cstddef>

namespace ksm
{
/** The on/off switch of the spectral phase correction: an aurora (Night
    theme) or a rainbow bow (other themes), bright when on, gliding over 0.7 s.
    The owning row handles clicks and sets the toggle state. Message thread. */
class RainbowBtn : public juce::Button, private juce::Timer
{
public:
    RainbowBtn();
    ~RainbowBtn() override;

    /** Current brightness 0..1; -1 until the first paint. */
    float level = -1.0f;
    /** Clock time of the glide's last step, ms. */
    double lastTickMs = 0.0;
    /** Set by the owning row's paint when the row's own picture already holds
        this button's picture; the next paintButton then only keeps the glide
        going and clears it. */
    bool drawnByOwner = false;

    /** At rest: shown, brightness at the toggle state, not hovered or held,
        no glide running; its picture is then fixed. */
    bool atRest() const;

    /** Draws the cached picture for the size, brightness step, hover and
        style; starts the glide when the toggle state has changed. */
    void paintButton (juce::Graphics&, bool highlighted, bool down) override;

    /** One 40 Hz glide step: at most 0.25, a full change in 0.7 s. */
    void timerCallback() override;

    using juce::Timer::isTimerRunning;
};

namespace rainbow
{
    /** Renders the picture of `pixelW` x `pixelH` pixels at the pixel scale
        `scale` for the brightness step `q` (0..16): an aurora when `bowStyle`
        is 1, else the bow. Any thread. */
    juce::Image renderPicture (int pixelW, int pixelH, float scale, int q, bool highlighted, int bowStyle);

    /** The process-wide picture cache: entries held, the picture kept for a
        pixel size, style key (16 q + 8 highlighted + gBowStyle) and pixel
        scale (invalid when none), and emptying it. Message thread. */
    std::size_t cacheSize();
    juce::Image findCached (int pixelW, int pixelH, int styleKey, float scale);
    void resetCache();

    /** The cached picture of a button `width` x `height` logical pixels at the
        pixel scale `scale` (clamped to 1..4) for brightness `level` and hover,
        in the current style; rendered and kept on a miss. Message thread. */
    juce::Image pictureFor (int width, int height, float scale, float level, bool highlighted);

    /** The transform that draws such a picture over (0, 0, width, height). */
    juce::AffineTransform pictureTransform (const juce::Image& picture, int width, int height);
} // namespace rainbow
} // namespace ksm
