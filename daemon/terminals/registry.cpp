/*
 * Builds the terminal table at start from state.json and the live tmux sessions, then keeps memory
 * and file in step as terminals change. A change is made under the table's lock, which also yields
 * a numbered copy; the copy is written after the lock is released, so disk work does not hold up
 * readers. A failed save is undone for a rename and kept in memory for conversation and topic
 * updates. While a damaged state.json is still in place, saves first try to move it aside. Agent
 * commands and names sit behind mutexes of their own.
 */
#include "daemon/terminals/registry.hpp"

#include <sys/random.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdint>
#include <system_error>
#include <utility>

#include "base/blocking.hpp"
#include "base/process.hpp"
#include "core/ascii.hpp"
#include "core/hex.hpp"
#include "core/utf8.hpp"
#include "base/files.hpp"
#include "daemon/host/log.hpp"
#include "daemon/terminals/plain_text.hpp"
#include "daemon/terminals/tmux_run.hpp"

namespace corvanel::daemon {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kDamagedConsequence = "the terminals are taken from those still running";

fs::path state_path(const fs::path& home) { return home / "state.json"; }

// Moves the damaged file aside; true when it is no longer in the way.
bool set_aside_state(const fs::path& path, std::string_view error) {
  base::set_aside_damaged(path, error, kDamagedConsequence);
  std::error_code failed;
  // When the look itself fails, the file counts as still in the way, so nothing is written over
  // it.
  return !fs::exists(path, failed) && !failed;
}

// "/srv/app/" gives "app". The root loses its slashes, leaves an empty component and is given back
// as "/".
std::string folder_component(std::string_view folder) {
  while (folder.ends_with('/')) folder.remove_suffix(1);
  std::size_t slash = folder.rfind('/');
  std::string_view last = slash == std::string_view::npos ? folder : folder.substr(slash + 1);
  return last.empty() ? "/" : std::string(last);
}

// Control characters (0-31, 127-159) left out, then trimmed, so that none
// shields white space from the trim; 80 characters at most.
std::string clean_name(std::string_view name) {
  std::string printable;
  for (std::size_t at = 0; at < name.size();) {
    utf8::CodePoint cp = utf8::next(name, at);
    if (!utf8::is_control(cp.value)) utf8::append(printable, cp.value);
    at += cp.length;
  }
  std::string_view trimmed = utf8::trim(printable);
  std::size_t end = 0;
  // Counts code points and adds up their byte lengths, so the cut never falls inside a character.
  for (int kept = 0; end < trimmed.size() && kept < 80; ++kept) end += utf8::next(trimmed, end).length;
  // Trimmed again because the cut may have left white space at the end.
  return std::string(utf8::trim(trimmed.substr(0, end)));
}

// Changes one record under the lock and saves when `change` says it changed.
template <class Change>
boost::asio::awaitable<void> change_and_save(Sessions& registry, const std::string& id, Change change) {
  // An id that is no longer in the table counts as no change, so a terminal removed meanwhile is
  // not brought back and nothing is saved.
  auto changed = [&](TermTable& table) {
    auto found = table.find(id);
    return found != table.end() && change(found->second);
  };
  std::optional<StateCopy> copy = change_table(registry, changed);
  if (!copy) co_return;
  auto saved = co_await save_copy(registry, std::move(*copy));
  (void)saved;
}

// A new conversation of the terminal: its topic is unknown and its preset ends.
boost::asio::awaitable<void> record_conversation(Sessions& registry, const std::string& id, std::string Term::*field,
                                                 const std::string& session) {
  auto change = [&](StoredTerm& record) {
    // The same session reported again must not wipe the topic learned since, nor cause a write.
    if (record.term.*field == session) return false;
    record.term.*field = session;
    record.term.last_topic.clear();
    record.preset.reset();
    return true;
  };
  // `id`, `session` and the lambda's captures are references; they stay valid because this
  // coroutine and its callers wait here until the save has ended.
  co_await change_and_save(registry, id, change);
}

// Writes state.json at start, before anyone else can save.
SessionResult<void> write_state_file(const fs::path& path, const TermTable& table) {
  std::vector<StoredTerm> records;
  records.reserve(table.size());
  for (const auto& [id, record] : table) records.push_back(record);
  if (auto written = base::write_atomic(path, records::write_state(std::move(records)), 0600); !written) {
    std::string text = "cannot write " + written.error().message;  // the error names the file
    log_line(text);
    return SessionError::io(std::move(text));
  }
  return {};
}

}  // namespace

// Members are initialised in the order they are declared, so paths_ and server_ must stay ahead of
// connect_gate_ and state_saver_, which are built from them. The parameters have been moved from
// by then.
Sessions::Sessions(HomePaths paths, TmuxServer server, TermTable table, base::Clock& clock)
    : paths_(std::move(paths)),
      server_(std::move(server)),
      clock_(clock),
      connect_gate_(std::make_shared<ConnectGate>(server_, clock)),
      terms_(std::move(table)),
      state_saver_(state_path(paths_.home), 0600) {}

// Takes the table's mutex itself, so it must not be called while a Locked is alive: the mutex is
// not recursive.
std::optional<std::string> Sessions::damaged_error() {
  std::lock_guard lock(terms_mutex_);
  return damaged_error_;
}

void Sessions::clear_damaged_error() {
  std::lock_guard lock(terms_mutex_);
  damaged_error_.reset();
}

std::optional<std::string> Sessions::start_command(std::string_view agent) const {
  std::lock_guard lock(starts_mutex_);
  auto found = starts_.find(std::string(agent));
  if (found == starts_.end()) return std::nullopt;
  // A copy, since the entry may be replaced as soon as the lock is released.
  return found->second;
}

void Sessions::set_start_command(std::string agent, std::string command) {
  std::lock_guard lock(starts_mutex_);
  starts_.insert_or_assign(std::move(agent), std::move(command));
}

std::vector<std::string> Sessions::start_command_agents() const {
  std::lock_guard lock(starts_mutex_);
  std::vector<std::string> agents;
  for (const auto& [agent, command] : starts_) agents.push_back(agent);
  return agents;
}

void Sessions::know_agents(KnownAgents agents) {
  std::lock_guard lock(known_mutex_);
  known_ = std::move(agents);
}

std::optional<std::string> Sessions::sign_in_command(std::string_view agent) const {
  std::lock_guard lock(known_mutex_);
  auto found = known_.find(agent);
  // An agent known without a sign-in command is answered like an unknown one.
  if (found == known_.end() || found->second.sign_in_command.empty()) return std::nullopt;
  return found->second.sign_in_command;
}

std::string Sessions::display_name(std::string_view agent) const {
  std::lock_guard lock(known_mutex_);
  auto found = known_.find(agent);
  return found == known_.end() ? std::string(agent) : found->second.display_name;
}

std::optional<std::string> Sessions::resume_command(std::string_view agent, std::string_view start,
                                                    std::string_view id) const {
  // The id becomes part of a command, so anything but a plain id is refused before the agent is
  // looked up.
  if (!ascii::is_simple_id(id)) return std::nullopt;
  std::lock_guard lock(known_mutex_);
  auto found = known_.find(agent);
  if (found == known_.end() || !found->second.resume_args) return std::nullopt;
  // Nothing is put between the two parts, so the text from resume_args has to bring its own
  // leading space.
  return std::string(start) + found->second.resume_args(id);
}

// The steps build on each other: the folders come first, then tmux.conf, which yields the server
// that is later asked for its sessions. A failure in either ends the start.
SessionResult<std::shared_ptr<Sessions>> open_sessions(const HomePaths& paths, base::Clock& clock) {
  if (auto made = ensure_home_folders(paths); !made) return SessionError::io(made.error().message);
  auto server = write_tmux_conf(paths);
  if (!server) return std::move(server).error();

  base::remove_interrupted_writes(paths.home);
  fs::path path = state_path(paths.home);
  std::vector<StoredTerm> records;
  // Whether the table differs from what state.json holds.
  bool changed = false;
  std::optional<std::string> damaged;
  base::TextRead file = base::read_text_file(path);
  // An unreadable file ends the start, since going on would replace it with a table built from
  // tmux alone. A missing file is simply an empty table; other failures are handled as damage
  // below.
  if (file.failure == base::ReadFailure::unreadable) return SessionError::io(file.error.message);
  if (file.failure != base::ReadFailure::missing) {
    // A read error is turned into a failed result, so bad contents and a failed parse take the
    // same branch.
    Result<std::vector<StoredTerm>> read =
        file.ok() ? records::read_state(file.text) : Result<std::vector<StoredTerm>>(file.error);
    if (read) {
      records = std::move(*read);
    } else {
      // Once moved aside, the path is free and a new file is written below. Otherwise the reason
      // is kept, and it blocks that write.
      if (!set_aside_state(path, read.error().message)) damaged = read.error().message;
      changed = true;
    }
  }

  TermTable table;
  for (StoredTerm& record : records) {
    // The id is copied out first because the record is moved in the same call. Should two records
    // share an id, the later one wins.
    std::string id = record.term.id;
    table.insert_or_assign(std::move(id), std::move(record));
  }
  // A session no record names is a terminal whose creation was cut short
  // before its save (or all of them, when the file was damaged).
  for (Term& term : list_tmux_sessions(*server)) {
    // The record wins over what tmux lists, which lacks the agent, the chosen name and the
    // conversation. The reverse is not checked: a record without a live session stays in the
    // table.
    if (table.contains(term.id)) continue;
    std::string id = term.id;
    table.emplace(std::move(id), StoredTerm{std::move(term), std::nullopt});
    changed = true;
  }
  auto registry = std::make_shared<Sessions>(paths, std::move(*server), std::move(table), clock);
  if (damaged) {
    // Set without the lock because nobody else has the registry yet.
    registry->damaged_error_ = damaged;
    log_line("the terminals are kept in memory only until " + path.string() + " can be set aside");
  } else if (changed) {
    auto locked = registry->lock_terms();
    if (auto saved = write_state_file(path, *locked); !saved) return std::move(saved).error();
  }
  return registry;
}

// The number and the records must come from the same hold of the lock; otherwise an older table
// could carry the higher number and win on disk. damaged_error_ is read directly because
// damaged_error() would lock the same mutex again.
StateCopy copy_for_save(Sessions& registry, const Sessions::Locked& table) {
  StateCopy copy;
  copy.number = registry.state_saver_.next_number();
  copy.records.reserve(table->size());
  for (const auto& [id, record] : *table) copy.records.push_back(record);
  copy.damaged = registry.damaged_error_;
  return copy;
}

boost::asio::awaitable<SessionResult<void>> save_copy(Sessions& registry, StateCopy copy) {
  fs::path path = state_path(registry.home());
  if (copy.damaged) {
    // A damaged file that is still in place is never overwritten.
    auto aside = co_await registry.set_aside_lock_.lock();
    // Asked again after the wait, since the copy's answer may be out of date. If two saves both
    // saw the damage, the first moves the file and clears the error; the second finds it cleared
    // and goes straight on to its write.
    std::optional<std::string> damaged = registry.damaged_error();
    if (damaged) {
      // Holds its own path and error text, as it runs on the blocking pool.
      auto move_aside = [path, error = *damaged] { return set_aside_state(path, error); };
      bool cleared = co_await base::run_blocking(std::move(move_aside));
      if (!cleared) {
        co_return SessionError::io("cannot save the terminals: " + path.string() +
                                   " is damaged and could not be set aside");
      }
      // Cleared only after the move has succeeded, and before the new file is written, so no later
      // save takes that new file for the damaged one.
      registry.clear_damaged_error();
    }
  }
  std::string bytes = records::write_state(std::move(copy.records));
  // The copy's number goes along because saves can arrive here in another order than their changes
  // were made.
  auto written = co_await registry.state_saver_.write(copy.number, std::move(bytes));
  if (!written) co_return SessionError::io(std::move(written).error().message);
  co_return SessionResult<void>{};
}

std::optional<Term> find_terminal(Sessions& registry, std::string_view id) {
  auto table = registry.lock_terms();
  auto found = table->find(std::string(id));
  if (found == table->end()) return std::nullopt;
  return found->second.term;
}

boost::asio::awaitable<SessionResult<void>> rename_terminal(Sessions& registry, std::string id, std::string name) {
  std::string cleaned = clean_name(name);
  // Held until the function returns, so it covers the save and the undo as well as the change.
  auto renaming = co_await registry.rename_lock().lock();
  SessionResult<void> checked;
  std::string previous;
  auto rename = [&](TermTable& table) {
    auto found = table.find(id);
    if (found == table.end()) {
      checked = SessionError::no_such_term(id);
    } else if (cleaned.empty()) {
      checked = SessionError::tmux("a terminal needs a name");
    } else {
      previous = std::exchange(found->second.term.name, cleaned);
    }
    // `checked` is both the reason for a refusal and the sign of a change: it starts as success,
    // and an error in it means no copy is taken and the error is returned below.
    return checked.ok();
  };
  std::optional<StateCopy> copy = change_table(registry, rename);
  if (!copy) co_return checked;
  auto saved = co_await save_copy(registry, std::move(*copy));
  if (!saved) {
    // Memory keeps the name only once the file does.
    auto restore = [&](TermTable& table) {
      auto found = table.find(id);
      // The terminal may have been removed while the save ran; then there is no name to put back.
      if (found != table.end()) found->second.term.name = previous;
    };
    co_await undo_unsaved(registry, restore);
  }
  co_return saved;
}

// The strings are taken by value so that they live in this coroutine's frame while
// record_conversation uses them by reference.
boost::asio::awaitable<void> set_agent_session(Sessions& registry, std::string id, std::string session) {
  co_await record_conversation(registry, id, &Term::agent_session, session);
}

boost::asio::awaitable<void> set_last_session(Sessions& registry, std::string id, std::string session) {
  co_await record_conversation(registry, id, &Term::last_session, session);
}

// Unlike a new session, a topic leaves the stored preset in place; pending_preset hides it once
// the topic is not empty.
boost::asio::awaitable<void> set_last_topic(Sessions& registry, std::string id, std::string topic) {
  auto change = [&](StoredTerm& record) {
    if (record.term.last_topic == topic) return false;
    record.term.last_topic = topic;
    return true;
  };
  co_await change_and_save(registry, id, change);
}

std::optional<Preset> pending_preset(Sessions& registry, std::string_view id) {
  auto table = registry.lock_terms();
  auto found = table->find(std::string(id));
  if (found == table->end()) return std::nullopt;
  const Term& term = found->second.term;
  // One of the three is enough to end the wait. The topic has to be tested here because
  // set_last_topic does not reset the preset.
  if (!term.agent_session.empty() || !term.last_session.empty() || !term.last_topic.empty()) return std::nullopt;
  return found->second.preset;
}

bool command_started(Sessions& registry, std::string_view id) {
  auto term = find_terminal(registry, id);
  // An unknown terminal, or one without a marker to wait for, counts as started.
  if (!term || !term->marked) return true;
  std::error_code failed;
  fs::file_status marker = fs::status(started_marker(registry.home(), id), failed);
  // A look that fails gives false, the same as a missing marker.
  return !failed && fs::exists(marker);
}

std::vector<std::string> agent_names(Sessions& registry) {
  std::vector<std::string> names = {"shell"};
  for (std::string& agent : registry.start_command_agents()) {
    if (!agent.empty()) names.push_back(std::move(agent));
  }
  return names;
}

// "/srv/app" with the display name "X" gives "X · app"; without a display name it is just "app".
std::string default_terminal_name(std::string_view folder, std::string_view display_name) {
  std::string component = folder_component(folder);
  if (display_name.empty()) return component;
  return std::string(display_name) + " \u00B7 " + component;
}

std::string new_terminal_id() {
  std::array<std::uint8_t, 4> bytes{};
  std::size_t filled = 0;
  // getrandom may be interrupted or return fewer bytes than asked, so the loop goes on from what
  // has been filled so far.
  while (filled < bytes.size()) {
    ssize_t got = getrandom(bytes.data() + filled, bytes.size() - filled, 0);
    if (got > 0) filled += static_cast<std::size_t>(got);
  }
  return hex::encode(ByteView(bytes));
}

void remove_receipts_folder(const fs::path& folder) {
  std::error_code failed;
  fs::remove_all(folder, failed);
  // A folder that is already gone is as good as removed and is not logged.
  if (failed && failed != std::errc::no_such_file_or_directory) {
    log_line("could not remove terminal receipts: " + failed.message());
  }
}

// Splits at the first two bars only, so the path may hold bars itself: "p-ab|5|/srv/x|y" gives id
// "ab", created_at 5000, cwd "/srv/x|y" and name "x|y".
std::optional<Term> session_from_tmux(std::string_view line) {
  std::size_t bar = line.find('|');
  if (bar == std::string_view::npos) return std::nullopt;
  std::string_view name = line.substr(0, bar);
  if (!name.starts_with("p-")) return std::nullopt;
  std::string_view rest = line.substr(bar + 1);
  std::size_t second = rest.find('|');
  if (second == std::string_view::npos) return std::nullopt;
  auto created = parse_u64(rest.substr(0, second));
  // tmux prints seconds and the table keeps milliseconds; a value that would wrap when multiplied
  // by 1000 is refused.
  if (!created || *created > UINT64_MAX / 1000) return std::nullopt;
  std::string_view path = rest.substr(second + 1);
  Term term;
  term.id = std::string(name.substr(2));
  term.name = folder_component(path);
  term.cwd = std::string(path);
  term.agent = "shell";
  term.created_at = *created * 1000;
  return term;
}

// Blocks until tmux has ended. When it cannot be run the list is empty, and open_sessions goes on
// with the records alone.
std::vector<Term> list_tmux_sessions(const TmuxServer& server) {
  base::ProcessSpec plan =
      tmux::tmux_command(server, {"list-sessions", "-F", "#{session_name}|#{session_created}|#{session_path}"});
  auto run = base::run_process_blocking(std::move(plan));
  std::vector<Term> terms;
  if (!run) return terms;
  std::string_view out(reinterpret_cast<const char*>(run->stdout_bytes.data()), run->stdout_bytes.size());
  std::string text = utf8::decode_lossy(out);
  std::string_view rest = text;
  while (!rest.empty()) {
    std::size_t newline = rest.find('\n');
    std::string_view line = rest.substr(0, newline);
    // Without a final newline the rest is the last line and is taken whole, which also ends the
    // loop.
    rest.remove_prefix(newline == std::string_view::npos ? rest.size() : newline + 1);
    if (line.ends_with('\r')) line.remove_suffix(1);
    // Sessions without the "p-" prefix and malformed lines are passed over without ending the
    // listing.
    if (auto term = session_from_tmux(line)) terms.push_back(std::move(*term));
  }
  return terms;
}

}  // namespace corvanel::daemon
