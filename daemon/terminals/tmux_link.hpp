#pragma once
// One viewer's side of a tmux control-mode client: the commands written to
// it (each with the entry that pairs its reply block with it), the screen
// replay built from the four replies of a pane query, and the record of the
// window sizes this viewer asked for, which tells whether a size that tmux
// reports is this viewer's or somebody else's.
//
// A replay is one byte sequence that brings a freshly reset terminal
// emulator into the pane's state: history and screen, the alternate screen,
// scroll region, terminal modes, keypad mode, cursor, and the start of an
// escape sequence that the pane has only half received.

#include <array>
#include <cstdint>
#include <deque>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "core/bytes.hpp"
#include "daemon/terminals/control_mode.hpp"

namespace corvanel::daemon {

// The four commands of a pane query, in the order they are written.
enum class ReplyKind : std::uint8_t {
  ModeLine = 0,       // display-message of the 18 mode fields
  Screen = 1,         // capture-pane of history and screen, with attributes
  SavedScreen = 2,    // capture-pane of the normal screen under the alternate one
  PendingEscape = 3,  // capture-pane of an unfinished escape sequence
};

struct PendingReply {
  bool tracked = false;  // replies of key input, pastes and resizes are discarded
  ReplyKind kind = ReplyKind::ModeLine;
};

struct TmuxLink {
  // The pane every command names ("=p-<id>:"). Commands that name none act
  // on the client's current session, which is another terminal's until the
  // client's attach command has run.
  std::string target;
  std::deque<PendingReply> pending;  // one entry per command written, oldest first
  std::array<std::vector<std::string>, 4> slots;
  std::string mode_line;
  std::optional<TermSize> window;   // the size tmux last reported
  std::optional<TermSize> foreign;  // set when that size is not one this viewer asked for
  std::deque<TermSize> requested;   // sizes asked for and not yet reported, oldest first
};

// "#{alternate_on},#{cursor_x},...,#{window_height}": 18 fields.
extern const std::string_view kModeLineFormat;

inline constexpr std::uint32_t kFullReplayDepth = 2000;

// History lines for a replay: about what fits the send window at the
// viewer's width, within 100 and 2000.
std::uint32_t replay_depth(std::uint64_t window, std::uint16_t cols);

struct PaneReplay {
  Bytes bytes;
  std::optional<TermSize> size;  // the window's size, when the mode line was well formed
  friend bool operator==(const PaneReplay&, const PaneReplay&) = default;
};

// What one event means for the stream: nothing, output, a replay, a window size or the end.
using TmuxStep = std::variant<std::monostate, TmuxOutput, PaneReplay, TmuxWindowSize, TmuxExit>;

TmuxStep take_tmux_event(TmuxLink& link, TmuxEvent event);

// The replay bytes of a mode line, the screen lines and the saved-screen lines.
Bytes pane_modes(std::string_view mode_line, const std::vector<std::string>& screen,
                 const std::vector<std::string>& saved);

// Records a size tmux reported; true when the window turned foreign, stopped
// being foreign or got another foreign size.
bool take_requested_size(TmuxLink& link, TermSize size);

// Builders of what is written to the client. Each pushes the pending entries
// of its lines and gives the text to write, every line ending in "\n".

// A pane query with `depth` lines of history.
std::string request_replay(TmuxLink& link, std::uint32_t depth);

// Asks for this viewer's size. `holds` tells the viewer holds the terminal's
// size: then the window is resized; otherwise the request only records what
// the viewer wants. Gives whether the foreign state changed.
struct SizeRequest {
  bool changed = false;
  std::string commands;
};
SizeRequest apply_viewer_size(TmuxLink& link, TermSize size, bool holds);

// Typed bytes as "send-keys -H" lines of at most 256 bytes each.
std::string send_keys_commands(TmuxLink& link, ByteView input);
inline constexpr std::size_t kKeysPerLine = 256;

// A bracketed paste of the text through the buffer "corvanel-<number>", deleted after use.
std::string paste_commands(TmuxLink& link, std::string_view text, std::uint64_t buffer_number);

}  // namespace corvanel::daemon
