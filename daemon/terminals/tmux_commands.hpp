#pragma once
// The daemon's command layer over its private tmux server: one tmux client
// per operation, with its exact arguments and how its answer is read.
// Terminal sessions are "p-<id>", addressed exactly as "=p-<id>:". An id
// that is not of the daemon's own form never reaches tmux: it is "no such
// terminal" (or nothing, for the operations that never fail).

#include <boost/asio/awaitable.hpp>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "daemon/terminals/session_error.hpp"
#include "daemon/terminals/tmux_output.hpp"

namespace corvanel::daemon {
class Sessions;
}

namespace corvanel::daemon::tmux {

template <class T>
using Task = boost::asio::awaitable<T>;

// 8 lower-case hexadecimal digits, the only ids the daemon makes.
bool is_terminal_id(std::string_view id);

std::string session_name(std::string_view id);  // "p-<id>"
std::string pane_target(std::string_view id);   // "=p-<id>:"

// Window size limits of a new session.
constexpr std::uint16_t kMinColumns = 20;
constexpr std::uint16_t kMinRows = 5;
constexpr std::uint16_t kMaxColumns = 500;
constexpr std::uint16_t kMaxRows = 300;

// A detached session in `folder` with CORVANEL_TERM and CORVANEL_HOME set;
// with a command, the pane runs it through the started-marker wrapper.
Task<SessionResult<void>> new_session(Sessions& registry, std::string id, std::string folder,
                                      std::optional<std::string> command, std::uint16_t columns, std::uint16_t rows);

// Ends the session; never fails.
Task<void> kill_session(Sessions& registry, std::string id);

// The process ids of the session's panes; empty when there are none.
Task<std::vector<std::uint32_t>> pane_pids(Sessions& registry, std::string id);

// Each byte as one "-H" key, in one call. Registered terminals only.
Task<SessionResult<void>> send_bytes(Sessions& registry, std::string id, std::string bytes);

// tmux key names, in order, in one call. Registered terminals only.
Task<SessionResult<void>> send_keys(Sessions& registry, std::string id, std::vector<std::string> keys);

// (width, height) of the session's window; nothing when tmux gives none.
Task<SessionResult<std::optional<std::pair<std::uint32_t, std::uint32_t>>>> window_size(Sessions& registry,
                                                                                        std::string id);

Task<SessionResult<void>> resize_window(Sessions& registry, std::string id, std::uint32_t columns, std::uint32_t rows);

// Hands the text over through a fresh buffer and pastes it as one paste
// (bracketed when the program asked for it). Registered terminals only.
Task<SessionResult<void>> paste_text(Sessions& registry, std::string id, std::string text);

// Every daemon pane with its title; empty when no server runs.
Task<SessionResult<PaneMap>> list_panes_all(Sessions& registry);

// The visible screen, with colours and attributes as escapes when `styled`.
Task<SessionResult<std::string>> capture_pane(Sessions& registry, std::string id, bool styled);

Task<SessionResult<CursorCapture>> capture_pane_cursor(Sessions& registry, std::string id);

// The newest `lines` lines of history and screen (200 outside 1..=5000),
// wrapped lines joined. Registered terminals only.
Task<SessionResult<std::string>> capture_history(Sessions& registry, std::string id, std::uint64_t lines);

// Appends every descendant of `pid`, depth first, each before its own.
Task<void> child_pids(std::uint32_t pid, std::vector<std::uint32_t>& list);

}  // namespace corvanel::daemon::tmux

namespace corvanel::daemon {

// The screen as the terminal operations read it.
inline tmux::Task<SessionResult<std::string>> capture_screen(Sessions& registry, std::string id) {
  return tmux::capture_pane(registry, std::move(id), false);
}
inline tmux::Task<SessionResult<std::string>> capture_screen_styled(Sessions& registry, std::string id) {
  return tmux::capture_pane(registry, std::move(id), true);
}
inline tmux::Task<SessionResult<CursorCapture>> capture_with_cursor(Sessions& registry, std::string id) {
  return tmux::capture_pane_cursor(registry, std::move(id));
}
inline tmux::Task<std::vector<std::uint32_t>> terminal_pane_pids(Sessions& registry, std::string id) {
  return tmux::pane_pids(registry, std::move(id));
}

}  // namespace corvanel::daemon
