#pragma once
// Claude Code's context-window use and observed settings: the reduced
// status line that `corvanel hook claude-context` sends, the first use of a
// resumed or forked conversation, and each hook event applied to the
// terminal's agent record.

#include <cstdint>
#include <optional>

#include <boost/json/fwd.hpp>

#include "daemon/agents/agent_record.hpp"

namespace corvanel::daemon {

// Validates one reduced status-line record.
std::optional<ContextUse> parse_claude_context(const boost::json::value& record, std::uint64_t now);

// From a SessionStart of source "fork" or "resume" with its context_tokens.
std::optional<ContextUse> claude_context_from_hook(const boost::json::value& payload, std::uint64_t now);

// The model, effort and permission mode a Claude Code hook payload names.
std::optional<AgentObservation> claude_hook_observation(const boost::json::value& payload);

// Applies one event to the record: follows the agent's conversation
// (resetting the record when it changes) and keeps the facts it reports.
// `observation` is what the agent's own reader made of the event
// (claude_hook_observation for Claude Code); the event is read for its
// source. The caller holds the lock of the record.
void claude_context_event(TermAgentRecord& record, ReportingAgent agent, const boost::json::value& event,
                          const std::optional<AgentObservation>& observation, std::uint64_t now);

}  // namespace corvanel::daemon
