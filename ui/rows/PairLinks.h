#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>
#include <vector>

namespace ksm
{
/** The overlay over the track list that draws the brackets of linked rows
    along its left edge (one hook per aligned group and per stereo track with
    its L/R rows), a colour bar per run of equally coloured rows at its right
    edge, and faint washes over coloured groups while there are no bars. A
    release on a clasp fades its hook out and then asks the window to break
    the link. Only the clasps take the pointer, so every other press reaches
    the rows beneath. Message thread. */
class PairLinks : public juce::Component, public juce::Timer
{
public:
    struct Tint
    {
        int top = 0, bottom = 0;
        juce::uint32 colour = 0;
    };
    struct Band
    {
        int top = 0, bottom = 0;
        juce::uint32 colour = 0;
        /** The colour is a group colour (not drawn). */
        bool fromGroup = false;
        juce::String label;
    };
    struct Hook
    {
        /** Centre, top and bottom of the anchor row. */
        int anchorY = 0, anchorTop = 0, anchorBottom = 0;
        /** Where the anchor's arm starts; used only right of 16.5. */
        float anchorX = 14.0f;
        /** Centres of the member rows. */
        std::vector<int> memberYs;
        juce::uint32 colour = 0;
        /** 0 or more: the link may be broken by hand and this goes to onClaspBroken; -1 a fixed link. */
        int id = -1;
    };

    PairLinks();
    ~PairLinks() override;

    std::vector<Tint> tints;
    /** The hook whose clasp is under the pointer, and the hook fading out; -1 none. */
    int hoverHook = -1, flashHook = -1;
    /** Brightness of the hovered hook, 0..1. */
    float glow = 0.0f;
    /** When the fade-out began, seconds of the clock seam. */
    double flashStart = 0.0;
    /** Called with the hook's id when its fade-out ends. */
    std::function<void (int)> onClaspBroken;
    std::vector<Band> bands;
    std::vector<Hook> hooks;

    /** The hook whose clasp zone (x 3..18, over the hook's span widened by 3)
        holds the point; -1 none. Fixed links never count. */
    int claspAt (juce::Point<int> p) const;

    void mouseMove (const juce::MouseEvent&) override;
    void mouseExit (const juce::MouseEvent&) override;
    void mouseUp (const juce::MouseEvent&) override;
    /** True only on a clasp itself: x 16..18 and within 3 px of a member
        row's centre, right of the rows' 16 px lamp zones, so no press there
        does two things. */
    bool hitTest (int x, int y) override;
    void paint (juce::Graphics&) override;
    void timerCallback() override;

private:
    /** The id of the hook fading out, taken at the release: a relayout may
        reorder the hooks meanwhile. */
    int flashId = -1;
    bool fading = false;
    /** The current index of the fading hook; -1 when it is no longer listed. */
    int fadingIndex() const;
};
} // namespace ksm
