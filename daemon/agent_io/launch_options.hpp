#pragma once
// Turning a requested model, reasoning effort and permission mode into the
// options appended to Codex's or Claude Code's command line, each checked
// against what the agent accepts before it can reach a shell.

#include <optional>
#include <string>
#include <string_view>

#include <boost/asio/awaitable.hpp>

#include "core/result.hpp"
#include "daemon/terminals/lifecycle.hpp"

namespace corvanel::daemon {

// An empty text is not requested. The model is quoted for the shell.
Result<LaunchOptions> build_launch_options(std::string_view agent, std::string_view model, std::string_view effort,
                                           std::string_view permission);

struct HostContext;

// build_launch_options, and a chosen model or effort still offered by the
// agent's model catalogue, read on the blocking pool.
boost::asio::awaitable<Result<LaunchOptions>> check_launch_options(HostContext& host, std::string agent,
                                                                   std::string model, std::string effort,
                                                                   std::string permission);

// The launch options a restart applies again: the terminal's preset while
// its agent has reported no conversation and none is to be continued.
boost::asio::awaitable<SessionResult<std::optional<LaunchOptions>>> check_pending_preset(HostContext& host, Term term,
                                                                                         std::string resume);

}  // namespace corvanel::daemon
