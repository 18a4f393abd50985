// Feeds arbitrary tmux output to the readers of the command layer and checks
// what they promise: every listed pane runs, a history tail never holds more
// lines than asked for, a cursor comes only from a shown cursor line, and a
// node script's name is one word of its command line.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "daemon/terminals/tmux_output.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace corvanel::daemon;
  if (size == 0) return 0;
  std::uint32_t lines = tmux::history_line_count(data[0]);
  std::string_view text(reinterpret_cast<const char*>(data + 1), size - 1);

  for (const auto& [id, pane] : tmux::parse_pane_map(text, 1700000000)) {
    if (!pane.running) std::abort();
  }
  std::string tail = tmux::history_tail(text, lines);
  if (static_cast<std::size_t>(std::count(tail.begin(), tail.end(), '\n')) >= lines) std::abort();
  if (tail.size() > text.size()) std::abort();
  CursorCapture capture = tmux::parse_cursor_capture(text);
  if (capture.cursor && text.find("1 ") == std::string_view::npos) std::abort();
  (void)tmux::parse_window_size(text);
  (void)tmux::parse_pids(text);
  (void)tmux::pane_ready(text);
  // A script's name is one word of the command line, without its folders.
  std::string script = tmux::script_name(text);
  if (script.size() > text.size() || script.find('\0') != std::string::npos || script.find('/') != std::string::npos) {
    std::abort();
  }
  return 0;
}
