#pragma once
// Reading a question whole: the terminal's window grows to 250 rows so the
// agent draws every choice, viewers' sizes wait meanwhile (the size hold),
// and the answer lock stays held until the window is back. The size before
// is also kept in a tmux option of the window, so a daemon stopped while a
// window is enlarged puts it back at its next start.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

#include "base/mutex.hpp"
#include "daemon/context/host_context.hpp"

namespace corvanel::daemon {

inline constexpr std::uint32_t kEnlargedRows = 250;
// The window option that holds "<columns>x<rows>" while it is enlarged.
inline constexpr std::string_view kSavedSizeOption = "@corvanel-saved-size";

// Proof that a terminal's window is enlarged. Dropping it starts the
// restore as a task of its own, exactly once.
class WindowHold {
 public:
  WindowHold(boost::asio::any_io_executor executor, std::shared_ptr<HostContext> host, std::string term,
             AgentKind agent, std::uint32_t columns, std::uint32_t rows, base::AsyncMutex::Guard guard);
  WindowHold(WindowHold&& other) noexcept;
  WindowHold& operator=(WindowHold&&) = delete;
  WindowHold(const WindowHold&) = delete;
  ~WindowHold();

  std::uint32_t saved_columns() const { return columns_; }
  std::uint32_t saved_rows() const { return rows_; }

 private:
  boost::asio::any_io_executor executor_;
  std::shared_ptr<HostContext> host_;
  std::string term_;
  std::shared_ptr<base::WatchSender<bool>> hold_;
  AgentKind agent_;
  std::uint32_t columns_;
  std::uint32_t rows_;
  std::optional<base::AsyncMutex::Guard> guard_;
};

// For a question status whose question is on the screen: takes the answer
// lock (waiting for an earlier read's restore) and enlarges the window.
boost::asio::awaitable<std::optional<WindowHold>> read_choice_question(std::shared_ptr<HostContext> host,
                                                                       std::string term);

// Enlarges the window under the caller's answer lock and waits, at most 60
// captures, for the agent to draw the whole question. Nothing: not
// enlarged, and the lock released.
boost::asio::awaitable<std::optional<WindowHold>> read_full_question(std::shared_ptr<HostContext> host,
                                                                     std::string term, AgentKind agent,
                                                                     base::AsyncMutex::Guard guard);

// Back to the saved size while the window is still as enlarged, then waits
// for the agent to redraw; a window someone else resized is left alone.
boost::asio::awaitable<void> restore_window_size(std::shared_ptr<HostContext> host, std::string term,
                                                 std::optional<AgentKind> agent, std::uint32_t columns,
                                                 std::uint32_t rows);

// At start: every window a stopped daemon left enlarged goes back.
boost::asio::awaitable<void> restore_enlarged_windows(std::shared_ptr<HostContext> host);

}  // namespace corvanel::daemon
