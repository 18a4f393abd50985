#pragma once
// Each agent's driver with its question readers, which read the choice
// lists of the history layer, and the set a host uses: its own, or these.

#include "daemon/agents/agent_driver.hpp"

namespace corvanel::daemon {

struct HostContext;

// Every agent's own driver, question readers filled.
AgentDrivers own_agent_drivers();

// The host's own set, or the agents' own.
const AgentDrivers& agent_drivers_of(HostContext& host);
const AgentDriver& driver_of(HostContext& host, AgentKind kind);

}  // namespace corvanel::daemon
