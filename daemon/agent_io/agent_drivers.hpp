#pragma once
// The set of agent drivers a host uses: its own (a test's stand-ins), or the
// agents' own; and which of them runs in a terminal.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "daemon/agents/agent_driver.hpp"
#include "daemon/terminals/lifecycle.hpp"
#include "daemon/terminals/tmux_output.hpp"
#include "daemon/records/terms.hpp"

namespace corvanel::daemon {

struct HostContext;

// The host's own set, or the agents' own.
const AgentDrivers& agent_drivers_of(HostContext& host);
const AgentDriver& driver_of(HostContext& host, AgentKind kind);
// The agent that reports as `reporter` where its reports are mended from the
// keys and the screen; none otherwise.
std::optional<AgentKind> mended_reporter(HostContext& host, std::string_view reporter);

// The terminal's reporter, or "".
std::string agent_name_of(HostContext& host, std::string_view term);

// The agent running in a terminal's pane: none while the pane is not live,
// before its start marker is written, or for a sign-in terminal.
std::optional<AgentKind> running_agent(HostContext& host, const Term& term, const LivePane& pane);

// The ids of the driver's agent's terminals, started through the start
// marker, whose pane has ended; in registry order.
std::vector<std::string> ended_marked_terminals(const LiveTerminals& live, const AgentDriver& driver);

}  // namespace corvanel::daemon
