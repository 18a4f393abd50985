#include "daemon/agent_io/agent_drivers.hpp"

#include "daemon/context/host_context.hpp"

namespace corvanel::daemon {

const AgentDrivers& agent_drivers_of(HostContext& host) {
  return host.agent_drivers ? *host.agent_drivers : own_agent_drivers();
}

const AgentDriver& driver_of(HostContext& host, AgentKind kind) { return agent_drivers_of(host).of(kind); }

std::optional<AgentKind> mended_reporter(HostContext& host, std::string_view reporter) {
  std::optional<AgentKind> kind = agent_from_key(reporter);
  if (!kind || !driver_of(host, *kind).reports_mended_by_screen) return std::nullopt;
  return kind;
}

}  // namespace corvanel::daemon
