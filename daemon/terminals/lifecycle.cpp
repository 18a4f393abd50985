/*
 * Runs a terminal's life across three places that must agree: the tmux session, the record in the
 * registry's table and the saved state. Creation settles the command first, then makes the
 * session, then the record, then saves, and a failed save takes the earlier steps back. Ending
 * goes the other way: processes, session, marker, record, save. Table changes go through
 * change_table, whose copy save_copy then writes. Slow work is awaited, and no function here
 * awaits anything while it holds the table's lock.
 */
#include "daemon/terminals/lifecycle.hpp"

#include <signal.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>

#include "base/blocking.hpp"
#include "daemon/host/paths.hpp"
#include "daemon/terminals/process_tree.hpp"
#include "daemon/terminals/tmux_commands.hpp"

namespace corvanel::daemon {

namespace {

// The longest a new agent terminal waits for a start command that the set-up has not recorded yet.
constexpr std::chrono::seconds kAgentSetupWait{22};
constexpr std::chrono::milliseconds kTermGrace{1500};

// HOME, else the user database's home folder (a service manager may start
// the daemon without HOME), else "/".
std::string home_dir_text() {
  std::string home = user_home().string();
  return home.empty() ? std::string("/") : home;
}

bool is_directory(const std::string& folder) {
  // stat follows symbolic links, so a link to a folder is accepted; a path that is missing or
  // cannot be read is not.
  struct stat info {};
  return ::stat(folder.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

std::uint64_t unix_millis_now() {
  auto since = std::chrono::system_clock::now().time_since_epoch();
  // A clock set before 1970 gives a negative count, which would turn into a huge number when cast
  // to unsigned.
  if (since.count() < 0) return 0;
  return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(since).count());
}

// An id not taken by a saved terminal.
std::string unused_terminal_id(Sessions& registry) {
  auto table = registry.lock_terms();
  for (;;) {
    std::string id = new_terminal_id();
    if (!table->contains(id)) return id;
  }
}

// Signals every held process; true when at least one took it.
bool signal_all(const std::vector<HeldProcess>& processes, int number) {
  bool any = false;
  // signal comes before "|| any" on purpose: the other way round, the first success would
  // short-circuit and the remaining processes would get no signal.
  for (const HeldProcess& process : processes) any = process.signal(number) || any;
  return any;
}

// Returns once the agent set-up recorded `agent` or is not running.
boost::asio::awaitable<void> wait_for_agent_setup(Sessions& registry, std::string agent,
                                                  base::WatchReceiver<bool> setup) {
  for (;;) {
    // Checked before each wait, so a command recorded already, or a set-up that is not running,
    // returns without waiting for a change.
    if (!setup.borrow() || registry.start_command(agent)) co_return;
    bool open = co_await setup.changed();
    if (!open) co_return;
  }
}

}  // namespace

std::optional<std::string> agent_start_command(Sessions& registry, std::string_view agent) {
  return registry.start_command(agent);
}

boost::asio::awaitable<SessionResult<std::optional<std::string>>> agent_kind(Sessions& registry, std::string agent,
                                                                             std::string target,
                                                                             std::optional<std::string> launch_args) {
  using Command = std::optional<std::string>;
  // For "shell" the empty command is a success, not an error: the pane then runs a plain shell.
  // For "login" the target names the agent to sign in, not a conversation.
  if (agent == "shell") co_return Command();
  if (agent == "login") {
    auto command = registry.sign_in_command(target);
    if (!command) co_return SessionError::unknown_agent(target);
    co_return Command(std::move(*command));
  }
  auto start = agent_start_command(registry, agent);
  if (!start) {
    base::WatchReceiver<bool> setup = registry.watch_agent_setup();
    auto recorded = wait_for_agent_setup(registry, agent, std::move(setup));
    // The outcome of the wait is not looked at: whether it ended by a record, by the set-up
    // stopping or by the time limit, the second lookup decides.
    co_await base::timeout(registry.clock(), kAgentSetupWait, std::move(recorded));
    start = agent_start_command(registry, agent);
  }
  if (!start) co_return SessionError::unknown_agent(agent);
  // A conversation to continue returns from here, so launch_args have no effect on it.
  if (!target.empty()) {
    auto resumed = registry.resume_command(agent, *start, target);
    if (!resumed) co_return SessionError::tmux(registry.display_name(agent) + " cannot go on with that conversation");
    co_return Command(std::move(*resumed));
  }
  // Joined without a separator, so the text must bring its own blank: "run" and " -v" give "run
  // -v".
  if (launch_args) *start += *launch_args;
  co_return Command(std::move(*start));
}

boost::asio::awaitable<SessionResult<Term>> create_terminal(Sessions& registry, TerminalSpec plan) {
  std::string agent = plan.agent.empty() ? "shell" : plan.agent;
  std::string folder = expand_tilde(plan.cwd, home_dir_text());
  if (!is_directory(folder)) co_return SessionError::bad_dir(folder);

  std::string id = unused_terminal_id(registry);
  std::optional<std::string> args;
  if (plan.launch) args = plan.launch->args;
  // Resolved before anything is made, so an unknown agent leaves no session or record behind. This
  // may take up to kAgentSetupWait.
  auto command = co_await agent_kind(registry, agent, plan.target, std::move(args));
  if (!command) co_return std::move(command).error();
  bool marked = command->has_value();

  auto made = co_await tmux::new_session(registry, id, folder, *command, plan.cols, plan.rows);
  if (!made) co_return std::move(made).error();

  StoredTerm record;
  record.term.id = id;
  // An empty agent name goes to default_terminal_name for a plain shell; it matters only when the
  // plan gives no name.
  std::string shown_agent = agent == "shell" ? std::string() : registry.display_name(agent);
  record.term.name = plan.name.empty() ? default_terminal_name(folder, shown_agent) : plan.name;
  record.term.cwd = folder;
  record.term.agent = agent;
  record.term.agent_session = plan.target;
  record.term.created_at = unix_millis_now();
  record.term.marked = marked;
  if (plan.launch) record.preset = plan.launch->preset;
  // Copied now, because the insert below moves the record away and the caller still gets the term.
  Term term = record.term;

  auto insert = [&](TermTable& table) {
    table.insert_or_assign(id, std::move(record));
    return true;
  };
  std::optional<StateCopy> copy = change_table(registry, insert);
  auto saved = co_await save_copy(registry, std::move(*copy));
  if (!saved) {
    // Undoes the steps above: first the record, then the session, then the marker file. The caller
    // gets the save's error, and a failure to remove the marker is ignored.
    auto drop = [&](TermTable& table) { table.erase(id); };
    co_await undo_unsaved(registry, drop);
    co_await tmux::kill_session(registry, id);
    std::error_code ignored;
    std::filesystem::remove(started_marker(registry.home(), id), ignored);
    co_return std::move(saved).error();
  }
  co_return term;
}

boost::asio::awaitable<SessionResult<Term>> start_terminal_entry(Sessions& registry, TerminalSpec plan) {
  // Clears the preset as well as the option text, so neither reaches the command or the record.
  plan.launch.reset();
  co_return co_await create_terminal(registry, std::move(plan));
}

boost::asio::awaitable<SessionResult<void>> kill_terminal(Sessions& registry, std::string id) {
  if (!find_terminal(registry, id)) co_return SessionError::no_such_term(id);

  std::vector<TreeProcess> tree;
  // The process tree is read while the panes still run: once a parent ends, its children get
  // another parent and can no longer be found below the pane.
  std::vector<std::uint32_t> panes = co_await tmux::pane_pids(registry, id);
  for (std::uint32_t pane : panes) {
    std::vector<TreeProcess> below = co_await descendants(pane);
    tree.insert(tree.end(), below.begin(), below.end());
  }
  // Held from before the first signal, so the late KILL reaches only these;
  // opening each reads /proc, so it runs on the blocking pool.
  auto hold = [tree = std::move(tree)] {
    std::vector<HeldProcess> opened;
    for (const TreeProcess& process : tree) {
      if (auto one = HeldProcess::open(process)) opened.push_back(std::move(*one));
    }
    return opened;
  };
  std::vector<HeldProcess> held = co_await base::run_blocking(std::move(hold));
  // The grace period is spent only if at least one process took the TERM; with no processes held,
  // the session is killed straight away.
  if (signal_all(held, SIGTERM)) {
    co_await registry.clock().sleep_for(kTermGrace);
    // Goes to every held process, not only to those that took the TERM.
    signal_all(held, SIGKILL);
  }

  co_await tmux::kill_session(registry, id);
  auto remove_marker = [marker = started_marker(registry.home(), id)] {
    std::error_code ignored;
    std::filesystem::remove(marker, ignored);
  };
  // File work, so it runs on the blocking pool too; the lambda owns its path and shares nothing
  // with this coroutine.
  co_await base::run_blocking(std::move(remove_marker));

  auto erase = [&](TermTable& table) {
    table.erase(id);
    return true;
  };
  std::optional<StateCopy> copy = change_table(registry, erase);
  // The record has left the table by now, so an error from here is about the saved copy only.
  co_return co_await save_copy(registry, std::move(*copy));
}

boost::asio::awaitable<SessionResult<LiveTerminals>> live_terminals(Sessions& registry) {
  // Asked before the table is read, so the two lists are from different moments: a terminal made
  // in between can be in terms without a pane in panes.
  auto panes = co_await tmux::list_panes_all(registry);
  if (!panes) co_return std::move(panes).error();
  LiveTerminals live;
  live.panes = std::move(*panes);
  {
    // The inner scope gives the lock back before the sort.
    auto table = registry.lock_terms();
    for (const auto& [id, record] : *table) live.terms.push_back(record.term);
  }
  // Stable, so terminals made in the same millisecond keep the table's order.
  std::stable_sort(live.terms.begin(), live.terms.end(),
                   [](const Term& a, const Term& b) { return a.created_at < b.created_at; });
  co_return live;
}

}  // namespace corvanel::daemon
