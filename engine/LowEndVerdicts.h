#pragma once

// The verdict rules of the two low-end checks, from the level differences they
// measure in a group's sum (dB, 40-400 Hz and 400 Hz-16 kHz). Any thread.

namespace ksm::lowend
{
/** An inverted member flipped back to +1 gains clearly below 400 Hz without losing much above. */
inline bool undoFlip (double lowDb, double highDb) noexcept
{
    return lowDb + highDb >= 0.3 && lowDb >= 0.3 && highDb >= -1.0;
}

/** A filter that gains less than 0.2 dB for the group in both bands is dropped. */
inline bool dropFilter (double lowDb, double highDb) noexcept { return lowDb < 0.2 && highDb < 0.2; }

/** A kept filter that costs the group's low end 0.3 dB or more leaves it alone. */
inline bool limitFilter (double lowDb, double highDb) noexcept { return ! dropFilter (lowDb, highDb) && lowDb <= -0.3; }
} // namespace ksm::lowend
