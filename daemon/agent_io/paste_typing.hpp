#pragma once
// The plain typing and readings, for tests that stand in for the agents:
// the conversation is the one the terminal's record names, a message is
// pasted and Enter pressed, and the input counts as free once the screen
// can be read.

#include "daemon/context/agent_typing.hpp"

namespace corvanel::daemon {

AgentTyping plain_agent_typing();

// The host's own set, or the agent-aware one of agent_send.
const AgentTyping& agent_typing_of(HostContext& host);

}  // namespace corvanel::daemon
