#include "daemon/terminals/tmux_commands.hpp"

#include <algorithm>
#include <chrono>
#include <filesystem>

#include "base/blocking.hpp"
#include "base/clock.hpp"
#include "core/ascii.hpp"
#include "core/hex.hpp"
#include "core/utf8.hpp"
#include "daemon/host/log.hpp"
#include "daemon/terminals/process_tree.hpp"
#include "daemon/terminals/registry.hpp"
#include "daemon/terminals/tmux_run.hpp"

namespace corvanel::daemon::tmux {

namespace {

constexpr std::chrono::seconds kZshReadyLimit{8};
// What tmux says when the server it reached ended under the command.
constexpr std::string_view kServerExited = "server exited unexpectedly";

bool is_zsh_login_shell() {
  const char* shell = std::getenv("SHELL");
  return shell && std::filesystem::path(shell).filename() == "zsh";
}

// Registered and of the daemon's form, else NoSuchTerm; nothing is run.
std::optional<SessionError> check_registered(Sessions& registry, const std::string& id) {
  if (!is_terminal_id(id) || !find_terminal(registry, id)) return SessionError::no_such_term(id);
  return std::nullopt;
}

Task<SessionResult<std::string>> run_strict(Sessions& registry, std::vector<std::string> arguments) {
  auto run = co_await run_tmux(registry.tmux_server(), std::move(arguments));
  co_return strict_output(run);
}

Task<SessionResult<void>> run_strict_void(Sessions& registry, std::vector<std::string> arguments) {
  auto result = co_await run_strict(registry, std::move(arguments));
  if (!result) co_return std::move(result).error();
  co_return SessionResult<void>();
}

// Standard output whatever the exit status; an Error when tmux did not start.
Task<Result<std::string>> run_lenient(Sessions& registry, std::vector<std::string> arguments) {
  auto run = co_await run_tmux(registry.tmux_server(), std::move(arguments));
  if (!run) co_return run.error();
  co_return utf8::decode_lossy(run->stdout_bytes);
}

std::uint64_t unix_seconds_now() {
  auto since = std::chrono::system_clock::now().time_since_epoch();
  return since.count() < 0
             ? 0
             : static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::seconds>(since).count());
}

}  // namespace

bool is_terminal_id(std::string_view id) {
  return id.size() == 8 &&
         std::all_of(id.begin(), id.end(), ascii::is_lower_hex);
}

std::string session_name(std::string_view id) { return "p-" + std::string(id); }

std::string pane_target(std::string_view id) { return "=p-" + std::string(id) + ":"; }

Task<SessionResult<void>> new_session(Sessions& registry, std::string id, std::string folder,
                                      std::optional<std::string> command, std::uint16_t columns, std::uint16_t rows) {
  if (!is_terminal_id(id)) co_return SessionError::no_such_term(id);
  columns = std::clamp(columns, kMinColumns, kMaxColumns);
  rows = std::clamp(rows, kMinRows, kMaxRows);
  std::vector<std::string> arguments = {
      "new-session", "-d", "-s", session_name(id), "-x", std::to_string(columns), "-y", std::to_string(rows),
      "-c", folder,
      // The pane's environment: which terminal it is and where the daemon lives.
      "-e", "CORVANEL_TERM=" + id, "-e", "CORVANEL_HOME=" + utf8::decode_lossy(registry.home().string())};
  if (command) arguments.push_back(prepare_start_command(registry.home(), id, *command));
  std::vector<std::string> again = arguments;
  std::optional<base::AsyncMutex::Guard> turn(co_await registry.connect_gate()->turn());
  auto made = co_await run_strict_void(registry, std::move(arguments));
  // The server ends when its last session does; a terminal made at that
  // moment meets it on its way out, and the next try starts a new one.
  if (!made && made.error().kind == SessionError::Kind::Tmux &&
      made.error().detail.find(kServerExited) != std::string::npos) {
    made = co_await run_strict_void(registry, std::move(again));
  }
  turn.reset();
  if (!made) co_return made;
  if (!command && is_zsh_login_shell()) {
    // Arguments of an awaited call are named first: g++ 12 destroys
    // temporaries inside a co_await expression twice.
    std::string target = pane_target(id);
    auto ready = wait_for_pane(registry.clock(), registry.tmux_server(), std::move(target));
    co_await base::timeout(registry.clock(), kZshReadyLimit, std::move(ready));
  }
  co_return SessionResult<void>();
}

Task<void> kill_session(Sessions& registry, std::string id) {
  if (!is_terminal_id(id)) co_return;
  std::vector<std::string> arguments = {"kill-session", "-t", "=" + session_name(id)};
  const ConnectGate& gate = *registry.connect_gate();
  base::AsyncMutex::Guard turn = co_await registry.connect_gate()->turn();
  std::vector<std::uint32_t> clients = co_await gate.clients_of(session_name(id));
  co_await run_tmux(registry.tmux_server(), std::move(arguments));
  co_await gate.settle_after(std::move(clients));
}

Task<std::vector<std::uint32_t>> pane_pids(Sessions& registry, std::string id) {
  if (!is_terminal_id(id)) co_return std::vector<std::uint32_t>{};
  std::vector<std::string> arguments = {"list-panes", "-t", pane_target(id), "-F", "#{pane_pid}"};
  auto out = co_await run_lenient(registry, std::move(arguments));
  if (!out) co_return std::vector<std::uint32_t>{};
  co_return parse_pids(*out);
}

Task<SessionResult<void>> send_bytes(Sessions& registry, std::string id, std::string bytes) {
  if (auto missing = check_registered(registry, id)) co_return *missing;
  std::vector<std::string> arguments = {"send-keys", "-t", pane_target(id), "-H"};
  arguments.reserve(arguments.size() + bytes.size());
  for (char byte : bytes) arguments.push_back(hex::encode(std::string_view(&byte, 1)));
  co_return co_await run_strict_void(registry, std::move(arguments));
}

Task<SessionResult<void>> send_keys(Sessions& registry, std::string id, std::vector<std::string> keys) {
  if (auto missing = check_registered(registry, id)) co_return *missing;
  std::vector<std::string> arguments = {"send-keys", "-t", pane_target(id)};
  arguments.insert(arguments.end(), std::make_move_iterator(keys.begin()), std::make_move_iterator(keys.end()));
  co_return co_await run_strict_void(registry, std::move(arguments));
}

Task<SessionResult<std::optional<std::pair<std::uint32_t, std::uint32_t>>>> window_size(Sessions& registry,
                                                                                        std::string id) {
  using Size = std::optional<std::pair<std::uint32_t, std::uint32_t>>;
  if (!is_terminal_id(id)) co_return SessionError::no_such_term(id);
  std::vector<std::string> arguments = {"display-message", "-p", "-t", pane_target(id), std::string(kWindowSizeFormat)};
  auto out = co_await run_lenient(registry, std::move(arguments));
  if (!out) co_return SessionError::io(out.error().message);
  co_return Size(parse_window_size(*out));
}

Task<SessionResult<void>> resize_window(Sessions& registry, std::string id, std::uint32_t columns, std::uint32_t rows) {
  if (!is_terminal_id(id)) co_return SessionError::no_such_term(id);
  std::vector<std::string> arguments = {"resize-window",         "-t", pane_target(id),     "-x",
                                        std::to_string(columns), "-y", std::to_string(rows)};
  auto out = co_await run_lenient(registry, std::move(arguments));
  if (!out) co_return SessionError::io(out.error().message);
  co_return SessionResult<void>();
}

Task<SessionResult<void>> paste_text(Sessions& registry, std::string id, std::string text) {
  if (auto missing = check_registered(registry, id)) co_return *missing;
  std::string buffer = "corvanel-say-" + new_terminal_id();
  std::vector<std::string> load = {"load-buffer", "-b", buffer, "-"};
  auto loaded = co_await run_tmux(registry.tmux_server(), std::move(load), std::move(text));
  if (!loaded) co_return SessionError::io(loaded.error().message);
  if (tmux_failure_text(*loaded)) co_return SessionError::tmux("the text could not be handed over");
  std::vector<std::string> paste = {"paste-buffer", "-p", "-d", "-b", buffer, "-t", pane_target(id)};
  co_return co_await run_strict_void(registry, std::move(paste));
}

namespace {

// A pane whose command is "node" runs an npm launcher: its script's name
// (read from /proc, so on the blocking pool) tells which program it is.
Task<void> name_node_scripts(PaneMap& panes) {
  std::vector<std::pair<std::string, std::uint32_t>> nodes;
  for (const auto& [id, pane] : panes) {
    if (pane.command == "node" && !pane.dead && pane.pid != 0) nodes.emplace_back(id, pane.pid);
  }
  if (nodes.empty()) co_return;
  auto read = [nodes] {
    std::vector<std::pair<std::string, std::string>> scripts;
    for (const auto& [id, pid] : nodes) {
      std::optional<std::uint32_t> leader = foreground_group_of(pid);
      if (!leader) continue;
      std::string script = script_name(command_line_of(*leader));
      if (!script.empty()) scripts.emplace_back(id, std::move(script));
    }
    return scripts;
  };
  std::vector<std::pair<std::string, std::string>> scripts = co_await base::run_blocking(std::move(read));
  for (auto& [id, script] : scripts) panes[id].script = std::move(script);
}

}  // namespace

Task<SessionResult<PaneMap>> list_panes_all(Sessions& registry) {
  std::uint64_t now = unix_seconds_now();
  std::vector<std::string> arguments = {"list-panes", "-a", "-F", std::string(kPaneFormat), ";",
                                        "list-panes", "-a", "-F", std::string(kTitleFormat), ";",
                                        "list-panes", "-a", "-F", std::string(kPidFormat)};
  auto run = co_await run_tmux(registry.tmux_server(), std::move(arguments));
  if (!run) co_return SessionError::io(run.error().message);
  // A stopped call says nothing about the panes; an empty map would claim none run.
  if (run->timed_out) co_return *tmux_failure_text(*run);
  if (auto failed = tmux_failure_text(*run)) {
    // tmux ends its server with its last session; a server that ends while
    // terminals are listed took them with it.
    bool listed = !registry.lock_terms()->empty();
    if (registry.note_server(false) && listed) {
      log_line("the tmux server has ended, and the terminals with it (" + utf8::log_value(failed->detail) + ")");
    }
    co_return PaneMap{};
  }
  (void)registry.note_server(true);
  PaneMap panes = parse_pane_map(utf8::decode_lossy(run->stdout_bytes), now);
  co_await name_node_scripts(panes);
  co_return panes;
}

Task<SessionResult<std::string>> capture_pane(Sessions& registry, std::string id, bool styled) {
  if (!is_terminal_id(id)) co_return SessionError::no_such_term(id);
  std::vector<std::string> arguments = {"capture-pane", "-p"};
  if (styled) arguments.push_back("-e");
  arguments.insert(arguments.end(), {"-t", pane_target(id)});
  co_return co_await run_strict(registry, std::move(arguments));
}

Task<SessionResult<CursorCapture>> capture_pane_cursor(Sessions& registry, std::string id) {
  if (!is_terminal_id(id)) co_return SessionError::no_such_term(id);
  std::string target = pane_target(id);
  std::vector<std::string> arguments = {"capture-pane",    "-p", "-t", target, ";",
                                        "display-message", "-p", "-t", target, std::string(kCursorFormat)};
  auto out = co_await run_strict(registry, std::move(arguments));
  if (!out) co_return std::move(out).error();
  co_return parse_cursor_capture(*out);
}

Task<SessionResult<std::string>> capture_history(Sessions& registry, std::string id, std::uint64_t lines) {
  if (auto missing = check_registered(registry, id)) co_return *missing;
  std::uint32_t count = history_line_count(lines);
  std::vector<std::string> arguments = {
      "capture-pane", "-p", "-J", "-t", pane_target(id), "-S", "-" + std::to_string(count)};
  auto out = co_await run_strict(registry, std::move(arguments));
  if (!out) co_return std::move(out).error();
  co_return history_tail(*out, count);
}

Task<void> child_pids(std::uint32_t pid, std::vector<std::uint32_t>& list) {
  std::vector<TreeProcess> tree = co_await descendants(pid);
  for (const TreeProcess& process : tree) list.push_back(process.pid);
}

}  // namespace corvanel::daemon::tmux
