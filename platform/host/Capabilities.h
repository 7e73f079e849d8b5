#pragma once

namespace kplat::host::caps
{
/** Which subsystems of the plug-in this build carries. The command line checks
    these before each step; a subsystem's own work switches its flag on. */

/** The plug-in's document controller answers the host's model edits. */
inline constexpr bool shell = true;
/** The engine analyses the document and publishes a snapshot. */
inline constexpr bool analysis = true;
/** Tracks are grouped and given a reference and delays. */
inline constexpr bool regroup = true;
/** The playback renderer plays the aligned tracks. */
inline constexpr bool renderer = true;
/** The spectral phase correction builds its filters. */
inline constexpr bool spectral = false;
/** The document archive stores and restores the analysis. */
inline constexpr bool archive = true;
} // namespace kplat::host::caps
