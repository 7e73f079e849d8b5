// The window's themed background: a rebuild of the cover picture with its
// blurred miniature, and the ordinary repaint that reuses them; the rippled
// wordmark of a click; one progress glide step.

#include "ui/SmoothProgress.h"
#include "ui/ThemedBackground.h"
#include "ui/Wordmark.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <benchmark/benchmark.h>

namespace
{
void gui()
{
    static juce::ScopedJuceInitialiser_GUI init;
}

// The cover picture and its miniature built anew for a 1040 x 1000 window.
void BM_BackgroundRebuild (benchmark::State& state)
{
    gui();
    juce::Image picture (juce::Image::ARGB, 1040, 1000, true);
    for (auto _ : state)
    {
        ksm::backgroundCache() = {};
        juce::Graphics g (picture);
        ksm::paintThemedBackground (g, (int) state.range (0), 1040, 1000);
        benchmark::DoNotOptimize (picture.getPixelAt (0, 0));
    }
}
BENCHMARK (BM_BackgroundRebuild)->Arg (0)->Arg (2)->Unit (benchmark::kMillisecond);

// The same window repainted from the cache: a copy and two fills.
void BM_BackgroundReuse (benchmark::State& state)
{
    gui();
    juce::Image picture (juce::Image::ARGB, 1040, 1000, true);
    for (auto _ : state)
    {
        juce::Graphics g (picture);
        ksm::paintThemedBackground (g, 0, 1040, 1000);
        benchmark::DoNotOptimize (picture.getPixelAt (0, 0));
    }
}
BENCHMARK (BM_BackgroundReuse)->Unit (benchmark::kMillisecond);

// One frame of the wordmark's click ripple.
void BM_RippledLogo (benchmark::State& state)
{
    gui();
    const auto& logo = ksm::decodedLogo();
    for (auto _ : state)
        benchmark::DoNotOptimize (ksm::rippledLogo (logo, 0.5f));
}
BENCHMARK (BM_RippledLogo)->Unit (benchmark::kMicrosecond);

// One glide step of a display among 200 keys.
void BM_SmoothP (benchmark::State& state)
{
    static double keys[200] {};
    for (auto& k : keys)
        ksm::smoothP (&k, 0.3);
    int i = 0;
    for (auto _ : state)
        benchmark::DoNotOptimize (ksm::smoothP (&keys[i++ % 200], 0.3));
}
BENCHMARK (BM_SmoothP)->Unit (benchmark::kNanosecond);
} // namespace
