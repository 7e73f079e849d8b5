#pragma once

namespace ksm
{
/** The build text written into the processor's and the factory's log lines. */
inline constexpr const char* kBuildTag = "2026-12-14-r3-kit10y";
} // namespace ksm
