/*
 * Picks the driver set for a host and works out which agent a terminal has. The reporter's name
 * comes from the terminal records under their lock, and `running_agent` weighs it with the pane's
 * program and the registry's entry. Both it and `agent_name_of` take that lock, so callers must
 * not hold it.
 */
#include "daemon/agent_io/agent_drivers.hpp"

#include <mutex>

#include "daemon/context/host_context.hpp"
#include "daemon/history/record_files.hpp"
#include "daemon/agent_io/term_rows.hpp"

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

std::string agent_name_of(HostContext& host, std::string_view term) {
  std::lock_guard lock(host.terminals.mutex);
  const TerminalRecord* record = host.terminals.value.find(term);
  // The name is copied while the lock is held, as the record may change once it is released.
  return record ? record->reporter : std::string();
}

std::optional<AgentKind> running_agent(HostContext& host, const Term& term, const LivePane& pane) {
  if (!pane_is_live(pane) || term.agent == "login") return std::nullopt;
  if (!command_started(*host.sessions, term.id)) return std::nullopt;
  // The pane's own command is trusted first: a shell there means the agent
  // has ended, whatever reported last.
  return history::detect_agent(pane_program(pane), agent_name_of(host, term.id), term.agent);
}

std::vector<std::string> ended_marked_terminals(const LiveTerminals& live, const AgentDriver& driver) {
  std::vector<std::string> ids;
  for (const Term& term : live.terms) {
    if (term.agent != agent_key(driver.kind) || !term.marked) continue;
    auto pane = live.panes.find(term.id);
    // A terminal with no listed pane is left out: only a pane that is present and dead counts as
    // ended.
    if (pane != live.panes.end() && pane->second.dead) ids.push_back(term.id);
  }
  return ids;
}

}  // namespace corvanel::daemon
