/*
 * Finds dead Codex terminals whose history ends in a self-update and starts them again in the same
 * pane. restart_updated_codex examines each dead terminal once per death, using a mark in its
 * record; codex_is_updating decides from the history, and respawn builds the start command and
 * runs it through tmux. The marks of terminals no longer dead are cleared at the end of the pass.
 */
#include "daemon/agent_io/codex/update.hpp"

#include <filesystem>
#include <mutex>
#include <set>
#include <utility>
#include <vector>

#include "core/utf8.hpp"
#include "daemon/agent_io/agent_drivers.hpp"
#include "daemon/agent_io/launch_options.hpp"
#include "daemon/agents/codex/screen.hpp"
#include "daemon/context/host_context.hpp"
#include "daemon/terminals/tmux_commands.hpp"
#include "daemon/terminals/tmux_run.hpp"
#include "daemon/terminals/tmux_server.hpp"

namespace corvanel::daemon {

namespace {

constexpr std::uint64_t kUpdateHistoryLines = 400;

// A missing folder and one that cannot be checked both give false, without an exception.
bool is_folder(const std::string& folder) {
  std::error_code error;
  return std::filesystem::is_directory(folder, error);
}

// True for the first call that examines this dead terminal.
bool first_examination(HostContext& host, const std::string& id) {
  std::lock_guard lock(host.terminals.mutex);
  auto examined = [](TerminalRecord& record) -> bool& { return record.codex.respawn_examined; };
  return host.terminals.value.first_time(id, examined);
}

// A terminal that lives again, or is gone, may be examined after its next death.
void keep_examined_only(HostContext& host, const std::vector<std::string>& candidates) {
  std::set<std::string, std::less<>> dead(candidates.begin(), candidates.end());
  std::lock_guard lock(host.terminals.mutex);
  for (auto& [id, record] : host.terminals.value.by_id) {
    // Without this reset a terminal that was restarted once would never be examined after a later
    // update.
    if (!dead.contains(id)) record.codex.respawn_examined = false;
  }
}

boost::asio::awaitable<bool> respawn(HostContext& host, std::string id) {
  Sessions& registry = *host.sessions;
  std::optional<Term> before = find_terminal(registry, id);
  if (!before) co_return false;
  auto launch = co_await check_pending_preset(host, *before, std::string());
  if (!launch) co_return false;
  // Looked up again because the terminal may have changed or gone while the preset was checked;
  // everything below uses this newer copy.
  std::optional<Term> term = find_terminal(registry, id);
  if (!term || !term->marked || term->agent == "login" || !is_folder(term->cwd)) co_return false;
  std::optional<std::string> args;
  // Without a pending preset `args` stays unset, which agent_kind can tell from a preset with
  // empty arguments.
  if (*launch) args = (*launch)->args;
  auto command = co_await agent_kind(registry, term->agent, std::string(), std::move(args));
  if (!command || !*command) co_return false;
  // There is no -k, so tmux refuses if the pane has come alive meanwhile, and a running program is
  // not replaced.
  std::vector<std::string> arguments{"respawn-pane", "-c", term->cwd, "-t", tmux::pane_target(id),
                                     prepare_start_command(registry.home(), id, **command)};
  auto ran = co_await tmux::run_tmux(registry.tmux_server(), std::move(arguments));
  // Success needs both that tmux could be run and that its result carries no failure.
  co_return ran && !tmux::tmux_failure_text(*ran);
}

}  // namespace

boost::asio::awaitable<bool> codex_is_updating(HostContext& host, std::string term, std::string screen) {
  // A visible prompt means Codex is up, so the history need not be captured.
  if (codex_prompt_shown(screen)) co_return false;
  auto history = co_await tmux::capture_history(*host.sessions, term, kUpdateHistoryLines);
  if (!history) co_return false;
  co_return codex_update_banner_shown(*history);
}

boost::asio::awaitable<bool> restart_updated_codex(HostContext& host, const LiveTerminals& live) {
  std::vector<std::string> candidates = ended_marked_terminals(live, driver_of(host, AgentKind::codex));
  bool restarted = false;
  for (const std::string& id : candidates) {
    // The mark is set before the outcome is known, so a terminal that was not updating, or whose
    // restart failed, is not tried again until it has lived once more.
    if (!first_examination(host, id)) continue;
    if (!co_await codex_is_updating(host, id, std::string())) continue;
    if (co_await respawn(host, id)) restarted = true;
  }
  // A terminal restarted just now is still among the candidates and keeps its mark; the next call
  // that finds it alive clears it.
  keep_examined_only(host, candidates);
  co_return restarted;
}

}  // namespace corvanel::daemon
