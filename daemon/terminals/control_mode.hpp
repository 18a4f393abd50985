#pragma once
// Reading what a tmux control-mode client prints: pane output, the reply
// blocks of the commands this client wrote, window sizes from layout changes
// and the client's exit. Pure (bytes in, events out), so it runs the same
// under a real client, in tests and under the fuzzer.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "core/bytes.hpp"

namespace corvanel::daemon {

// A terminal window's size in character cells.
struct TermSize {
  std::uint16_t cols = 0;
  std::uint16_t rows = 0;
  friend bool operator==(const TermSize&, const TermSize&) = default;
};

struct TmuxOutput {
  Bytes bytes;  // the pane's bytes, escapes decoded
  friend bool operator==(const TmuxOutput&, const TmuxOutput&) = default;
};

struct TmuxReply {
  std::vector<std::string> lines;  // the block's lines, in order, without line feeds
  friend bool operator==(const TmuxReply&, const TmuxReply&) = default;
};

struct TmuxWindowSize {
  TermSize size;
  friend bool operator==(const TmuxWindowSize&, const TmuxWindowSize&) = default;
};

struct TmuxExit {
  friend bool operator==(const TmuxExit&, const TmuxExit&) = default;
};

using TmuxEvent = std::variant<TmuxOutput, TmuxReply, TmuxWindowSize, TmuxExit>;

// Every backslash followed by three octal digits becomes that byte (modulo
// 256); every other byte, a lone backslash included, is copied.
Bytes unescape_octal(std::string_view text);

// The "<W>x<H>" of a layout-change line's layout, given the text after
// "%layout-change ": the window id, a space, the layout. None when the text
// is not UTF-8 or the layout's second field is not two 16-bit numbers.
std::optional<TermSize> layout_window_size(std::string_view text);

// One command argument in double quotes: a double quote, a dollar sign and a
// backslash get a backslash in front; bytes below 0x20 and DEL become a
// backslash and three octal digits, so the command stays on one line.
std::string quote_tmux_argument(std::string_view text);

// Turns the client's output into events, one line at a time.
//
// The first reply block a client prints answers its own attach command, and
// blocks of commands that other clients run can appear too; only blocks whose
// "%begin" flags mark them as answers to this client's commands become
// replies, so replies pair up with the commands this client wrote, in order.
class ControlReader {
 public:
  // Takes the next bytes read and appends the events of every line they complete.
  void feed(ByteView bytes, std::vector<TmuxEvent>& events);

  // The client's output ended (or reading failed): the last unfinished line
  // is taken as it is, then the exit event follows unless one was given.
  void finish(std::vector<TmuxEvent>& events);

  // An exit event has been given; nothing more will come.
  bool ended() const { return ended_; }

  // The client's attach command has run. tmux reads a control client's
  // commands from the moment it connects, so commands written before this
  // may run before the attach (and miss output that comes meanwhile).
  bool attached() const { return attached_; }
  // The attach command failed (no such session): the client is ending.
  bool attach_failed() const { return attach_failed_; }

 private:
  void take_line(std::string_view line, std::vector<TmuxEvent>& events);
  void take_notification(std::string_view line, std::vector<TmuxEvent>& events);

  std::string partial_;  // bytes after the last line feed
  bool in_block_ = false;
  bool block_is_ours_ = false;
  std::string block_key_;  // the text after "%begin "
  std::vector<std::string> block_lines_;
  bool ended_ = false;
  bool attached_ = false;
  bool attach_failed_ = false;
};

}  // namespace corvanel::daemon
