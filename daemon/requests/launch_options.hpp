#pragma once
// Turning a requested model, reasoning effort and permission mode into the
// options appended to Codex's or Claude Code's command line, each checked
// against what the agent accepts before it can reach a shell.

#include <optional>
#include <string_view>

#include "core/result.hpp"
#include "daemon/terminals/lifecycle.hpp"

namespace corvanel::daemon {

// An empty text is not requested. The model is quoted for the shell.
Result<LaunchOptions> build_launch_options(std::string_view agent, std::string_view model, std::string_view effort,
                                           std::string_view permission);

// build_launch_options, and a chosen model or effort still offered by the
// agent's model catalogue. Until this computer reads the catalogues, such a
// choice cannot be confirmed and is refused.
Result<LaunchOptions> check_launch_options(std::string_view agent, std::string_view model, std::string_view effort,
                                           std::string_view permission);

// The launch options a restart applies again: the terminal's preset while
// its agent has reported no conversation and none is to be continued.
SessionResult<std::optional<LaunchOptions>> check_pending_preset(Sessions& registry, const Term& term,
                                                                 std::string_view resume);

}  // namespace corvanel::daemon
