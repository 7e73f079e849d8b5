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
} // namespace rainbow
} // namespace ksm
