#pragma once
// Turning a requested model, reasoning effort and permission mode into the
// options appended to Codex's or Claude Code's command line, each checked
// against what the agent accepts before it can reach a shell.

#include <string_view>

#include "base/result.hpp"
#include "daemon/terminals/lifecycle.hpp"

namespace corvanel::daemon {

// An empty text is not requested. The model is quoted for the shell.
Result<LaunchOptions> build_launch_options(std::string_view agent, std::string_view model, std::string_view effort,
                                           std::string_view permission);

}  // namespace corvanel::daemon
