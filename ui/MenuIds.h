#pragma once

// The command ids of the track menu that stand for a list entry: a group to
// move into (by its place k in the menu) and a track to link with (by its
// position n in the snapshot list). The two ranges never meet, however many
// groups and tracks the document has: the first 40 groups keep the ids
// 560 .. 599, later ones move far above every link id. Any thread.

namespace ksm::menu
{
inline constexpr int kMoveBase = 560;
inline constexpr int kMoveSpan = 40;
inline constexpr int kLinkBase = 600;
inline constexpr int kMoveOverflowBase = 1000000;
/** Links are offered for positions below this; the overflow range starts above them. */
inline constexpr int kMaxLinks = kMoveOverflowBase - kLinkBase;

/** The id of the k-th move item. */
inline constexpr int moveItemId (int k) noexcept { return k < kMoveSpan ? kMoveBase + k : kMoveOverflowBase + k; }

/** The move item's place k of an id; -1 when the id is none. */
inline constexpr int moveItemIndex (int id) noexcept
{
    if (id >= kMoveBase && id < kMoveBase + kMoveSpan)
        return id - kMoveBase;
    if (id >= kMoveOverflowBase + kMoveSpan)
        return id - kMoveOverflowBase;
    return -1;
}

/** The id of the link item for list position n (n below kMaxLinks). */
inline constexpr int linkItemId (int n) noexcept { return kLinkBase + n; }

/** The list position n of a link id; -1 when the id is none. */
inline constexpr int linkItemIndex (int id) noexcept { return id >= kLinkBase && id < kMoveOverflowBase ? id - kLinkBase : -1; }
} // namespace ksm::menu
