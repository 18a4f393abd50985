#pragma once
// `fork` and `codex-settings`: requests on the conversation an agent
// terminal runs rather than on its screen. Both hold the terminal's send
// lock throughout and change nothing until the conversation the phone saw
// is confirmed to be the one still running.

#include <memory>
#include <string>
#include <string_view>

#include <boost/asio/awaitable.hpp>

#include "core/result.hpp"
#include "daemon/records/request.hpp"
#include "daemon/serving/reply.hpp"

namespace corvanel::daemon {

struct HostContext;

// The text appended to the agent's start command for the copy of
// conversation `id`; the id is checked first.
Result<std::string> fork_arguments(std::string_view agent, std::string_view id);

boost::asio::awaitable<OpResult> fork_op(records::Request request, std::shared_ptr<HostContext> host);
boost::asio::awaitable<OpResult> codex_settings_op(records::Request request, std::shared_ptr<HostContext> host);

}  // namespace corvanel::daemon
