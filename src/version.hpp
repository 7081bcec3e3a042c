#pragma once

#include <cstdint>

// The plug-in's release; reported to the service, stamped into source settings and compared by the update check.
namespace vexra::version {
inline constexpr char text[] = "1.6.0.0-gf581192b";
inline constexpr int major = 1;
inline constexpr int minor = 6;
inline constexpr int patch = 0;
inline constexpr int build = 0;
inline constexpr char commit[] = "";

// Four 16-bit fields, major first: what sources carry under "version".
inline constexpr int64_t packed = (int64_t(major) << 48) | (int64_t(minor) << 32) | (int64_t(patch) << 16) | int64_t(build);
} // namespace vexra::version
