/*
 * Locates a tmux binary, writes the configuration it is started with, and builds the environment,
 * the argument prefix and the pane command lines. write_tmux_conf comes first, since the handle it
 * returns carries the program, socket and conf path that tmux_base_arguments turns into arguments.
 * The environment functions and the pane commands do not need that handle. prepare_start_command
 * clears a terminal's marker before the pane's shell writes it again, so a marker that appears
 * afterwards belongs to the new start.
 */
#include "daemon/terminals/tmux_server.hpp"

#include <locale.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <system_error>

#include "core/ascii.hpp"
#include "core/shell_quote.hpp"
#include "core/utf8.hpp"
#include "base/files.hpp"

extern char** environ;

namespace corvanel::daemon {

// remain-on-exit keeps a pane after its program ends, so its last output can still be read, and
// escape-time 0 passes a lone Escape on without waiting for a longer key sequence.
const std::string_view kTmuxConf =
    "# Written by corvaneld on every start. Edits are overwritten.\n"
    "set -g history-limit 20000\n"
    "set -g mouse on\n"
    "set -g window-size latest\n"
    "set -g status off\n"
    "set -g escape-time 0\n"
    "set -g remain-on-exit on\n"
    "set -g default-terminal \"xterm-256color\"\n"
    "set -g focus-events on\n";

namespace {

// TERM goes because terminal_environment_from appends its own; CLAUDE_CODE_GIT_BASH_PATH is the
// one name with the prefix that passes.
bool is_dropped_variable(std::string_view name) {
  if (name == "CLAUDECODE" || name == "TMUX" || name == "TMUX_PANE" || name == "TERM") return true;
  return name.starts_with("CLAUDE_CODE_") && name != "CLAUDE_CODE_GIT_BASH_PATH";
}

// Upper-casing first makes "en_US.utf8" and "C.UTF-8" both match.
bool names_utf8(std::string_view value) {
  std::string upper(value);
  std::transform(upper.begin(), upper.end(), upper.begin(), ascii::to_upper);
  return upper.find("UTF") != std::string::npos;
}

bool locale_exists(const char* name) {
  // newlocale only builds a locale object, so probing leaves the process's current locale alone;
  // the object has to be freed again.
  locale_t found = newlocale(LC_CTYPE_MASK, name, static_cast<locale_t>(nullptr));
  if (found == static_cast<locale_t>(nullptr)) return false;
  freelocale(found);
  return true;
}

EnvironmentList daemon_environment() {
  EnvironmentList list;
  for (char** entry = environ; entry && *entry; ++entry) {
    std::string_view pair(*entry);
    std::size_t equals = pair.find('=');
    // Text without "=" is no variable. The split is at the first "=", so "A=b=c" gives the name
    // "A" and the value "b=c".
    if (equals == std::string_view::npos) continue;
    list.emplace_back(std::string(pair.substr(0, equals)), std::string(pair.substr(equals + 1)));
  }
  return list;
}

std::optional<std::filesystem::path> own_program_folder() {
  std::error_code error;
  // When the link cannot be read, the result is empty and find_tmux_in has PATH alone to go by.
  std::filesystem::path program = std::filesystem::read_symlink("/proc/self/exe", error);
  if (error || !program.has_parent_path()) return std::nullopt;
  return program.parent_path();
}

}  // namespace

std::optional<std::filesystem::path> executable_tmux_in(const std::filesystem::path& folder) {
  std::filesystem::path candidate = folder / "tmux";
  struct stat info {};
  // stat follows links, so a link to a tmux binary counts and a dangling one fails here.
  if (::stat(candidate.c_str(), &info) != 0) return std::nullopt;
  if (!S_ISREG(info.st_mode) || (info.st_mode & 0111) == 0) return std::nullopt;
  return candidate;
}

std::optional<std::filesystem::path> find_tmux_in(const std::optional<std::string>& path_variable,
                                                  const std::optional<std::filesystem::path>& own_folder) {
  if (path_variable) {
    std::string_view rest = *path_variable;
    for (;;) {
      std::size_t colon = rest.find(':');
      // An empty entry would mean the daemon's working folder: skipped.
      std::string_view folder = rest.substr(0, colon);
      if (!folder.empty()) {
        if (auto found = executable_tmux_in(std::filesystem::path(folder))) return found;
      }
      // The last entry has no colon after it. The loop must end before the next line, because npos
      // + 1 wraps to 0, nothing would be removed and the same entry would be tried forever.
      if (colon == std::string_view::npos) break;
      rest.remove_prefix(colon + 1);
    }
  }
  if (own_folder) return executable_tmux_in(*own_folder);
  return std::nullopt;
}

std::optional<std::filesystem::path> find_tmux() {
  const char* path = std::getenv("PATH");
  return find_tmux_in(path ? std::optional<std::string>(path) : std::nullopt, own_program_folder());
}

EnvironmentList terminal_environment_from(const EnvironmentList& daemon_env, std::string_view utf8_locale) {
  EnvironmentList list;
  bool has_utf8_locale = false;
  for (const auto& [name, value] : daemon_env) {
    if (is_dropped_variable(name)) continue;
    if ((name == "LANG" || name == "LC_ALL" || name == "LC_CTYPE") && names_utf8(value)) has_utf8_locale = true;
    list.emplace_back(name, value);
  }
  // Appended after the copied pairs so that it wins: a daemon with LANG=C yields LANG=C followed
  // by LANG=en_US.UTF-8.
  if (!has_utf8_locale) list.emplace_back("LANG", std::string(utf8_locale));
  list.emplace_back("TERM", "xterm-256color");
  return list;
}

std::string available_utf8_locale() {
  // The static is set on the first call, once even with several threads, so the locale is probed a
  // single time per process.
  static const std::string chosen = locale_exists("en_US.UTF-8") ? "en_US.UTF-8" : "C.UTF-8";
  return chosen;
}

EnvironmentList terminal_environment() {
  return terminal_environment_from(daemon_environment(), available_utf8_locale());
}

SessionResult<TmuxServer> write_tmux_conf(const HomePaths& paths) {
  auto program = find_tmux();
  if (!program) return SessionError::no_tmux();
  TmuxServer server{std::move(*program), paths.tmux_socket, paths.home / "tmux.conf"};
  // A failed write becomes an error, so no caller gets a handle whose conf was not written.
  if (auto written = base::write_atomic(server.conf, kTmuxConf, 0600); !written) {
    return SessionError::io(written.error().message);
  }
  return server;
}

std::vector<std::string> tmux_base_arguments(const TmuxServer& server) {
  // These are options of tmux itself and must stand before the tmux command a caller appends. -u
  // turns on UTF-8 output, -L picks the named socket, and -f replaces the user's own
  // configuration.
  return {server.program.string(), "-u", "-L", server.socket, "-f", server.conf.string()};
}

std::string shell_start_command(std::string_view shell, const std::filesystem::path& marker, std::string_view command) {
  // Two shells read this text, hence two rounds of quoting: the marker path for the inner shell,
  // then the whole inner line for the outer one. `command` goes in unquoted and must already be
  // valid shell text. The ";" lets it run even when the marker cannot be written, and exec puts it
  // in the shell's place.
  std::string inner = "echo > " + shell_quote(marker.string()) + "; exec ";
  inner += command;
  return std::string(shell) + " -lic " + shell_quote(inner);
}

std::string login_shell() {
  const char* shell = std::getenv("SHELL");
  // An empty or relative value would be looked up in whatever folder or PATH
  // the program happens to run with.
  if (!shell || shell[0] != '/' || !utf8::is_valid(std::string_view(shell))) return "/bin/sh";
  return shell;
}

std::filesystem::path started_marker(const std::filesystem::path& home, std::string_view id) {
  return home / "started" / std::string(id);
}

std::string prepare_start_command(const std::filesystem::path& home, std::string_view id, std::string_view command) {
  std::error_code ignored;
  std::filesystem::create_directories(home / "started", ignored);
  std::filesystem::path marker = started_marker(home, id);
  // This has to happen before the command is handed out, or a marker left by an earlier start
  // would pass for this one's.
  std::filesystem::remove(marker, ignored);
  return shell_start_command(login_shell(), marker, command);
}

}  // namespace corvanel::daemon
