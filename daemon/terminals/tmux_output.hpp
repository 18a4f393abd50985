#pragma once
// Readers of what tmux prints for the daemon's queries: the pane map of all
// terminals, a screen with its cursor, a window size, process ids, the
// newest lines of history, and whether a fresh zsh pane is ready.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

namespace corvanel::daemon {

// One terminal's pane as the tmux server reports it.
struct LivePane {
  std::string live_cwd;
  std::string command;
  std::string title;
  std::uint64_t idle = 0;  // seconds since the window's last activity
  std::int32_t exit_status = 0;
  bool running = false;
  bool dead = false;
  // tmux closes a dead pane's terminal before it has reaped the program:
  // until then, and after a signal, it tells no exit status.
  bool exit_known = false;
  std::uint32_t pid = 0;  // the process tmux started in the pane; 0 when not told
  // For a "node" pane, the name of the script its foreground process runs
  // (npm installs the agents as node launchers); empty otherwise.
  std::string script;

  friend bool operator==(const LivePane&, const LivePane&) = default;
};

// The program a pane runs as agent detection sees it: a node launcher's
// script, else tmux's current command.
std::string_view pane_program(const LivePane& pane);

// Terminal id (the session name without "p-") to its pane.
using PaneMap = std::unordered_map<std::string, LivePane>;

// The visible screen and the cursor (column, row); no cursor when hidden.
struct CursorCapture {
  std::string screen;
  std::optional<std::pair<std::uint64_t, std::uint64_t>> cursor;

  friend bool operator==(const CursorCapture&, const CursorCapture&) = default;
};

namespace tmux {

// "#{session_name}|#{pane_dead}|#{pane_dead_status}|#{window_activity}|..."
extern const std::string_view kPaneFormat;
extern const std::string_view kTitleFormat;
extern const std::string_view kPidFormat;
extern const std::string_view kCursorFormat;
extern const std::string_view kWindowSizeFormat;
extern const std::string_view kPaneReadyFormat;

// Every word that reads as an unsigned 32-bit number, in order.
std::vector<std::uint32_t> parse_pids(std::string_view text);

// "80 24" gives (80, 24); anything else gives nothing.
std::optional<std::pair<std::uint32_t, std::uint32_t>> parse_window_size(std::string_view text);

// The screen lines, then one cursor line "<flag> <x> <y>".
CursorCapture parse_cursor_capture(std::string_view text);

// The number of history lines to capture: the request when in 1..=5000, else 200.
std::uint32_t history_line_count(std::uint64_t requested);

// The last `lines` lines of a capture, without trailing line feeds.
std::string history_tail(std::string_view text, std::uint32_t lines);

// The pane lines, then the title and pid lines of `list_panes_all`; `now` in seconds.
PaneMap parse_pane_map(std::string_view text, std::uint64_t now);

// The script a node process runs, from its NUL-separated command line: the
// first argument after the options, its folders and a .js, .mjs or .cjs
// ending dropped ("node --x /usr/lib/bin/codex.js" gives "codex"); empty
// when there is none.
std::string script_name(std::string_view cmdline);

// True when waiting for a new pane can stop: the pane ended, or zsh is ready.
bool pane_ready(std::string_view answer);

}  // namespace tmux
}  // namespace corvanel::daemon
