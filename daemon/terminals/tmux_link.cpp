/*
 * Turns one viewer's requests into tmux control-mode command lines and turns the events tmux sends
 * back into steps for the viewer's stream. Replies carry no name here, so pairing rests on order:
 * building a command queues an entry in `link.pending`, and a reply takes the oldest one. The text
 * must therefore reach tmux in the order it was built, and all of it must be written. A pane query
 * queues four tracked entries, whose replies gather in the link until the last one turns them into
 * a replay. Separately, the link keeps the sizes asked for and compares them with the size tmux
 * reports.
 */
#include "daemon/terminals/tmux_link.hpp"

#include <algorithm>

#include "core/hex.hpp"
#include "core/utf8.hpp"
#include "daemon/terminals/plain_text.hpp"

namespace corvanel::daemon {

namespace {

constexpr std::size_t kModeFields = 18;

// The values index `ModeFields::values` and follow the order of `kModeLineFormat`, so both must
// change together. The last three fields have no name here: `mode_line_size` reads the window's
// width and height from the text itself, and the history size is not used.
enum Field : std::size_t {
  AlternateOn,
  CursorX,
  CursorY,
  CursorFlag,
  InsertFlag,
  KeypadFlag,
  KeypadCursorFlag,
  WrapFlag,
  OriginFlag,
  MouseStandardFlag,
  MouseButtonFlag,
  MouseAllFlag,
  MouseSgrFlag,
  ScrollRegionUpper,
  ScrollRegionLower,
};

struct ModeFields {
  std::array<std::int64_t, kModeFields> values{};
  bool well_formed = true;  // 18 fields, every one a number
};

// A field that is not a number stays 0 and clears `well_formed`, while the fields after it are
// still read in their places. A line that ends early leaves the rest at 0 and is not well formed
// either.
ModeFields read_mode_fields(std::string_view line) {
  ModeFields fields;
  std::size_t count = 0;
  while (count < kModeFields) {
    // The eighteenth field takes all that remains, so a surplus comma stays inside it instead of
    // being silently dropped.
    std::size_t comma = count + 1 < kModeFields ? line.find(',') : std::string_view::npos;
    std::string_view field = line.substr(0, comma);
    if (auto value = parse_i32(utf8::trim(field))) {
      fields.values[count] = *value;
    } else {
      fields.well_formed = false;
    }
    ++count;
    if (comma == std::string_view::npos) break;
    line.remove_prefix(comma + 1);
  }
  if (count < kModeFields) fields.well_formed = false;
  return fields;
}

void append(Bytes& out, std::string_view text) { out.insert(out.end(), text.begin(), text.end()); }

// A bare line feed moves an emulator down without returning to the first column, hence "\r\n".
// Nothing follows the last line, because a break there would scroll a full screen up by one row.
void append_lines(Bytes& out, const std::vector<std::string>& lines) {
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (i > 0) append(out, "\r\n");
    append(out, lines[i]);
  }
}

void append_mode(Bytes& out, std::string_view mode, std::int64_t value) {
  append(out, "\x1b[");
  append(out, mode);
  append(out, value != 0 ? "h" : "l");
}

// The window size from the last two fields of a mode line with exactly 18 fields.
std::optional<TermSize> mode_line_size(std::string_view line) {
  line = utf8::trim(line);
  // Seventeen commas make the last two fields width and height, and also guarantee that both
  // `rfind` calls below succeed. A line ending in ",80,24" gives 80 columns and 24 rows.
  if (std::count(line.begin(), line.end(), ',') != static_cast<std::ptrdiff_t>(kModeFields - 1)) return std::nullopt;
  std::size_t last = line.rfind(',');
  std::size_t before = line.rfind(',', last - 1);
  auto cols = parse_u16(utf8::trim(line.substr(before + 1, last - before - 1)));
  auto rows = parse_u16(utf8::trim(line.substr(last + 1)));
  if (!cols || !rows || *cols == 0 || *rows == 0) return std::nullopt;
  return TermSize{*cols, *rows};
}

std::string join_lines(const std::vector<std::string>& lines) {
  std::string text;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (i > 0) text += '\n';
    text += lines[i];
  }
  return text;
}

// "-t <target>", quoted, for the command lines below.
std::string target_of(const TmuxLink& link) { return "-t " + quote_tmux_argument(link.target); }

// Queues the entry together with the finished line, so neither can exist without the other. The
// command must draw exactly one reply from tmux, or later replies pair with the wrong entries.
std::string write_tmux_command(TmuxLink& link, PendingReply entry, std::string command) {
  link.pending.push_back(entry);
  command += '\n';
  return command;
}

}  // namespace

// The format must hold `kModeFields` fields and no single quote, since `request_replay` puts it
// between single quotes.
const std::string_view kModeLineFormat =
    "#{alternate_on},#{cursor_x},#{cursor_y},#{cursor_flag},#{insert_flag},#{keypad_flag},"
    "#{keypad_cursor_flag},#{wrap_flag},#{origin_flag},#{mouse_standard_flag},#{mouse_button_flag},"
    "#{mouse_all_flag},#{mouse_sgr_flag},#{scroll_region_upper},#{scroll_region_lower},#{history_size},"
    "#{window_width},#{window_height}";

// Counts one byte per cell: a window of 65536 at 80 columns gives 819 lines, and 262144 gives
// 3276, cut to 2000. A width of 0 counts as 1, which avoids a division by zero.
std::uint32_t replay_depth(std::uint64_t window, std::uint16_t cols) {
  std::uint64_t lines = window / std::max<std::uint16_t>(cols, 1);
  return static_cast<std::uint32_t>(std::clamp<std::uint64_t>(lines, 100, kFullReplayDepth));
}

// The order of the steps matters. The text goes out while the emulator still has its reset modes,
// because insert mode, origin mode or no wrapping would place it differently. The cursor goes
// last, because setting the scroll region or origin mode moves it home.
Bytes pane_modes(std::string_view mode_line, const std::vector<std::string>& screen,
                 const std::vector<std::string>& saved) {
  ModeFields fields = read_mode_fields(mode_line);
  const auto& v = fields.values;
  Bytes out;
  // The literal is split because "c" is a hex digit and would otherwise become part of the escape
  // "\x1b".
  append(out, "\x1b" "c");
  // The normal screen is drawn first, so that leaving the alternate screen later shows it again.
  // `screen` then fills the cleared alternate one.
  if (v[AlternateOn] != 0) {
    append_lines(out, saved);
    append(out, "\x1b[?1049h\x1b[H\x1b[2J");
  }
  append_lines(out, screen);
  // tmux counts rows from 0 and the escape sequence from 1, so a region of 0 to 23 becomes "1;24".
  append(out, "\x1b[" + std::to_string(v[ScrollRegionUpper] + 1) + ";" + std::to_string(v[ScrollRegionLower] + 1) + "r");
  // After the reset the cursor shows and lines wrap; a mode line that cannot
  // be trusted leaves both so rather than hiding the cursor.
  if (fields.well_formed) append_mode(out, "?25", v[CursorFlag]);
  append_mode(out, "4", v[InsertFlag]);
  append_mode(out, "?1", v[KeypadCursorFlag]);
  if (fields.well_formed) append_mode(out, "?7", v[WrapFlag]);
  append_mode(out, "?6", v[OriginFlag]);
  // Turning any mouse tracking mode off turns them all off (in tmux and in
  // the viewers' emulators alike), so the modes that are off go first.
  const std::pair<std::string_view, std::int64_t> tracking[] = {
      {"?1000", v[MouseStandardFlag]}, {"?1002", v[MouseButtonFlag]}, {"?1003", v[MouseAllFlag]}};
  // With only button tracking on, this gives ?1000 off, ?1003 off, then ?1002 on.
  for (bool on : {false, true}) {
    for (const auto& [mode, value] : tracking) {
      if ((value != 0) == on) append_mode(out, mode, value);
    }
  }
  append_mode(out, "?1006", v[MouseSgrFlag]);
  append(out, v[KeypadFlag] != 0 ? "\x1b=" : "\x1b>");
  // tmux reports the cursor row from the top of the screen; in origin mode
  // the viewer counts rows from the top of the scroll region.
  std::int64_t row = v[CursorY] + 1;
  // With the cursor on row 10 and a region starting at row 5, the row sent is 6 in origin mode and
  // 11 otherwise. A cursor above the region is held at row 1.
  if (v[OriginFlag] != 0) row = std::max<std::int64_t>(v[CursorY] - v[ScrollRegionUpper] + 1, 1);
  append(out, "\x1b[" + std::to_string(row) + ";" + std::to_string(v[CursorX] + 1) + "H");
  return out;
}

// Output, sizes and the exit pass straight through. A reply gives a step only when it completes a
// pane query, and one that arrives with nothing pending is ignored.
TmuxStep take_tmux_event(TmuxLink& link, TmuxEvent event) {
  if (auto* output = std::get_if<TmuxOutput>(&event)) return std::move(*output);
  if (auto* size = std::get_if<TmuxWindowSize>(&event)) return *size;
  if (std::holds_alternative<TmuxExit>(event)) return TmuxExit{};

  auto& reply = std::get<TmuxReply>(event);
  if (link.pending.empty()) return std::monostate{};
  PendingReply entry = link.pending.front();
  link.pending.pop_front();
  // The entry is already off the queue here, so a discarded reply still uses up its place and the
  // next one pairs correctly.
  if (!entry.tracked) return std::monostate{};

  auto slot = static_cast<std::size_t>(entry.kind);
  if (entry.kind == ReplyKind::ModeLine) {
    link.mode_line = reply.lines.empty() ? std::string() : utf8::decode_lossy(reply.lines.front());
  }
  link.slots[slot] = std::move(reply.lines);
  // `request_replay` writes this query last, so its reply means the other three slots are filled.
  if (entry.kind != ReplyKind::PendingEscape) return std::monostate{};

  PaneReplay replay;
  replay.bytes = pane_modes(link.mode_line, link.slots[1], link.slots[2]);
  // The capture shows control bytes as octal escapes, which are turned back into raw bytes. They
  // must end the replay: the pane's next output continues this sequence, and anything in between
  // would break it.
  Bytes pending = unescape_octal(join_lines(link.slots[3]));
  replay.bytes.insert(replay.bytes.end(), pending.begin(), pending.end());
  replay.size = mode_line_size(link.mode_line);
  for (auto& lines : link.slots) lines.clear();
  return replay;
}

// A match is sought from the newest request back. Older requests are dropped but the matched one
// stays, so a repeated report of that size still counts as this viewer's. With 80x24, 100x30 and
// 120x40 requested, a report of 100x30 leaves the last two.
bool take_requested_size(TmuxLink& link, TermSize size) {
  std::optional<TermSize> before = link.foreign;
  link.window = size;
  auto found = std::find(link.requested.rbegin(), link.requested.rend(), size);
  if (found != link.requested.rend()) {
    link.requested.erase(link.requested.begin(), std::prev(found.base()));
    link.foreign.reset();
    return before.has_value();
  }
  // No request matches, so only the newest is kept, as a size tmux may still report.
  if (!link.requested.empty()) link.requested.erase(link.requested.begin(), std::prev(link.requested.end()));
  link.foreign = size;
  return before != size;
}

// The four commands must stay in this order, with the pending escape last, because
// `take_tmux_event` builds the replay on that reply. A depth of 500 becomes "-S -500", which
// starts 500 lines back in the history. The saved screen is asked for with "-q", so a pane without
// an alternate screen gives no error.
std::string request_replay(TmuxLink& link, std::uint32_t depth) {
  std::string history = "-" + std::to_string(depth);
  std::string target = target_of(link);
  std::string text;
  text += write_tmux_command(link, {true, ReplyKind::ModeLine},
                             "display-message -p " + target + " '" + std::string(kModeLineFormat) + "'");
  text += write_tmux_command(link, {true, ReplyKind::Screen},
                             "capture-pane -p " + target + " -e -S " + history + " -E -");
  text += write_tmux_command(link, {true, ReplyKind::SavedScreen},
                             "capture-pane -p " + target + " -e -q -a -S " + history + " -E -");
  text += write_tmux_command(link, {true, ReplyKind::PendingEscape}, "capture-pane -p " + target + " -P -C");
  return text;
}

// A viewer that does not hold the size keeps just its latest wish, and any other reported size is
// foreign at once: wanting 80x24 in a 100x30 window sets `foreign` to 100x30. For the holder, a
// differing window leaves `foreign` as it was until tmux reports the result of the resize.
SizeRequest apply_viewer_size(TmuxLink& link, TermSize size, bool holds) {
  if (!holds) link.requested.clear();
  link.requested.push_back(size);
  std::optional<TermSize> before = link.foreign;
  if (link.window == size) {
    link.foreign.reset();
  } else if (!holds) {
    link.foreign = link.window;
  }
  SizeRequest request;
  request.changed = before != link.foreign;
  if (holds) {
    request.commands = write_tmux_command(
        link, {}, "resize-window " + target_of(link) + " -x " + std::to_string(size.cols) + " -y " +
                      std::to_string(size.rows));
  }
  return request;
}

// Sending hex digits spares the input any quoting: "hi" becomes "68 69". An input of 300 bytes
// makes two lines, of 256 and 44 bytes, each with its own pending entry. Empty input writes and
// queues nothing.
std::string send_keys_commands(TmuxLink& link, ByteView input) {
  std::string text;
  while (!input.empty()) {
    ByteView chunk = input.first(std::min(input.size(), kKeysPerLine));
    input = input.subspan(chunk.size());
    std::string digits = hex::encode(chunk);
    std::string line = "send-keys " + target_of(link) + " -H";
    line.reserve(line.size() + chunk.size() * 3);
    for (std::size_t i = 0; i < digits.size(); i += 2) {
      line += ' ';
      line.append(digits, i, 2);
    }
    text += write_tmux_command(link, {}, std::move(line));
  }
  return text;
}

// Two commands, so two pending entries. The "--" keeps text that starts with a dash from being
// read as an option, and "-d" removes the buffer once it is pasted.
std::string paste_commands(TmuxLink& link, std::string_view text, std::uint64_t buffer_number) {
  std::string buffer = "corvanel-" + std::to_string(buffer_number);
  std::string lines = write_tmux_command(link, {}, "set-buffer -b " + buffer + " -- " + quote_tmux_argument(text));
  lines += write_tmux_command(link, {}, "paste-buffer -p -d -b " + buffer + " " + target_of(link));
  return lines;
}

}  // namespace corvanel::daemon
