/*
 * Turns the saved agent memory into live terminal records and hands out parts of the host state
 * under the lock that guards them. The restore fills the records without locking, since nothing
 * else holds the new context yet. Per-terminal locks and size holds leave as shared pointers, so a
 * caller can wait on one after the table's lock is released and keeps it even when the record is
 * erased. Keep-awake goes in steps: the mode is read on the blocking pool, stored under its lock,
 * then reported together with a check of the process.
 */
#include "daemon/context/host_context.hpp"

#include <sys/wait.h>

#include <algorithm>
#include <utility>

#include "base/blocking.hpp"
#include "core/shell_quote.hpp"
#include "daemon/agents/agent_setup.hpp"
#include "daemon/host/settings.hpp"

namespace corvanel::daemon {

bool erase_terminal_state(HostContext& ctx, const std::function<bool(std::string_view term)>& gone) {
  bool erased = false;
  {
    // This lock covers only the records, and `gone` runs under it. The mutex is not recursive, so
    // a `gone` that asks for a terminal's status would deadlock.
    std::lock_guard lock(ctx.terminals.mutex);
    erased = std::erase_if(ctx.terminals.value.by_id, [&](const auto& entry) { return gone(entry.first); }) > 0;
  }
  // With an empty id the key is just the part this tmux server's terminals share, so what follows
  // it in a key is the terminal id. Sizes kept under another socket do not match and stay.
  std::string prefix = viewer_key(ctx.sessions->tmux_server().socket, "");
  ctx.viewer_sizes->forget_where([&](std::string_view key) {
    return key.starts_with(prefix) && gone(key.substr(prefix.size()));
  });
  // Tells of records only: a terminal that had viewer sizes but no record still gives false.
  return erased;
}

AgentDataPaths data_paths_of(HostContext& ctx) {
  std::lock_guard lock(ctx.data_paths.mutex);
  return ctx.data_paths.value;
}

std::shared_ptr<base::WatchSender<bool>> size_hold_for(HostContext& ctx, std::string_view term) {
  std::lock_guard lock(ctx.terminals.mutex);
  return ctx.terminals.value.of(term).size_hold;
}

std::shared_ptr<base::AsyncMutex> send_lock_for(HostContext& ctx, std::string_view term) {
  std::lock_guard lock(ctx.terminals.mutex);
  return ctx.terminals.value.of(term).send_lock;
}

std::shared_ptr<base::AsyncMutex> answer_lock_for(HostContext& ctx, std::string_view term) {
  std::lock_guard lock(ctx.terminals.mutex);
  return ctx.terminals.value.of(term).answer_lock;
}

OpencodeState rebuild_opencode_state(const records::SavedChildren& saved) {
  OpencodeState state{.aborted = saved.aborted, .failed = saved.failed, .session = saved.session};
  // Each child once, in the file's order; the newest should it hold more
  // than the state keeps.
  for (const std::string& child : saved.children) {
    // Saved children c2, c1, c2 become c2, c1. Repeats go before the limit is applied, so they
    // take no place from other children.
    if (std::find(state.children.begin(), state.children.end(), child) == state.children.end())
      state.children.push_back(child);
  }
  if (state.children.size() > kMaxOpencodeEntries)
    state.children.erase(state.children.begin(),
                         state.children.end() - static_cast<std::ptrdiff_t>(kMaxOpencodeEntries));
  return state;
}

std::shared_ptr<HostContext> new_host_context(std::shared_ptr<Sessions> sessions, std::optional<AgentMemory> memory) {
  auto ctx = std::make_shared<HostContext>();
  ctx->sessions = std::move(sessions);
  ctx->sessions->know_agents(known_agents(own_agent_drivers()));
  if (memory) {
    TerminalRecords& records = ctx->terminals.value;
    // The saved entries are in byte order of terminal id already.
    for (auto& [id, entry] : memory->terms) {
      // Checked before `of`, which would otherwise make a record for a terminal that no longer
      // exists.
      if (!find_terminal(*ctx->sessions, id)) continue;
      TerminalRecord& record = records.of(id);
      if (entry.status) {
        TermStatus status = restore_saved_status(*entry.status);
        record.busy_at_start =
            status.state == AgentState::working || (status.state == AgentState::blocked && entry.reporter == "claude");
        // The state counts as announced already, so the restore itself is no news. It must be read
        // before the status is moved away below.
        record.announced = AnnouncedState{std::string(state_name(status.state)), status.updated_at};
        records.announced_baseline = true;
        record.status = std::move(status);
      }
      record.reporter = entry.reporter;
      record.codex.busy = entry.codex_busy;
      if (entry.opencode) record.opencode = rebuild_opencode_state(*entry.opencode);
    }
    ctx->memory = std::make_unique<MemoryFile>(memory->path, std::move(memory->bytes));
  }
  ctx->data_paths.value = agent_data_paths();
  return ctx;
}

bool reap_exited_child(KeepAwake& keep_awake) {
  if (!keep_awake.child) return false;
  // Zeroed because WNOHANG also returns 0 when the child still runs; si_pid left at 0 is what
  // tells the two apart.
  siginfo_t info{};
  // WNOWAIT leaves the child for its handle to reap.
  int checked = ::waitid(P_PID, static_cast<id_t>(keep_awake.child->pid()), &info, WEXITED | WNOHANG | WNOWAIT);
  // A failed waitid falls through and counts as ended, so the handle is dropped then too.
  if (checked == 0 && info.si_pid == 0) return true;
  keep_awake.child.reset();
  return false;
}

boost::asio::awaitable<records::Awake> read_keep_awake_mode(HostContext& ctx) {
  const HomeSlot* home = ctx.home.get();
  if (home == nullptr) co_return records::Awake::off;
  // The paths are copied into the closure, so the pool thread touches nothing of the context.
  auto read = [paths = home->paths] { return check_settings_file(paths); };
  records::Awake mode = co_await base::run_blocking(std::move(read));
  co_return mode;
}

void store_keep_awake_mode(HostContext& ctx, records::Awake mode) {
  std::lock_guard lock(ctx.keep_awake.mutex);
  ctx.keep_awake.value.mode = mode;
}

KeepAwakeReport keep_awake_report(HostContext& ctx) {
  std::lock_guard lock(ctx.keep_awake.mutex);
  // Asking can change the state, as an ended process is dropped here; mode and process are
  // therefore read under one lock.
  return {ctx.keep_awake.value.mode, reap_exited_child(ctx.keep_awake.value)};
}

std::string sh_command_for(const std::filesystem::path& path) { return "sh " + shell_quote(path.string()); }

}  // namespace corvanel::daemon
