#pragma once
// The conversation a terminal runs now, from the agent's own live sources
// where there are any (the thread Codex's app-server has loaded, Claude
// Code's session file of its process, the session opencode's plug-in
// reported) and else from the terminal's record; with the conversations of
// the other terminals of that agent in the same folder.

#include <memory>
#include <optional>
#include <string>

#include <boost/asio/awaitable.hpp>

#include "core/result.hpp"
#include "daemon/agents/agent_driver.hpp"
#include "daemon/context/agent_typing.hpp"
#include "daemon/context/host_context.hpp"
#include "daemon/history/conversation_view.hpp"

namespace corvanel::daemon {

// None when no agent runs in the terminal; "the terminal was closed" for an
// id the registry does not hold.
boost::asio::awaitable<Result<std::optional<LiveConversation>>> current_conversation(std::shared_ptr<HostContext> host,
                                                                                     std::string term);

// What the history readers look for to find the conversation's records.
history::ConversationHint conversation_hint(const LiveConversation& live);

// The conversation a terminal's records keep for the driver's agent: the
// one its last message was found in, for an agent whose conversation is
// found that way, else the one the agent reported.
std::string recorded_session(const AgentDriver& driver, const Term& term);

// Since when the terminal runs this agent: its creation, or the last change
// of the agent its pane runs.
std::uint64_t conversation_since(const std::optional<AgentChange>& change, const Term& term);

// The Claude Code session of the terminal's processes, walked at most once
// per 5 seconds while none is found.
boost::asio::awaitable<std::optional<std::string>> claude_process_session(std::shared_ptr<HostContext> host,
                                                                         std::string term);

}  // namespace corvanel::daemon
