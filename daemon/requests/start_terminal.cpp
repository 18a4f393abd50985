/*
 * Brings a saved terminal's tmux session back under its old id, or reports that it is alive
 * already. It runs in three stages: checks that change nothing, the reset of what the last run
 * left, then the launch under the registry's start lock. State is read again after waits, because
 * other work can change the table, the panes or the folder meanwhile. The table is updated and
 * saved after tmux has made the session.
 */
#include "daemon/requests/start_terminal.hpp"

#include <filesystem>
#include <utility>

#include "daemon/agent_io/agent_memory.hpp"
#include "daemon/agent_io/launch_options.hpp"
#include "daemon/agent_io/term_rows.hpp"
#include "daemon/context/host_context.hpp"
#include "daemon/terminals/tmux_commands.hpp"
#include "daemon/terminals/tmux_server.hpp"

namespace corvanel::daemon {

namespace {

SessionResult<Term> startable_record(Sessions& registry, const std::string& id) {
  std::optional<Term> term = find_terminal(registry, id);
  if (!term) return SessionError::no_such_term(id);
  if (term->agent == "login") return SessionError::sign_in();
  return std::move(*term);
}

// The overload with an error code does not throw: a missing path or one that cannot be read simply
// counts as no folder.
bool is_folder(const std::string& folder) {
  std::error_code error;
  return std::filesystem::is_directory(folder, error);
}

// The conversation to continue. One recorded for the terminal is continued;
// without one, a terminal that had a topic had a conversation that cannot
// be named, and is not started over it.
SessionResult<std::string> conversation_to_continue(const Term& term) {
  if (term.agent == "shell") return std::string();
  // The order matters: last_session wins over agent_session when both are set.
  if (!term.last_session.empty()) return term.last_session;
  if (!term.agent_session.empty()) return term.agent_session;
  if (!term.last_topic.empty()) return SessionError::unconfirmed_session();
  return std::string();
}

// Everything kept of the terminal's last run goes, but for the agent that
// reported from it.
void reset_agent_records(HostContext& host, const std::string& id) {
  // The inner block ends the lock before save_agent_memory is called.
  set_terminal_status(host.terminals, id, TermStatus{}, false);
  {
    std::lock_guard lock(host.terminals.mutex);
    if (TerminalRecord* record = host.terminals.value.find(id)) {
      record->codex.busy = false;
      record->opencode.reset();
      record->busy_at_start = false;
    }
  }
  save_agent_memory(host);
}

}  // namespace

boost::asio::awaitable<SessionResult<StartedTerminal>> start_terminal(HostContext& host,
                                                                      std::string id, std::uint16_t cols,
                                                                      std::uint16_t rows) {
  Sessions& registry = *host.sessions;
  // Held until the return, so two starts of one terminal run one after the other; the second then
  // finds a live pane and answers with started false.
  auto send_lock = send_lock_for(host, id);
  auto sending = co_await send_lock->lock();

  auto record = startable_record(registry, id);
  if (!record) co_return record.error();
  auto live = co_await live_terminals(registry);
  if (!live) co_return live.error();
  if (auto pane = live->panes.find(id); pane != live->panes.end() && pane_is_live(pane->second)) {
    co_return StartedTerminal{std::move(*record), false};
  }
  // The folder, the conversation and the preset are checked before the reset below, so a start
  // refused here leaves the last run's records as they were.
  if (!is_folder(record->cwd)) co_return SessionError::bad_dir(record->cwd);
  auto resume = conversation_to_continue(*record);
  if (!resume) co_return resume.error();
  auto launch = co_await check_pending_preset(host, *record, *resume);
  if (!launch) co_return launch.error();

  reset_agent_records(host, id);

  // The preset check above was awaited, so the terminal may have been removed or started since;
  // both are looked at afresh.
  record = startable_record(registry, id);
  if (!record) co_return record.error();
  auto panes = co_await tmux::list_panes_all(registry);
  if (!panes) co_return panes.error();
  if (auto pane = panes->find(id); pane != panes->end() && pane_is_live(pane->second)) {
    co_return StartedTerminal{std::move(*record), false};
  }

  std::optional<std::string> args;
  if (*launch) args = (*launch)->args;
  auto command = co_await agent_kind(registry, record->agent, *resume, std::move(args));
  if (!command) co_return command.error();

  // The wait for this lock can be long, so folder and panes are checked once more under it, right
  // before the session is made.
  auto starting = co_await registry.start_lock().lock();
  if (!is_folder(record->cwd)) co_return SessionError::bad_dir(record->cwd);
  panes = co_await tmux::list_panes_all(registry);
  if (!panes) co_return panes.error();
  if (auto pane = panes->find(id); pane != panes->end()) {
    if (pane_is_live(pane->second)) co_return StartedTerminal{std::move(*record), false};
    // A dead pane still holds the session name that new_session needs.
    co_await tmux::kill_session(registry, id);
  }
  // Goes before the new session exists, so a marker from the last run cannot pass for this one. A
  // missing file is no error.
  std::error_code ignored;
  std::filesystem::remove(started_marker(registry.home(), id), ignored);
  auto made = co_await tmux::new_session(registry, id, record->cwd, *command, cols, rows);
  if (!made) co_return made.error();

  Term started;
  bool marked = command->has_value();
  auto note_start = [&](TermTable& table) {
    auto found = table.find(id);
    if (found == table.end()) return false;
    StoredTerm& stored = found->second;
    stored.term.marked = marked;
    // A continued conversation becomes the recorded one and ends the preset. A fresh start clears
    // the topic, since a topic without a conversation id makes conversation_to_continue refuse.
    if (!resume->empty()) {
      stored.term.agent_session = *resume;
      stored.preset.reset();
    } else {
      stored.term.last_topic.clear();
    }
    // Copied inside the change, so the caller gets the record as it was written to the table.
    started = stored.term;
    return true;
  };
  std::optional<StateCopy> copy = change_table(registry, note_start);
  if (!copy) co_return SessionError::no_such_term(id);
  auto saved = co_await save_copy(registry, std::move(*copy));
  if (!saved) co_return saved.error();
  co_return StartedTerminal{std::move(started), true};
}

}  // namespace corvanel::daemon
