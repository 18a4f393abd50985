/*
 * Builds the saved form of the terminals' records and drops records that are no longer wanted.
 * Each save writes a whole snapshot instead of one terminal's change, so erasing a record and
 * saving again is enough to remove it from the file.
 */
#include "daemon/agent_io/agent_memory.hpp"

#include <string>

#include "daemon/context/host_context.hpp"

namespace corvanel::daemon {

namespace {

records::SavedChildren saved_children(const OpencodeState& state) {
  return {.children = {state.children.begin(), state.children.end()},
          .aborted = state.aborted,
          .failed = state.failed,
          .session = state.session};
}

}  // namespace

void save_agent_memory(HostContext& host) {
  if (!host.memory) return;
  // The snapshot takes the records' lock itself, so this must be called with that lock released.
  host.memory->save([&host] {
    SavedEntries entries;
    std::lock_guard lock(host.terminals.mutex);
    for (const auto& [id, record] : host.terminals.value.by_id) {
      // An entry comes into being with its first field worth keeping; a terminal with none of the
      // four gets no entry.
      if (record.status) entries[id].status = saved_status(*record.status);
      if (!record.reporter.empty()) entries[id].reporter = record.reporter;
      if (record.codex.busy) entries[id].codex_busy = true;
      if (record.opencode) entries[id].opencode = saved_children(*record.opencode);
    }
    return entries;
  });
}

void forget_terminal(HostContext& host, std::string_view term) {
  erase_terminal_state(host, [term](std::string_view id) { return id == term; });
  save_agent_memory(host);
}

void forget_unlisted_terminals(HostContext& host) {
  bool forgot = false;
  {
    // The registry's table stays locked so that a terminal made meanwhile
    // cannot lose the records it has just been given.
    auto table = host.sessions->lock_terms();
    forgot = erase_terminal_state(host, [&](std::string_view id) { return !table->contains(std::string(id)); });
  }
  if (forgot) save_agent_memory(host);
}

}  // namespace corvanel::daemon
