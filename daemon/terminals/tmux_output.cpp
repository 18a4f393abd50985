/*
 * Defines the format strings given to tmux and turns the text it prints into values. Formats and
 * readers belong together: a reader finds its fields by position, so a format cannot be reordered
 * alone. Most of the bar-separated work goes through `split_bars`, and `parse_pane_map` joins
 * three kinds of line into one entry per terminal. Input that does not fit is skipped or gives an
 * empty or default result, and no state is kept between calls.
 */
#include "daemon/terminals/tmux_output.hpp"

#include "core/utf8.hpp"
#include "daemon/terminals/plain_text.hpp"

namespace corvanel::daemon {

std::string_view pane_program(const LivePane& pane) { return pane.script.empty() ? pane.command : pane.script; }

namespace tmux {

// The path comes last because it may itself contain "|", and the last piece of a split keeps such
// bars. The title format below ends in its free text for the same reason.
const std::string_view kPaneFormat =
    "#{session_name}|#{pane_dead}|#{pane_dead_status}|#{window_activity}|#{pane_current_command}|"
    "#{pane_current_path}";
// The leading "T|" and "P|" tell these lines from pane lines, which for a daemon session begin
// with a lower-case "p-".
const std::string_view kTitleFormat = "T|#{session_name}|#{pane_title}";
const std::string_view kPidFormat = "P|#{session_name}|#{pane_pid}";
const std::string_view kCursorFormat = "#{cursor_flag} #{cursor_x} #{cursor_y}";
const std::string_view kWindowSizeFormat = "#{window_width} #{window_height}";
const std::string_view kPaneReadyFormat = "#{pane_dead}|#{pane_current_command}|#{cursor_x}|#{keypad_cursor_flag}";

namespace {

// The id of a daemon session name ("p-<id>"); nothing for other sessions.
std::optional<std::string_view> terminal_of_session(std::string_view name) {
  if (name.size() < 2 || !name.starts_with("p-")) return std::nullopt;
  return name.substr(2);
}

// Splits at "|" into at most `count` pieces; the last keeps further "|".
std::vector<std::string_view> split_bars(std::string_view text, std::size_t count) {
  // Splitting "a|b|c" with a count of 2 gives "a" and "b|c". There is always at least one piece,
  // even for empty text, so callers may read the first without a check.
  std::vector<std::string_view> pieces;
  while (pieces.size() + 1 < count) {
    std::size_t bar = text.find('|');
    if (bar == std::string_view::npos) break;
    pieces.push_back(text.substr(0, bar));
    text.remove_prefix(bar + 1);
  }
  pieces.push_back(text);
  return pieces;
}

}  // namespace

std::vector<std::uint32_t> parse_pids(std::string_view text) {
  std::vector<std::uint32_t> pids;
  for (std::string_view word : split_space(text)) {
    if (auto pid = parse_u32(word)) pids.push_back(*pid);
  }
  return pids;
}

// Splits at the first space, and both sides must read as numbers. The trim removes the line feed
// tmux prints at the end.
std::optional<std::pair<std::uint32_t, std::uint32_t>> parse_window_size(std::string_view text) {
  text = utf8::trim(text);
  std::size_t space = text.find(' ');
  if (space == std::string_view::npos) return std::nullopt;
  auto width = parse_u32(text.substr(0, space));
  auto height = parse_u32(text.substr(space + 1));
  if (!width || !height) return std::nullopt;
  return std::pair{*width, *height};
}

// The last line is the cursor line and everything before it is the screen, so "ls\n\n1 3 0\n"
// gives the screen "ls\n" and the cursor (3, 0). Without a line feed the whole text is taken as
// the cursor line and the screen stays empty.
CursorCapture parse_cursor_capture(std::string_view text) {
  text = trim_space_end(text);
  CursorCapture capture;
  std::string_view cursor_line = text;
  if (std::size_t newline = text.rfind('\n'); newline != std::string_view::npos) {
    capture.screen = std::string(text.substr(0, newline));
    cursor_line = text.substr(newline + 1);
  }
  // Only a flag of 1 gives a cursor; a flag of 0 means tmux reports it hidden.
  if (cursor_line.size() >= 2 && cursor_line.starts_with("1 ")) {
    std::string_view rest = cursor_line.substr(2);
    std::size_t space = rest.find(' ');
    if (space != std::string_view::npos) {
      auto column = parse_u64(rest.substr(0, space));
      auto row = parse_u64(rest.substr(space + 1));
      if (column && row) capture.cursor = std::pair{*column, *row};
    }
  }
  return capture;
}

// A request out of range falls back to 200 rather than to the nearest bound, so 6000 gives 200, as
// does 0.
std::uint32_t history_line_count(std::uint64_t requested) {
  return requested >= 1 && requested <= 5000 ? static_cast<std::uint32_t>(requested) : 200;
}

// Blank lines at the end are removed before counting, so they use up none of `lines`, while blank
// lines further up do count. The last 2 lines of "a\nb\nc\n\n" are "b\nc", and asking for 0 gives
// an empty string.
std::string history_tail(std::string_view text, std::uint32_t lines) {
  while (text.ends_with('\n')) text.remove_suffix(1);
  std::vector<std::string_view> pieces;
  for (std::size_t at = 0;;) {
    std::size_t newline = text.find('\n', at);
    pieces.push_back(text.substr(at, newline == std::string_view::npos ? std::string_view::npos : newline - at));
    if (newline == std::string_view::npos) break;
    at = newline + 1;
  }
  std::size_t first = pieces.size() > lines ? pieces.size() - lines : 0;
  std::string tail;
  for (std::size_t i = first; i < pieces.size(); ++i) {
    if (i > first) tail += '\n';
    tail += pieces[i];
  }
  return tail;
}

// Pane lines must precede the title and pid lines, which only fill in entries that already exist.
// A second pane line for the same id replaces the whole entry, including any title and pid already
// set. `script` is left empty here.
PaneMap parse_pane_map(std::string_view text, std::uint64_t now) {
  PaneMap panes;
  while (!text.empty()) {
    std::size_t newline = text.find('\n');
    std::string_view line = text.substr(0, newline);
    text.remove_prefix(newline == std::string_view::npos ? text.size() : newline + 1);

    if (line.starts_with("T|")) {
      auto pieces = split_bars(line.substr(2), 2);
      if (pieces.size() < 2) continue;
      auto id = terminal_of_session(pieces[0]);
      if (!id) continue;
      if (auto found = panes.find(std::string(*id)); found != panes.end()) {
        found->second.title = std::string(pieces[1]);
      }
      continue;
    }
    if (line.starts_with("P|")) {
      auto pieces = split_bars(line.substr(2), 2);
      if (pieces.size() < 2) continue;
      auto id = terminal_of_session(pieces[0]);
      auto pid = parse_u32(pieces[1]);
      if (!id || !pid) continue;
      if (auto found = panes.find(std::string(*id)); found != panes.end()) found->second.pid = *pid;
      continue;
    }

    auto pieces = split_bars(line, 6);
    if (pieces.size() < 6) continue;
    auto id = terminal_of_session(pieces[0]);
    if (!id) continue;
    // An unreadable activity time counts as now, which makes the pane idle for 0 seconds.
    std::uint64_t activity = parse_u64(pieces[3]).value_or(now);
    LivePane pane;
    pane.dead = pieces[1] == "1";
    // A missing status leaves `exit_status` at 0, the same as a clean exit, so `exit_known` has to
    // be checked before the number is used.
    std::optional<std::int32_t> status = parse_i32(pieces[2]);
    pane.exit_status = status.value_or(0);
    pane.exit_known = status.has_value();
    // The times are unsigned, so an activity time ahead of `now` would wrap to a huge value. With
    // `now` at 100, an activity of 95 gives 5 and one of 103 gives 0.
    pane.idle = activity > now ? 0 : now - activity;
    pane.command = std::string(pieces[4]);
    pane.live_cwd = std::string(pieces[5]);
    // Set for every pane listed, dead ones too; `dead` tells those apart.
    pane.running = true;
    panes.insert_or_assign(std::string(*id), std::move(pane));
  }
  return panes;
}

std::string script_name(std::string_view cmdline) {
  bool program = true;
  while (!cmdline.empty()) {
    std::size_t end = cmdline.find('\0');
    std::string_view word = cmdline.substr(0, end);
    cmdline.remove_prefix(end == std::string_view::npos ? cmdline.size() : end + 1);
    // The exchange stands first so that it runs for the first word whatever that word holds: the
    // program's own name is passed over once, and later words are judged on their content.
    if (std::exchange(program, false) || word.empty() || word.starts_with('-')) continue;
    if (std::size_t slash = word.rfind('/'); slash != std::string_view::npos) word.remove_prefix(slash + 1);
    for (std::string_view ending : {".js", ".mjs", ".cjs"}) {
      // The size test keeps a file named just ".js" from becoming an empty name. At most one
      // ending is removed, so "x.js.mjs" gives "x.js".
      if (word.size() > ending.size() && word.ends_with(ending)) {
        word.remove_suffix(ending.size());
        break;
      }
    }
    return std::string(word);
  }
  return {};
}

// "0|zsh|2|0" is ready because the cursor has left the first column, and "0|zsh|0|1" because the
// keypad flag is set. "0|zsh|0|0" is not ready yet.
bool pane_ready(std::string_view answer) {
  auto fields = split_bars(answer, 5);
  std::string_view dead = fields[0];
  // An answer without a one-character dead flag, such as an empty one, ends the wait, as no later
  // answer can be counted on.
  if (dead.size() != 1) return true;
  if (dead != "0") return true;
  // The pane is alive but the answer is too short to judge, so the caller keeps asking.
  if (fields.size() < 3) return false;
  std::string_view command = fields[1];
  auto column = parse_u16(fields[2]);
  bool cursor_moved = column && *column >= 1;
  bool keypad = fields.size() >= 4 && fields[3].size() == 1 && fields[3] == "1";
  return (command == "zsh" || command == "-zsh") && (cursor_moved || keypad);
}

}  // namespace tmux
}  // namespace corvanel::daemon
