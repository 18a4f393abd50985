#pragma once
// Pipes: the numbered byte pipes that the pages of the app windows hold
// through the native side, local ones to the daemon's attach.sock and
// remote ones to a session with another computer, in one table. Whatever
// arrives on a pipe goes to the page's channel untouched, one message per
// read, and one empty message when the far end is done; whatever the page
// sends is written whole. Each pipe belongs to the window whose page opened
// it: sends and previews reach only that window's pipes.
//
// Numbers come from one count that starts after 0 and never hands a number
// out twice while it is in use (after the count wraps around, numbers still
// open are passed over). The table's lock is held for one change at a time;
// sends to one pipe take turns under the pipe's own writer lock, sends to
// different pipes run side by side. Safe from any thread. Drop it while the
// runtime still runs, so that its readers end there.

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

#include "core/result.hpp"
#include "desktop/src/bridge/channel.hpp"
#include "net/byte_stream.hpp"
#include "net/session.hpp"

namespace corvanel::desktop {

inline constexpr std::size_t kPipeReadSize = 65536;
inline constexpr std::string_view kConnectionClosed = "the connection is closed";

// The encrypted session behind a remote pipe, as the code that opens
// remote computers hands it in; previews open more streams through it.
class RemoteSession {
 public:
  virtual ~RemoteSession() = default;
  virtual bool is_open() const = 0;
  // A new stream to the computer with `payload` as its opening record.
  virtual boost::asio::awaitable<Result<net::SessionStream, net::StreamError>> open_stream(Bytes payload) const = 0;
  // Returns once the session has ended.
  virtual boost::asio::awaitable<void> ended() const = 0;
};

// What makes a pipe remote: the computer the page named and the session.
struct RemotePipe {
  std::string computer_id;
  std::shared_ptr<RemoteSession> session;
};

class Pipes {
 public:
  // Readers run as tasks on `executor`.
  explicit Pipes(boost::asio::any_io_executor executor);
  Pipes(const Pipes&) = delete;
  Pipes& operator=(const Pipes&) = delete;
  ~Pipes();

  // Counts the window's clean-ups (close_window_pipes): read when a page
  // asks for a pipe, handed to register_pipe once the pipe is connected.
  std::uint64_t page_epoch(std::string_view window) const;

  // Starts the pipe's reader towards `bytes` and enters the pipe under the
  // next free number. `remote` is none for a local pipe. With `since`, a
  // window whose pipes were closed after that epoch (its page reloaded or
  // closed while the pipe was connecting) gets none: the pipe ends at once
  // and the answer is kConnectionClosed.
  Result<std::uint32_t> register_pipe(std::string window, std::optional<RemotePipe> remote,
                                      std::unique_ptr<net::ByteReader> reader,
                                      std::unique_ptr<net::ByteWriter> writer, ChannelPtr bytes,
                                      std::optional<std::uint64_t> since = std::nullopt);

  // Writes all of `body` into the window's pipe of that number. Errors:
  // kConnectionClosed for a number that is not open or not the window's,
  // else the write's own text.
  boost::asio::awaitable<Result<void>> send(std::string window, std::uint32_t number, std::string body);

  // The reader is stopped before it sends anything more, the writer
  // dropped. Numbers that are not open, or not the window's, are left
  // alone without an error.
  void close_pipe(std::string_view window, std::uint32_t number);
  void close_window_pipes(std::string_view window);

  // The session of the window's remote pipe to that computer while it is
  // open, else none.
  std::shared_ptr<RemoteSession> pipe_for_preview(std::string_view window, std::string_view computer_id,
                                                  std::uint32_t number) const;

  // Moves the count to where the next number is last + 1, so that the wrap
  // around the 32-bit count can be seen within a test.
  void set_last_number(std::uint32_t last) { last_number_ = last; }

 private:
  struct Entry;

  boost::asio::any_io_executor executor_;
  std::atomic<std::uint32_t> last_number_{0};
  mutable std::mutex mutex_;
  std::unordered_map<std::uint32_t, std::unique_ptr<Entry>> table_;
  // By window: how many times its pipes were closed.
  std::map<std::string, std::uint64_t, std::less<>> epochs_;
};

}  // namespace corvanel::desktop
