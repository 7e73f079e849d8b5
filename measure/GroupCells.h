#pragma once

#include "measure/SpecAccum.h"

#include <cstddef>
#include <cstdint>
#include <vector>

namespace ksm
{
/** Levels of one signal in the own-source band, frame after frame, for the group's cells. A
    close microphone's own cells against the reference also hold the hits of the drums its
    neighbours play, wherever its own drum is silent: the kick under a tom fill pulls the
    tom's own lag toward the kick's path. Among the loud cells, those where the track is also
    at least as loud as usual against each member that plays another drum hold its own drum
    alone.

    Each level is the bin's power in hundredths of a dB above kFloorDb (0 for none), which keeps
    a three-minute group of sixteen tracks in tens of megabytes and orders ratios as the powers
    do to a hundredth of a dB. Any thread, on its own value. */
struct BandLevels
{
    /** The power kept as level 0 and below, dB. */
    static constexpr double kFloorDb = -300.0;

    /** Bins of the band per frame. */
    int width = 0;
    /** Frame after frame, `width` levels each. */
    std::vector<std::uint16_t> levels;

    size_t frames() const noexcept { return width > 0 ? levels.size() / (size_t) width : 0; }
    const std::uint16_t* frame (size_t i) const noexcept { return levels.data() + i * (size_t) width; }

    /** The level of a power (|X|² of the frame's transform). */
    static std::uint16_t levelOf (double power) noexcept;
};

/** The levels of every full frame (hop N/2, as `shape` frames a pair) of x and, when given, y,
    n samples each, over the band [shape.settings.loHz, hiHz] at rate fs: the Hann-windowed
    frame zero-padded to 2N, one transform per frame for both. Any thread. */
void bandLevels (const SpecAccum& shape, double fs, const float* x, const float* y, size_t n, BandLevels& intoX,
                 BandLevels* intoY);

/** The group's cells of a track: per frame of `track` (rows of `width` levels) and bin, set
    where the track is at least as loud relative to each of `others` (the same frames) as the
    median of that ratio over the frames in that bin. Frame-major, as LoudCells::keepSideAWhere
    reads it; every cell with no others. With `inFewer` (a flag per one of `others`) and `fewer`,
    the same at once over only the flagged ones into `fewer`, each member's medians found once.
    Any thread. */
std::vector<char> groupCells (const std::vector<const std::uint16_t*>& track,
                              const std::vector<std::vector<const std::uint16_t*>>& others, int width,
                              const std::vector<char>* inFewer = nullptr, std::vector<char>* fewer = nullptr);
} // namespace ksm
