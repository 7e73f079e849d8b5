#pragma once

#include "measure/ObjectReading.h"

#include <vector>

namespace ksm
{
/** Windows a long measurement works on when a take offers more than this many: spread over a
    three-minute overlap, 12 of its 36 windows give the pair's delay as all of them do, at a third
    of the cost. */
inline constexpr int kLongTakeWindows = 12;

/** The share of the fullest window's level below which a window counts as empty. */
inline constexpr double kEmptyWindowShare = 1e-3;

/** At most `cap` of `windows`, in their order: every one when there are no more than `cap` (or
    `cap` is below 1); else `cap` of those whose `fullness` (one value per window) reaches
    kEmptyWindowShare, spread evenly over them from the first to the last; when fewer reach it,
    all of those and then the fullest of the rest (the earlier of equal ones). Any thread. */
WindowList spreadWindows (const WindowList& windows, const std::vector<double>& fullness, int cap);

/** How full each window is for both of two signals: the smaller of the shares `a[i]` of the
    largest of `a` and `b[i]` of the largest of `b` (the windows' mean squares); 0 throughout
    when either signal has no level. Any thread. */
std::vector<double> sharedFullness (const std::vector<double>& a, const std::vector<double>& b);

/** The mean square of n samples (0 for none). Any thread. */
double meanSquare (const float* x, size_t n) noexcept;
} // namespace ksm
