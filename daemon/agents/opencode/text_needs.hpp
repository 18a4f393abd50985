#pragma once
// Two of the agent modules' shared text checks that the opencode readers use
// before the shared helpers exist; to be replaced by them.

#include <optional>
#include <string>
#include <string_view>

#include <boost/json/fwd.hpp>

namespace corvanel::daemon::opencode_needs {

// Trimmed; accepted at 1 to 150 bytes, without control characters, not
// ending in "…" (a text the agent already cut on its screen).
std::optional<std::string> label_check(std::string_view text);

// The string elements of "patterns" joined with ", " when it is an array,
// else those of "resources"; otherwise "".
std::string opencode_patterns_text(const boost::json::value& props);

}  // namespace corvanel::daemon::opencode_needs
