#pragma once
// The daemon's private tmux server: finding the tmux program, the written
// tmux.conf, the environment every tmux call gets, the base command all
// calls start from, and the start command of a pane that leaves a started
// marker behind.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "daemon/host/paths.hpp"
#include "daemon/terminals/session_error.hpp"

namespace corvanel::daemon {

// The handle of the private server; a plain value every task may copy.
struct TmuxServer {
  std::filesystem::path program;
  std::string socket;
  std::filesystem::path conf;
};

// Ordered (name, value) pairs; a later pair of the same name wins.
using EnvironmentList = std::vector<std::pair<std::string, std::string>>;

// The whole of tmux.conf, rewritten at every start.
extern const std::string_view kTmuxConf;

// `folder`/tmux when it is a regular file with an execute bit, links followed.
std::optional<std::filesystem::path> executable_tmux_in(const std::filesystem::path& folder);

// The first tmux on the PATH text (nothing when unset), else beside `own_folder`.
std::optional<std::filesystem::path> find_tmux_in(const std::optional<std::string>& path_variable,
                                                  const std::optional<std::filesystem::path>& own_folder);

// find_tmux_in with the daemon's PATH and the folder of its own program.
std::optional<std::filesystem::path> find_tmux();

// The environment for tmux made from `daemon_env`: tmux's and Claude Code's
// markers dropped, LANG set to `utf8_locale` when no UTF-8 locale is set,
// and TERM=xterm-256color last.
EnvironmentList terminal_environment_from(const EnvironmentList& daemon_env, std::string_view utf8_locale);

// A UTF-8 locale this machine has: en_US.UTF-8 when present, else C.UTF-8.
std::string available_utf8_locale();

// Finds tmux and writes <home>/tmux.conf; NoTmux (writing nothing) when
// there is no tmux.
SessionResult<TmuxServer> write_tmux_conf(const HomePaths& paths);

// terminal_environment_from with the daemon's environment now.
EnvironmentList terminal_environment();

// The program and arguments every tmux call starts with.
std::vector<std::string> tmux_base_arguments(const TmuxServer& server);

// SHELL when it is an absolute path in valid UTF-8, else /bin/sh.
std::string login_shell();

// `shell` -lic '<write the marker>; exec <command>'.
std::string shell_start_command(std::string_view shell, const std::filesystem::path& marker, std::string_view command);

// The marker file of a terminal: <home>/started/<id>.
std::filesystem::path started_marker(const std::filesystem::path& home, std::string_view id);

// Makes <home>/started, removes a stale marker (failures ignored) and
// gives the pane command that writes the marker and runs `command`.
std::string prepare_start_command(const std::filesystem::path& home, std::string_view id, std::string_view command);

}  // namespace corvanel::daemon
