#pragma once
// Sessions: the terminal registry. One StoredTerm per terminal, in one
// lock-guarded table in memory and in state.json on disk, next to what every
// terminal operation needs: the home folder, the private tmux server, the
// agents' start and sign-in commands and whether the agent set-up still runs.

#include <cstdint>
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

#include "base/clock.hpp"
#include "base/mutex.hpp"
#include "base/watch.hpp"
#include "daemon/host/paths.hpp"
#include "daemon/records/terms.hpp"
#include "daemon/terminals/session_error.hpp"
#include "daemon/terminals/tmux_output.hpp"
#include "daemon/terminals/tmux_server.hpp"

namespace corvanel::daemon {

using records::Preset;
using records::StoredTerm;
using records::Term;

using TermTable = std::unordered_map<std::string, StoredTerm>;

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
  base::Clock& clock() const { return clock_; }

  Locked lock_terms() { return Locked(terms_mutex_, terms_); }

  // Taken by whoever makes a terminal's tmux session anew, one at a time.
  base::AsyncMutex& start_lock() { return start_lock_; }

  // The agents' start commands, filled by the agent set-up.
  std::optional<std::string> start_command(std::string_view agent) const;
  void set_start_command(std::string agent, std::string command);
  std::vector<std::string> start_command_agents() const;

  std::optional<std::string> sign_in_command(std::string_view agent) const;

  // True while the host's agent set-up runs; waiters see each change.
  base::WatchSender<bool>& agent_setup_running() { return setup_.first; }
  base::WatchReceiver<bool> watch_agent_setup() const { return setup_.second; }

 private:
  friend SessionResult<void> save_sessions(Sessions&, const Locked&);
  friend SessionResult<std::shared_ptr<Sessions>> open_sessions(const HomePaths&, base::Clock&);

  HomePaths paths_;
  TmuxServer server_;
  base::Clock& clock_;

  base::AsyncMutex start_lock_;
  std::mutex terms_mutex_;
  TermTable terms_;
  // Set when a damaged state.json could not be moved aside: it is not
  // overwritten until it has been.
  std::optional<std::string> damaged_error_;

  mutable std::mutex starts_mutex_;
  std::map<std::string, std::string> starts_;
  mutable std::mutex sign_in_mutex_;
  std::map<std::string, std::string> sign_in_commands_;
  std::pair<base::WatchSender<bool>, base::WatchReceiver<bool>> setup_ = base::make_watch(false);
};

// Builds the registry at start: home folders (without the temporary files
// of writes that were cut short), tmux.conf, state.json (a damaged one is set
// aside) and the live tmux sessions that no record names, taken as shells.
SessionResult<std::shared_ptr<Sessions>> open_sessions(const HomePaths& paths, base::Clock& clock);

// Writes state.json from the locked table, oldest terminal first; a failure
// names the file and goes to the log.
SessionResult<void> save_sessions(Sessions& registry, const Sessions::Locked& table);

// A copy of the terminal's fields (without its preset).
std::optional<Term> find_terminal(Sessions& registry, std::string_view id);

// Control characters left out, then trimmed, at most 80 characters; saved,
// and left as it was when the save fails.
SessionResult<void> rename_terminal(Sessions& registry, std::string_view id, std::string_view name);

// Each records a new conversation of the terminal (emptying the topic and
// ending the preset) and saves; an unchanged value changes nothing.
void set_agent_session(Sessions& registry, std::string_view id, std::string_view session);
void set_last_session(Sessions& registry, std::string_view id, std::string_view session);
void set_last_topic(Sessions& registry, std::string_view id, std::string_view topic);

// The launch preset while the agent has reported no conversation yet.
std::optional<Preset> pending_preset(Sessions& registry, std::string_view id);

// False only for a marked terminal whose started marker is missing.
bool command_started(Sessions& registry, std::string_view id);

// "shell", then the agents with start commands in byte order.
std::vector<std::string> agent_names(Sessions& registry);

// "Claude Code" for "claude" and so on; any other agent text as it is.
std::string agent_display_name(std::string_view agent);

// The folder's last component; for an agent "<display name> · <component>".
std::string default_terminal_name(std::string_view folder, std::string_view agent);

// 4 random bytes as 8 lower-case hexadecimal digits.
std::string new_terminal_id();

// Marked "codex" terminals whose pane has ended.
std::vector<Term> ended_codex_terminals(const std::vector<Term>& terms, const PaneMap& panes);

// Blocking: removes one terminal's receipts folder; failures go to the log.
void remove_receipts_folder(const std::filesystem::path& folder);

// The live sessions of the server as shell terminals, in tmux's order.
std::vector<Term> list_tmux_sessions(const TmuxServer& server);

// One "name|created|path" line of list-sessions; nothing when not ours.
std::optional<Term> session_from_tmux(std::string_view line);

}  // namespace corvanel::daemon
