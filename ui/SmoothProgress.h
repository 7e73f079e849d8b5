#pragma once

namespace ksm
{
/** The progress shown for `key` while it moves toward `target` (0..1): kept
    per key, never going backwards, restarting when a new pass begins; a
    negative target returns 1 and leaves the shown progress alone. The
    window's glide; until it lands this returns the target. Message thread. */
double smoothP (const void* key, double target);
} // namespace ksm
