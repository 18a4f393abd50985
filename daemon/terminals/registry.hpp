#pragma once
// Sessions: the terminal registry. One StoredTerm per terminal, in one
// lock-guarded table in memory and in state.json on disk, next to what every
// terminal operation needs: the home folder, the private tmux server, the
// agents' start and sign-in commands and whether the agent set-up still runs.

#include <cstdint>
#include <atomic>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "base/clock.hpp"
#include "base/mutex.hpp"
#include "base/watch.hpp"
#include "daemon/host/file_saver.hpp"
#include "daemon/host/paths.hpp"
#include "daemon/records/terms.hpp"
#include "daemon/terminals/connect_gate.hpp"
#include "daemon/terminals/session_error.hpp"
#include "daemon/terminals/tmux_output.hpp"
#include "daemon/terminals/tmux_server.hpp"

namespace corvanel::daemon {

using records::Preset;
using records::StoredTerm;
using records::Term;

using TermTable = std::unordered_map<std::string, StoredTerm>;

// What the terminals need of one coding agent, told them by the layer that
// knows the agents (this one sits below it).
struct KnownAgent {
  std::string display_name;
  std::string sign_in_command;
  // What follows its command to go on with conversation `id`, a plain id.
  std::string (*resume_args)(std::string_view id) = nullptr;
};
// By the agent's word ("claude", "codex", "opencode").
using KnownAgents = std::map<std::string, KnownAgent, std::less<>>;

// The table as it stood under its lock, with its place in the order of saves.
struct StateCopy {
  std::uint64_t number = 0;
  std::vector<StoredTerm> records;
  std::optional<std::string> damaged;  // why the file still in the way is damaged
};

class Sessions {
 public:
  // The table with its lock held; while it lives nobody else reads or writes it.
  class Locked {
   public:
    TermTable& operator*() const { return *table_; }
    TermTable* operator->() const { return table_; }

   private:
    friend class Sessions;
    Locked(std::mutex& mutex, TermTable& table) : lock_(mutex), table_(&table) {}
    std::unique_lock<std::mutex> lock_;
    TermTable* table_;
  };

  Sessions(HomePaths paths, TmuxServer server, TermTable table, base::Clock& clock);

  const std::filesystem::path& home() const { return paths_.home; }
  const std::string& socket() const { return paths_.tmux_socket; }
  const TmuxServer& tmux_server() const { return server_; }
  // Whose turn it is on the server to connect a control client or make a change tmux tells them of.
  const std::shared_ptr<ConnectGate>& connect_gate() const { return connect_gate_; }
  base::Clock& clock() const { return clock_; }

  Locked lock_terms() { return Locked(terms_mutex_, terms_); }

  // Taken by whoever makes a terminal's tmux session anew, one at a time.
  base::AsyncMutex& start_lock() { return start_lock_; }

  // Held by a rename until its save has ended: the undo of a failed rename
  // puts back the name before it, which must not be a later rename's.
  base::AsyncMutex& rename_lock() { return rename_lock_; }

  // The agents' start commands, filled by the agent set-up.
  std::optional<std::string> start_command(std::string_view agent) const;
  void set_start_command(std::string agent, std::string command);
  std::vector<std::string> start_command_agents() const;

  // The agents the terminals start, told once the host is built.
  void know_agents(KnownAgents agents);
  std::optional<std::string> sign_in_command(std::string_view agent) const;
  // "Claude Code" for "claude" and so on; any other agent text as it is.
  std::string display_name(std::string_view agent) const;
  // The command that continues conversation `id` of `agent`; nothing for an
  // id that is not a plain id or an agent that cannot continue one.
  std::optional<std::string> resume_command(std::string_view agent, std::string_view start,
                                            std::string_view id) const;

  // True while the host's agent set-up runs; waiters see each change.
  base::WatchSender<bool>& agent_setup_running() { return setup_.first; }
  base::WatchReceiver<bool> watch_agent_setup() const { return setup_.second; }

  // What the last look at the tmux server found: true when it answered
  // before and now does not, so that its loss is told once.
  bool note_server(bool answered) { return server_answered_.exchange(answered) && !answered; }

 private:
  friend StateCopy copy_for_save(Sessions&, const Locked&);
  friend boost::asio::awaitable<SessionResult<void>> save_copy(Sessions&, StateCopy);
  friend SessionResult<std::shared_ptr<Sessions>> open_sessions(const HomePaths&, base::Clock&);

  // Why the damaged state.json still in place is damaged, if it is.
  std::optional<std::string> damaged_error();
  void clear_damaged_error();

  HomePaths paths_;
  TmuxServer server_;
  base::Clock& clock_;
  std::shared_ptr<ConnectGate> connect_gate_;

  base::AsyncMutex start_lock_;
  base::AsyncMutex rename_lock_;
  std::mutex terms_mutex_;
  TermTable terms_;
  // Set when a damaged state.json could not be moved aside: it is not
  // overwritten until it has been.
  std::optional<std::string> damaged_error_;
  // Held while the damaged file is being moved aside, so that a second save
  // does not move the file the first one wrote.
  base::AsyncMutex set_aside_lock_;
  FileSaver state_saver_;

  mutable std::mutex starts_mutex_;
  std::map<std::string, std::string> starts_;
  mutable std::mutex known_mutex_;
  KnownAgents known_;
  std::pair<base::WatchSender<bool>, base::WatchReceiver<bool>> setup_ = base::make_watch(false);
  std::atomic<bool> server_answered_{false};
};

// Builds the registry at start: home folders (without the temporary files
// of writes that were cut short), tmux.conf, state.json (a damaged one is set
// aside) and the live tmux sessions that no record names, taken as shells.
SessionResult<std::shared_ptr<Sessions>> open_sessions(const HomePaths& paths, base::Clock& clock);

// Taken under the lock, so that copies are numbered in the order of the
// changes they hold.
StateCopy copy_for_save(Sessions& registry, const Sessions::Locked& table);

// Writes the copy to state.json, oldest terminal first, on the blocking pool
// and waits for it; a copy taken later is never replaced on disk by this
// one. A failure names the file and goes to the log.
boost::asio::awaitable<SessionResult<void>> save_copy(Sessions& registry, StateCopy copy);

// Applies `change` to the locked table; when it says it changed something,
// the copy of the table to save.
template <class Change>
std::optional<StateCopy> change_table(Sessions& registry, Change& change) {
  auto table = registry.lock_terms();
  if (!change(*table)) return std::nullopt;
  return copy_for_save(registry, table);
}

// Takes back a change whose save failed, touching only what that change
// set (`undo` sees the locked table), then saves again: a save taken after
// the change may have written it meanwhile.
template <class Undo>
boost::asio::awaitable<void> undo_unsaved(Sessions& registry, Undo undo) {
  auto undone = [&](TermTable& table) {
    undo(table);
    return true;
  };
  std::optional<StateCopy> copy = change_table(registry, undone);
  auto saved = co_await save_copy(registry, std::move(*copy));
  (void)saved;
}

// A copy of the terminal's fields (without its preset).
std::optional<Term> find_terminal(Sessions& registry, std::string_view id);

// Control characters left out, then trimmed, at most 80 characters; saved,
// and left as it was when the save fails.
boost::asio::awaitable<SessionResult<void>> rename_terminal(Sessions& registry, std::string id, std::string name);

// Each records a new conversation of the terminal (emptying the topic and
// ending the preset) and saves; an unchanged value changes nothing. A failed
// save is logged and the change kept, for the next save to write.
boost::asio::awaitable<void> set_agent_session(Sessions& registry, std::string id, std::string session);
boost::asio::awaitable<void> set_last_session(Sessions& registry, std::string id, std::string session);
boost::asio::awaitable<void> set_last_topic(Sessions& registry, std::string id, std::string topic);

// The launch preset while the agent has reported no conversation yet.
std::optional<Preset> pending_preset(Sessions& registry, std::string_view id);

// False only for a marked terminal whose started marker is missing.
bool command_started(Sessions& registry, std::string_view id);

// "shell", then the agents with start commands in byte order.
std::vector<std::string> agent_names(Sessions& registry);

// The folder's last component; for an agent "<display name> · <component>"
// (no display name: a shell).
std::string default_terminal_name(std::string_view folder, std::string_view display_name);

// 4 random bytes as 8 lower-case hexadecimal digits.
std::string new_terminal_id();

// Blocking: removes one terminal's receipts folder; failures go to the log.
void remove_receipts_folder(const std::filesystem::path& folder);

// The live sessions of the server as shell terminals, in tmux's order.
std::vector<Term> list_tmux_sessions(const TmuxServer& server);

// One "name|created|path" line of list-sessions; nothing when not ours.
std::optional<Term> session_from_tmux(std::string_view line);

}  // namespace corvanel::daemon
