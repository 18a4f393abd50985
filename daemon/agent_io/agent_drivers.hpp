#pragma once
// The set of agent drivers a host uses: its own (a test's stand-ins), or the
// agents' own.

#include <optional>
#include <string_view>

#include "daemon/agents/agent_driver.hpp"

namespace corvanel::daemon {

struct HostContext;

// The host's own set, or the agents' own.
const AgentDrivers& agent_drivers_of(HostContext& host);
const AgentDriver& driver_of(HostContext& host, AgentKind kind);
// The agent that reports as `reporter` where its reports are mended from the
// keys and the screen; none otherwise.
std::optional<AgentKind> mended_reporter(HostContext& host, std::string_view reporter);

}  // namespace corvanel::daemon
