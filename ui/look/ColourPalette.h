#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>
#include <vector>

namespace ksm
{
/** The floating panel in which the user picks a colour of their own for a
    track or its group: a colour row (wheel icon, label, fold chevron) and,
    while unfolded, a saturation/brightness field with a hue strip. Hovering
    or dragging previews, releasing in the field applies, Escape closes. It
    fades and slides in and out over a still, blurred snapshot of the window
    and reports everything through its callbacks. Message thread. */
class ColourPalette : public juce::Component, public juce::Timer
{
public:
    /** Kinds of hit zone. */
    enum Kind
    {
        colourRow,
        field,
        hueStrip
    };

    /** One hit zone in the panel's coordinates. */
    struct Item
    {
        int x = 0, y = 0, w = 0, h = 0;
        int kind = colourRow;
    };

    ColourPalette();
    ~ColourPalette() override;

    /** Blurred snapshot of the window under the panel, and its area in the window. */
    juce::Image backdrop;
    juce::Rectangle<int> backdropArea;
    /** The hit zones in drawing order; rebuilt by layout. */
    std::vector<Item> items;
    /** The track's colour when the panel opened; 0: none. */
    juce::uint32 currentColour = 0;
    /** The track is linked to a group: the row says "group colour". */
    bool linked = false;
    /** Index of the zone under the pointer; -1 none. */
    int hovered = -1;
    /** The fade-out is running; when the fade began, seconds. */
    bool closing = false;
    double fadeStart = 0.0;
    /** Horizontal offset at the start of a fade, pixels (-6 or +6). */
    float slideX = 0.0f;
    /** y of the separator line. */
    int separatorY = 0;
    /** The picker is wanted unfolded; how far it is unfolded; when the last
        fold began (seconds, 0 none). */
    bool expanded = true;
    float expandAmount = 1.0f;
    double expandStart = 0.0;
    /** The colour being chosen, HSB 0..1. */
    float hue = 0.0f, saturation = 0.0f, brightness = 0.0f;
    /** A preview colour has been reported and not ended. */
    bool previewing = false;
    /** The field's 96 x 48 picture and the hue it was drawn for. */
    juce::Image fieldImage;
    float fieldImageHue = -1.0f;

    /** The user chose this colour. */
    std::function<void (juce::Colour)> onCustom;
    /** Show this colour for now; ARGB 0 ends the preview. */
    std::function<void (juce::Colour)> onPreview;
    /** The fade-out has ended; the owner may delete the panel. */
    std::function<void()> onClosed;
    /** The panel's height changed; the owner re-places it. */
    std::function<void()> onResized;

    /** Rebuilds the zones, the separator and the size (247 wide, 54 to 176 high). */
    void layout();
    /** Applies a press or drag at `p` to the field or the hue strip. */
    void track (juce::Point<int> p);
    /** Index of the topmost zone holding `p`; -1 none. */
    int zoneAt (juce::Point<int> p) const;

    /** The window's part of opening, short of placing and wiring: the
        colour (0 none), the HSB of it (of 0xff5a6fd0 for none) with
        saturation and brightness at least 0.25, unfolded, laid out; then
        the fade-in starts with one immediate step. */
    void open (juce::uint32 colour, bool linkedToGroup, float slide);
    /** Starts the fade-out unless it runs. */
    void close();

    void mouseMove (const juce::MouseEvent&) override;
    void mouseExit (const juce::MouseEvent&) override;
    void mouseDown (const juce::MouseEvent&) override;
    void mouseDrag (const juce::MouseEvent&) override;
    void mouseUp (const juce::MouseEvent&) override;
    void paint (juce::Graphics&) override;
    /** A plain Escape closes and is consumed (also while closing). */
    bool keyPressed (const juce::KeyPress&) override;
    /** One step of the fade, slide and fold. */
    void timerCallback() override;

private:
    void trackField (const Item& it, juce::Point<int> p);
    void paintColourRow (juce::Graphics&, const Item&, bool isHovered);
    void paintField (juce::Graphics&, const Item&);
    void paintHueStrip (juce::Graphics&, const Item&);
};
} // namespace ksm
