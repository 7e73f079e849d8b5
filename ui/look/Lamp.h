#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <cstdint>
#include <vector>

namespace ksm
{
namespace lamp
{
    /** What a lamp looks like: colour 0..1, lit, pointer over it (0..1) and the
        vertical place of its centre in the window as a fraction of the
        window's height (0.35 outside a plug-in window). */
    struct Look
    {
        float r = 0.0f, g = 0.0f, b = 0.0f;
        bool on = false;
        float hover = 0.0f;
        float windowY = 0.35f;
    };

    /** A square photo: `size` x `size` pixels of R, G, B, A bytes with straight
        alpha, rows top to bottom; size 0 and null when absent. */
    struct PhotoSrc
    {
        std::int32_t size = 0;
        const std::uint8_t* rgba = nullptr;
    };

    /** One rendered pixel, straight alpha, 0..1. */
    struct RGBA
    {
        float r = 0.0f, g = 0.0f, b = 0.0f, a = 0.0f;
    };

    /** A direction in the lamp's space: x right, y down, z toward the viewer. */
    struct Vec3
    {
        float x = 0.0f, y = 0.0f, z = 0.0f;
    };

    /** The window's light for a lamp at `windowY` (normalised). Any thread. */
    Vec3 windowLight (float windowY);

    /** The masks the photo renderer finds in a photo pixel of straight colour
        (r, g, b) at the normalised radius `rho`: lens, hot centre, rim and
        the centre that the glow or dark glass replaces. Any thread. */
    struct Masks
    {
        float lens = 0.0f, hot = 0.0f, rim = 0.0f, centre = 0.0f;
    };
    Masks masksOf (float r, float g, float b, float rho);

    /** The lamp drawn from `photo`, recoloured and relit for `look`: width x
        height pixels row by row. Any thread. */
    std::vector<RGBA> renderPhoto (int width, int height, const Look& look, const PhotoSrc& photo);

    /** The procedural lamp's colour and alpha at the point (x, y) of a width x
        height image (pixel centres at + 0.5). Any thread. */
    RGBA sample (float x, float y, int width, int height, const Look& look);

    /** The procedural lamp, each pixel the 2 x 2 supersample of `sample`;
        fully transparent when either side is below 4 pixels. Any thread. */
    std::vector<RGBA> renderProcedural (int width, int height, const Look& look);

    /** The pixels as a premultiplied ARGB image of width x height. Any thread. */
    juce::Image toImage (const std::vector<RGBA>& pixels, int width, int height);

    /** The lamp image of width x height physical pixels: from the photo that
        suits the size, else procedural. Message thread (the bank's first
        fill may decode). */
    juce::Image renderImage (int width, int height, const Look& look);

    /** A decoded image as R, G, B, A bytes with straight alpha (an RGB image
        gets alpha 255, a single-channel one its value in all four). Any thread. */
    std::vector<std::uint8_t> straightRgba (const juce::Image& image);

    /** For tests: while one lives, the photo bank is the one built with every
        decode failing, so every lamp is procedural. Message thread. */
    struct ScopedFailingDecodes
    {
        ScopedFailingDecodes();
        ~ScopedFailingDecodes();
    };
} // namespace lamp

/** The indicator lamp: a photographed panel lamp recoloured to `colour`, lit
    while the toggle state is on, rendered at the display's physical
    resolution on every paint and relit for its height in the window.
    Message thread. */
class Lamp : public juce::Button
{
public:
    explicit Lamp (const juce::String& name = "lamp");
    ~Lamp() override;

    /** The lamp's colour, ARGB; the owner repaints after setting it. */
    juce::uint32 colour = 0xff808080;

    /** The photo to use for a lamp image whose larger side is `size` physical
        pixels: 32 up to 40, 64 up to 80, else the largest there is. The first
        call decodes the embedded photos. Message thread. */
    static lamp::PhotoSrc photoFor (int size);

    /** Where the lamp's centre sits in its plug-in window, 0 (top) .. 1; 0.35
        outside one. Message thread. */
    float windowY() const;

    void paintButton (juce::Graphics&, bool highlighted, bool down) override;
};
} // namespace ksm
