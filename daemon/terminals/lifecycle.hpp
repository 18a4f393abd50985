#pragma once
// Creating a terminal (its record and its tmux session, with the agent's
// start command when it runs one), ending one with its whole process tree,
// and listing the registry's terminals next to the panes tmux reports.

#include <boost/asio/awaitable.hpp>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "daemon/terminals/registry.hpp"
#include "daemon/terminals/session_error.hpp"
#include "daemon/terminals/tmux_output.hpp"

namespace corvanel::daemon {

// Checked launch choices of an agent terminal: the option text appended to
// its start command and the preset saved with the terminal.
struct LaunchOptions {
  std::string args;  // begins with its own blank
  Preset preset;
};

struct TerminalSpec {
  std::string name;    // empty: named after the folder
  std::string cwd;     // as typed; "~" allowed
  std::string agent;   // "shell", "login", "claude", "codex", "opencode"; empty is "shell"
  std::string target;  // a conversation to continue, or the agent to sign in
  std::uint16_t cols = 0;
  std::uint16_t rows = 0;
  std::optional<LaunchOptions> launch;
};

struct LiveTerminals {
  std::vector<Term> terms;  // oldest first
  PaneMap panes;
};

// When state.json cannot be saved the new session is killed again and the
// terminal forgotten: one the file does not hold would vanish at the next start.
boost::asio::awaitable<SessionResult<Term>> create_terminal(Sessions& registry, TerminalSpec plan);

// create_terminal without launch options.
boost::asio::awaitable<SessionResult<Term>> start_terminal_entry(Sessions& registry, TerminalSpec plan);

// The command line a new pane of `agent` runs; nothing for a plain shell.
boost::asio::awaitable<SessionResult<std::optional<std::string>>> agent_kind(Sessions& registry, std::string agent,
                                                                             std::string target,
                                                                             std::optional<std::string> launch_args);

std::optional<std::string> agent_start_command(Sessions& registry, std::string_view agent);

// TERM to every process below the panes, KILL 1500 ms later to those that
// took it, then the session, the marker and the record go. An Io error says
// state.json could not be written: the terminal is gone all the same and the
// file names it until the next save.
boost::asio::awaitable<SessionResult<void>> kill_terminal(Sessions& registry, std::string id);

boost::asio::awaitable<SessionResult<LiveTerminals>> live_terminals(Sessions& registry);

}  // namespace corvanel::daemon
