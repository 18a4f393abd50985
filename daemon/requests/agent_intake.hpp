#pragma once
// The intake of hook messages from corvaneld.sock: each message's agent is
// recorded as the terminal's reporter, Claude Code's hook events become the
// terminal's status and feed its agent record, and its reduced status line
// becomes the context use. A changed status is saved to status.json and
// announced with a new terminal list.

#include <memory>

#include <boost/asio/awaitable.hpp>

#include "daemon/agents/hook_socket.hpp"
#include "daemon/context/host_context.hpp"

namespace corvanel::daemon {

boost::asio::awaitable<void> take_agent_event(std::shared_ptr<HostContext> host, records::HookMsg message);

// The intake of corvaneld.sock: opencode's lines go to its own intake, the
// others to take_agent_event.
TakeAgentEvent agent_event_intake(std::shared_ptr<HostContext> host);

// A reduced status line into the record: only while it follows no
// conversation, or this one of Claude Code.
void store_context_use(TermAgentRecord& record, const boost::json::value& event, std::uint64_t now);

}  // namespace corvanel::daemon
