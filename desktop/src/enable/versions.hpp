#pragma once
// Daemon versions compared: the daemon this application carries against the
// one that runs.

#include <string_view>

namespace corvanel::desktop {

inline constexpr std::string_view kBundledVersion = "0.1.4";

// Whether `a` is later than `b`: both trimmed, split at "." into unsigned
// 32-bit decimal numbers compared from the left, the longer list newer when
// one begins the other. A part that is no such number makes it false both
// ways.
bool version_is_newer(std::string_view a, std::string_view b);

}  // namespace corvanel::desktop
