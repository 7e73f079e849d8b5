#pragma once

#include <juce_graphics/juce_graphics.h>

#include <array>
#include <cstddef>
#include <functional>

namespace ksm
{
/** The still layers of a track row's face (glass tint, sheen, rim, selection
    and, when nothing is drawn between them, the column panels) kept as one
    picture per look, shared by every row with the same look: the rows of a
    list share width, columns and states, so a window holds a few pictures,
    not one per row. Message thread. */
namespace rowface
{
    /** Everything the cached layers depend on. The glass colours are fixed
        whites and blacks (no theme or track colour): what changes with those
        (the blurred background, the lamp tab) is painted live over or under. */
    struct Key
    {
        /** The picture's size in pixels and the pixel scale in hundredths. */
        int pixelW = 0, pixelH = 0, scale100 = 0;
        /** Pointer over the row (0, 1) and the selection at rest (0, 1). */
        int hover = 0, selected = 0;
        /** 1 when the column panels are in the picture; then the left edge
            and width of the panels of columns 1, 2 and 4 (width INT_MIN: not
            drawn), else all 0. */
        int withPanels = 0;
        std::array<int, 6> panels {};
        /** With the blurred window background in the picture: its pixels (the
            entry keeps them alive, so the address names them), the window size
            it was made for, and where the row lies in the window and the
            window's height; all 0 when the background is painted live. */
        const void* blurPixels = nullptr;
        int blurW = 0, blurH = 0, rowX = 0, rowY = 0, editorH = 0;
        /** With the spectrum switch's picture in it: the switch's bounds in the
            row, its brightness step and the bow style; step -1 without. */
        int switchX = 0, switchY = 0, switchW = 0, switchH = 0, switchStep = -1, bowStyle = 0;

        bool operator== (const Key& o) const;
    };

    /** Pictures and bytes kept at most (a picture with the background is one
        row's own); the least recently used go first. */
    constexpr std::size_t maxEntries = 64;
    constexpr std::size_t maxBytes = (std::size_t) 24 << 20;

    /** The picture for `key`, drawn by `render` (into a transparent image of
        the key's pixel size, already scaled to logical units) when missing;
        `keep` is held with the entry (the background the key names).
        Message thread. */
    juce::Image picture (const Key& key, const std::function<void (juce::Graphics&)>& render, const juce::Image& keep = {});

    /** Pictures held, their bytes, renders done since the start, and emptying
        the cache. Message thread. */
    std::size_t entries();
    std::size_t bytes();
    std::size_t renders();
    void reset();
} // namespace rowface
} // namespace ksm
