#pragma once
// `fork` and `codex-settings`: requests on the conversation an agent
// terminal runs rather than on its screen. Both hold the terminal's send
// lock throughout and change nothing until the conversation the phone saw
// is confirmed to be the one still running.

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <boost/asio/awaitable.hpp>

#include "core/result.hpp"
#include "daemon/context/agent_typing.hpp"
#include "daemon/records/request.hpp"
#include "daemon/serving/reply.hpp"

namespace corvanel::daemon {

struct HostContext;

// The text appended to the agent's start command for the copy of
// conversation `id`; the id is checked first.
Result<std::string> fork_arguments(std::string_view agent, std::string_view id);

// The confirmations, apart from tmux and files. `busy`: the terminal's
// agent is working or blocked.
std::optional<LiveConversation> keep_target_if_agent_idle(std::optional<LiveConversation> live,
                                                          std::string_view agent, bool busy);
// The same conversation (agent, id, start, folder, managed flag, topic).
std::optional<LiveConversation> keep_target_if_unchanged(std::optional<LiveConversation> live,
                                                         const LiveConversation& expected, bool busy);
// A confirmed Codex thread whose "{term}:{thread}" is the target a page sent.
std::optional<LiveConversation> keep_codex_thread_if_current(std::optional<LiveConversation> live,
                                                             std::string_view term, std::string_view target);

boost::asio::awaitable<OpResult> fork_op(records::Request request, std::shared_ptr<HostContext> host);
boost::asio::awaitable<OpResult> codex_settings_op(records::Request request, std::shared_ptr<HostContext> host);

}  // namespace corvanel::daemon
