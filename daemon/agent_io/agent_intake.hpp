#pragma once
// The one intake of corvaneld.sock for every agent: each message's agent
// word becomes the terminal's reporter, Claude Code's hook events and
// opencode's plug-in lines become the terminal's status and feed its agent
// record, and Claude Code's reduced status line becomes the context use.
// A changed status is saved to status.json and announced with a new
// terminal list. Also which agent a terminal's pane runs, and since when.

#include <memory>
#include <optional>
#include <string_view>

#include <boost/asio/awaitable.hpp>

#include "daemon/agents/hook_socket.hpp"
#include "daemon/context/host_context.hpp"

namespace corvanel::daemon {

// Messages for terminals the registry does not know change nothing.
boost::asio::awaitable<void> take_agent_event(std::shared_ptr<HostContext> host, records::HookMsg message);

TakeAgentEvent agent_event_intake(std::shared_ptr<HostContext> host);

// A reduced status line into the record: only while it follows no
// conversation, or this one of Claude Code.
void store_context_use(TermAgentRecord& record, const boost::json::value& event, std::uint64_t now);

// Records the agent each listed pane runs; terminals not listed lose their
// entry, and an entry's time moves only when the agent changes.
void note_running_agents(HostContext& host, const PaneMap& panes);

// The agent's own sign that its question goes on past the screen (more
// choices or pages) or is still being drawn.
bool question_goes_on(const AgentDrivers& drivers, std::optional<AgentKind> kind, std::string_view screen);

// The agent's question is on the screen: Claude Code's model menu always
// counts; otherwise only while the status is a question the screen still
// shows.
bool is_question_status(HostContext& host, std::optional<AgentKind> kind, std::string_view term,
                        std::string_view screen);

}  // namespace corvanel::daemon
