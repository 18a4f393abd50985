#include "daemon/requests/agent_memory.hpp"

#include <string>

#include "daemon/context/host_context.hpp"

namespace corvanel::daemon {

namespace {

template <class Map>
void erase_key(Guarded<Map>& table, std::string_view term) {
  std::lock_guard lock(table.mutex);
  if (auto found = table.value.find(std::string(term)); found != table.value.end()) table.value.erase(found);
}

records::SavedChildren saved_children(const OpencodeState& state) {
  return {.children = {state.children.begin(), state.children.end()},
          .aborted = state.aborted,
          .failed = state.failed,
          .session = state.session};
}

}  // namespace

void save_agent_memory(HostContext& host) {
  if (!host.memory) return;
  host.memory->save([&host] {
    SavedEntries entries;
    for (auto& [id, status] : snapshot_statuses(*host.statuses)) entries[id].status = saved_status(status);
    {
      std::lock_guard lock(host.agent_names.mutex);
      for (const auto& [id, name] : host.agent_names.value) entries[id].reporter = name;
    }
    {
      std::lock_guard lock(host.codex_busy.mutex);
      for (const auto& [id, activity] : host.codex_busy.value) {
        if (activity.busy) entries[id].codex_busy = true;
      }
    }
    {
      std::lock_guard lock(host.opencode_states.mutex);
      for (const auto& [id, state] : host.opencode_states.value) entries[id].opencode = saved_children(state);
    }
    return entries;
  });
}

void forget_terminal(HostContext& host, std::string_view term) {
  remove_terminal_status(*host.statuses, term);
  erase_key(host.agent_names, term);
  erase_key(host.codex_busy, term);
  erase_key(host.opencode_states, term);
  erase_key(host.size_holds, term);
  {
    std::lock_guard lock(host.busy_at_start.mutex);
    host.busy_at_start.value.erase(std::string(term));
  }
  save_agent_memory(host);
}

}  // namespace corvanel::daemon
